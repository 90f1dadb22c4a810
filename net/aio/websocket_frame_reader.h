#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace knet::aio {

// Reads the frames a WebSocket server sends (RFC 6455) from the bytes a
// transport hands over, and joins fragmented messages: a text or binary
// frame without FIN and its continuation frames come out as one message.
// Control frames (close, ping, pong) may arrive between the fragments.
//
// A frame smaller than kHoldBackBytes is read only once it is whole; until
// then nothing of it is consumed and the transport offers it again with
// newer bytes. Larger frames are taken in as they arrive.
//
// Everything outside is bounded: a frame's payload (kMaxFrameBytes), a
// joined message (kMaxMessageBytes), control payloads (125 bytes, RFC 6455).
//
// Threads: none of its own; the owner serialises the calls.
class WebSocketFrameReader {
public:
    enum Opcode : int32_t {
        kContinuation = 0,
        kText = 1,
        kBinary = 2,
        kClose = 8,
        kPing = 9,
        kPong = 10,
    };

    // Why a frame was refused.
    enum class Failure : int32_t {
        kNone,
        kMasked,           // servers never mask their frames
        kReservedBits,     // RSV1-3 set without a negotiated extension
        kLengthOverflow,   // a 64-bit length with any of its upper 33 bits set
        kFrameTooLarge,    // payload above kMaxFrameBytes
        kMessageTooLarge,  // joined message above kMaxMessageBytes
        kBadContinuation,  // continuation without a message, or a new message inside one
        kBadControl,       // control frame fragmented or with more than 125 bytes
    };

    static constexpr int64_t kMaxFrameBytes = 16 * 1024 * 1024;
    static constexpr int64_t kMaxMessageBytes = 16 * 1024 * 1024;
    static constexpr int64_t kMaxControlBytes = 125;
    // Frames (header and payload) below this size are read whole.
    static constexpr int64_t kHoldBackBytes = 8388608;

    // A whole message (kText, kBinary), a control frame with its payload, or
    // a frame of an unknown opcode (its payload skipped: null and 0).
    // `rest` is the count of bytes at hand after this frame. The data stays
    // valid until the sink returns. Returns false to stop reading (the owner
    // ended or reset the exchange).
    using Sink =
        std::function<bool(int32_t opcode, const char* data, int64_t length, int32_t rest)>;

    struct Result {
        int32_t consumed = 0;
        Failure failure = Failure::kNone;
    };

    // Reads what the bytes at hand complete. `consumed` counts the bytes used
    // (the rest is to be offered again with newer bytes); a failure leaves
    // the reader unusable until reset.
    Result read(const char* data, int32_t length, const Sink& sink);
    // Forgets any partial frame and message.
    void reset();

    // Of the last frame header read: its FIN bit and opcode (-1 before any).
    bool fin() const { return fin_; }
    int32_t opcode() const { return opcode_; }
    // Bytes of a message being joined or of a large frame being taken in.
    int64_t pendingBytes() const { return static_cast<int64_t>(message_.size()); }

    static const char* failureText(Failure failure);

private:
    // Checks a header's fields against the reader's state.
    Failure check(bool fin, int32_t rsv, int32_t opcode, bool masked, int64_t payload) const;
    // A data frame is complete: joins it and hands out a finished message.
    bool finishData(int32_t opcode, bool fin, const char* data, int64_t length, int32_t rest,
                    const Sink& sink);

    bool fin_ = false;
    int32_t opcode_ = -1;
    // The opcode (kText or kBinary) of the message being joined; -1 none.
    int32_t messageOpcode_ = -1;
    // Payload of the message being joined (and of a large frame coming in).
    std::string message_;
    // A large frame being taken in: payload bytes still to come, its opcode
    // and FIN bit.
    int64_t frameLeft_ = 0;
    int32_t frameOpcode_ = -1;
    bool frameFin_ = false;
};

}  // namespace knet::aio
