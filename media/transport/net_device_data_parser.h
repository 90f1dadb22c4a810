#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "media/transport/data_part_header.h"
#include "util/container/byte_buffer.h"
#include "util/container/system_buffer.h"
#include "util/result.h"

namespace kmedia::transport {

// Cuts a device's media data channel into units, in place on the receive
// ring that the connection fills, and hands a unit's body out in pieces as
// the consumers can take it.
//
// Threads: one handler thread calls every operation. The connection's
// network thread fills the ring at the same time; when a guard is set, each
// operation takes it once for its whole step (never per byte), so the
// producer is kept out only while a step looks at or consumes the ring.
// A copy operation holds the guard while its callable runs.
class NetDeviceDataParser {
public:
    // (session, data, length) -> bytes taken, or an error passed on unchanged.
    using Callback = std::function<kutil::Result<int, int>(void* session, const uint8_t* data, int length)>;

    NetDeviceDataParser();
    virtual ~NetDeviceDataParser() = default;
    NetDeviceDataParser(const NetDeviceDataParser&) = delete;
    NetDeviceDataParser& operator=(const NetDeviceDataParser&) = delete;

    virtual int parse() = 0;
    virtual void reset() = 0;

    // Copy operations: the bytes handed out are consumed from the ring.
    // -2 fewer bytes were taken than were ready; -1 invalid arguments;
    // otherwise the value of `finishCopy` once everything ready was taken.
    int copyToCallback(void* session, const Callback& callback);
    int copyToBuffer(const std::shared_ptr<kutil::container::SystemBuffer>& destination);
    int copyToByteBuffer(kutil::container::ByteBuffer& destination);
    int copyToArray(int length, int* copied, uint8_t* destination);

    // Attaches the receive ring (null keeps the old one) and starts looking
    // for the first unit.
    virtual void setBuffer(std::shared_ptr<kutil::container::SystemBuffer> buffer);
    // The mutex under which the producer writes the ring; null for none.
    void setGuard(std::mutex* guard) { guard_ = guard; }

    const DataPartHeader& header() const { return header_; }
    const std::unordered_map<std::string, std::string>& headers() const { return headers_; }
    int32_t bodyRemaining() const { return bodyRemaining_; }

    // A decimal number as devices write it, saturated to the int32 range
    // (atoi of a long digit run is undefined); 0 when there is none.
    static int32_t readNumber(const std::string& text);

protected:
    // Takes the guard when there is one.
    class Step {
    public:
        explicit Step(std::mutex* m) : m_(m) { if (m_) m_->lock(); }
        ~Step() { if (m_) m_->unlock(); }
        Step(const Step&) = delete;
        Step& operator=(const Step&) = delete;
    private:
        std::mutex* m_;
    };

    // The answer once everything ready was taken (multipart: 1 part complete
    // or 0 more to come; multitrans: 1).
    virtual int finishCopy() = 0;
    virtual void onTaken(int32_t count) { (void)count; }

    // Records one header line into `headers_` and the typed `header_`. False
    // when "Content-Length" is not plain decimal digits within 0 .. ring
    // capacity - 2, so that L + 2 can neither go negative nor overflow.
    bool recordHeader(const std::string& name, const std::string& value);
    // Ends of one header line at the read position. Fills `nameLength` (the
    // offset of ": " within the line, or the line length when it has none)
    // and `lineLength` (the offset of the line's "\r\n"). False when no
    // "\r\n" is readable.
    bool measureHeaderLine(int32_t* nameLength, int32_t* lineLength) const;
    // Reads a header value of `length` bytes at offset `at`; longer than the
    // bound gives false (the caller uses an empty value).
    bool readText(int32_t at, int32_t length, int32_t bound, std::string* out) const;
    bool startsWith(const char* text, int32_t length) const;
    void drop(int32_t count);
    int32_t contentLengthBound() const;

    int32_t bodyRemaining_ = 0;
    std::shared_ptr<kutil::container::SystemBuffer> buffer_;
    DataPartHeader header_;
    std::unordered_map<std::string, std::string> headers_;
    std::mutex* guard_ = nullptr;
};

}  // namespace kmedia::transport
