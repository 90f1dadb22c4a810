#include "business/device/device_login_key.h"

#include <mutex>
#include <string_view>
#include <vector>

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include "net/utils/rsa_crypt.h"
#include "util/crypto/no_passphrase.h"

namespace kbusiness::device {
namespace {

constexpr std::string_view kPemBegin = "-----BEGIN";

struct BioDeleter {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
struct CtxDeleter {
    void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
};

// The key as PEM text: as given when it is a PEM block, else its Base64
// wrapped into one; empty when it cannot be.
std::string pemText(const std::string& keyText) {
    if (keyText.find(kPemBegin) != std::string::npos) return keyText;
    // A bare body may come wrapped in lines of its own.
    std::string body;
    body.reserve(keyText.size());
    for (char c : keyText) {
        if (c != '\r' && c != '\n' && c != ' ' && c != '\t') body.push_back(c);
    }
    std::string pem(body.size() + body.size() / 64 + 128, '\0');
    if (!knet::utils::wrapPemKey(true, body.c_str(), static_cast<int>(pem.size()), pem.data())) {
        return std::string();
    }
    pem.resize(std::char_traits<char>::length(pem.c_str()));
    return pem;
}

// A context for one PKCS#1 v1.5 encryption under `key`; null on failure.
EVP_PKEY_CTX* newEncryptContext(EVP_PKEY* key) {
    std::unique_ptr<EVP_PKEY_CTX, CtxDeleter> ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
    if (!ctx || EVP_PKEY_encrypt_init(ctx.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1) {
        return nullptr;
    }
    return ctx.release();
}

}  // namespace

struct DeviceLoginKey::Prepared {
    std::mutex mutex;
    EVP_PKEY_CTX* ctx = nullptr;  // guarded by mutex; owned
    ~Prepared() { EVP_PKEY_CTX_free(ctx); }
};

void DeviceLoginKey::KeyDeleter::operator()(evp_pkey_st* key) const { EVP_PKEY_free(key); }

DeviceLoginKey::DeviceLoginKey(evp_pkey_st* key) : key_(key) {}
DeviceLoginKey::DeviceLoginKey(DeviceLoginKey&&) noexcept = default;
DeviceLoginKey& DeviceLoginKey::operator=(DeviceLoginKey&&) noexcept = default;
DeviceLoginKey::~DeviceLoginKey() = default;

std::optional<DeviceLoginKey> DeviceLoginKey::make(const std::string& keyText) {
    if (keyText.empty() || keyText.size() > kMaxKeyTextLength ||
        keyText.find('\0') != std::string::npos) {
        return std::nullopt;
    }
    const std::string pem = pemText(keyText);
    if (pem.empty()) return std::nullopt;
    std::unique_ptr<BIO, BioDeleter> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    if (!bio) return std::nullopt;
    EVP_PKEY* key = PEM_read_bio_PUBKEY(bio.get(), nullptr, kutil::crypto::noPassphrase, nullptr);
    if (!key) return std::nullopt;
    DeviceLoginKey checked(key);
    const int bits = EVP_PKEY_get_bits(key);
    if (!EVP_PKEY_is_a(key, "RSA") || bits <= 0 || bits > kMaxBits ||
        EVP_PKEY_get_size(key) <= kPkcs1Overhead) {
        return std::nullopt;
    }
    if (EVP_PKEY_CTX* ctx = newEncryptContext(key)) {
        checked.prepared_ = std::make_shared<Prepared>();
        checked.prepared_->ctx = ctx;
    }
    return checked;
}

int DeviceLoginKey::bits() const { return EVP_PKEY_get_bits(key_.get()); }

int DeviceLoginKey::maxPlainLength() const { return EVP_PKEY_get_size(key_.get()) - kPkcs1Overhead; }

std::optional<std::string> DeviceLoginKey::encrypt(const std::string& plain, bool emptyAllowed) const {
    if ((plain.empty() && !emptyAllowed) || plain.size() > static_cast<size_t>(maxPlainLength())) return std::nullopt;
    std::vector<unsigned char> block(static_cast<size_t>(EVP_PKEY_get_size(key_.get())));
    size_t written = block.size();
    auto encryptWith = [&](EVP_PKEY_CTX* ctx) {
        return EVP_PKEY_encrypt(ctx, block.data(), &written, reinterpret_cast<const unsigned char*>(plain.data()),
                                plain.size()) == 1 &&
               written <= block.size();
    };
    bool done = false;
    if (prepared_) {
        // The prepared context serves one block at a time: an encryption
        // costs a few microseconds, less than copying the context would.
        std::lock_guard<std::mutex> lock(prepared_->mutex);
        done = encryptWith(prepared_->ctx);
    } else {
        std::unique_ptr<EVP_PKEY_CTX, CtxDeleter> ctx(newEncryptContext(key_.get()));
        done = ctx && encryptWith(ctx.get());
    }
    if (!done) return std::nullopt;
    std::string text((written + 2) / 3 * 4 + 1, '\0');
    const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), block.data(),
                                       static_cast<int>(written));
    if (length <= 0) return std::nullopt;
    text.resize(static_cast<size_t>(length));
    return text;
}

}  // namespace kbusiness::device
