#include "media/transport/net_device_data_parser.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <strings.h>

namespace kmedia::transport {

using kutil::container::ByteBuffer;
using kutil::container::SystemBuffer;

NetDeviceDataParser::NetDeviceDataParser() {
    headers_.rehash(8);
    headers_.max_load_factor(1.0f);
}

void NetDeviceDataParser::setBuffer(std::shared_ptr<SystemBuffer> buffer) {
    if (buffer) buffer_ = std::move(buffer);
}

int NetDeviceDataParser::copyToCallback(void* session, const Callback& callback) {
    if (!callback || !buffer_) return -1;
    Step step(guard_);
    // At most two runs: up to the wrap point, then the rest.
    for (int run = 0; run < 2 && bodyRemaining_ > 0; ++run) {
        int32_t n = std::min(bodyRemaining_, buffer_->contiguousReadable(0));
        if (n <= 0) return -2;
        const auto* data = reinterpret_cast<const uint8_t*>(buffer_->dataAt(0));
        kutil::Result<int, int> r = callback(session, data, n);
        if (r.hasError()) return r.error();
        int32_t taken = std::clamp(r.value(), 0, n);
        buffer_->consume(taken);
        bodyRemaining_ -= taken;
        onTaken(taken);
        if (taken < n) return -2;
    }
    if (bodyRemaining_ > 0) return -2;
    return finishCopy();
}

int NetDeviceDataParser::copyToBuffer(const std::shared_ptr<SystemBuffer>& destination) {
    if (!destination || !buffer_) return -1;
    Step step(guard_);
    int32_t n = std::min(bodyRemaining_, destination->writableSize());
    n = std::min(n, buffer_->readableSize());
    int32_t done = 0;
    while (done < n) {
        int32_t run = std::min(n - done, buffer_->contiguousReadable(0));
        destination->write(buffer_->dataAt(0), run);
        buffer_->consume(run);
        done += run;
    }
    bodyRemaining_ -= done;
    onTaken(done);
    if (bodyRemaining_ > 0) return -2;
    return finishCopy();
}

int NetDeviceDataParser::copyToByteBuffer(ByteBuffer& destination) {
    if (!buffer_ || !destination.writePointer()) return -1;
    Step step(guard_);
    int32_t n = std::min({bodyRemaining_, destination.remaining(), buffer_->readableSize()});
    if (n > 0) {
        buffer_->peek(0, n, destination.writePointer());
        destination.advance(n);
        buffer_->consume(n);
        bodyRemaining_ -= n;
        onTaken(n);
    }
    if (bodyRemaining_ > 0) return -2;
    return finishCopy();
}

int NetDeviceDataParser::copyToArray(int length, int* copied, uint8_t* destination) {
    if (!buffer_ || !destination || length < 0) return -1;
    Step step(guard_);
    int32_t n = std::min({bodyRemaining_, static_cast<int32_t>(length), buffer_->readableSize()});
    if (n > 0) {
        buffer_->peek(0, n, destination);
        buffer_->consume(n);
        bodyRemaining_ -= n;
        onTaken(n);
    }
    if (copied) *copied = std::max(n, 0);
    if (bodyRemaining_ > 0) return -2;
    return finishCopy();
}

int32_t NetDeviceDataParser::readNumber(const std::string& text) {
    const long long v = std::strtoll(text.c_str(), nullptr, 10);
    return static_cast<int32_t>(std::clamp<long long>(v, INT32_MIN, INT32_MAX));
}

int32_t NetDeviceDataParser::contentLengthBound() const {
    return buffer_ ? buffer_->capacity() - 2 : 0;
}

namespace {

// Plain decimal digits only, at most `bound`; -1 for anything else.
int64_t readBoundedDecimal(const std::string& value, int64_t bound) {
    if (value.empty() || value.size() > 10) return -1;
    int64_t v = 0;
    for (char c : value) {
        if (c < '0' || c > '9') return -1;
        v = v * 10 + (c - '0');
    }
    return v <= bound ? v : -1;
}

int32_t readInt32(const std::string& value) { return NetDeviceDataParser::readNumber(value); }
int64_t readInt64(const std::string& value) { return std::strtoll(value.c_str(), nullptr, 10); }

bool is(const std::string& name, const char* wanted) { return strcasecmp(name.c_str(), wanted) == 0; }

}  // namespace

bool NetDeviceDataParser::recordHeader(const std::string& name, const std::string& value) {
    headers_[name] = value;
    if (is(name, header::kContentLength)) {
        int64_t v = readBoundedDecimal(value, contentLengthBound());
        if (v < 0) return false;
        header_.contentLength = static_cast<int32_t>(v);
    } else if (is(name, header::kEncrypt)) {
        header_.encrypted = readInt32(value) == 1;
    } else if (is(name, header::kSessionId)) {
        header_.sessionId = readInt32(value);
    } else if (is(name, header::kSequence)) {
        header_.sequence = readInt64(value);
    } else if (is(name, header::kContentType)) {
        header_.contentType = value;
    } else if (is(name, header::kWindowSize)) {
        header_.windowSize = readInt32(value);
    } else if (is(name, header::kReceived)) {
        header_.received = readInt64(value);
    }
    return true;
}

bool NetDeviceDataParser::measureHeaderLine(int32_t* nameLength, int32_t* lineLength) const {
    SystemBuffer::Offset end = buffer_->find("\r\n", 2);
    if (!end) return false;
    *lineLength = *end;
    // ": " is looked for inside this line only, so a line without one never
    // takes its name from the next line or the body.
    *nameLength = *lineLength;
    for (int32_t i = 0; i + 1 < *lineLength; ++i) {
        if (buffer_->byteAt(i) == ':' && buffer_->byteAt(i + 1) == ' ') {
            *nameLength = i;
            break;
        }
    }
    return true;
}

bool NetDeviceDataParser::readText(int32_t at, int32_t length, int32_t bound, std::string* out) const {
    out->clear();
    if (length > bound) return false;
    out->resize(static_cast<size_t>(length));
    if (length > 0) buffer_->peek(at, length, out->data());
    return true;
}

bool NetDeviceDataParser::startsWith(const char* text, int32_t length) const {
    if (buffer_->readableSize() < length) return false;
    for (int32_t i = 0; i < length; ++i) {
        if (buffer_->byteAt(i) != text[i]) return false;
    }
    return true;
}

void NetDeviceDataParser::drop(int32_t count) {
    if (count > 0) buffer_->consume(std::min(count, buffer_->readableSize()));
}

}  // namespace kmedia::transport
