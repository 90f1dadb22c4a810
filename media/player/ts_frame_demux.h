#pragma once

#include <cstdint>
#include <memory>

#include "media/demux/ts_demux.h"
#include "media/player/frame_demux.h"

namespace kmedia::player {

// The frame demultiplexer of transport-stream clips: every video stream the
// program tables list writes its pictures into the output queue; audio is
// passed over. It never reports an error: a damaged packet is skipped.
class TSFrameDemux : public FrameDemux {
public:
    TSFrameDemux();

    void setBuffers(std::shared_ptr<kutil::container::SystemBuffer> input,
                    std::shared_ptr<kutil::container::ESBufferQueue> output) override;
    void onInputEnd() override;
    int32_t codecId() const override { return codec_; }
    int32_t parse() override;

private:
    void attachVideoStreams();

    kmedia::demux::TSDemux parser_;
    std::shared_ptr<kutil::container::SystemBuffer> input_;
    std::shared_ptr<kutil::container::ESBufferQueue> output_;
    int32_t codec_ = -1;
};

}  // namespace kmedia::player
