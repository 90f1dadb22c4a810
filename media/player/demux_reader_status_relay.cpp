/*
 * Turns ReadFrameHeader into event 8 and SkipPadding into event 9, both for stream 1; other states
 * return early, and without a demux or a listener nothing is sent.
 */
#include "media/player/demux_reader_status_relay.h"

namespace kmedia::player {

void DemuxReaderStatusRelay::operator()(kmedia::demux::CSDemuxStatus status) const {
    int32_t event = 0;
    switch (status) {
        case kmedia::demux::CSDemuxStatus::ReadFrameHeader: event = kEventFrameBoundary; break;
        case kmedia::demux::CSDemuxStatus::SkipPadding: event = kEventFrameDone; break;
        default: return;
    }
    Demux::StatusListener* listener = demux_ ? demux_->listener() : nullptr;
    if (listener) listener->onDemuxEvent(kStream, event);
}

}  // namespace kmedia::player
