#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <shared_mutex>
#include <string>

#include "business/halvo/halvo_device_info.h"
#include "business/halvo/halvo_device_info_sqlite.h"
#include "business/halvo/simple_region_dev.h"

namespace kbusiness::HalvoBusiness {

// Every device and channel the client has touched, by device id: a bounded
// cache of HalvoDeviceInfo records, filled from and saved to the signed-in
// user's device-information store.
//
// Threads: the GUI thread, the loader's pool threads and the loading tasks
// call every operation. The cache serialises each get and put with its own
// mutex (not across an operation: two threads creating one id both create,
// the later put wins). Hooks are called with no lock held. Store writes of
// the loading tasks go through writeStore, which drops a write begun under
// an earlier store (another user's).
class HalvoDeviceInfoManager {
public:
    using DeviceProvider = std::function<SimpleRegionDev(const std::string& deviceId)>;
    // Whether the account has a device of this id. The application's
    // provider answers for any id, so it cannot tell by itself.
    using KnownCheck = std::function<bool(const std::string& deviceId)>;
    using UseV2Predicate = std::function<bool()>;

    static constexpr int kCacheCapacity = 256;

    // The process-wide manager.
    static HalvoDeviceInfoManager& instance();

    // A manager of its own (tests, tools); the application uses instance().
    HalvoDeviceInfoManager();
    HalvoDeviceInfoManager(const HalvoDeviceInfoManager&) = delete;
    HalvoDeviceInfoManager& operator=(const HalvoDeviceInfoManager&) = delete;

    // Cache lookup only (counts as a use); never creates.
    std::shared_ptr<HalvoDeviceInfo> getCachedDevice(const std::string& deviceId);
    // The cached device, or a new one built from the provider's record and
    // its stored row.
    std::shared_ptr<HalvoDeviceInfo> findDevice(const std::string& deviceId);
    // As findDevice, but nothing (and nothing cached) when neither the cache
    // nor the known check (without one, the provider) knows the id: for
    // callers that must not act on a device the account does not have.
    std::shared_ptr<HalvoDeviceInfo> findKnownDevice(const std::string& deviceId);
    // As findDevice for work begun under store `generation`: nothing once
    // the store was reopened since, so a previous user's task never puts a
    // device into, nor reads one from, the next user's cache.
    std::shared_ptr<HalvoDeviceInfo> findDevice(const std::string& deviceId, uint64_t generation);
    // As getCachedDevice for a reply to a request sent under store
    // `generation`: nothing once the store was reopened since, so a reply
    // of the previous user's session never fills the next user's record.
    std::shared_ptr<HalvoDeviceInfo> getCachedDevice(const std::string& deviceId, uint64_t generation);
    // As findDevice, but a cached device whose parent (or, with the newer
    // device requests, channel) no longer matches the provider's record is
    // replaced by a new one.
    std::shared_ptr<HalvoDeviceInfo> getOrCreateDevice(const std::string& deviceId);
    // Creates and caches a device; a channel camera is listed in its
    // recorder, which is made as a placeholder recorder when not cached.
    std::shared_ptr<HalvoDeviceInfo> createNewDevice(const std::string& deviceId, const std::string& parentId,
                                                     int32_t channel, int32_t typeCode);

    // The cached device's loaded flag for the purpose; false when not cached.
    bool isDeviceLoaded(int32_t purpose, const std::string& deviceId);
    // Sets the cached device's loaded flag under its operation mutex.
    void updateDevice(const std::string& deviceId, int32_t purpose, bool loaded);

    // Closes the store and opens the one in `folder`. Opening another
    // user's folder first empties the cache, so that no device of the
    // previous user is saved into the new store.
    bool openStore(const std::string& folder);
    // Closes the store and empties the cache: the session of a user whose
    // store cannot be keyed keeps no store, rather than a plain one or the
    // previous user's. A task begun before this finds its work dropped.
    void closeStore();
    bool loadStoredDevices();
    // Writes every cached device to the open store; nothing while no
    // store has been opened.
    void saveAllDevices();
    HalvoDeviceInfoSQLite& store() { return store_; }
    // Counts openStore and closeStore calls; a task takes it when it starts.
    uint64_t storeGeneration() const { return storeGeneration_.load(); }
    // Runs `write` on the store unless the store was reopened since
    // `generation` was taken (then the write is dropped and false returned).
    bool writeStore(uint64_t generation, const std::function<void(HalvoDeviceInfoSQLite&)>& write);

    void setDeviceProvider(DeviceProvider provider);
    void setKnownCheck(KnownCheck check);
    void setUseV2Predicate(UseV2Predicate predicate);
    // The predicate's answer; true without a predicate.
    bool useV2DeviceApi();

    DeviceCache& cache() { return cache_; }

private:
    // The provider's record of the id; `known` (when given) says whether the
    // provider knew it, the record standing alone under the id otherwise.
    SimpleRegionDev describe(const std::string& deviceId, bool* known = nullptr);
    std::shared_ptr<HalvoDeviceInfo> createDeviceFromRecord(const SimpleRegionDev& record);
    // The same with storeMutex_ held shared by the caller.
    std::shared_ptr<HalvoDeviceInfo> createDeviceFromRecordLocked(const SimpleRegionDev& record);

    DeviceCache cache_;
    // Held shared by store writes and saves, exclusively by openStore.
    std::shared_mutex storeMutex_;
    HalvoDeviceInfoSQLite store_;
    std::string storeFolder_;  // guarded by storeMutex_
    std::atomic<uint64_t> storeGeneration_{0};

    // Guards the hooks (copied out before they are called).
    std::mutex hookMutex_;
    DeviceProvider deviceProvider_;
    KnownCheck knownCheck_;
    UseV2Predicate useV2Predicate_;
};

}  // namespace kbusiness::HalvoBusiness
