#pragma once

#include <cstdint>
#include <memory>

#include "media/player/demux.h"

namespace kmedia::player {

// One elementary stream or one still picture, collected whole: every byte
// of the input goes into one frame, which at the end of the input is cut
// by the frame splitter (parameter sets of H.264 and H.265 become side
// frames; anything else stays one frame). One program, number 1.
//
// Threads: the source's processing thread only.
class ESStreamDemux : public Demux {
public:
    explicit ESStreamDemux(int32_t codec);

    int32_t codec() const { return codec_; }

    void setInput(std::shared_ptr<kutil::container::SystemBuffer> input) override { input_ = std::move(input); }
    void setOutput(int32_t stream, std::shared_ptr<kutil::container::ESBufferQueue> video,
                   std::shared_ptr<kutil::container::ESBufferQueue> audio) override;
    int process() override;
    void reset(int64_t /*position*/) override {}
    void markInputEnd() override { inputEnded_ = true; }
    bool fillMediaInfo(int32_t stream, MediaInfo* info) override;

private:
    int32_t codec_;
    bool infoReported_ = false;
    bool startsFrame_ = true;  // the next write starts the frame
    bool inputEnded_ = false;
    std::shared_ptr<kutil::container::SystemBuffer> input_;
    std::shared_ptr<kutil::container::ESBufferQueue> output_;
};

}  // namespace kmedia::player
