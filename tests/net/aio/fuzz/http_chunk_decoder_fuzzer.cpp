// libFuzzer entry for the chunked-body decoder. The body is decoded whole
// and as the HTTP client feeds it (what the decoder leaves is offered again
// with the next fragment), with and without a body limit, and once in place
// as the client's buffer mode does it. All must give the same body.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "net/aio/http_chunk_decoder.h"
#include "net/aio/http_error.h"
#include "tests/net/aio/fuzz/fuzz_input.h"
#include "tests/support/fuzz/fuzz_check.h"

namespace {

using knet::aio::HTTPChunkDecoder;
namespace http = knet::aio::http;

struct Decoded {
    int32_t result = http::kNeedMore;
    std::string body;
    size_t used = 0;
};

// One offer: the pieces the sink sees must lie inside the offered bytes.
int32_t offer(HTTPChunkDecoder& decoder, const std::string& bytes, int64_t maxBody, Decoded& out,
              int32_t& used) {
    const std::vector<char> copy(bytes.begin(), bytes.end());
    const char* begin = copy.data();
    const int32_t length = static_cast<int32_t>(copy.size());
    const int32_t r = decoder.decode(begin, length, used, [&](const char* p, int32_t n) {
        FUZZ_CHECK(n > 0 && p >= begin && p + n <= begin + length);
        out.body.append(p, static_cast<size_t>(n));
        return true;
    });
    FUZZ_CHECK(r == 0 || r == http::kNeedMore || r == http::kMalformed || r == http::kChunkBuffer ||
               r == http::kHeaderLineTooLong || r == http::kHeadTooLarge);
    FUZZ_CHECK(used >= 0 && used <= length);
    FUZZ_CHECK(decoder.bodyBytes() == static_cast<int64_t>(out.body.size()));
    FUZZ_CHECK(maxBody <= 0 || decoder.bodyBytes() <= maxBody);
    FUZZ_CHECK((r == 0) == decoder.done());
    if (r == 0 || r == http::kNeedMore) {
        FUZZ_CHECK(decoder.chunkLeft() >= 0 &&
                   (decoder.state() == HTTPChunkDecoder::kData) == (decoder.chunkLeft() > 0));
    } else {
        // A failed decoder stays failed and takes nothing.
        int32_t again = -1;
        FUZZ_CHECK(decoder.decode(begin, length, again, [](const char*, int32_t) { return false; }) == r);
        FUZZ_CHECK(again == 0);
    }
    return r;
}

Decoded decode(const std::string& stream, const std::vector<size_t>& fragments, int64_t maxBody) {
    HTTPChunkDecoder decoder(maxBody);
    Decoded out;
    std::string pending;
    size_t at = 0;
    const std::vector<size_t> whole{stream.size()};
    for (size_t n : fragments.empty() ? whole : fragments) {
        pending.append(stream, at, n);
        at += n;
        int32_t used = 0;
        out.result = offer(decoder, pending, maxBody, out, used);
        out.used += static_cast<size_t>(used);
        pending.erase(0, static_cast<size_t>(used));
        if (out.result != http::kNeedMore) break;
    }
    return out;
}

// The client's buffer mode: the de-chunked bytes overwrite the chunked ones
// in the same buffer, which holds only while the output never overtakes the
// input.
std::string decodeInPlace(const std::string& stream, int32_t& result) {
    std::vector<char> buffer(stream.begin(), stream.end());
    char* out = buffer.data();
    HTTPChunkDecoder decoder;
    int32_t used = 0;
    result = decoder.decode(buffer.data(), static_cast<int32_t>(buffer.size()), used,
                            [&out](const char* p, int32_t n) {
                                FUZZ_CHECK(out <= p);
                                std::memmove(out, p, static_cast<size_t>(n));
                                out += n;
                                return true;
                            });
    return std::string(buffer.data(), out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    halvo::fuzz::quietLog();
    halvo::fuzz::Input in;
    if (!halvo::fuzz::readInput(data, size, 2 * HTTPChunkDecoder::kMaxTrailerBytes, in)) return 0;
    const Decoded whole = decode(in.stream, {}, 0);
    if (whole.result == 0) FUZZ_CHECK(whole.used <= in.stream.size());
    int32_t inPlaceResult = 0;
    const std::string inPlace = decodeInPlace(in.stream, inPlaceResult);
    FUZZ_CHECK(inPlaceResult == whole.result && inPlace == whole.body);
    if (!in.fragments.empty()) {
        const Decoded split = decode(in.stream, in.fragments, 0);
        FUZZ_CHECK(split.result == whole.result && split.body == whole.body);
        if (whole.result == 0) FUZZ_CHECK(split.used == whole.used);
    }
    // A body limit from the extra byte: a chunk that would pass it is
    // refused by its size line, and the body is never cut short silently.
    const int64_t limit = in.extra;
    if (limit > 0) {
        const Decoded limited = decode(in.stream, in.fragments, limit);
        if (limited.result == http::kChunkBuffer) {
            FUZZ_CHECK(whole.body.compare(0, limited.body.size(), limited.body) == 0);
        } else {
            FUZZ_CHECK(limited.result == whole.result && limited.body == whole.body);
        }
        if (static_cast<int64_t>(whole.body.size()) > limit) FUZZ_CHECK(limited.result == http::kChunkBuffer);
    }
    return 0;
}
