/*
 * Turns a chunked body, arriving in arbitrary pieces, into plain data for a sink. decode loops
 * over a state machine: a size line sets chunkLeft_, data drains it, the line end leads back to
 * the next size line, and a zero size leads through the trailer to the end. Only the state and
 * counters survive between calls, so the caller must offer the bytes beyond `used` again. The
 * first error is remembered and returned until reset.
 */
#include "net/aio/http_chunk_decoder.h"

#include <cstring>

#include "net/aio/http_error.h"
#include "net/aio/http_response_parser.h"

namespace knet::aio {

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The index of the '\n' of a complete line starting at `from`, or -1.
int32_t findLineEnd(const char* data, int32_t from, int32_t length) {
    const void* at = std::memchr(data + from, '\n', static_cast<size_t>(length - from));
    return at ? static_cast<int32_t>(static_cast<const char*>(at) - data) : -1;
}

}  // namespace

void HTTPChunkDecoder::reset() {
    state_ = kSizeLine;
    chunkLeft_ = 0;
    bodyBytes_ = 0;
    trailerBytes_ = 0;
    failed_ = 0;
}

// "<hex digits>[blanks][;extensions]"
int32_t HTTPChunkDecoder::readSizeLine(const char* line, int32_t lineLength) {
    // For "1a;x" the digits give 1, then 1 * 16 + 10 = 26; the ';' ends the number and the rest is
    // ignored.
    int64_t size = 0;
    int32_t i = 0;
    for (; i < lineLength; ++i) {
        const int v = hexValue(line[i]);
        if (v < 0) break;
        // Tested before the shift, since four more bits on a larger value would overflow int64_t.
        if (size > (INT64_MAX >> 4)) return http::kMalformed;
        size = (size << 4) | v;
    }
    if (i == 0) return http::kMalformed;
    while (i < lineLength && (line[i] == ' ' || line[i] == '\t'))
        ++i;
    if (i < lineLength && line[i] != ';') return http::kMalformed;
    chunkLeft_ = size;
    return 0;
}

int32_t HTTPChunkDecoder::decode(const char* data, int32_t length, int32_t& used,
                                 const Sink& sink) {
    used = 0;
    if (failed_) return failed_;
    auto fail = [this](int32_t code) {
        failed_ = code;
        return code;
    };
    for (;;) {
        switch (state_) {
        case kSizeLine: {
            const int32_t nl = used < length ? findLineEnd(data, used, length) : -1;
            if (nl < 0) {
                // The extra byte allows for a '\r' that has arrived before its '\n'.
                if (length - used > kMaxSizeLineBytes + 1) return fail(http::kMalformed);
                return http::kNeedMore;
            }
            // An empty range is tested first, so that data[nl - 1] never reads before this line.
            if (nl == used || data[nl - 1] != '\r') return fail(http::kMalformed);
            const int32_t lineLength = nl - 1 - used;
            if (lineLength > kMaxSizeLineBytes) return fail(http::kMalformed);
            if (const int32_t r = readSizeLine(data + used, lineLength)) return fail(r);
            used = nl + 1;
            if (chunkLeft_ == 0) {
                state_ = kTrailer;
                trailerBytes_ = 0;
            } else if (maxBodyBytes_ > 0 && chunkLeft_ > maxBodyBytes_ - bodyBytes_) {
                // Subtracting avoids an overflow in the sum. With a limit of 100 and 80 bytes
                // done, a chunk of 30 is refused at its size line, before the sink sees any of it.
                return fail(http::kChunkBuffer);
            } else {
                state_ = kData;
            }
            break;
        }
        case kData: {
            const int32_t available = length - used;
            if (available <= 0) return http::kNeedMore;
            const int32_t n = chunkLeft_ < available ? static_cast<int32_t>(chunkLeft_) : available;
            // The counters move only after the sink accepts, so refused bytes are not reported as
            // used.
            if (!sink(data + used, n)) return fail(http::kChunkBuffer);
            used += n;
            chunkLeft_ -= n;
            bodyBytes_ += n;
            if (chunkLeft_ == 0) state_ = kDataEnd;
            break;
        }
        case kDataEnd: {
            const int32_t available = length - used;
            // A wrong first byte fails at once, while a lone '\r' stays unused until its '\n'
            // arrives.
            if (available >= 1 && data[used] != '\r') return fail(http::kMalformed);
            if (available < 2) return http::kNeedMore;
            if (data[used + 1] != '\n') return fail(http::kMalformed);
            used += 2;
            state_ = kSizeLine;
            break;
        }
        case kTrailer: {
            const int32_t nl = used < length ? findLineEnd(data, used, length) : -1;
            // The bytes before the line end passed a bound already when they
            // came without it; a split body would have been refused there.
            const int32_t lineBytes = (nl < 0 ? length : nl) - used;
            if (const int32_t passed = HTTPResponseParser::boundPassed(
                    trailerBytes_, int64_t{trailerBytes_} + lineBytes, kMaxTrailerLineBytes, kMaxTrailerBytes)) {
                return fail(passed);
            }
            if (nl < 0) return http::kNeedMore;
            if (nl == used || data[nl - 1] != '\r') return fail(http::kMalformed);
            const int32_t lineLength = nl - 1 - used;
            // Only complete lines are added, with 2 for their "\r\n", so an unfinished line
            // offered again is not counted twice.
            trailerBytes_ += lineLength + 2;
            used = nl + 1;
            if (lineLength == 0) {
                state_ = kDone;
                return 0;
            }
            break;
        }
        case kDone:
            return 0;
        }
    }
}

}  // namespace knet::aio
