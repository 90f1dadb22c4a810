#include "net/aio/http_response_parser.h"

#include <cstring>

#include "net/aio/http_error.h"

namespace knet::aio {

namespace {

constexpr const char kSecretKeyId[] = "secret-key-id";

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isBlank(char c) { return c == ' ' || c == '\t'; }

// Reads "<digits>.<digits>" into the head's version numbers; any other
// version text is kept as unknown, as the status line is read all the same.
void readVersion(const char* text, int32_t length, HTTPResponseParser::Head& head) {
    head.majorVersion = -1;
    head.minorVersion = -1;
    int32_t numbers[2] = {0, 0};
    int32_t i = 0;
    for (int n = 0; n < 2; ++n) {
        if (n == 1) {
            if (i == length || text[i] != '.') return;
            ++i;
        }
        const int32_t start = i;
        // At most 9 digits, so the value fits 32 bits.
        for (; i < length && isDigit(text[i]) && i - start < 9; ++i)
            numbers[n] = numbers[n] * 10 + (text[i] - '0');
        if (i == start) return;
    }
    if (i != length) return;
    head.majorVersion = numbers[0];
    head.minorVersion = numbers[1];
}

// "HTTP/<version> <3 digits>[('.'|'-')<digits>][ <reason>]"
int32_t parseStatusLine(const char* line, int32_t length, HTTPResponseParser::Head& head) {
    static constexpr char kPrefix[] = "HTTP/";
    constexpr int32_t kPrefixLength = sizeof kPrefix - 1;
    if (length < kPrefixLength || std::memcmp(line, kPrefix, kPrefixLength) != 0) {
        return http::kMalformed;
    }
    int32_t i = kPrefixLength;
    const int32_t versionStart = i;
    while (i < length && line[i] != ' ')
        ++i;
    if (i == versionStart || i == length) return http::kMalformed;
    const int32_t versionEnd = i;
    ++i;  // the space
    const int32_t tokenStart = i;
    while (i < length && line[i] != ' ')
        ++i;
    const int32_t tokenEnd = i;
    if (tokenEnd - tokenStart > HTTPResponseParser::kMaxStatusTokenChars) return http::kMalformed;

    int32_t t = tokenStart;
    int32_t status = 0;
    for (int k = 0; k < 3; ++k, ++t) {
        if (t >= tokenEnd || !isDigit(line[t])) return http::kMalformed;
        status = status * 10 + (line[t] - '0');
    }
    int32_t sub = 0;
    if (t < tokenEnd) {
        if (line[t] != '.' && line[t] != '-') return http::kMalformed;
        ++t;
        // At most 9 digits, so the value fits 32 bits.
        if (t == tokenEnd || tokenEnd - t > 9) return http::kMalformed;
        for (; t < tokenEnd; ++t) {
            if (!isDigit(line[t])) return http::kMalformed;
            sub = sub * 10 + (line[t] - '0');
        }
    }
    head.statusCode = status;
    head.subStatusCode = sub;
    readVersion(line + versionStart, versionEnd - versionStart, head);
    return 0;
}

// Stores "name: value"; false for a line without a colon or with an empty
// name, which ends the header lines. An empty value is a header like any
// other, and names and values are kept whole up to the line bound: ending
// the head at such a line, or cutting a value short, would lose the
// Content-Length behind it (a kept-alive body would never end) or send a
// redirect to a different URL.
bool storeHeaderLine(const char* line, int32_t length, HTTPResponseParser::HeaderTable& headers) {
    const void* colonAt = std::memchr(line, ':', static_cast<size_t>(length));
    if (!colonAt) return false;
    const int32_t colon = static_cast<int32_t>(static_cast<const char*>(colonAt) - line);
    if (colon == 0) return false;
    int32_t valueStart = colon + 1;
    while (valueStart < length && isBlank(line[valueStart]))
        ++valueStart;
    int32_t valueEnd = length;
    while (valueEnd > valueStart && isBlank(line[valueEnd - 1]))
        --valueEnd;
    std::string name(line, static_cast<size_t>(colon));
    // The encrypted-download key id arrives under several prefixes.
    if (name.find(kSecretKeyId) != std::string::npos) name = kSecretKeyId;
    headers[std::move(name)].assign(line + valueStart, static_cast<size_t>(valueEnd - valueStart));
    return true;
}

}  // namespace

int32_t HTTPResponseParser::parseHead(const char* data, int32_t length, Head& head) {
    if (!data || length <= 0) return http::kNeedMore;
    head.headers.clear();
    bool storing = true;
    int32_t pos = 0;
    for (int32_t lineNo = 0;; ++lineNo) {
        const void* nlAt = std::memchr(data + pos, '\n', static_cast<size_t>(length - pos));
        if (!nlAt) {
            // An incomplete line: refuse it as soon as it cannot end in time.
            if (const int32_t passed = boundPassed(pos, length)) return passed;
            return http::kNeedMore;
        }
        const int32_t nl = static_cast<int32_t>(static_cast<const char*>(nlAt) - data);
        // The bytes before the line end passed a bound already when they
        // came without it; a split head would have been refused there.
        if (const int32_t passed = boundPassed(pos, nl)) return passed;
        if (nl == pos || data[nl - 1] != '\r') return http::kMalformed;
        const int32_t lineLength = nl - 1 - pos;
        const int32_t next = nl + 1;
        const char* line = data + pos;
        if (lineNo == 0) {
            const int32_t r = parseStatusLine(line, lineLength, head);
            if (r != 0) return r;
        } else if (lineLength == 0) {
            head.length = next;
            return 0;
        } else if (storing) {
            storing = storeHeaderLine(line, lineLength, head.headers);
        }
        pos = next;
    }
}

int32_t HTTPResponseParser::boundPassed(int32_t lineStart, int32_t bytes) {
    return boundPassed(lineStart, bytes, kMaxLineBytes, kMaxHeadBytes);
}

int32_t HTTPResponseParser::boundPassed(int64_t lineStart, int64_t bytes, int32_t maxLine, int32_t maxBlock) {
    // A line may hold maxLine bytes and its '\r' before the '\n' comes.
    const int64_t lineBound = lineStart + maxLine + 2;
    if (lineBound <= maxBlock) {
        return bytes >= lineBound ? http::kHeaderLineTooLong : 0;
    }
    return bytes >= maxBlock ? http::kHeadTooLarge : 0;
}

bool HTTPResponseParser::parseContentLength(const std::string& text, int64_t& value) {
    if (text.empty()) return false;
    constexpr int64_t kMax = INT64_MAX;
    int64_t v = 0;
    for (char c : text) {
        if (!isDigit(c)) return false;
        const int digit = c - '0';
        if (v > (kMax - digit) / 10) return false;
        v = v * 10 + digit;
    }
    value = v;
    return true;
}

bool HTTPResponseParser::equalsNoCase(const std::string& a, const char* b) {
    const size_t n = std::strlen(b);
    if (a.size() != n) return false;
    for (size_t i = 0; i < n; ++i) {
        char x = a[i];
        char y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

}  // namespace knet::aio
