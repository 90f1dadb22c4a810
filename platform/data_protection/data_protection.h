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

// Name of the SecretStore secret under which blocks are sealed.
constexpr const char* kDataProtectionSecret = "data-protection-key";

}  // namespace platform
