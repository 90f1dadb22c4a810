#include "net/aio/websocket_frame_reader.h"

namespace knet::aio {

namespace {

bool isControl(int32_t opcode) { return opcode >= 8; }
bool isData(int32_t opcode) { return opcode <= WebSocketFrameReader::kBinary; }

uint64_t bigEndian(const unsigned char* p, int bytes) {
    uint64_t value = 0;
    for (int i = 0; i < bytes; ++i) value = (value << 8) | p[i];
    return value;
}

// A big message's buffer is not kept for the next one.
constexpr size_t kKeptCapacity = 1 << 20;

}  // namespace

const char* WebSocketFrameReader::failureText(Failure failure) {
    switch (failure) {
        case Failure::kNone:
            return "none";
        case Failure::kMasked:
            return "masked frame from the server";
        case Failure::kReservedBits:
            return "reserved bits set";
        case Failure::kLengthOverflow:
            return "64-bit length out of range";
        case Failure::kFrameTooLarge:
            return "frame larger than the limit";
        case Failure::kMessageTooLarge:
            return "message larger than the limit";
        case Failure::kBadContinuation:
            return "continuation out of order";
        case Failure::kBadControl:
            return "fragmented or oversized control frame";
    }
    return "unknown";
}

void WebSocketFrameReader::reset() {
    fin_ = false;
    opcode_ = -1;
    messageOpcode_ = -1;
    std::string().swap(message_);
    frameLeft_ = 0;
    frameOpcode_ = -1;
    frameFin_ = false;
}

WebSocketFrameReader::Failure WebSocketFrameReader::check(bool fin, int32_t rsv, int32_t opcode,
                                                          bool masked, int64_t payload) const {
    if (masked) return Failure::kMasked;
    if (rsv != 0) return Failure::kReservedBits;
    if (payload > kMaxFrameBytes) return Failure::kFrameTooLarge;
    if (isControl(opcode)) {
        if (!fin || payload > kMaxControlBytes) return Failure::kBadControl;
        return Failure::kNone;
    }
    if (opcode == kContinuation && messageOpcode_ < 0) return Failure::kBadContinuation;
    if ((opcode == kText || opcode == kBinary) && messageOpcode_ >= 0) {
        return Failure::kBadContinuation;
    }
    if (isData(opcode) && static_cast<int64_t>(message_.size()) + payload > kMaxMessageBytes) {
        return Failure::kMessageTooLarge;
    }
    return Failure::kNone;
}

bool WebSocketFrameReader::finishData(int32_t opcode, bool fin, const char* data, int64_t length,
                                      int32_t rest, const Sink& sink) {
    // A message in one frame goes out straight from the bytes at hand.
    if (fin && messageOpcode_ < 0 && message_.empty()) return sink(opcode, data, length, rest);
    if (messageOpcode_ < 0) messageOpcode_ = opcode;
    if (data && length > 0) message_.append(data, static_cast<size_t>(length));
    if (!fin) return true;
    // The sink may reset the reader: the message leaves it first.
    std::string whole;
    whole.swap(message_);
    const int32_t wholeOpcode = messageOpcode_;
    messageOpcode_ = -1;
    const bool goOn = sink(wholeOpcode, whole.data(), static_cast<int64_t>(whole.size()), rest);
    if (whole.capacity() <= kKeptCapacity && message_.empty() && messageOpcode_ < 0) {
        whole.clear();
        message_.swap(whole);
    }
    return goOn;
}

WebSocketFrameReader::Result WebSocketFrameReader::read(const char* data, int32_t length,
                                                        const Sink& sink) {
    Result result;
    if (!data || length <= 0) return result;
    int32_t& used = result.consumed;
    const auto* bytes = reinterpret_cast<const unsigned char*>(data);
    for (;;) {
        if (frameLeft_ > 0) {
            // A large frame comes in as it arrives.
            const int32_t avail = length - used;
            if (avail == 0) return result;
            const int32_t take = frameLeft_ < avail ? static_cast<int32_t>(frameLeft_) : avail;
            if (isData(frameOpcode_)) message_.append(data + used, static_cast<size_t>(take));
            used += take;
            frameLeft_ -= take;
            if (frameLeft_ > 0) return result;
            const int32_t opcode = frameOpcode_;
            frameOpcode_ = -1;
            const bool goOn = isData(opcode)
                                  ? finishData(opcode, frameFin_, nullptr, 0, length - used, sink)
                                  : sink(opcode, nullptr, 0, length - used);
            if (!goOn) return result;
            continue;
        }

        const int32_t avail = length - used;
        if (avail < 2) return result;
        const unsigned char* p = bytes + used;
        const bool fin = (p[0] & 0x80) != 0;
        const int32_t rsv = (p[0] >> 4) & 0x07;
        const int32_t opcode = p[0] & 0x0F;
        const bool masked = (p[1] & 0x80) != 0;
        int32_t header = 2;
        uint64_t payload = p[1] & 0x7F;
        if (payload == 126) {
            header = 4;
            if (avail < header) return result;
            payload = bigEndian(p + 2, 2);
        } else if (payload == 127) {
            header = 10;
            if (avail < header) return result;
            payload = bigEndian(p + 2, 8);
            // Nothing this client takes needs more than 31 bits; a length
            // with a higher bit set is never read as a smaller one.
            if (payload >> 31) {
                fin_ = fin;
                opcode_ = opcode;
                result.failure = Failure::kLengthOverflow;
                return result;
            }
        }
        fin_ = fin;
        opcode_ = opcode;
        const int64_t size = static_cast<int64_t>(payload);
        result.failure = check(fin, rsv, opcode, masked, size);
        if (result.failure != Failure::kNone) return result;

        const int64_t frame = header + size;
        if (avail < frame) {
            if (frame < kHoldBackBytes || isControl(opcode)) return result;
            used += header;
            frameLeft_ = size;
            frameOpcode_ = opcode;
            frameFin_ = fin;
            if (isData(opcode)) {
                if (messageOpcode_ < 0) messageOpcode_ = opcode;
                message_.reserve(message_.size() + static_cast<size_t>(size));
            }
            continue;
        }
        const char* body = data + used + header;
        used += static_cast<int32_t>(frame);
        const int32_t rest = length - used;
        bool goOn = true;
        if (isData(opcode)) {
            goOn = finishData(opcode, fin, body, size, rest, sink);
        } else if (opcode == kClose || opcode == kPing || opcode == kPong) {
            goOn = sink(opcode, body, size, rest);
        } else {
            goOn = sink(opcode, nullptr, 0, rest);
        }
        if (!goOn) return result;
    }
}

}  // namespace knet::aio
