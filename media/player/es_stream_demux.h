#pragma once

#include <cstdint>
#include <memory>

#include "media/player/single_stream_demux.h"

namespace kmedia::player {

// One elementary stream or one still picture, collected whole: every byte
// of the input goes into one frame, which at the end of the input is cut
// by the frame splitter (parameter sets of H.264 and H.265 become side
// frames; anything else stays one frame). One program, number 1.
//
// Threads: the source's processing thread only.
class ESStreamDemux : public SingleStreamDemux {
public:
    explicit ESStreamDemux(int32_t codec) : SingleStreamDemux(codec) {}
    // The same, with the listener (the source) already set.
    ESStreamDemux(int32_t codec, StatusListener* listener) : SingleStreamDemux(codec) {
        Demux::setListener(listener);
    }

    int process() override;
    bool fillMediaInfo(int32_t stream, MediaInfo* info) override;

private:
    bool startsFrame_ = true;  // the next write starts the frame
};

}  // namespace kmedia::player
