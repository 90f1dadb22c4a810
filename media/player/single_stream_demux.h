#pragma once

#include <cstdint>
#include <memory>

#include "media/player/demux.h"

namespace kmedia::player {

// What the demuxers of one stream of one codec (program 1) share: the
// input ring, the one output queue chosen by the codec's kind, the end of
// the input, and the first steps of every process() call.
//
// Threads: the source's processing thread only.
class SingleStreamDemux : public Demux {
public:
    explicit SingleStreamDemux(int32_t codec) : codec_(codec) {}

    int32_t codec() const { return codec_; }

    void setInput(std::shared_ptr<kutil::container::SystemBuffer> input) override { input_ = std::move(input); }
    // The video queue for a video codec, the audio queue otherwise.
    void setOutput(int32_t stream, std::shared_ptr<kutil::container::ESBufferQueue> video,
                   std::shared_ptr<kutil::container::ESBufferQueue> audio) override;
    void reset(int64_t /*position*/) override {}
    void markInputEnd() override { inputEnded_ = true; }

protected:
    // Reports program 1 on the first call and fails without an input or an
    // output. True when process() goes on; otherwise *result is its answer.
    bool readyToProcess(int* result);

    const int32_t codec_;
    bool inputEnded_ = false;
    std::shared_ptr<kutil::container::SystemBuffer> input_;
    std::shared_ptr<kutil::container::ESBufferQueue> output_;

private:
    bool infoReported_ = false;
};

}  // namespace kmedia::player
