#pragma once

#include <map>
#include <mutex>
#include <string>

namespace kutil::sql {

// The process-wide keys of the encrypted stores: one entry per database path
// (the path exactly as passed to SQLiteEncrypted::open) and the default
// entry "0" that every other path uses. An empty key means "no key".
//
// Keys are raw bytes. A key of 32 bytes is a raw 256-bit key and reaches
// SQLCipher in its x'<hex>' form, so opening needs no key derivation; any
// other length is a passphrase. Keys are never logged.
//
// Threads: every call may come from any thread (one mutex guards the map).
class KeyRegistry {
public:
    static KeyRegistry& instance();

    ~KeyRegistry();
    KeyRegistry(const KeyRegistry&) = delete;
    KeyRegistry& operator=(const KeyRegistry&) = delete;

    // Inserts the default entry; when it exists already (registered, or
    // created empty by a first open) nothing changes.
    void setDefaultKey(std::string key);
    // Registers or replaces the key of one database path.
    void setKey(const std::string& path, std::string key);
    // The key of `path`: its own entry, else the default entry, which is
    // created empty when missing. Returned in the form SQLCipher takes.
    std::string keySpecFor(const std::string& path);

    // The form SQLCipher takes for a registered key (see above).
    static std::string keySpec(const std::string& key);
    // Overwrites the bytes of a string that held key material.
    static void wipe(std::string& secret);

    static constexpr const char* kDefaultEntry = "0";
    static constexpr size_t kRawKeyBytes = 32;

private:
    KeyRegistry() = default;

    std::mutex mutex_;
    // Guarded by mutex_.
    std::map<std::string, std::string> keys_;
};

}  // namespace kutil::sql
