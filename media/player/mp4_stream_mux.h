#pragma once

#include <cstdio>
#include <string>

#include "media/player/mp4_mux_context.h"
#include "media/player/mux.h"

namespace kmedia::player {

// MP4 recording through MP4MuxContext: into the output buffer (the moov is
// appended to the stored file by finalizeFile), or, for a direct recording,
// straight into a file the output opened, resumable after an interruption.
//
// Threads: as Mux.
class MP4StreamMux : public Mux {
public:
    static constexpr int32_t kCapacity = 360000;
    static constexpr int32_t kDurationCapSeconds = 2;

    explicit MP4StreamMux(StatusListener* listener);

    // Sample records per track; set before the media information (recordings
    // that must split early, and their tests).
    void setCapacity(int32_t capacity);

    void setOutput(kutil::container::SystemBuffer* output) override;
    void setInputQueues(kutil::container::ESBufferQueue* video, kutil::container::ESBufferQueue* audio) override;
    bool finalizeFile(const std::string& path) override;
    int32_t process() override;
    using Mux::applyMediaInfo;
    void applyMediaInfo(const MediaInfo& info) override;
    int32_t finish(bool keepResumable) override;
    bool restart() override;
    bool isEmpty() override { return !context_.keyFrameWritten(); }
    int64_t currentTimeMs() override { return context_.currentDuration(); }
    void setPicturesEncoded(bool on) override {
        picturesEncoded_ = on;
        context_.setAudioHold(on);
    }

    // Direct recordings.
    void setFile(FILE* file) { context_.setFile(file); }
    bool startFileRecording(bool resume, const std::string& mediaPath, int64_t valueA, int64_t valueB);
    void setUri(const std::string& mediaPath, int32_t splitIndex) { context_.setUri(mediaPath, splitIndex); }

    MP4MuxContext& context() { return context_; }

private:
    void configure(int32_t capacity);
    bool startFile();

    MP4MuxContext context_;
    bool started_ = false;
    bool fileRoute_ = false;
    bool resume_ = false;
    bool picturesEncoded_ = false;  // kept over a new configure(), which resets the context
};

}  // namespace kmedia::player
