#pragma once

#include <memory>
#include <optional>
#include <string>

struct evp_pkey_st;

namespace kbusiness::device {

// The RSA public key a device hands out with its login offer, checked
// before it is used: the text must hold an RSA public key (a PEM block, or
// the bare Base64 of its body) of at most kMaxBits bits, and every buffer is
// sized from the key itself.
//
// Threads: make() may run on any thread, and one key may encrypt on several
// at once (its prepared context serves one block at a time, under a mutex
// of its own).
class DeviceLoginKey {
public:
    // Largest key accepted from a device.
    static constexpr int kMaxBits = 4096;
    // Longest key text read (a 4096-bit key in PEM is about 800 characters).
    static constexpr size_t kMaxKeyTextLength = 8192;
    // Bytes that PKCS#1 v1.5 padding takes from each block.
    static constexpr int kPkcs1Overhead = 11;

    // Nothing when the text holds no usable key.
    static std::optional<DeviceLoginKey> make(const std::string& keyText);

    DeviceLoginKey(DeviceLoginKey&&) noexcept;
    DeviceLoginKey& operator=(DeviceLoginKey&&) noexcept;
    ~DeviceLoginKey();

    int bits() const;
    // The largest plain text one block takes.
    int maxPlainLength() const;
    // Base64 (one line, standard alphabet) of one PKCS#1 v1.5 block of
    // `plain`; nothing when it is longer than maxPlainLength(), when the
    // encryption fails, or when it is empty and `emptyAllowed` is not set
    // (an empty text is most often a missing password, not one to send).
    std::optional<std::string> encrypt(const std::string& plain, bool emptyAllowed = false) const;

private:
    struct KeyDeleter {
        void operator()(evp_pkey_st* key) const;
    };
    explicit DeviceLoginKey(evp_pkey_st* key);

    std::unique_ptr<evp_pkey_st, KeyDeleter> key_;
    // An encryption context set up once (PKCS#1 v1.5 padding) and used for
    // every block: setting one up looks the algorithm up in the provider,
    // and even copying one costs a good part of the RSA step itself. Empty
    // when it could not be made (each block then sets up its own).
    struct Prepared;
    std::shared_ptr<Prepared> prepared_;
};

}  // namespace kbusiness::device
