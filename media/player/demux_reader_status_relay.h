#pragma once

#include <cstdint>

#include "media/demux/cs_demux_status.h"
#include "media/player/demux.h"

namespace kmedia::player {

// The cloud-storage reader's status callback: turns the two parse states
// that mark progress into events for the demux's listener. Frame boundary
// inside a unit gives event 8, a frame handed on whole gives event 9; every
// other state is dropped. The listener is read from the demux at each
// report, so a listener set after installation is the one reached.
//
// Holds only the demux's address: the demux owns the reader that owns the
// relay, so the relay never outlives it. Runs on whatever thread drives the
// reader, synchronously inside its report.
class DemuxReaderStatusRelay {
public:
    static constexpr int32_t kStream = 1;
    static constexpr int32_t kEventFrameBoundary = 8;
    static constexpr int32_t kEventFrameDone = 9;

    explicit DemuxReaderStatusRelay(Demux* demux) : demux_(demux) {}

    void operator()(kmedia::demux::CSDemuxStatus status) const;

private:
    Demux* demux_;  // not owned
};

}  // namespace kmedia::player
