// libFuzzer entry for the response head parser. The head is offered as the
// HTTP client offers it: the bytes so far, again with every fragment that
// arrives, until the answer is no longer "need more". That answer must be
// the one the whole stream gives, and a head read must hold together.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "net/aio/http_error.h"
#include "net/aio/http_response_parser.h"
#include "tests/net/aio/fuzz/fuzz_input.h"
#include "tests/support/fuzz/fuzz_check.h"

namespace {

using knet::aio::HTTPResponseParser;
namespace http = knet::aio::http;

int32_t parse(const std::string& bytes, HTTPResponseParser::Head& head) {
    // An exact-size copy, so that a read past the bytes is caught.
    const std::string copy(bytes);
    const int32_t r = HTTPResponseParser::parseHead(copy.data(), static_cast<int32_t>(copy.size()), head);
    FUZZ_CHECK(r == 0 || r == http::kNeedMore || r == http::kMalformed || r == http::kHeaderLineTooLong ||
               r == http::kHeadTooLarge);
    if (r != 0) return r;
    FUZZ_CHECK(head.length >= 4 && head.length <= static_cast<int32_t>(copy.size()) &&
               head.length <= HTTPResponseParser::kMaxHeadBytes);
    FUZZ_CHECK(std::memcmp(copy.data() + head.length - 4, "\r\n\r\n", 4) == 0);
    FUZZ_CHECK(head.statusCode >= 0 && head.statusCode <= 999 && head.subStatusCode >= 0);
    FUZZ_CHECK((head.majorVersion < 0) == (head.minorVersion < 0));
    for (const auto& [name, value] : head.headers) {
        FUZZ_CHECK(!name.empty() && name.find_first_of(":\n") == std::string::npos);
        FUZZ_CHECK(value.find('\n') == std::string::npos);
        FUZZ_CHECK(value.empty() || (value.front() != ' ' && value.front() != '\t' && value.back() != ' ' &&
                                     value.back() != '\t'));
        FUZZ_CHECK(name.size() + value.size() < size_t(HTTPResponseParser::kMaxLineBytes));
        int64_t length = -1;
        if (HTTPResponseParser::parseContentLength(value, length)) {
            FUZZ_CHECK(length >= 0 && value.find_first_not_of("0123456789") == std::string::npos);
            const size_t digits = value.find_first_not_of('0');
            FUZZ_CHECK(std::to_string(length) == (digits == std::string::npos ? "0" : value.substr(digits)));
        }
    }
    return 0;
}

bool sameHead(const HTTPResponseParser::Head& a, const HTTPResponseParser::Head& b) {
    return a.statusCode == b.statusCode && a.subStatusCode == b.subStatusCode &&
           a.majorVersion == b.majorVersion && a.minorVersion == b.minorVersion && a.length == b.length &&
           a.headers == b.headers;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    halvo::fuzz::quietLog();
    halvo::fuzz::Input in;
    if (!halvo::fuzz::readInput(data, size, 2 * HTTPResponseParser::kMaxHeadBytes, in)) return 0;
    HTTPResponseParser::Head whole;
    const int32_t wholeResult = parse(in.stream, whole);
    if (in.fragments.empty()) return 0;
    size_t at = 0;
    for (size_t n : in.fragments) {
        at += n;
        HTTPResponseParser::Head head;
        const int32_t r = parse(in.stream.substr(0, at), head);
        if (r == http::kNeedMore) continue;
        FUZZ_CHECK(r == wholeResult);
        if (r == 0) FUZZ_CHECK(sameHead(head, whole));
        return 0;
    }
    FUZZ_CHECK(wholeResult == http::kNeedMore);
    return 0;
}
