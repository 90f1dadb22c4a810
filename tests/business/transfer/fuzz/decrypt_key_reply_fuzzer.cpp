// libFuzzer entry for the reader of the business cloud's decrypt-key reply
// (built by run_fuzzers.sh with clang, ASan and UBSan). Every body must
// answer exactly once with a documented verdict, a key only on success, and
// the same answer when read a second time.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "business/transfer/transfer_aes_decryptor.h"
#include "business/transfer/transfer_error.h"
#include "tests/support/fuzz/fuzz_check.h"
#include "util/log/log.h"

namespace {

using knet::utils::AESCrypt;

struct Answer {
    int calls = 0;
    int error = 1;
    int detail = 1;
    std::shared_ptr<AESCrypt::Param> key;
};

Answer read(const std::string& body) {
    Answer answer;
    kbusiness::transfer::readDecryptKeyReply(body, [&answer](int error, int detail,
                                                            const std::shared_ptr<AESCrypt::Param>& key) {
        ++answer.calls;
        answer.error = error;
        answer.detail = detail;
        answer.key = key;
    });
    return answer;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    halvo::fuzz::quietLog();
    if (size > 65536) return 0;
    // An exact-size copy, so that any read past the body is caught.
    const std::string body(reinterpret_cast<const char*>(data), size);
    const Answer first = read(body);
    if (first.calls != 1) std::abort();
    if (first.error == 0) {
        if (first.detail != 0 || !first.key || !first.key->hasKey()) std::abort();
        if (first.key->keyLength != static_cast<int32_t>(AESCrypt::kKeySize)) std::abort();
        if (first.key->mode != AESCrypt::ModeCBC || first.key->padding != AESCrypt::PaddingPKCS7) std::abort();
    } else {
        if (first.error != kbusiness::transfer::error::kNoDecryptKey || first.key) std::abort();
    }
    const Answer again = read(body);
    if (again.calls != 1 || again.error != first.error || again.detail != first.detail) std::abort();
    if ((again.key == nullptr) != (first.key == nullptr)) std::abort();
    if (first.key && (std::memcmp(first.key->key, again.key->key, sizeof first.key->key) != 0 ||
                      std::memcmp(first.key->iv, again.key->iv, sizeof first.key->iv) != 0)) {
        std::abort();
    }
    return 0;
}
