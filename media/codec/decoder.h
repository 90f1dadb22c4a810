#pragma once

#include <cstdint>

#include "media/common/frame.h"

namespace kmedia::codec {

// One elementary-stream frame handed to a decoder; not owned by it. Video
// is in Annex B byte-stream form for H.264 and H.265.
struct DecoderInput {
    const uint8_t* data = nullptr;
    int32_t size = 0;
    int64_t pts = 0;  // in the stream's clock units, passed through unchanged
};

// A decoder of one elementary stream, in the send/receive manner: submit a
// packet, then fetch frames until the decoder needs more input; at the end
// send a drain and fetch until it reports the end.
//
// Threads: used by one thread at a time.
class Decoder {
public:
    enum Result : int {
        kOk = 0,
        kEnd = 1,         // receiveFrame: every frame was delivered after a drain
        kError = -1,      // no open decoder, a library error, a refused packet or frame
        kTryAgain = -3,   // input not accepted now, or no frame yet
        kExternal = -4,   // an external component of the library failed; fatal for this decoder
    };

    virtual ~Decoder() = default;
    virtual int flush() = 0;
    virtual int sendDrain() = 0;
    virtual int sendPacket(const DecoderInput* input) = 0;
    virtual int receiveFrame(Frame* frame) = 0;
};

}  // namespace kmedia::codec
