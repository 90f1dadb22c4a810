/*
 * Encrypts whole buffers with AES-128 in one call, and decrypts either a whole buffer or a stream
 * fed in pieces. Both directions choose the cipher from the mode in Param and reduce its padding
 * value to an on/off flag for EVP. The static decrypt is a thin layer over the streaming path:
 * init, one decryptUpdate, then decryptFinal, with the two byte counts added. A stream must follow
 * that same order, because the context that the later steps need exists only after a successful
 * init.
 */
#include "net/utils/aes_crypt.h"

#include <cstdio>
#include <cstring>

#include <openssl/evp.h>

namespace knet::utils {
namespace {

// Failures are reported on standard output, not in the log, and never with
// key bytes.
void report(const char* text) { std::fputs(text, stdout); }

// The returned ciphers are OpenSSL's own static objects, so nobody frees them. A Param whose mode
// was not set still holds -1 and ends in the default branch.
const EVP_CIPHER* cipherForMode(int32_t mode) {
    switch (mode) {
    case AESCrypt::ModeECB:
        return EVP_aes_128_ecb();
    case AESCrypt::ModeCBC:
        return EVP_aes_128_cbc();
    case AESCrypt::ModeCFB128:
        return EVP_aes_128_cfb128();
    case AESCrypt::ModeOFB:
        return EVP_aes_128_ofb();
    default:
        report("AES invalid mode\n");
        return nullptr;
    }
}

// Padding values 1 to 4 name the caller's own schemes; for the cipher they
// all mean "EVP padding off".
bool isKnownPadding(int32_t padding) { return padding >= 0 && padding <= 4; }

// Values outside 0 to 4 also give 0 here, so encrypt and decryptFinal test for them separately.
int evpPaddingFlag(int32_t padding) { return padding == AESCrypt::PaddingPKCS7 ? 1 : 0; }

const unsigned char* bytes(const char* p) { return reinterpret_cast<const unsigned char*>(p); }
unsigned char* bytes(char* p) { return reinterpret_cast<unsigned char*>(p); }

// The checks come before the memset, so a refused call leaves the destination as it was. Clearing
// all 17 bytes first removes the tail of a longer earlier value: after a 5-byte key, bytes 5 to 16
// are zero.
bool copyUpTo16(unsigned char (&dest)[AESCrypt::kKeySize + 1], const void* data, size_t length) {
    if (!data || length > AESCrypt::kKeySize) return false;
    std::memset(dest, 0, sizeof dest);
    std::memcpy(dest, data, length);
    return true;
}

}  // namespace

// Non-null data with length 0 succeeds but records length 0, so hasKey() is false afterwards.
bool AESCrypt::Param::setKey(const void* data, size_t length) {
    if (!copyUpTo16(key, data, length)) return false;
    keyLength = static_cast<int32_t>(length);
    return true;
}

bool AESCrypt::Param::setIv(const void* data, size_t length) {
    return copyUpTo16(iv, data, length);
}

void AESCrypt::ContextDeleter::operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }

AESCrypt::AESCrypt() = default;
AESCrypt::~AESCrypt() = default;

int AESCrypt::encrypt(const Param& param, const char* in, int length, char* out) {
    if (!param.hasKey() || !in || length <= 0 || !out) {
        report("AES encrypt invalid parameter\n");
        return -1;
    }
    const EVP_CIPHER* cipher = cipherForMode(param.mode);
    if (!cipher) return -1;

    std::unique_ptr<EVP_CIPHER_CTX, ContextDeleter> ctx(EVP_CIPHER_CTX_new());
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), cipher, nullptr, param.key, param.iv) != 1) {
        report("EVP_EncryptInit_ex AES failed\n");
        return -1;
    }
    // Padding is set after the init call, which has given the context its cipher, and before any
    // data goes in.
    EVP_CIPHER_CTX_set_padding(ctx.get(), evpPaddingFlag(param.padding));

    // An unknown padding value is refused only where it would matter.
    if (!isKnownPadding(param.padding) && length % static_cast<int>(kBlockSize) != 0) {
        report("AES encrypt unknown padding\n");
        return -1;
    }

    int written = 0;
    if (EVP_EncryptUpdate(ctx.get(), bytes(out), &written, bytes(in), length) != 1) {
        report("EVP_EncryptUpdate AES failed\n");
        return -1;
    }
    // Final appends behind what Update wrote, and the result is the sum. With PKCS#7 in CBC, 20
    // bytes give 16 from Update and 16 from Final, 32 in all; 16 bytes also grow to 32, a full
    // block of padding. With padding off, ECB and CBC fail here when the input is not a multiple
    // of 16, while CFB128 and OFB return as many bytes as they were given.
    int last = 0;
    if (EVP_EncryptFinal_ex(ctx.get(), bytes(out) + written, &last) != 1) {
        report("EVP_EncryptFinal_ex AES failed\n");
        return -1;
    }
    return written + last;
}

