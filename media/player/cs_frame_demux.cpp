#include "media/player/cs_frame_demux.h"

namespace kmedia::player {

using kmedia::demux::CSDemux;

CSFrameDemux::CSFrameDemux() {
    // The whole clip stays in the output queue until it is decoded, so the
    // parser must not wait for a consumer that takes frames meanwhile.
    parser_.setQueueFrameLimit(0);
}

void CSFrameDemux::setBuffers(std::shared_ptr<kutil::container::SystemBuffer> input,
                              std::shared_ptr<kutil::container::ESBufferQueue> output) {
    input_ = std::move(input);
    output_ = std::move(output);
    parser_.setInput(input_);
    parser_.setOutputQueues(nullptr, output_.get());
}

void CSFrameDemux::onInputEnd() { parser_.setDraining(true); }

int32_t CSFrameDemux::parse() {
    for (;;) {
        switch (parser_.parse()) {
            case CSDemux::kProgress:
            case CSDemux::kCodecChanged:
                continue;
            case CSDemux::kDrained:
                return kFinished;
            case CSDemux::kNoKey:
            case CSDemux::kFailed:
            case CSDemux::kDecryptFailed:
                return kFailed;
            default:
                return kNeedData;
        }
    }
}

}  // namespace kmedia::player
