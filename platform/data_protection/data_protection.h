#pragma once

#include <string>

namespace platform {

// Protection of small secrets (device passwords) for the current user:
// AES-256-GCM under the user's data-protection secret of SecretStore. A
// protected block is Base64 of: version byte 1, a random 12-byte nonce, the
// ciphertext, the 16-byte tag.
//
// Threads: any.

// The Base64 text of the protected block; empty when no key could be had.
std::string protectData(const std::string& plain);
// True with the original text in *plain when `text` is a block protected
// for this user; false (and *plain untouched) for anything else: not Base64,
// another version, a changed byte, another user's key.
bool unprotectData(const std::string& text, std::string* plain);

// The same, with `context` (where the secret is kept: a table, a column, an
// account) authenticated with the block: a block opens only under the
// context it was sealed with, so a cell copied to another row or column
// reads as nothing. An empty context is the form above.
std::string protectData(const std::string& plain, const std::string& context);
bool unprotectData(const std::string& text, const std::string& context, std::string* plain);

// The user's sealing key fetched once, for sealing or opening many blocks
// in a row (each call above fetches it anew: a Secret Service round trip).
// Held only as long as the object lives, and wiped then.
class DataProtectionKey {
public:
    DataProtectionKey();
    ~DataProtectionKey();
    DataProtectionKey(const DataProtectionKey&) = delete;
    DataProtectionKey& operator=(const DataProtectionKey&) = delete;

    // False when no key could be had: every protect then gives "" and every
    // unprotect false.
    bool ok() const;
    std::string protect(const std::string& plain, const std::string& context) const;
    bool unprotect(const std::string& text, const std::string& context, std::string* plain) const;

private:
    std::string key_;
};

// Name of the SecretStore secret under which blocks are sealed.
constexpr const char* kDataProtectionSecret = "data-protection-key";

}  // namespace platform
