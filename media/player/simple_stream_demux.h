#pragma once

#include <cstdint>
#include <memory>

#include "media/player/single_stream_demux.h"

namespace kmedia::player {

// Raw audio without a container (G.711 files), cut into chunks of 1024
// bytes. With a known sample rate the chunks are stamped with the running
// byte count at that clock rate. One program, number 1.
//
// Threads: the source's processing thread only.
class SimpleStreamDemux : public SingleStreamDemux {
public:
    static constexpr int32_t kChunkBytes = 1024;
    // Frames a queue may hold before the demux waits.
    static constexpr int kMaxQueuedFrames = 128;

    // {codec, sample rate, channels, bits}.
    struct AudioDescription {
        int32_t codec = -1;
        int32_t sampleRate = 0;
        int32_t channels = 0;
        int32_t bitsPerSample = 0;
    };

    // Without a description G.711 gets {codec, 8000, 1, 16}, so that the
    // byte count is a sample count at 8000 ticks a second.
    explicit SimpleStreamDemux(int32_t codec, const AudioDescription* description = nullptr);
    // The same, with the listener (the source) already set.
    SimpleStreamDemux(int32_t codec, const AudioDescription* description, StatusListener* listener)
        : SimpleStreamDemux(codec, description) {
        Demux::setListener(listener);
    }

    const AudioDescription& description() const { return description_; }

    int process() override;
    bool fillMediaInfo(int32_t stream, MediaInfo* info) override;

private:
    bool writeStreamStart();
    bool writeChunk(int32_t size);

    AudioDescription description_;
    bool firstWriteDone_ = false;
    int64_t byteCount_ = 0;
};

}  // namespace kmedia::player
