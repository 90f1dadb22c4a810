#pragma once

#include <cstdint>
#include <memory>

#include "media/demux/cs_demux.h"
#include "media/player/frame_demux.h"

namespace kmedia::player {

// The frame demultiplexer of cloud-storage clips: the data-unit parser
// writes the pictures into the output queue; audio is passed over.
// Encrypted clips fail, since a clip comes without its key.
class CSFrameDemux : public FrameDemux {
public:
    CSFrameDemux();

    void setBuffers(std::shared_ptr<kutil::container::SystemBuffer> input,
                    std::shared_ptr<kutil::container::ESBufferQueue> output) override;
    void onInputEnd() override;
    int32_t codecId() const override { return parser_.videoCodec(); }
    int32_t parse() override;

private:
    kmedia::demux::CSDemux parser_;
    std::shared_ptr<kutil::container::SystemBuffer> input_;
    std::shared_ptr<kutil::container::ESBufferQueue> output_;
};

}  // namespace kmedia::player
