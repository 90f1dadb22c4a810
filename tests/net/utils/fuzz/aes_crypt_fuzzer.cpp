// libFuzzer entry for AES decryption of cipher text from outside (built by
// run_fuzzers.sh with clang, ASan and UBSan). The first byte is the mode
// (low 3 bits, so invalid modes come too) and the padding (next 3 bits);
// then the key length (0..31, longer ones must be refused), 16 key bytes,
// 16 IV bytes, a count of fragment sizes and the sizes, and the cipher
// text. The text is decrypted whole and in the fragments; every output
// buffer is exactly as large as the contract asks (`length` + 16), so a
// write past it is caught.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "net/utils/aes_crypt.h"
#include "tests/support/fuzz/fuzz_check.h"

using knet::utils::AESCrypt;

namespace {

constexpr size_t kHead = 1 + 1 + 16 + 16 + 1;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    halvo::fuzz::quietLog();
    static const bool noStdout = std::freopen("/dev/null", "w", stdout) != nullptr;
    (void)noStdout;
    if (size < kHead || size > 8192) return 0;
    AESCrypt::Param param;
    param.mode = data[0] & 7;
    param.padding = (data[0] >> 3) & 7;
    const size_t keyLength = data[1] & 31;
    const bool keySet = param.setKey(data + 2, keyLength);
    FUZZ_CHECK(keySet == (keyLength <= AESCrypt::kKeySize));
    FUZZ_CHECK(param.setIv(data + 18, 16));
    FUZZ_CHECK(!param.setIv(data + 18, 17));
    const size_t fragments = data[34] & 15;
    if (size < kHead + fragments) return 0;
    const uint8_t* sizes = data + kHead;
    const char* in = reinterpret_cast<const char*>(data + kHead + fragments);
    const int length = static_cast<int>(size - kHead - fragments);

    // Whole.
    std::vector<char> whole(static_cast<size_t>(length) + AESCrypt::kBlockSize);
    const int wholeLength = AESCrypt::decrypt(param, in, length, whole.data());
    FUZZ_CHECK(wholeLength >= -1 && wholeLength <= length);
    if (length == 0) FUZZ_CHECK(wholeLength == -1);

    // In fragments, each into a buffer of its own exact size.
    AESCrypt crypt;
    std::vector<char> streamed;
    int streamedLength = -1;
    if (crypt.init(param)) {
        streamedLength = 0;
        size_t at = 0;
        for (size_t i = 0; streamedLength >= 0 && at < static_cast<size_t>(length); ++i) {
            const size_t piece = i < fragments ? std::min<size_t>(sizes[i], length - at) : length - at;
            std::vector<char> out(piece + AESCrypt::kBlockSize);
            const int n = crypt.decryptUpdate(in + at, static_cast<int>(piece), out.data());
            FUZZ_CHECK(n >= -1 && n <= static_cast<int>(out.size()));
            if (n < 0) {
                streamedLength = -1;
                break;
            }
            streamed.insert(streamed.end(), out.begin(), out.begin() + n);
            streamedLength += n;
            at += piece;
        }
        if (streamedLength >= 0) {
            std::vector<char> last(AESCrypt::kBlockSize);
            const int n = crypt.decryptFinal(last.data());
            FUZZ_CHECK(n >= -1 && n <= static_cast<int>(last.size()));
            if (n < 0) {
                streamedLength = -1;
            } else {
                streamed.insert(streamed.end(), last.begin(), last.begin() + n);
                streamedLength += n;
            }
        }
        FUZZ_CHECK(crypt.reset());
        FUZZ_CHECK(!crypt.reset());
        // After a reset nothing decrypts until the next init.
        char spare[AESCrypt::kBlockSize * 2];
        FUZZ_CHECK(crypt.decryptUpdate(in, 1, spare) == -1 && crypt.decryptFinal(spare) == -1);
    }
    // A key of no bytes is still a key of zeros for decryption: the whole
    // and the streamed paths agree on the result.
    if (length > 0) {
        FUZZ_CHECK(streamedLength == wholeLength);
        if (wholeLength > 0) FUZZ_CHECK(std::memcmp(streamed.data(), whole.data(), static_cast<size_t>(wholeLength)) == 0);
    }

    // What decrypts also encrypts back to the same cipher text (with the key
    // set, in a mode that accepts it).
    if (wholeLength > 0 && param.hasKey()) {
        std::vector<char> again(static_cast<size_t>(wholeLength) + AESCrypt::kBlockSize);
        const int n = AESCrypt::encrypt(param, whole.data(), wholeLength, again.data());
        FUZZ_CHECK(n == length && std::memcmp(again.data(), in, static_cast<size_t>(length)) == 0);
    }
    // In place, as the contract allows.
    if (length > 0) {
        std::vector<char> inPlace(static_cast<size_t>(length) + AESCrypt::kBlockSize);
        std::memcpy(inPlace.data(), in, static_cast<size_t>(length));
        const int n = AESCrypt::decrypt(param, inPlace.data(), length, inPlace.data());
        FUZZ_CHECK(n == wholeLength);
        if (n > 0) FUZZ_CHECK(std::memcmp(inPlace.data(), whole.data(), static_cast<size_t>(n)) == 0);
    }
    return 0;
}
