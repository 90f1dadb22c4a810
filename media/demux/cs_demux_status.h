#pragma once

namespace kmedia::demux {

// Parse states of the cloud-storage data-unit reader. The reader stores the
// new state on every change and then hands it to its status callback, also
// when the value is the one it had before.
enum class CSDemuxStatus : int {
    FindUnit = 0,         // searching for the next data-unit header (also after a reset)
    CheckUnitCrc = 1,     // a data-unit header has been read
    ReadFrameHeader = 2,  // at a frame boundary inside a unit
    CheckFrameCrc = 3,    // a frame header has been read
    DeliverFrame = 4,     // a frame payload is being handed on
    SkipPadding = 5,      // a frame payload has been handed on whole
    Decrypt = 6,          // decryption of the unit comes next
};

}  // namespace kmedia::demux
