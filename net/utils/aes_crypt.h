#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include <openssl/types.h>

namespace knet::utils {

// AES-128 over OpenSSL's EVP interface: whole-buffer encryption and
// decryption, and streaming decryption through an object.
//
// Results are byte counts, -1 on failure; failures are reported on standard
// output. `out` needs room for `length` plus 16 bytes; `in` and `out` may be
// the same buffer.
//
// Threads: the static functions keep no state and may run on any thread. An
// object must not be used from two threads at once.
class AESCrypt {
public:
    enum Mode : int32_t { ModeECB = 0, ModeCBC = 1, ModeCFB128 = 2, ModeOFB = 3 };
    // 0 is PKCS#7 padding by OpenSSL; 1 to 4 switch it off (the caller pads).
    enum Padding : int32_t { PaddingPKCS7 = 0, PaddingNone = 1 };

    static constexpr size_t kKeySize = 16;
    static constexpr size_t kBlockSize = 16;

    // Cipher parameters supplied by the caller's protocol; shared between
    // owners through std::shared_ptr.
    struct Param {
        unsigned char key[kKeySize + 1] = {};  // AES-128 key and a terminating zero
        unsigned char iv[kKeySize + 1] = {};   // not used in ECB
        int32_t mode = -1;
        int32_t padding = PaddingPKCS7;
        // Bytes of `key` the caller supplied; 0 means no key. A key may begin
        // with a zero byte, so presence is never read from the bytes.
        int32_t keyLength = 0;

        // Copies up to 16 bytes (the rest zero) and records the length;
        // false, leaving the key unchanged, for null data or more than 16.
        bool setKey(const void* data, size_t length);
        bool setIv(const void* data, size_t length);
        bool hasKey() const { return keyLength > 0 && keyLength <= static_cast<int32_t>(kKeySize); }
    };

    AESCrypt();
    ~AESCrypt();
    AESCrypt(const AESCrypt&) = delete;
    AESCrypt& operator=(const AESCrypt&) = delete;

    static int encrypt(const Param& param, const char* in, int length, char* out);
    static int encrypt(const std::shared_ptr<Param>& param, const char* in, int length, char* out);
    static int decrypt(const Param& param, const char* in, int length, char* out);
    static int decrypt(const std::shared_ptr<Param>& param, const char* in, int length, char* out);

    // Prepares streaming decryption, dropping an earlier one.
    bool init(const Param& param);
    // Decrypts the next piece; -1 before a successful init or on failure.
    int decryptUpdate(const char* in, int length, char* out);
    // Writes the last block (its PKCS#7 padding removed when padding is 0).
    int decryptFinal(char* out);
    // Releases the cipher context; false when there was none.
    bool reset();

private:
    struct ContextDeleter {
        void operator()(EVP_CIPHER_CTX* ctx) const;
    };

    int32_t padding_ = PaddingPKCS7;
    std::unique_ptr<EVP_CIPHER_CTX, ContextDeleter> ctx_;
    const EVP_CIPHER* cipher_ = nullptr;  // static OpenSSL object, not owned
};

}  // namespace knet::utils
