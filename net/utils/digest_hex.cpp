/*
 * Computes SHA-1 digests, keyed or plain, and returns them as hexadecimal text. Both functions
 * first turn away unusable input, then let OpenSSL fill a local buffer and pass the bytes it
 * reports to toHex. An OpenSSL failure gives an empty string, just as unusable input does.
 */
#include "net/utils/digest_hex.h"

#include <climits>

#include <openssl/evp.h>
#include <openssl/hmac.h>

namespace knet::utils {
namespace {

std::string toHex(const unsigned char* digest, unsigned int size) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(size * 2);
    // The high half of each byte goes first: 0xa9 becomes "a9", and 0x05 keeps its leading zero as
    // "05". SHA-1's 20 bytes thus give 40 digits.
    for (unsigned int i = 0; i < size; ++i) {
        text.push_back(kDigits[digest[i] >> 4]);
        text.push_back(kDigits[digest[i] & 0x0f]);
    }
    return text;
}

// OpenSSL wants a non-null pointer even for zero bytes.
const unsigned char* inputBytes(const void* data, int length) {
    static const unsigned char kNothing = 0;
    if (length == 0 || !data) return &kNothing;
    return static_cast<const unsigned char*>(data);
}

// Null data passes only with length 0, which inputBytes then replaces with a valid pointer.
bool usable(const void* data, int length) { return length >= 0 && (data || length == 0); }

}  // namespace

std::string hmacSha1Hex(const std::string& key, const void* data, int length) {
    // HMAC takes the key length as an int, so a longer key would not survive the cast below.
    if (!usable(data, length) || key.size() > INT_MAX) return {};
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    // key.data() is never null, also for an empty key.
    const auto* keyBytes = reinterpret_cast<const unsigned char*>(key.data());
    if (!HMAC(EVP_sha1(), keyBytes, static_cast<int>(key.size()), inputBytes(data, length),
              static_cast<size_t>(length), digest, &size)) {
        return {};
    }
    return toHex(digest, size);
}

std::string sha1Hex(const void* data, int length) {
    if (!usable(data, length)) return {};
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_Digest(inputBytes(data, length), static_cast<size_t>(length), digest, &size, EVP_sha1(),
                   nullptr) != 1) {
        return {};
    }
    return toHex(digest, size);
}

}  // namespace knet::utils
