#pragma once

#include <cstdint>
#include <string>

#include "media/player/media_info.h"
#include "util/container/es_buffer_queue.h"
#include "util/container/system_buffer.h"

namespace kmedia::player {

// Packs the elementary-stream frames of one output into a container byte
// stream: it reads the heads of a video and an audio queue, lets its
// container writer turn each frame into bytes in the output buffer, drops
// the frame once written, and tells the output about progress, the wish to
// split the file and its end. After a file is closed, finalizeFile completes
// the stored file in place.
//
// Threads: the engine's thread, inside DataOut::process. The queues lock
// themselves; the output buffer is guarded by its owner around process().
class Mux {
public:
    class StatusListener {
    public:
        virtual ~StatusListener() = default;
        virtual void onMuxProgress(int64_t durationMs, int64_t startMs) = 0;
        virtual void onMuxSplitRequest() = 0;
        virtual void onMuxFinished(int32_t code) = 0;
    };

    static constexpr int32_t kErrorWrite = -6000816;   // the container failed to start or to be written
    static constexpr int32_t kErrorNothing = -600864;  // the input ended before a key picture was written
    static constexpr int32_t kEmpty = -4;              // finish: nothing worth keeping
    // Media time between two progress reports.
    static constexpr int64_t kProgressStepMs = 1000;

    explicit Mux(StatusListener* listener) : listener_(listener) {}
    virtual ~Mux() = default;
    Mux(const Mux&) = delete;
    Mux& operator=(const Mux&) = delete;

    virtual void setOutput(kutil::container::SystemBuffer* output) { output_ = output; }
    virtual void setInputQueues(kutil::container::ESBufferQueue* video, kutil::container::ESBufferQueue* audio) {
        videoQueue_ = video;
        audioQueue_ = audio;
    }
    // Completes a closed file in place.
    virtual bool finalizeFile(const std::string& path) {
        (void)path;
        return true;
    }
    // 0 finished, -1 waiting for input or room, -2 a split was asked for,
    // -3 failed (reported through onMuxFinished).
    virtual int32_t process() = 0;
    virtual void applyMediaInfo(const MediaInfo& info) = 0;
    // The same through a pointer; a null one changes nothing.
    void applyMediaInfo(const MediaInfo* info) {
        if (info) applyMediaInfo(*info);
    }
    // The input has ended for good.
    virtual int32_t finish(bool keepResumable) {
        (void)keepResumable;
        return isEmpty() ? kEmpty : 0;
    }
    // Begins a new file after a split.
    virtual bool restart() { return true; }
    virtual bool isEmpty() = 0;
    virtual int64_t currentTimeMs() = 0;

    void endInput() { inputEnded_ = true; }
    bool inputEnded() const { return inputEnded_; }
    void setKeepCodecs(bool video, bool audio) {
        keepVideoCodec_ = video;
        keepAudioCodec_ = audio;
    }
    // The pictures come from an encoder, whose first one comes long after
    // the sound of its time: a container that waits for a picture before
    // its sound keeps that sound apart from its queue rather than stalling
    // or dropping it.
    virtual void setPicturesEncoded(bool on) { (void)on; }
    int64_t firstTimeMs() const { return firstTimeMs_; }
    void setFirstTimeMs(int64_t ms) { firstTimeMs_ = ms; }
    void resetProgressMark() { lastProgressMs_ = -1; }

protected:
    // After every written frame: at most one report per second of media time.
    void reportProgress();
    // The media time of `pts` at `rate` (above 0) ticks a second. Stamps are
    // what the source wrote, anywhere in the 64-bit range, so the product
    // is taken wider and a time past the range stops at its end.
    static int64_t msOfPts(int64_t pts, int rate);
    // The writer has nothing to write: the end when the input has ended.
    int32_t endRule();
    void finished(int32_t code) {
        if (listener_) listener_->onMuxFinished(code);
    }
    void askSplit() {
        if (listener_) listener_->onMuxSplitRequest();
    }

    bool inputEnded_ = false;
    bool keepVideoCodec_ = false;
    bool keepAudioCodec_ = false;
    int64_t firstTimeMs_ = -1;
    int64_t lastProgressMs_ = -1;
    StatusListener* listener_;  // the output, which owns this multiplexer
    kutil::container::ESBufferQueue* videoQueue_ = nullptr;  // the output's
    kutil::container::ESBufferQueue* audioQueue_ = nullptr;  // the output's
    kutil::container::SystemBuffer* output_ = nullptr;       // the output's

    // 1 audio only, 2 video only, 3 both, 0 neither.
    static int32_t layoutOf(const MediaInfo& info) {
        return (info.audioCodec != codec::kNone ? 1 : 0) | (info.videoCodec != codec::kNone ? 2 : 0);
    }
};

}  // namespace kmedia::player
