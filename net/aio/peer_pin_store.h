#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace knet::aio {

// One server whose certificate is pinned: host, port and the SHA-256 of the
// certificate's DER form as 64 lower-case hex digits.
struct PeerPin {
    std::string host;
    int32_t port = 0;
    std::string sha256;

    bool operator==(const PeerPin& other) const {
        return host == other.host && port == other.port && sha256 == other.sha256;
    }
};

// The certificate fingerprints of servers that are trusted on first use
// (the customer's own management server): pinned after the first successful
// login, compared on every later handshake. Kept in memory; the login layer
// persists it through the save hook and gives it back with load.
//
// Host names are kept lower-case (names are compared without case).
//
// Threads: any thread. mutex_ is taken alone and never held while the save
// hook runs; saveMutex_ is, so the hook must not change the store.
class PeerPinStore {
public:
    using SaveHook = std::function<void(const std::vector<PeerPin>& pins)>;

    // The canonical form of a fingerprint: hex digits of either case, with
    // or without ":" between the pairs (the form `openssl x509 -fingerprint`
    // prints). Empty when the text is not 32 bytes of hex.
    static std::string normaliseFingerprint(const std::string& text);

    // Replaces every pin by `pins`; rows with a malformed fingerprint or a
    // port outside 0..65535 are skipped. The save hook is not called.
    void load(const std::vector<PeerPin>& pins);
    // Called with all pins after every change made by pin or unpin.
    void setSaveHook(SaveHook hook);

    // Pins (or re-pins) the server; the pin it already holds saves nothing.
    // False for a malformed fingerprint or port, which changes nothing.
    bool pin(const std::string& host, int32_t port, const std::string& fingerprint);
    // False when the server had no pin.
    bool unpin(const std::string& host, int32_t port);
    // The pinned fingerprint, or empty.
    std::string find(const std::string& host, int32_t port) const;
    std::vector<PeerPin> pins() const;

    // A server as the store keys it: the host compared ignoring case.
    using Key = std::pair<std::string, int32_t>;
    static Key key(const std::string& host, int32_t port);

private:
    void save();

    // Serialises save(); held while the hook runs.
    std::mutex saveMutex_;
    mutable std::mutex mutex_;
    // Guarded by mutex_.
    std::map<Key, std::string> pins_;
    SaveHook saveHook_;
};

}  // namespace knet::aio