int AESCrypt::encrypt(const std::shared_ptr<Param>& param, const char* in, int length, char* out) {
    if (!param) {
        report("AES encrypt invalid parameter\n");
        return -1;
    }
    return encrypt(*param, in, length, out);
}

int AESCrypt::decrypt(const Param& param, const char* in, int length, char* out) {
    if (!in || length <= 0 || !out) {
        report("AES decrypt Invalid data parameter\n");
        return -1;
    }
    // The local object owns the context, so each return below releases it.
    AESCrypt crypt;
    if (!crypt.init(param)) return -1;
    const int written = crypt.decryptUpdate(in, length, out);
    if (written < 0) return -1;
    // With padding on, Update holds back the last full block, since only Final can strip its
    // padding. The 32 bytes made from a 20-byte text come back as 16 here and 4 from Final.
    const int last = crypt.decryptFinal(out + written);
    if (last < 0) return -1;
    return written + last;
}

int AESCrypt::decrypt(const std::shared_ptr<Param>& param, const char* in, int length, char* out) {
    if (!param) {
        report("AES decrypt Invalid data parameter\n");
        return -1;
    }
    return decrypt(*param, in, length, out);
}

bool AESCrypt::init(const Param& param) {
    // Dropping the old context first means that a failed init leaves none behind, and
    // decryptUpdate then returns -1 instead of going on with the previous key.
    reset();
    const EVP_CIPHER* cipher = cipherForMode(param.mode);
    if (!cipher) return false;

    std::unique_ptr<EVP_CIPHER_CTX, ContextDeleter> ctx(EVP_CIPHER_CTX_new());
    if (!ctx || EVP_DecryptInit_ex(ctx.get(), cipher, nullptr, param.key, param.iv) != 1) {
        report("EVP_DecryptInit_ex AES failed\n");
        return false;
    }
    padding_ = param.padding;
    EVP_CIPHER_CTX_set_padding(ctx.get(), evpPaddingFlag(padding_));
    ctx_ = std::move(ctx);
    cipher_ = cipher;
    return true;
}

int AESCrypt::decryptUpdate(const char* in, int length, char* out) {
    int written = 0;
    if (!ctx_ || !in || length < 0 || !out ||
        EVP_DecryptUpdate(ctx_.get(), bytes(out), &written, bytes(in), length) != 1) {
        report("EVP_DecryptUpdate AES failed\n");
        return -1;
    }
    return written < 0 ? -1 : written;
}

int AESCrypt::decryptFinal(char* out) {
    int written = 0;
    // With padding on, Final fails when the total input was not a multiple of 16 or the padding
    // bytes are malformed, which is how a wrong key usually shows. This return prints nothing.
    if (!ctx_ || !out || EVP_DecryptFinal_ex(ctx_.get(), bytes(out), &written) != 1) return -1;
    // An unknown padding value is refused only at the end of the stream, after decryptUpdate has
    // already handed out its bytes.
    if (!isKnownPadding(padding_)) {
        report("AES decrypt unknown padding\n");
        return -1;
    }
    return written;
}

bool AESCrypt::reset() {
    if (!ctx_) return false;
    const bool ok = EVP_CIPHER_CTX_reset(ctx_.get()) == 1;
    // The context is freed even when the OpenSSL reset reports a failure; only the return value
    // tells.
    ctx_.reset();
    cipher_ = nullptr;
    return ok;
}

}  // namespace knet::utils
