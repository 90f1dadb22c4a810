#pragma once

#include <cstdint>
#include <memory>

#include "media/codec/packet.h"
#include "media/common/frame.h"

namespace kmedia::codec {

// Settings an encoder may take after it was opened, or report; a field of
// 0 or less is not given.
struct EncoderParameters {
    int32_t bitRate = 0;    // bits per second
    int32_t frameRate = 0;  // frames per second (video)
    int32_t gopSize = 0;    // frames between key frames (video)
};

// An encoder in the send/receive manner: frames go in, packets come out;
// at the end a drain flushes the packets it holds.
//
// Threads: used by one thread at a time (the engine's, or a media-pool task).
class Encoder {
public:
    enum Result : int {
        kOk = 0,
        kFinished = 1,   // the encoder delivered its last packet
        kError = -1,
        kTryAgain = -3,  // sendFrame: a packet must be taken first; receivePacket: none yet
    };

    virtual ~Encoder() = default;
    // 0, or -1 when the encoder cannot change them now.
    virtual int updateParameters(const EncoderParameters& parameters) = 0;
    virtual int getParameters(EncoderParameters* parameters) const = 0;
    virtual int flush() = 0;
    // 0 accepted, -3 try again, -1 error.
    virtual int sendDrain() = 0;
    // 0 accepted, 1 finished, -3 try again, -1 error.
    virtual int sendFrame(const Frame* frame) = 0;
    // 0 a packet (its key flag set), 1 finished, -3 nothing yet, -1 error.
    virtual int receivePacket(Packet* packet) = 0;
    // A copy of the codec's extradata (the parameter sets) and its length;
    // null with length 0 when the encoder has none.
    virtual std::unique_ptr<uint8_t[]> getExtradata(int32_t* length) = 0;
};

}  // namespace kmedia::codec
