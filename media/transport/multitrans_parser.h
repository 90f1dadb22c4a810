#pragma once

#include "media/transport/net_device_data_parser.h"

namespace kmedia::transport {

// Cuts a multitrans stream into '$'-interleaved data frames and RTSP-style
// messages, dropping junk up to the next '$' or "RTSP".
//
// parse(): -3 more data needed; -2 bad data was dropped (call again); -1
// fatal (the ring is full without a complete message header, a status line
// without "RTSP/", a bad Content-Length); 2 a data frame is ready
// (`channel()`, `bodyRemaining()` bytes, the 4-byte interleave header
// included); 3 a message is ready (`statusCode()`, `header()`, `headers()`,
// its body of `header().contentLength` bytes is all in the ring).
class MultitransParser : public NetDeviceDataParser {
public:
    // strict: a frame is accepted only once the start of the next unit can
    // be checked.
    explicit MultitransParser(bool strict) : strict_(strict) {}

    int parse() override;
    void reset() override;
    void setBuffer(std::shared_ptr<kutil::container::SystemBuffer> buffer) override;

    int32_t statusCode() const { return statusCode_; }
    int32_t channel() const { return channel_; }
    int32_t state() const { return state_; }
    // Counts the frames and messages found; tells one unit from the next.
    uint32_t unitNumber() const { return unitNumber_; }

protected:
    int finishCopy() override { return 1; }

private:
    int findStart();
    int readFrameHeader();
    int readMessageHeader();

    int32_t state_ = 0;  // 1 find start, 2 frame header, 3 message header, 4 body pending, 5 unit ready
    bool strict_;
    int32_t statusCode_ = 200;
    int32_t channel_ = -1;
    bool messageReady_ = false;
    uint32_t unitNumber_ = 0;  // the unit in state 5 is a message, not a frame
};

}  // namespace kmedia::transport
