#include "util/sql/key_registry.h"

#include <utility>

#include "platform/secret_store/secret_store.h"
#include "util/string/hex.h"

namespace kutil::sql {

KeyRegistry& KeyRegistry::instance() {
    static KeyRegistry registry;
    return registry;
}

KeyRegistry::~KeyRegistry() {
    for (auto& entry : keys_) wipe(entry.second);
}

void KeyRegistry::setDefaultKey(std::string key) {
    std::lock_guard<std::mutex> lock(mutex_);
    // try_emplace leaves `key` untouched when the entry exists, so the
    // refused key is wiped here instead of being freed inside a discarded node.
    keys_.try_emplace(kDefaultEntry, std::move(key));
    wipe(key);
}

void KeyRegistry::setKey(const std::string& path, std::string key) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::string& slot = keys_[path];
    wipe(slot);
    slot = std::move(key);
}

std::string KeyRegistry::keySpecFor(const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = keys_.find(path);
    if (it == keys_.end()) it = keys_.emplace(kDefaultEntry, std::string()).first;
    return keySpec(it->second);
}

std::string KeyRegistry::keySpec(const std::string& key) {
    if (key.size() != kRawKeyBytes) return key;
    // Every buffer that holds the key text is allocated once at its final
    // size: a string that grows frees its earlier buffer, key text and all,
    // without wiping it.
    std::string hex;
    string::toHex(key.data(), static_cast<int>(key.size()), &hex);
    std::string spec;
    spec.reserve(2 + hex.size() + 1);
    spec.append("x'").append(hex).append("'");
    wipe(hex);
    return spec;
}

void KeyRegistry::wipe(std::string& secret) { platform::SecretStore::wipe(secret); }

}  // namespace kutil::sql
