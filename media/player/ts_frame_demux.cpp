#include "media/player/ts_frame_demux.h"

namespace kmedia::player {

using kmedia::demux::TSDemux;

TSFrameDemux::TSFrameDemux() {
    // The whole clip stays in the output queue until it is decoded, so the
    // parser must not wait for a consumer that takes frames meanwhile.
    parser_.setQueueFrameLimit(0);
}

void TSFrameDemux::setBuffers(std::shared_ptr<kutil::container::SystemBuffer> input,
                              std::shared_ptr<kutil::container::ESBufferQueue> output) {
    input_ = std::move(input);
    output_ = std::move(output);
    parser_.setInput(input_);
}

void TSFrameDemux::onInputEnd() { parser_.setDraining(); }

void TSFrameDemux::attachVideoStreams() {
    const auto& entries = parser_.entries();
    for (size_t i = 0; i < entries.size(); ++i) {
        if (!TSDemux::isVideoStreamType(entries[i].videoStreamType)) continue;
        const auto index = static_cast<int32_t>(i);
        parser_.attachQueues(output_.get(), nullptr, index);
        codec_ = parser_.videoCodecOf(index);
    }
}

int32_t TSFrameDemux::parse() {
    for (;;) {
        const int r = parser_.parse();
        if (r == TSDemux::kTablesChanged) {
            attachVideoStreams();
            continue;
        }
        if (r >= 0) continue;
        if (r == TSDemux::kNeedData || r == TSDemux::kNoInput || r == -3) {
            return parser_.isDraining() ? kFinished : kNeedData;
        }
        if (r == TSDemux::kBroken) {
            // Bytes were dropped. At the end of the input the parser hands
            // over a picture of unknown length only once it meets that end,
            // so it goes on until no byte is left.
            if (parser_.isDraining()) {
                if (input_->readableSize() == 0) return kFinished;
                continue;
            }
            // Otherwise, with a packet's worth left the next step goes on
            // from there.
            if (!parser_.needsMoreData()) return kNeedData;
            continue;
        }
        return kNeedData;
    }
}

}  // namespace kmedia::player
