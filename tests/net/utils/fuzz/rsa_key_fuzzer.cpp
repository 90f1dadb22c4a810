// libFuzzer entry for the RSA helpers fed with a key a device or a cloud
// sent (built by run_fuzzers.sh with clang, ASan and UBSan). The first byte
// picks the operation, the size of the caller's buffer and whether the rest
// is key text or the modulus and exponent of a key to send as text; the
// second byte is the length of the text that follows it (plain text, or the
// Base64 cipher text). Every result must keep to the contract
// the callers size their buffers by.

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "net/utils/rsa_crypt.h"
#include "tests/net/utils/fuzz/rsa_key_text.h"
#include "tests/support/fuzz/fuzz_check.h"
#include "util/log/log.h"

namespace {

bool isBase64Text(const std::string& text) {
    if (text.size() % 4 != 0) return false;
    for (char c : text) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '/' && c != '=') return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    halvo::fuzz::quietLog();
    static const bool noStdout = std::freopen("/dev/null", "w", stdout) != nullptr;
    (void)noStdout;
    if (size < 2 || size > 4096) return 0;
    const uint8_t mode = data[0];
    const size_t textLength = std::min<size_t>(data[1], size - 2);
    const std::string text(reinterpret_cast<const char*>(data + 2), textLength);
    const uint8_t* rest = data + 2 + textLength;
    const size_t restSize = size - 2 - textLength;
    const std::string key = (mode & 0x80) ? fuzz::rsaPublicKeyBody(rest, restSize)
                                          : std::string(reinterpret_cast<const char*>(rest), restSize);
    // Exact-size buffers, so that a write past the stated size is caught.
    const int outSize = knet::utils::kRsaMaxCipherText + ((mode >> 2) & 0x1f) * 8;
    switch (mode & 3) {
    case 0: {
        std::vector<char> out(static_cast<size_t>(outSize), '\x7f');
        const int r = knet::utils::rsaPublicEncrypt(key.c_str(), text.c_str(), static_cast<int>(text.size()),
                                                    out.data(), outSize);
        if (r == -1) break;
        if (r <= 0 || r >= outSize || out[static_cast<size_t>(r)] != '\0' ||
            std::strlen(out.data()) != static_cast<size_t>(r) || !isBase64Text(std::string(out.data(), r))) {
            std::abort();
        }
        break;
    }
    case 1: {
        const std::string r = knet::utils::rsaPublicEncryptBlocks(key, text);
        if (text.empty() || key.empty()) {
            if (r != text) std::abort();
        } else if (!isBase64Text(r)) {
            std::abort();
        }
        break;
    }
    case 2: {
        const std::string r = knet::utils::rsaPublicDecryptBlocks(key, text);
        if (text.empty() || key.empty()) {
            if (r != text) std::abort();
            break;
        }
        // Recovered data is shorter than the blocks it came from, and the
        // same text and key give the same data again.
        if (r.size() > text.size() / 4 * 3) std::abort();
        if (knet::utils::rsaPublicDecryptBlocks(key, text) != r) std::abort();
        break;
    }
    default: {
        std::vector<char> out(static_cast<size_t>(outSize), '\x7f');
        const int r = knet::utils::rsaPrivateDecrypt(key.c_str(), text.c_str(), static_cast<int>(text.size()),
                                                     out.data(), outSize);
        if (r < -1 || r > outSize) std::abort();
        std::vector<char> dest(static_cast<size_t>(mode) + 1, '\x7f');
        const bool wrapped = knet::utils::wrapPemKey((mode & 4) != 0, key.c_str(), static_cast<int>(dest.size()),
                                                     dest.data());
        if (std::strlen(dest.data()) >= dest.size() || (!wrapped && dest[0] != '\0')) std::abort();
        break;
    }
    }
    return 0;
}
