#include "net/gateway/cloud_signing_settings.h"

#include <memory>
#include <mutex>
#include <utility>

namespace knet::gateway {
namespace {

// Placeholders of the right form; a deployment sets its clouds' own values.
constexpr char kDefaultAccessKeyId[] = "d2c9a7e1-6b3f-4c71-9e0d-7c1b5f8a3e26";
constexpr char kDefaultSigningSecret[] = "5b8e2f47-c3a1-4d96-8e0b-71f4a9c2d6e3";
constexpr char kDefaultFindPwdKey[] = "3f9c1e7a52b84d06e1a9c37f58b2d04e6a1c9f73";
constexpr char kDefaultShoppingKey[] = "a47d20c9e8b13f5a6c0d9e2b71f4a83c5d6e0b19";
static_assert(sizeof kDefaultAccessKeyId - 1 == 36);
static_assert(sizeof kDefaultSigningSecret - 1 == 36);
static_assert(sizeof kDefaultFindPwdKey - 1 == 40);
static_assert(sizeof kDefaultShoppingKey - 1 == 40);

// Readers copy a snapshot under the mutex, so a concurrent setter never
// hands a request half of the old keys and half of the new.
struct Store {
    std::mutex mutex;
    // Guarded by mutex.
    std::shared_ptr<const CloudSigningSettings> current =
        std::make_shared<const CloudSigningSettings>(defaultCloudSigningSettings());
};

Store& store() {
    static Store s;
    return s;
}

}  // namespace

CloudSigningSettings defaultCloudSigningSettings() {
    CloudSigningSettings s;
    s.accessKeyId = kDefaultAccessKeyId;
    s.signingSecret = kDefaultSigningSecret;
    s.findPwdSigningKey = kDefaultFindPwdKey;
    s.shoppingSigningKey = kDefaultShoppingKey;
    return s;
}

CloudSigningSettings cloudSigningSettings() {
    Store& s = store();
    std::shared_ptr<const CloudSigningSettings> snapshot;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        snapshot = s.current;
    }
    return *snapshot;
}

void setCloudSigningSettings(const CloudSigningSettings& settings) {
    auto next = std::make_shared<const CloudSigningSettings>(settings);
    Store& s = store();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.current = std::move(next);
}

}  // namespace knet::gateway
