#pragma once

#include <string>

#include "media/transport/net_device_data_parser.h"

namespace kmedia::transport {

// Cuts a "multipart/mixed" stream into parts: boundary line, header lines,
// body. A body whose length is not confirmed by the "\r\n" after it ends at
// the next boundary line instead; junk before a boundary line is dropped
// with it.
//
// parse(): -3 more data needed; -2 a body is still being handed out, or bad
// data was dropped (call again); -1 the stream cannot be parsed (a bad
// Content-Length, or a full ring without a complete header block); 0 a
// part is ready (`header()`, `bodyRemaining()` bytes can be taken now);
// 1 the end boundary was seen.
class MultipartParser : public NetDeviceDataParser {
public:
    MultipartParser() = default;

    int parse() override;
    void reset() override;
    void setBuffer(std::shared_ptr<kutil::container::SystemBuffer> buffer) override;
    // The boundary as the device names it in its "multipart/mixed" header
    // (no "--" is put in front). Empty changes nothing; false (nothing
    // changed) for one over 70 characters.
    bool setBoundary(const std::string& boundary);
    // Body bytes of the current part already handed out.
    int32_t getTotal() const { return delivered_; }
    int32_t state() const { return state_; }
    int32_t pendingSkip() const { return pendingSkip_; }
    // Counts the parts whose headers were read; tells one part from the next.
    uint32_t partNumber() const { return partNumber_; }

protected:
    int finishCopy() override;
    void onTaken(int32_t count) override { delivered_ += count; }

private:
    int findBoundary();
    int readHeaders();
    int readBody();
    int peekForBoundary(int32_t available);
    // True with its offset when a whole boundary line lies in the first `count` bytes.
    bool boundaryWithin(int32_t count, int32_t* at) const;

    int32_t state_ = 0;        // 0 no buffer, 1 find boundary, 2 part headers, 3 body
    int32_t bodyMode_ = 0;     // 0 length not checked, 1 confirmed, 2 peek for the boundary
    int32_t delivered_ = 0;
    int32_t pendingSkip_ = 0;  // a boundary line to drop once the body before it is out
    int32_t boundaryPrefix_ = 0;
    std::string boundaryLine_;  // boundary + "\r\n"
    std::string endBoundary_;   // boundary + "--"
    uint32_t partNumber_ = 0;
};

}  // namespace kmedia::transport
