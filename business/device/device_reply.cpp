#include "business/device/device_reply.h"

#include <locale.h>
#include <stdlib.h>

#include <charconv>
#include <cmath>
#include <system_error>
#include <limits>
#include <string>

#include "business/device/json/text_rules.h"

namespace kbusiness::device {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

size_t skipDigits(std::string_view text, size_t at) {
    while (at < text.size() && isDigit(text[at])) ++at;
    return at;
}

}  // namespace

int getDeviceReplyErrorCode(const DeviceResponse& reply) {
    if (reply.code != 0) return reply.code;
    json::ReplyDocument document;
    if (!document.parse(std::string_view(reply.body), nullptr)) return 0;
    int32_t code = 0;
    if (!json::isOk(json::replyErrorCode(document.errorCodeValue(), code))) return kReplyNotJson;
    return code;
}

bool isJsonReply(const std::string& body) {
    json::ReplyDocument document;
    return document.parse(std::string_view(body), nullptr);
}

float parseFloat(std::string_view text) {
    size_t at = 0;
    while (at < text.size() && isSpace(text[at])) ++at;
    bool negative = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
    const size_t start = at;
    size_t end = skipDigits(text, at);
    bool digits = end > start;
    if (end < text.size() && text[end] == '.') {
        const size_t fraction = skipDigits(text, end + 1);
        digits = digits || fraction > end + 1;
        end = fraction;
    }
    if (!digits) return 0.0f;
    if (end < text.size() && (text[end] == 'e' || text[end] == 'E')) {
        size_t exponent = end + 1;
        if (exponent < text.size() && (text[exponent] == '+' || text[exponent] == '-')) ++exponent;
        const size_t exponentEnd = skipDigits(text, exponent);
        if (exponentEnd > exponent) end = exponentEnd;
    }
    // The span holds only digits, a point and an exponent, so the C
    // locale's reading is the whole rule. std::from_chars reads that grammar
    // without a locale and rounds as strtod does; a value beyond a double's
    // range (overflow to infinity, underflow to zero or a subnormal) is left
    // to strtod, which gives those values where from_chars gives none.
    const char* first = text.data() + start;
    const char* last = text.data() + end;
    double value = 0.0;
    const std::from_chars_result read = std::from_chars(first, last, value, std::chars_format::general);
    if (read.ec != std::errc() || read.ptr != last) {
        static const locale_t cLocale = newlocale(LC_NUMERIC_MASK, "C", locale_t(0));
        const std::string number(first, last);
        value = strtod_l(number.c_str(), nullptr, cLocale);
    }
    if (std::fabs(value) > std::numeric_limits<float>::max()) value = std::numeric_limits<double>::infinity();
    const float narrowed = static_cast<float>(value);
    return negative ? -narrowed : narrowed;
}

std::vector<int> parseIntList(const std::vector<std::string>& texts) {
    std::vector<int> out;
    out.reserve(texts.size());
    for (const std::string& text : texts) out.push_back(json::leadingInt(text));
    return out;
}

}  // namespace kbusiness::device
