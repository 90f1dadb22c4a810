#pragma once

// Builds the bare Base64 body of an RSA SubjectPublicKeyInfo from a modulus
// and an exponent given as raw integer contents (not made minimal, so a
// negative or padded integer goes through as such), for harnesses that
// need keys of every size and shape rather than mutated text. `data` is
// the exponent's length, the exponent, then the modulus.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace fuzz {

inline void appendDer(std::vector<uint8_t>& out, uint8_t tag, const std::vector<uint8_t>& content) {
    out.push_back(tag);
    const size_t n = content.size();
    if (n < 0x80) {
        out.push_back(static_cast<uint8_t>(n));
    } else {
        std::vector<uint8_t> length;
        for (size_t v = n; v; v >>= 8) length.insert(length.begin(), static_cast<uint8_t>(v));
        out.push_back(static_cast<uint8_t>(0x80 | length.size()));
        out.insert(out.end(), length.begin(), length.end());
    }
    out.insert(out.end(), content.begin(), content.end());
}

inline std::string base64(const std::vector<uint8_t>& bytes) {
    static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    for (size_t i = 0; i < bytes.size(); i += 3) {
        const uint32_t v = (uint32_t(bytes[i]) << 16) | (i + 1 < bytes.size() ? uint32_t(bytes[i + 1]) << 8 : 0) |
                           (i + 2 < bytes.size() ? bytes[i + 2] : 0);
        text += alphabet[(v >> 18) & 63];
        text += alphabet[(v >> 12) & 63];
        text += i + 1 < bytes.size() ? alphabet[(v >> 6) & 63] : '=';
        text += i + 2 < bytes.size() ? alphabet[v & 63] : '=';
    }
    return text;
}

inline std::string rsaPublicKeyBody(const uint8_t* data, size_t size) {
    if (size == 0) return std::string();
    const size_t exponentLength = data[0] % 9;
    const size_t taken = exponentLength < size - 1 ? exponentLength : size - 1;
    const std::vector<uint8_t> exponent(data + 1, data + 1 + taken);
    const std::vector<uint8_t> modulus(data + 1 + taken, data + size);
    std::vector<uint8_t> integers;
    appendDer(integers, 0x02, modulus);
    appendDer(integers, 0x02, exponent);
    std::vector<uint8_t> rsaKey;
    appendDer(rsaKey, 0x30, integers);
    rsaKey.insert(rsaKey.begin(), 0x00);  // no unused bits
    std::vector<uint8_t> spki = {0x30, 0x0d, 0x06, 0x09, 0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x01, 0x01, 0x05, 0x00};
    appendDer(spki, 0x03, rsaKey);
    std::vector<uint8_t> whole;
    appendDer(whole, 0x30, spki);
    return base64(whole);
}

}  // namespace fuzz
