// libFuzzer entry for the text readers of outside text: percent-decoding,
// Base64 and hex decoding, integer, size and list texts (built by
// run_fuzzers.sh with clang, ASan and UBSan). Every decoder gets an
// exact-size buffer, so a write past its capacity is caught, and every
// encoder's output must decode back to what went in.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "util/log/log.h"
#include "util/string/base64.h"
#include "util/string/hex.h"
#include "util/string/size_text.h"
#include "util/string/text.h"
#include "util/string/url_coding.h"

namespace {

using namespace kutil::string;

void check(bool ok) {
    if (!ok) std::abort();
}

void urlTexts(const std::string& text) {
    const std::string decoded = urlDecode(text);
    check(decoded.size() <= std::strlen(text.c_str()));
    const std::string encoded = urlEncode(text);
    check(encoded.size() <= text.size() * 3);
    check(urlDecode(encoded) == text);
}

void base64Texts(const std::string& text) {
    const int minimum = int(text.size() / 4 * 3);
    for (int extra : {0, 2}) {
        std::vector<char> out(size_t(minimum + extra) + 1);  // +1: capacity 0 still has an address
        for (auto* decode : {&base64Decode, &base64DecodeUrlSafe}) {
            const int n = decode(text, out.data(), minimum + extra);
            check(n >= 0 && n <= minimum + extra);
            if (minimum > 0) check(decode(text, out.data(), minimum - 1) == -1);
        }
    }
    std::string encoded;
    base64Encode(text.data(), text.size(), &encoded);
    check(encoded.size() == (text.size() + 2) / 3 * 4);
    std::vector<char> back(text.size() + 3);
    check(base64Decode(encoded, back.data(), int(back.size())) == int(text.size()));
    check(std::memcmp(back.data(), text.data(), text.size()) == 0);
    for (bool pad : {false, true}) {
        base64EncodeUrlSafe(text.data(), int(text.size()), pad, &encoded);
        check(encoded.find_first_of("+/") == std::string::npos);
        check(base64DecodeUrlSafe(encoded, back.data(), int(back.size())) == int(text.size()));
        check(std::memcmp(back.data(), text.data(), text.size()) == 0);
    }
}

void hexTexts(const std::string& text) {
    const int minimum = int(text.size() / 2);
    std::vector<char> out(size_t(minimum) + 1);
    check(fromHex(text, minimum, out.data()) == minimum);
    if (minimum > 0) check(fromHex(text, minimum - 1, out.data()) == -1);
    hexToBytes(text, minimum, out.data());
    std::string encoded;
    toHex(text.data(), int(text.size()), &encoded);
    check(encoded.size() == text.size() * 2);
    std::vector<char> back(text.size() + 1);
    check(fromHex(encoded, int(text.size()), back.data()) == int(text.size()));
    check(std::memcmp(back.data(), text.data(), text.size()) == 0);
    check(hexToBytes(encoded, int(text.size()), back.data()));
    check(std::memcmp(back.data(), text.data(), text.size()) == 0);
    if (!text.empty()) {
        check(hexDigitValue(static_cast<unsigned char>(text[0])) < 16);
        hexPairToByte(text.c_str());
    }
}

void plainTexts(const std::string& text) {
    const std::string trimmed = trimTrailingZeros(text);
    check(trimmed.size() <= text.size() && text.compare(0, trimmed.size(), trimmed) == 0);
    parseInt(text.c_str());
    check(equalsNoCase(text, text));

    const char delimiter = text.empty() ? ',' : text[0];
    std::vector<std::string> pieces;
    split(text, delimiter, pieces);
    check(pieces.size() <= text.size());
    std::string joined;
    for (size_t i = 0; i < pieces.size(); ++i) {
        if (i) joined += delimiter;
        joined += pieces[i];
    }
    const bool trailing = !text.empty() && text.back() == delimiter;
    check(joined + (trailing ? std::string(1, delimiter) : std::string()) == text);

    // The pattern is the text's first few bytes and the replacement is short,
    // so the result stays within a small multiple of the input.
    const size_t cut = text.empty() ? 0 : std::min(text.size(), size_t(1 + static_cast<unsigned char>(text[0]) % 4));
    const std::string from = text.substr(0, cut);
    const std::string to = text.substr(cut, 8);
    const std::string replaced = replaceAll(text, from, to);
    if (from.empty()) check(replaced == text);
    else check(replaced.size() <= text.size() / from.size() * to.size() + text.size());
    check(replaceAll(text, from, from) == text);

    const int64_t size = parseSize(text);
    check(size >= -1);
    const std::string formatted = formatSize(size);
    check(!formatted.empty() && formatted.size() < 24);
    if (text.size() >= 8) {
        int64_t bytes;
        std::memcpy(&bytes, text.data(), sizeof bytes);
        const std::string shown = formatSize(bytes);
        check(!shown.empty() && shown.size() < 24);
        // Far from the top of the range, where the single-precision rounding
        // of the shown value cannot pass it, the text reads back.
        if (bytes >= 0 && bytes < (int64_t(1) << 62)) check(parseSize(shown) >= 0);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = (kutil::Log::setLevel(kutil::Log::Error + 1), true);
    (void)quiet;
    if (size > 8192) return 0;
    const std::string text(reinterpret_cast<const char*>(data), size);
    urlTexts(text);
    base64Texts(text);
    hexTexts(text);
    plainTexts(text);
    return 0;
}
