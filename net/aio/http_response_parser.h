#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

namespace knet::aio {

// Reads an HTTP/1.x response head: the status line and the header lines up
// to the blank line. The head must lie whole in the bytes given; until it
// does, the answer is http::kNeedMore and nothing is used, so the caller
// offers the same bytes again with more behind them.
//
// Stateless and reentrant. The bytes need no terminating zero.
class HTTPResponseParser {
public:
    using HeaderTable = std::unordered_map<std::string, std::string>;

    // Longest line of a head, its "\r\n" not counted; longer:
    // http::kHeaderLineTooLong.
    static constexpr int32_t kMaxLineBytes = 8192;
    // Longest head, the blank line included; longer: http::kHeadTooLarge.
    static constexpr int32_t kMaxHeadBytes = 65536;
    // Longest status token ("200", "401.2"); longer: http::kMalformed.
    static constexpr int32_t kMaxStatusTokenChars = 15;

    struct Head {
        int32_t statusCode = 0;
        // The number after a '.' or '-' in the status token (401.2 gives 2).
        int32_t subStatusCode = 0;
        // The numbers of the status line's "HTTP/<major>.<minor>"; both -1
        // when the version is not two numbers of at most 9 digits.
        int32_t majorVersion = -1;
        int32_t minorVersion = -1;
        // Bytes of the head, the blank line included.
        int32_t length = 0;
        // Exact, case-sensitive names; a repeated name keeps its last value.
        // A name that contains "secret-key-id" is stored as "secret-key-id".
        HeaderTable headers;
    };

    // 0 with `head` filled; http::kNeedMore while the head is incomplete;
    // http::kMalformed, kHeaderLineTooLong or kHeadTooLarge for a head that
    // can never be read. Header lines are "name:" followed by optional blanks
    // and a value, which may be empty; blanks at the end of a value are
    // dropped. The first line without a colon ends the header lines: it and
    // the lines after it are not stored.
    //
    // The answer for a head does not depend on how its bytes were split: a
    // bound is passed by the byte at which it is passed, whether the rest of
    // the line is there yet or not, and the bound passed first wins.
    static int32_t parseHead(const char* data, int32_t length, Head& head);

    // The bound that `bytes` bytes of a head pass when its last line starts
    // at `lineStart` and holds no line end within them: 0 for none, else
    // http::kHeaderLineTooLong or kHeadTooLarge, whichever such a line meets
    // first as its bytes arrive one by one.
    static int32_t boundPassed(int32_t lineStart, int32_t bytes);
    // The same for any block of header lines (a chunked body's trailer too):
    // lines of at most `maxLine` bytes in a block of at most `maxBlock`.
    static int32_t boundPassed(int64_t lineStart, int64_t bytes, int32_t maxLine, int32_t maxBlock);

    // "Content-Length" text: one or more decimal digits, nothing else, and a
    // value below 2^63. False for anything else ("", "-1", "+5", "0x10",
    // "9223372036854775808").
    static bool parseContentLength(const std::string& text, int64_t& value);

    // ASCII comparison ignoring case, whatever the user's locale.
    static bool equalsNoCase(const std::string& a, const char* b);
};

}  // namespace knet::aio
