#include "media/transport/multitrans_parser.h"

#include <cstdio>
#include <cstdlib>

#include "media/transport/data_channel_errors.h"
#include "util/log/log.h"

namespace kmedia::transport {

namespace {
const char* const kTag = "DataHandler";
constexpr int32_t kMaxStatusLine = 255;
}  // namespace

using namespace datachannel;
using kutil::Log;

void MultitransParser::setBuffer(std::shared_ptr<kutil::container::SystemBuffer> buffer) {
    NetDeviceDataParser::setBuffer(std::move(buffer));
    state_ = 1;
}

void MultitransParser::reset() {
    state_ = 1;
    statusCode_ = 200;
    bodyRemaining_ = 0;
    channel_ = -1;
    messageReady_ = false;
    header_.clear();
}

int MultitransParser::parse() {
    if (!buffer_) return -3;
    // A unit still being handed out: a message body the handler left in
    // the ring is offered again as that message, never as a frame.
    if (bodyRemaining_ > 0 && state_ != 4) return messageReady_ ? 3 : 2;
    Step step(guard_);
    if (state_ == 5) state_ = 1;
    if (state_ == 1 && findStart() == -3) return -3;
    if (state_ == 2) return readFrameHeader();
    if (state_ == 3) {
        int r = readMessageHeader();
        if (r != 0) return r;
    }
    if (state_ == 4) {
        if (bodyRemaining_ <= 0) {
            bodyRemaining_ = 0;
            state_ = 1;
            return 3;
        }
        if (buffer_->readableSize() >= bodyRemaining_) {
            state_ = 5;
            messageReady_ = true;
            return 3;
        }
        return -3;
    }
    return -3;
}

int MultitransParser::findStart() {
    const int32_t a = buffer_->readableSize();
    if (a < 4) return -3;
    if (buffer_->byteAt(0) == '$') {
        state_ = 2;
        return 0;
    }
    const auto r = buffer_->find("RTSP", 4);
    if (r && *r == 0) {
        state_ = 3;
        return 0;
    }
    const auto d = buffer_->find("$", 1);
    if (d && (!r || *d < *r)) {
        Log::print(Log::Error, kTag, "[%p], data may error, drop trash data:%d, to parse rtp", static_cast<void*>(this),
                   *d);
        drop(*d);
        state_ = 2;
        return 0;
    }
    if (r) {
        Log::print(Log::Error, kTag, "[%p], data may error, drop trash data:%d, to parse rtsp header",
                   static_cast<void*>(this), *r);
        drop(*r);
        state_ = 3;
        return 0;
    }
    const auto p = buffer_->findTailPrefix("RTSP", 4, a);
    if (p && *p > 0) {
        Log::print(Log::Error, kTag, "[%p], data may error, drop trash data:%d, header_match:%d continue parse",
                   static_cast<void*>(this), *p, a - *p);
        drop(*p);
        return -3;
    }
    if (buffer_->writableSize() == 0) {
        Log::print(Log::Error, kTag, "[%p], data may error, full, drop trash data:%d", static_cast<void*>(this), a);
        drop(a);
    }
    return -3;
}

int MultitransParser::readFrameHeader() {
    const int32_t a = buffer_->readableSize();
    if (a < 4) return -3;
    const int32_t L = (static_cast<uint8_t>(buffer_->byteAt(2)) << 8) | static_cast<uint8_t>(buffer_->byteAt(3));
    if (a > L + 8) {
        const int32_t next = L + 4;
        const bool dollar = buffer_->byteAt(next) == '$';
        const bool rtsp = buffer_->byteAt(next) == 'R' && buffer_->byteAt(next + 1) == 'T' &&
                          buffer_->byteAt(next + 2) == 'S' && buffer_->byteAt(next + 3) == 'P';
        if (!dollar && !rtsp) {
            Log::print(Log::Error, kTag, "[%p], rtp data may crash, drop one byte to resync", static_cast<void*>(this));
            drop(1);
            state_ = 1;
            return -2;
        }
    } else if (strict_ || a < L + 4) {
        return -3;
    }
    channel_ = static_cast<uint8_t>(buffer_->byteAt(1));
    messageReady_ = false;
    ++unitNumber_;
    bodyRemaining_ = L + 4;
    state_ = 5;
    return 2;
}

int MultitransParser::readMessageHeader() {
    if (!buffer_->find("\r\n\r\n", 4)) {
        if (buffer_->writableSize() > 0) return -3;
        Log::print(Log::Error, kTag, "[%p], multitrans could not find rtsp header and full", static_cast<void*>(this));
        return -1;
    }
    headers_.clear();
    const auto end = buffer_->find("\r\n", 2);
    const int32_t n = *end;
    if (n > kMaxStatusLine) {
        Log::print(Log::Warning, kTag, "[%p], multitrans header may occur error data, just advance:%d and reset parse",
                   static_cast<void*>(this), n + 2);
        drop(n + 2);
        reset();
        return -2;
    }
    std::string line;
    readText(0, n, kMaxStatusLine, &line);
    drop(n + 2);
    const size_t rtsp = line.find("RTSP/");
    if (rtsp == std::string::npos) {
        Log::print(Log::Error, kTag, "multitrans rtsp header parse error");
        return -1;
    }
    char version[64] = {};
    char status[256] = {};
    if (std::sscanf(line.c_str() + rtsp + 5, "%63s %255s", version, status) == 2) {
        int code = readNumber(status);
        if (code != 0) statusCode_ = code;
    }
    header_.clear();
    std::string name, value;
    while (!startsWith("\r\n", 2)) {
        int32_t nameLength = 0, lineLength = 0;
        if (!measureHeaderLine(&nameLength, &lineLength)) return -1;
        if (nameLength > kMaxHeaderName) {
            Log::print(Log::Error, kTag, "[%p], multitrans header may occur error data, reset parse",
                       static_cast<void*>(this));
            reset();
            return -2;
        }
        readText(0, nameLength, kMaxHeaderName, &name);
        int32_t v = lineLength - nameLength - 2;
        if (v < 0) v = 0;
        if (!readText(std::min(nameLength + 2, lineLength), v, kMaxHeaderValue, &value)) {
            Log::print(Log::Error, kTag, "[%p], multitrans header overflow just advance : %d",
                       static_cast<void*>(this), v + 2);
        }
        drop(lineLength + 2);
        if (!recordHeader(name, value)) {
            Log::print(Log::Error, kTag, "[%p], multitrans bad content length", static_cast<void*>(this));
            return -1;
        }
    }
    drop(2);
    bodyRemaining_ = header_.contentLength > 0 ? header_.contentLength : 0;
    state_ = 4;
    ++unitNumber_;
    return 0;
}

}  // namespace kmedia::transport
