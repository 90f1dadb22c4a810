#pragma once

#include <string>

namespace platform {

// Per-user secrets of this installation: 32 random bytes per name, made on
// first use from the kernel's generator and kept from then on. The freedesktop
// Secret Service (libsecret) keeps them when a session bus offers it; without
// one they live in key files of mode 0600 in the user's configuration folder
// ($XDG_CONFIG_HOME/Quorvex/HalvoClient, ~/.config when unset). A key file
// already there for a name the keyring lacks stays in use. A Secret Service
// that is there but refuses (a locked keyring, a dismissed prompt, an error)
// gives no secret: a key file made then would hold other bytes than the
// keyring's, and what those keyed would no longer open.
//
// Threads: any; one mutex serialises lookups, so two threads asking for a new
// name get the same bytes.
class SecretStore {
public:
    enum class Backend {
        Automatic,  // the Secret Service when it answers, else the key file
        KeyFile,    // the key file only (tests, headless machines)
    };

    static void setBackend(Backend backend);
    // The folder of the key files; empty restores the default.
    static void setKeyFolder(const std::string& folder);
    static std::string keyFolder();

    // The 32 bytes kept under `name`, created when missing; empty when neither
    // store can keep a secret (the generator or the folder failed), and while
    // the Secret Service refuses: the caller then goes without for this run.
    static std::string secret(const std::string& name);

    // Clears the bytes of a secret (or its text) where they lie and empties
    // the string: what held a secret goes back to the heap wiped.
    static void wipe(std::string& secret);

    // Name of the secret that keys the local databases.
    static constexpr const char* kDatabaseKey = "database-key";
    static constexpr size_t kSecretBytes = 32;
};

}  // namespace platform
