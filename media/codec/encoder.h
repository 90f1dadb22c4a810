#pragma once

#include <cstdint>
#include <memory>

#include "media/codec/packet.h"
#include "media/common/frame.h"

namespace kmedia::codec {

// Settings an encoder takes after it was opened, or reports. updateParam
// applies only the positive fields; getParam gives -1 for every field the
// encoder has no value of.
struct EncoderParam {
    int32_t reserved0 = 0;   // neither read nor filled by the encoders
    int32_t reserved1 = 0;   // neither read nor filled by the encoders
    int32_t gopSize = 0;     // frames between key frames (video)
    int32_t width = 0;       // pixels (video)
    int32_t height = 0;      // pixels (video)
    int32_t bitRate = 0;     // bits per second
    int32_t sampleRate = 0;  // Hz (audio)
    int32_t channels = 0;    // audio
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
    // Writes the positive fields into the open encoder (nothing is
    // reopened); true, or false when it has nothing open to change.
    virtual bool updateParam(const EncoderParam& param) = 0;
    virtual EncoderParam getParam() const = 0;
    virtual int flush() = 0;
    // 0 accepted, -3 try again, -1 error.
    virtual int sendDrain() = 0;
    // 0 accepted, 1 finished, -3 try again, -1 error.
    virtual int sendFrame(const Frame* frame) = 0;
    // 0 a packet (its key flag set), 1 finished, -3 nothing yet, -1 error.
    virtual int receivePacket(Packet* packet) = 0;
    // A copy of the codec's extradata (the parameter sets) and its length;
    // null with length 0 when the encoder has none.
    virtual std::unique_ptr<uint8_t[]> getExtraData(int32_t* length) = 0;
};

}  // namespace kmedia::codec
