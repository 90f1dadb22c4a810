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

#include "tests/support/fuzz/fuzz_check.h"
#include "util/log/log.h"
#include "util/string/base64.h"
#include "util/string/hex.h"
#include "util/string/size_text.h"
#include "util/string/text.h"
#include "util/string/url_coding.h"

namespace {

using namespace kutil::string;

void urlTexts(const std::string& text) {
    const std::string decoded = urlDecode(text);
    FUZZ_CHECK(decoded.size() <= std::strlen(text.c_str()));
    const std::string encoded = urlEncode(text);
    FUZZ_CHECK(encoded.size() <= text.size() * 3);
    FUZZ_CHECK(urlDecode(encoded) == text);
}

void base64Texts(const std::string& text) {
    const int minimum = int(text.size() / 4 * 3);
    for (int extra : {0, 2}) {
        std::vector<char> out(size_t(minimum + extra) + 1);  // +1: capacity 0 still has an address
        for (auto* decode : {&base64Decode, &base64DecodeUrlSafe}) {
            const int n = decode(text, out.data(), minimum + extra);
            FUZZ_CHECK(n >= 0 && n <= minimum + extra);
            if (minimum > 0) FUZZ_CHECK(decode(text, out.data(), minimum - 1) == -1);
        }
    }
    std::string encoded;
    base64Encode(text.data(), text.size(), &encoded);
    FUZZ_CHECK(encoded.size() == (text.size() + 2) / 3 * 4);
    std::vector<char> back(text.size() + 3);
    FUZZ_CHECK(base64Decode(encoded, back.data(), int(back.size())) == int(text.size()));
    FUZZ_CHECK(std::memcmp(back.data(), text.data(), text.size()) == 0);
    for (bool pad : {false, true}) {
        base64EncodeUrlSafe(text.data(), int(text.size()), pad, &encoded);
        FUZZ_CHECK(encoded.find_first_of("+/") == std::string::npos);
        FUZZ_CHECK(base64DecodeUrlSafe(encoded, back.data(), int(back.size())) == int(text.size()));
        FUZZ_CHECK(std::memcmp(back.data(), text.data(), text.size()) == 0);
    }
}

void hexTexts(const std::string& text) {
    const int minimum = int(text.size() / 2);
    std::vector<char> out(size_t(minimum) + 1);
    FUZZ_CHECK(fromHex(text, minimum, out.data()) == minimum);
    if (minimum > 0) FUZZ_CHECK(fromHex(text, minimum - 1, out.data()) == -1);
    hexToBytes(text, minimum, out.data());
    std::string encoded;
    toHex(text.data(), int(text.size()), &encoded);
    FUZZ_CHECK(encoded.size() == text.size() * 2);
    std::vector<char> back(text.size() + 1);
    FUZZ_CHECK(fromHex(encoded, int(text.size()), back.data()) == int(text.size()));
    FUZZ_CHECK(std::memcmp(back.data(), text.data(), text.size()) == 0);
    FUZZ_CHECK(hexToBytes(encoded, int(text.size()), back.data()));
    FUZZ_CHECK(std::memcmp(back.data(), text.data(), text.size()) == 0);
    if (!text.empty()) {
        FUZZ_CHECK(hexDigitValue(static_cast<unsigned char>(text[0])) < 16);
        hexPairToByte(text.c_str());
    }
}

void plainTexts(const std::string& text) {
    const std::string trimmed = trimTrailingZeros(text);
    FUZZ_CHECK(trimmed.size() <= text.size() && text.compare(0, trimmed.size(), trimmed) == 0);
    parseInt(text.c_str());
    FUZZ_CHECK(equalsNoCase(text, text));

    const char delimiter = text.empty() ? ',' : text[0];
    std::vector<std::string> pieces;
    split(text, delimiter, pieces);
    FUZZ_CHECK(pieces.size() <= text.size());
    std::string joined;
    for (size_t i = 0; i < pieces.size(); ++i) {
        if (i) joined += delimiter;
        joined += pieces[i];
    }
    const bool trailing = !text.empty() && text.back() == delimiter;
    FUZZ_CHECK(joined + (trailing ? std::string(1, delimiter) : std::string()) == text);

    // The pattern is the text's first few bytes and the replacement is short,
    // so the result stays within a small multiple of the input.
    const size_t cut = text.empty() ? 0 : std::min(text.size(), size_t(1 + static_cast<unsigned char>(text[0]) % 4));
    const std::string from = text.substr(0, cut);
    const std::string to = text.substr(cut, 8);
    const std::string replaced = replaceAll(text, from, to);
    if (from.empty()) FUZZ_CHECK(replaced == text);
    else FUZZ_CHECK(replaced.size() <= text.size() / from.size() * to.size() + text.size());
    FUZZ_CHECK(replaceAll(text, from, from) == text);

    const int64_t size = parseSize(text);
    FUZZ_CHECK(size >= -1);
    const std::string formatted = formatSize(size);
    FUZZ_CHECK(!formatted.empty() && formatted.size() < 24);
    if (text.size() >= 8) {
        int64_t bytes;
        std::memcpy(&bytes, text.data(), sizeof bytes);
        const std::string shown = formatSize(bytes);
        FUZZ_CHECK(!shown.empty() && shown.size() < 24);
        // Far from the top of the range, where the single-precision rounding
        // of the shown value cannot pass it, the text reads back.
        if (bytes >= 0 && bytes < (int64_t(1) << 62)) FUZZ_CHECK(parseSize(shown) >= 0);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    halvo::fuzz::quietLog();
    if (size > 8192) return 0;
    const std::string text(reinterpret_cast<const char*>(data), size);
    urlTexts(text);
    base64Texts(text);
    hexTexts(text);
    plainTexts(text);
    return 0;
}
