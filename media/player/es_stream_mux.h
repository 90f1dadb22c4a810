#pragma once

#include "media/player/mux.h"

namespace kmedia::player {

// Raw payloads of one stream (an elementary stream, G.711 bytes, JPEG
// pictures) written one after the other; a payload larger than the free
// room is written in pieces.
//
// Threads: as Mux.
class ESStreamMux : public Mux {
public:
    explicit ESStreamMux(StatusListener* listener) : Mux(listener) {}

    int32_t process() override;
    using Mux::applyMediaInfo;
    void applyMediaInfo(const MediaInfo& info) override;
    bool isEmpty() override { return false; }
    int64_t currentTimeMs() override { return lastPtsMs_; }
    int32_t codec() const { return codec_; }

private:
    int32_t codec_ = codec::kNone;
    int64_t lastPtsMs_ = -1;
};

}  // namespace kmedia::player
