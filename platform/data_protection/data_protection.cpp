/*
 * Seals small strings into Base64 text with AES-256-GCM and opens them again. The free functions
 * each build a short-lived DataProtectionKey and forward to it; the class takes the secret once in
 * its constructor, and both directions work from that copy. Sealing fills one buffer and encodes
 * it; opening decodes, checks length and version, then lets the tag decide whether the caller gets
 * the text. Both directions must feed the cipher the version byte and then the context, or stored
 * blocks stop opening.
 */
#include "platform/data_protection/data_protection.h"

#include <algorithm>
#include <memory>
#include <vector>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include "platform/secret_store/secret_store.h"

namespace platform {
namespace {

constexpr unsigned char kVersion = 1;
constexpr int kNonceBytes = 12;
constexpr int kTagBytes = 16;
// Bounds the input so the int lengths of the cipher calls cannot overflow.
constexpr size_t kMaxPlainBytes = 1 << 20;

struct CipherContextFree {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree>;

// Four characters per started group of three bytes: 29 bytes give 40. EVP_EncodeBlock also writes
// a closing NUL, which lands on the string's own terminator.
std::string base64Encode(const unsigned char* data, size_t length) {
    std::string out(4 * ((length + 2) / 3), '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&out[0]), data, static_cast<int>(length));
    out.resize(n < 0 ? 0 : static_cast<size_t>(n));
    return out;
}

bool base64Decode(const std::string& text, std::vector<unsigned char>* out) {
    if (text.empty() || text.size() % 4 != 0 || text.size() > 4 * kMaxPlainBytes) return false;
    // EVP_DecodeBlock tolerates surrounding white space; this check refuses it, along with
    // anything else outside the alphabet.
    for (char c : text) {
        bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                  c == '+' || c == '/' || c == '=';
        if (!ok) return false;
    }
    out->assign(text.size() / 4 * 3, 0);
    int n = EVP_DecodeBlock(out->data(), reinterpret_cast<const unsigned char*>(text.data()),
                            static_cast<int>(text.size()));
    if (n < 0) return false;
    // EVP_DecodeBlock counts padding as zero bytes, so 40 characters ending in one '=' give n = 30
    // and the real length is 29. The text has at least four characters here, so n - pad stays
    // positive.
    size_t pad = 0;
    if (text.back() == '=') ++pad;
    if (text.size() >= 2 && text[text.size() - 2] == '=') ++pad;
    out->resize(static_cast<size_t>(n) - pad);
    return true;
}

}  // namespace

std::string protectData(const std::string& plain) { return protectData(plain, std::string()); }

bool unprotectData(const std::string& text, std::string* plain) { return unprotectData(text, std::string(), plain); }

std::string protectData(const std::string& plain, const std::string& context) {
    return DataProtectionKey().protect(plain, context);
}

bool unprotectData(const std::string& text, const std::string& context, std::string* plain) {
    return DataProtectionKey().unprotect(text, context, plain);
}

DataProtectionKey::DataProtectionKey() : key_(SecretStore::secret(kDataProtectionSecret)) {
    // The cipher takes a bare key pointer and reads 32 bytes whatever the string holds, so a
    // secret of another length is dropped and ok() turns false.
    if (key_.size() != SecretStore::kSecretBytes) key_.clear();
}

DataProtectionKey::~DataProtectionKey() { std::fill(key_.begin(), key_.end(), '\0'); }

bool DataProtectionKey::ok() const { return !key_.empty(); }

std::string DataProtectionKey::protect(const std::string& plain, const std::string& context) const {
    if (plain.size() > kMaxPlainBytes || context.size() > kMaxPlainBytes || !ok()) return {};
    const std::string& key = key_;
    // For a 5-byte text the block has 34 bytes: nonce at 1, ciphertext at 13, tag at 18. The
    // pointers below go into this vector, so it must not be resized.
    std::vector<unsigned char> block(1 + kNonceBytes + plain.size() + kTagBytes);
    block[0] = kVersion;
    unsigned char* nonce = &block[1];
    unsigned char* cipher = nonce + kNonceBytes;
    unsigned char* tag = cipher + plain.size();
    CipherContext ctx(EVP_CIPHER_CTX_new());
    int n = 0;
    // The order matters: the nonce is drawn before the cipher is set up with it, authenticated
    // data precedes the text, and the tag exists only after the final step. A nonce repeated under
    // one key would break GCM, hence a new one per call.
    bool ok = ctx && RAND_bytes(nonce, kNonceBytes) == 1 &&
              EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr,
                                 reinterpret_cast<const unsigned char*>(key.data()), nonce) == 1 &&
              // The version byte is authenticated, so it cannot be changed either.
              EVP_EncryptUpdate(ctx.get(), nullptr, &n, block.data(), 1) == 1 &&
              (context.empty() ||
               EVP_EncryptUpdate(ctx.get(), nullptr, &n, reinterpret_cast<const unsigned char*>(context.data()),
                                 static_cast<int>(context.size())) == 1) &&
              EVP_EncryptUpdate(ctx.get(), cipher, &n,
                                reinterpret_cast<const unsigned char*>(plain.data()),
                                static_cast<int>(plain.size())) == 1 &&
              EVP_EncryptFinal_ex(ctx.get(), cipher + n, &n) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagBytes, tag) == 1;
    // Empty means failure without ambiguity, since even a sealed empty string takes 40 characters.
    if (!ok) return {};
    return base64Encode(block.data(), block.size());
}

bool DataProtectionKey::unprotect(const std::string& text, const std::string& context, std::string* plain) const {
    if (context.size() > kMaxPlainBytes || !ok()) return false;
    std::vector<unsigned char> block;
    if (!base64Decode(text, &block)) return false;
    // The minimum of 29 bytes keeps the subtraction for cipherBytes from wrapping; exactly 29 is a
    // sealed empty string.
    if (block.size() < 1 + kNonceBytes + kTagBytes || block[0] != kVersion) return false;
    const std::string& key = key_;
    const unsigned char* nonce = &block[1];
    const unsigned char* cipher = nonce + kNonceBytes;
    const size_t cipherBytes = block.size() - 1 - kNonceBytes - kTagBytes;
    unsigned char* tag = &block[block.size() - kTagBytes];
    // Decrypted bytes land here before the tag has been checked, so they stay local until
    // EVP_DecryptFinal_ex succeeds.
    std::string out(cipherBytes, '\0');
    CipherContext ctx(EVP_CIPHER_CTX_new());
    int n = 0;
    bool ok = ctx &&
              EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr,
                                 reinterpret_cast<const unsigned char*>(key.data()), nonce) == 1 &&
              EVP_DecryptUpdate(ctx.get(), nullptr, &n, block.data(), 1) == 1 &&
              (context.empty() ||
               EVP_DecryptUpdate(ctx.get(), nullptr, &n, reinterpret_cast<const unsigned char*>(context.data()),
                                 static_cast<int>(context.size())) == 1) &&
              EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(&out[0]), &n, cipher,
                                static_cast<int>(cipherBytes)) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagBytes, tag) == 1 &&
              EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(&out[0]) + n, &n) == 1;
    if (!ok) return false;
    *plain = std::move(out);
    return true;
}

}  // namespace platform
