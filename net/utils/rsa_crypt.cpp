#include "net/utils/rsa_crypt.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include "util/crypto/no_passphrase.h"

namespace knet::utils {
namespace {

constexpr std::string_view kPublicHeader = "-----BEGIN PUBLIC KEY-----";
constexpr std::string_view kPublicFooter = "-----END PUBLIC KEY-----";
constexpr std::string_view kPrivateHeader = "-----BEGIN PRIVATE KEY-----";
constexpr std::string_view kPrivateFooter = "-----END PRIVATE KEY-----";
constexpr size_t kPemLineLength = 64;
// OAEP with SHA-1 takes 2 * 20 + 2 bytes of every block.
constexpr int kOaepOverhead = 42;

// Failures are reported on standard output, not in the log, and never with
// key bytes.
void report(const char* text) { std::fputs(text, stdout); }

struct PkeyDeleter {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct PkeyCtxDeleter {
    void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
};
struct BioDeleter {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyDeleter>;
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxDeleter>;

// Bytes that held key text or plaintext are wiped before they are released.
class WipedBytes {
public:
    explicit WipedBytes(size_t size) : bytes_(size, 0) {}
    ~WipedBytes() { OPENSSL_cleanse(bytes_.data(), bytes_.size()); }
    WipedBytes(const WipedBytes&) = delete;
    WipedBytes& operator=(const WipedBytes&) = delete;
    unsigned char* data() { return bytes_.data(); }
    size_t size() const { return bytes_.size(); }

private:
    std::vector<unsigned char> bytes_;
};

bool hasPemLines(std::string_view key, bool isPublic) {
    const std::string_view header = isPublic ? kPublicHeader : kPrivateHeader;
    const std::string_view footer = isPublic ? kPublicFooter : kPrivateFooter;
    return key.find(header) != std::string_view::npos || key.find(footer) != std::string_view::npos;
}

std::string wrapPem(bool isPublic, std::string_view key) {
    std::string pem;
    pem.reserve(key.size() + key.size() / kPemLineLength + 64);
    pem.append(isPublic ? kPublicHeader : kPrivateHeader).push_back('\n');
    for (size_t at = 0; at < key.size(); at += kPemLineLength) {
        pem.append(key.substr(at, kPemLineLength)).push_back('\n');
    }
    pem.append(isPublic ? kPublicFooter : kPrivateFooter).push_back('\n');
    return pem;
}

// The key as PEM text: as given when it carries its PEM lines, else wrapped.
std::string pemText(bool isPublic, std::string_view key) {
    return hasPemLines(key, isPublic) ? std::string(key) : wrapPem(isPublic, key);
}

// Reads an RSA key of either form from PEM text; reports and returns null on
// failure.
Pkey loadKey(bool isPublic, const char* pem, size_t length) {
    std::unique_ptr<BIO, BioDeleter> bio(BIO_new_mem_buf(pem, static_cast<int>(length)));
    if (!bio) {
        report("Failed to BIO new memory buffer\n");
        return nullptr;
    }
    Pkey key(isPublic ? PEM_read_bio_PUBKEY(bio.get(), nullptr, kutil::crypto::noPassphrase, nullptr)
                      : PEM_read_bio_PrivateKey(bio.get(), nullptr, kutil::crypto::noPassphrase, nullptr));
    if (!key || !EVP_PKEY_is_a(key.get(), "RSA") || EVP_PKEY_get_size(key.get()) <= 0) {
        report(isPublic ? "Failed to load public key\n" : "Failed to load private key\n");
        return nullptr;
    }
    return key;
}

Pkey loadKey(bool isPublic, const std::string& pem) {
    return loadKey(isPublic, pem.data(), pem.size());
}

size_t keySize(const Pkey& key) { return static_cast<size_t>(EVP_PKEY_get_size(key.get())); }

enum class Operation { Encrypt, Decrypt, VerifyRecover };

// One RSA block operation with the given padding into `out` (room for one
// block of the key). Returns the length written, or -1.
int rsaBlock(const Pkey& key, Operation op, int padding, const unsigned char* in, size_t length,
             unsigned char* out, size_t outSize) {
    PkeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
    if (!ctx) return -1;
    int ok = 0;
    switch (op) {
    case Operation::Encrypt:
        ok = EVP_PKEY_encrypt_init(ctx.get());
        break;
    case Operation::Decrypt:
        ok = EVP_PKEY_decrypt_init(ctx.get());
        break;
    case Operation::VerifyRecover:
        ok = EVP_PKEY_verify_recover_init(ctx.get());
        break;
    }
    if (ok != 1 || EVP_PKEY_CTX_set_rsa_padding(ctx.get(), padding) != 1) return -1;
    size_t written = outSize;
    switch (op) {
    case Operation::Encrypt:
        ok = EVP_PKEY_encrypt(ctx.get(), out, &written, in, length);
        break;
    case Operation::Decrypt:
        ok = EVP_PKEY_decrypt(ctx.get(), out, &written, in, length);
        break;
    case Operation::VerifyRecover:
        ok = EVP_PKEY_verify_recover(ctx.get(), out, &written, in, length);
        break;
    }
    if (ok != 1 || written > outSize) return -1;
    return static_cast<int>(written);
}

size_t base64Length(size_t bytes) { return (bytes + 2) / 3 * 4; }

std::string base64Encode(const unsigned char* data, size_t length) {
    std::string text(base64Length(length) + 1, '\0');
    const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), data,
                                        static_cast<int>(length));
    text.resize(written > 0 ? static_cast<size_t>(written) : 0);
    return text;
}

bool isBase64Space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Decodes standard Base64 and gives the exact byte count: the decoder's count
// less the padding characters. Line breaks (MIME-style wrapped text) and
// blanks at either end are ignored; anything else outside the alphabet fails.
bool base64Decode(std::string_view text, std::vector<unsigned char>* out) {
    std::string joined;
    joined.reserve(text.size());
    for (char c : text) {
        if (c != '\r' && c != '\n') joined.push_back(c);
    }
    std::string_view body(joined);
    while (!body.empty() && isBase64Space(body.front()))
        body.remove_prefix(1);
    while (!body.empty() && isBase64Space(body.back()))
        body.remove_suffix(1);
    if (body.empty() || body.size() % 4 != 0 || body.size() > 0x7ffffff0u) return false;
    size_t padding = 0;
    if (body.back() == '=') padding = body[body.size() - 2] == '=' ? 2 : 1;
    out->assign(body.size() / 4 * 3 + 1, 0);
    const int decoded =
        EVP_DecodeBlock(out->data(), reinterpret_cast<const unsigned char*>(body.data()),
                        static_cast<int>(body.size()));
    if (decoded < 0 || static_cast<size_t>(decoded) < padding) return false;
    out->resize(static_cast<size_t>(decoded) - padding);
    return true;
}

// Copies the key text, wrapped when it lacks its PEM lines, into `buffer`;
// false when the text does not fit with its terminating zero.
bool keyTextIntoBuffer(bool isPublic, const char* key, WipedBytes& buffer) {
    const size_t length = strnlen(key, buffer.size());
    if (length >= buffer.size()) return false;
    char* text = reinterpret_cast<char*>(buffer.data());
    if (hasPemLines(std::string_view(key, length), isPublic)) {
        std::memcpy(text, key, length + 1);
        return true;
    }
    return wrapPemKey(isPublic, key, static_cast<int>(buffer.size()), text);
}

}  // namespace

bool wrapPemKey(bool isPublic, const char* key, int destSize, char* dest) {
    if (!key || !dest || destSize <= 0) return false;
    const std::string pem = wrapPem(isPublic, key);
    if (pem.size() >= static_cast<size_t>(destSize)) {
        dest[0] = '\0';
        return false;
    }
    std::memcpy(dest, pem.c_str(), pem.size() + 1);
    return true;
}

int rsaPrivateDecrypt(const char* privateKey, const char* cipherText, int cipherLength, char* out,
                      int outSize) {
    WipedBytes keyText(kRsaPrivateKeyTextSize);
    if (!privateKey || !cipherText || cipherLength < 1 || cipherLength > kRsaMaxCipherText ||
        !out || outSize < kRsaMaxPlainText || !keyTextIntoBuffer(false, privateKey, keyText)) {
        report("Rsa Decrypt Invalid parameter\n");
        return -1;
    }

    std::vector<unsigned char> cipher;
    if (!base64Decode(std::string_view(cipherText, strnlen(cipherText, cipherLength)), &cipher)) {
        report("Failed to decode block\n");
        return -1;
    }

    const auto* pem = reinterpret_cast<const char*>(keyText.data());
    Pkey key = loadKey(false, pem, std::strlen(pem));
    if (!key) return -1;

    // Only a whole block of this key can be decrypted.
    WipedBytes plain(keySize(key));
    const int length = cipher.size() == keySize(key)
                           ? rsaBlock(key, Operation::Decrypt, RSA_PKCS1_PADDING, cipher.data(),
                                      cipher.size(), plain.data(), plain.size())
                           : -1;
    if (length < 0 || length > outSize) {
        report("Failed private decrypt\n");
        return -1;
    }
    std::memcpy(out, plain.data(), static_cast<size_t>(length));
    if (length < outSize) out[length] = '\0';
    return length;
}

int rsaPublicEncrypt(const char* publicKey, const char* plainText, int length, char* out,
                     int outSize) {
    WipedBytes keyText(kRsaPublicKeyTextSize);
    if (!publicKey || !plainText || length < 1 || length > kRsaMaxPlainText || !out ||
        outSize < kRsaMaxCipherText || !keyTextIntoBuffer(true, publicKey, keyText)) {
        report("Rsa Encrypt Invalid parameter\n");
        return -1;
    }

    const auto* pem = reinterpret_cast<const char*>(keyText.data());
    Pkey key = loadKey(true, pem, std::strlen(pem));
    if (!key) return -1;

    // The Base64 text of one block of this key, and its zero, must fit.
    if (base64Length(keySize(key)) >= static_cast<size_t>(outSize)) {
        report("Rsa Encrypt Invalid parameter\n");
        return -1;
    }
    std::vector<unsigned char> cipher(keySize(key));
    const int written = rsaBlock(key, Operation::Encrypt, RSA_PKCS1_PADDING,
                                 reinterpret_cast<const unsigned char*>(plainText),
                                 static_cast<size_t>(length), cipher.data(), cipher.size());
    if (written < 0) {
        report("Failed to RSA public encrypt\n");
        return -1;
    }
    const std::string text = base64Encode(cipher.data(), static_cast<size_t>(written));
    std::memcpy(out, text.c_str(), text.size() + 1);
    return static_cast<int>(text.size());
}

std::string rsaPublicDecryptBlocks(const std::string& publicKey, const std::string& base64Text) {
    if (base64Text.empty() || publicKey.empty()) return base64Text;
    const std::string pem = pemText(true, publicKey);

    std::vector<unsigned char> cipher;
    if (!base64Decode(base64Text, &cipher)) {
        report("Failed to decode block\n");
        return {};
    }
    Pkey key = loadKey(true, pem);
    if (!key) return {};

    // A block may begin with a zero byte like any other value below the
    // modulus, so only the decoded length decides where the blocks end.
    const size_t block = keySize(key);
    std::string plain;
    std::vector<unsigned char> recovered(block);
    for (size_t at = 0; at + block <= cipher.size(); at += block) {
        const int length = rsaBlock(key, Operation::VerifyRecover, RSA_PKCS1_PADDING,
                                    cipher.data() + at, block, recovered.data(), recovered.size());
        if (length < 0) break;
        plain.append(reinterpret_cast<const char*>(recovered.data()), static_cast<size_t>(length));
    }
    return plain;
}

std::string rsaPublicEncryptBlocks(const std::string& publicKey, const std::string& plainText) {
    if (plainText.empty() || publicKey.empty()) return plainText;
    Pkey key = loadKey(true, pemText(true, publicKey));
    if (!key) return {};

    const size_t block = keySize(key);
    if (block <= static_cast<size_t>(kOaepOverhead)) return {};
    const size_t chunk = block - kOaepOverhead;
    std::vector<unsigned char> cipher;
    std::vector<unsigned char> one(block);
    const auto* plain = reinterpret_cast<const unsigned char*>(plainText.data());
    for (size_t at = 0; at < plainText.size(); at += chunk) {
        const size_t length = std::min(chunk, plainText.size() - at);
        const int written = rsaBlock(key, Operation::Encrypt, RSA_PKCS1_OAEP_PADDING, plain + at,
                                     length, one.data(), one.size());
        // Without one of its blocks the text is another text: one failure
        // fails the whole.
        if (written <= 0) return {};
        cipher.insert(cipher.end(), one.begin(), one.begin() + written);
    }
    if (cipher.empty()) return {};
    return base64Encode(cipher.data(), cipher.size());
}

}  // namespace knet::utils
