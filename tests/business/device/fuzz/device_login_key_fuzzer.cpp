// libFuzzer entry for the check of the RSA key a device offers with its
// login (built by run_fuzzers.sh with clang, ASan and UBSan). The first byte
// gives the length of the password text that follows it (low seven bits)
// and whether the rest is the key text as the reply carried it or the
// modulus and exponent of a key the reply carries as its bare body. A key is either refused or usable within
// its stated bounds, and the same text gives the same key again.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "business/device/device_login_key.h"
#include "tests/net/utils/fuzz/rsa_key_text.h"
#include "tests/support/fuzz/fuzz_check.h"
#include "util/log/log.h"

using kbusiness::device::DeviceLoginKey;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    halvo::fuzz::quietLog();
    if (size < 1 || size > 16384) return 0;
    const size_t plainLength = std::min<size_t>(data[0] & 0x7f, size - 1);
    const std::string plain(reinterpret_cast<const char*>(data + 1), plainLength);
    const uint8_t* rest = data + 1 + plainLength;
    const size_t restSize = size - 1 - plainLength;
    const std::string keyText = (data[0] & 0x80) ? fuzz::rsaPublicKeyBody(rest, restSize)
                                                 : std::string(reinterpret_cast<const char*>(rest), restSize);

    const auto key = DeviceLoginKey::make(keyText);
    const auto again = DeviceLoginKey::make(keyText);
    if (key.has_value() != again.has_value()) std::abort();
    if (!key) return 0;
    if (keyText.size() > DeviceLoginKey::kMaxKeyTextLength) std::abort();
    if (key->bits() <= 0 || key->bits() > DeviceLoginKey::kMaxBits || key->bits() != again->bits()) std::abort();
    const int maxPlain = key->maxPlainLength();
    if (maxPlain <= 0 || maxPlain + DeviceLoginKey::kPkcs1Overhead > (key->bits() + 7) / 8) std::abort();

    for (const bool emptyAllowed : {false, true}) {
        const auto cipher = key->encrypt(plain, emptyAllowed);
        const bool fits = static_cast<int>(plain.size()) <= maxPlain && (emptyAllowed || !plain.empty());
        if (!fits && cipher) std::abort();
        if (!cipher) continue;
        // One block of the key, as one Base64 line.
        const size_t block = static_cast<size_t>(maxPlain + DeviceLoginKey::kPkcs1Overhead);
        if (cipher->size() != (block + 2) / 3 * 4) std::abort();
        if (cipher->find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=") !=
            std::string::npos) {
            std::abort();
        }
    }
    return 0;
}
