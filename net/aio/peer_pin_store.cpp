#include "net/aio/peer_pin_store.h"

#include <cctype>

namespace knet::aio {

namespace {

constexpr size_t kFingerprintDigits = 64;

bool validPort(int32_t port) { return port >= 0 && port <= 65535; }

std::string lowerCase(const std::string& text) {
    std::string out = text;
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

}  // namespace

std::string PeerPinStore::normaliseFingerprint(const std::string& text) {
    std::string hex;
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // A ":" is accepted only between two pairs of digits.
        if (c == ':' && i > 0 && i + 1 < text.size() &&
            std::isxdigit(static_cast<unsigned char>(text[i - 1])) &&
            std::isxdigit(static_cast<unsigned char>(text[i + 1])) && hex.size() % 2 == 0) {
            continue;
        }
        if (!std::isxdigit(c)) return {};
        hex += static_cast<char>(std::tolower(c));
    }
    return hex.size() == kFingerprintDigits ? hex : std::string();
}

PeerPinStore::Key PeerPinStore::key(const std::string& host, int32_t port) {
    return {lowerCase(host), port};
}

void PeerPinStore::load(const std::vector<PeerPin>& pins) {
    std::map<Key, std::string> loaded;
    for (const auto& p : pins) {
        const std::string fingerprint = normaliseFingerprint(p.sha256);
        if (fingerprint.empty() || !validPort(p.port) || p.host.empty()) continue;
        loaded[key(p.host, p.port)] = fingerprint;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    pins_.swap(loaded);
}

void PeerPinStore::setSaveHook(SaveHook hook) {
    std::lock_guard<std::mutex> lock(mutex_);
    saveHook_ = std::move(hook);
}

bool PeerPinStore::pin(const std::string& host, int32_t port, const std::string& fingerprint) {
    const std::string canonical = normaliseFingerprint(fingerprint);
    if (canonical.empty() || !validPort(port) || host.empty()) return false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        std::string& held = pins_[key(host, port)];
        // Each login over a pinned connection pins again: the same pin
        // changes nothing to save.
        if (held == canonical) return true;
        held = canonical;
    }
    save();
    return true;
}

bool PeerPinStore::unpin(const std::string& host, int32_t port) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (pins_.erase(key(host, port)) == 0) return false;
    }
    save();
    return true;
}

std::string PeerPinStore::find(const std::string& host, int32_t port) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = pins_.find(key(host, port));
    return it == pins_.end() ? std::string() : it->second;
}

std::vector<PeerPin> PeerPinStore::pins() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<PeerPin> out;
    for (const auto& [k, fingerprint] : pins_) out.push_back({k.first, k.second, fingerprint});
    return out;
}

void PeerPinStore::save() {
    // One save at a time, so the hook never sees an older snapshot after a
    // newer one.
    std::lock_guard<std::mutex> saving(saveMutex_);
    SaveHook hook;
    std::vector<PeerPin> snapshot;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        hook = saveHook_;
        for (const auto& [k, fingerprint] : pins_)
            snapshot.push_back({k.first, k.second, fingerprint});
    }
    if (hook) hook(snapshot);
}

}  // namespace knet::aio
