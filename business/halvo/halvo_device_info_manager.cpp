#include "business/halvo/halvo_device_info_manager.h"

#include <mutex>
#include <utility>

#include "util/log/log.h"

namespace kbusiness::HalvoBusiness {

namespace {

const char kTag[] = "HalvoDeviceInfoManager";

}  // namespace

HalvoDeviceInfoManager& HalvoDeviceInfoManager::instance() {
    static HalvoDeviceInfoManager manager;
    return manager;
}

HalvoDeviceInfoManager::HalvoDeviceInfoManager() : cache_(kCacheCapacity) {}

std::shared_ptr<HalvoDeviceInfo> HalvoDeviceInfoManager::getCachedDevice(const std::string& deviceId) {
    return std::dynamic_pointer_cast<HalvoDeviceInfo>(cache_.get(deviceId));
}

std::shared_ptr<HalvoDeviceInfo> HalvoDeviceInfoManager::createNewDevice(const std::string& deviceId,
                                                                         const std::string& parentId,
                                                                         int32_t channel, int32_t typeCode) {
    kutil::Log::print(kutil::Log::Debug, kTag,
                      "createNewDevice:devId = %s, parentId = %s, channelID = %d, subtype=%d\n", deviceId.c_str(),
                      parentId.c_str(), channel, typeCode);
    auto device = std::make_shared<HalvoDeviceInfo>(deviceId, parentId, channel, typeCode);
    cache_.put(deviceId, device);
    if (device->isChildOfParent()) {
        auto parent = getCachedDevice(parentId);
        if (!parent) {
            parent = std::make_shared<HalvoDeviceInfo>(parentId);
            parent->setDeviceType(device::kKindRecorder);
            parent->setSubType(1);
        }
        parent->setChannelChildId(channel, deviceId);
        cache_.put(parentId, parent);
    }
    return device;
}

SimpleRegionDev HalvoDeviceInfoManager::describe(const std::string& deviceId, bool* known) {
    DeviceProvider provider;
    {
        std::lock_guard<std::mutex> hold(hookMutex_);
        provider = deviceProvider_;
    }
    SimpleRegionDev record;
    if (provider) {
        record = provider(deviceId);
    } else {
        // Without a provider the device stands alone under the asked id.
        record.devId = deviceId;
    }
    // A provider that does not know the id still answers for it.
    if (known) *known = !record.devId.empty();
    if (record.devId.empty()) record.devId = deviceId;
    return record;
}

std::shared_ptr<HalvoDeviceInfo> HalvoDeviceInfoManager::createDeviceFromRecord(const SimpleRegionDev& record) {
    std::shared_lock<std::shared_mutex> hold(storeMutex_);
    return createDeviceFromRecordLocked(record);
}

std::shared_ptr<HalvoDeviceInfo> HalvoDeviceInfoManager::createDeviceFromRecordLocked(const SimpleRegionDev& record) {
    auto device = createNewDevice(record.devId, record.parentId, record.channelId, record.subType);
    store_.getDevice(record.devId, false, device);
    if (device->isChildOfParent()) {
        if (auto parent = getCachedDevice(record.parentId)) store_.getDevice(record.parentId, true, parent);
    }
    return device;
}

std::shared_ptr<HalvoDeviceInfo> HalvoDeviceInfoManager::findDevice(const std::string& deviceId) {
    if (auto cached = getCachedDevice(deviceId)) return cached;
    return createDeviceFromRecord(describe(deviceId));
}

std::shared_ptr<HalvoDeviceInfo> HalvoDeviceInfoManager::findKnownDevice(const std::string& deviceId) {
    if (deviceId.empty()) return nullptr;
    if (auto cached = getCachedDevice(deviceId)) return cached;
    KnownCheck check;
    {
        std::lock_guard<std::mutex> hold(hookMutex_);
        check = knownCheck_;
    }
    if (check && !check(deviceId)) return nullptr;
    bool known = false;
    const SimpleRegionDev record = describe(deviceId, &known);
    if (!check && !known) return nullptr;
    return createDeviceFromRecord(record);
}

std::shared_ptr<HalvoDeviceInfo> HalvoDeviceInfoManager::findDevice(const std::string& deviceId,
                                                                    uint64_t generation) {
    {
        std::shared_lock<std::shared_mutex> hold(storeMutex_);
        if (generation != storeGeneration_.load()) return nullptr;
        if (auto cached = getCachedDevice(deviceId)) return cached;
    }
    // The provider is asked with no lock held; the store may be reopened
    // meanwhile, so the generation is checked again before anything is made.
    const SimpleRegionDev record = describe(deviceId);
    std::shared_lock<std::shared_mutex> hold(storeMutex_);
    if (generation != storeGeneration_.load()) return nullptr;
    if (auto cached = getCachedDevice(deviceId)) return cached;
    return createDeviceFromRecordLocked(record);
}

std::shared_ptr<HalvoDeviceInfo> HalvoDeviceInfoManager::getCachedDevice(const std::string& deviceId,
                                                                         uint64_t generation) {
    // Checked under the lock openStore takes: a record handed out here
    // belongs to the cache of `generation`, which a later openStore of
    // another user's folder empties before that user's records come in.
    std::shared_lock<std::shared_mutex> hold(storeMutex_);
    if (generation != storeGeneration_.load()) return nullptr;
    return getCachedDevice(deviceId);
}

std::shared_ptr<HalvoDeviceInfo> HalvoDeviceInfoManager::getOrCreateDevice(const std::string& deviceId) {
    auto cached = getCachedDevice(deviceId);
    const SimpleRegionDev record = describe(deviceId);
    if (!cached) return createDeviceFromRecord(record);
    bool differs = cached->getParentId() != record.parentId;
    if (!differs && useV2DeviceApi()) differs = cached->getChannelId() != record.channelId;
    if (!differs) return cached;
    return createNewDevice(deviceId, record.parentId, record.channelId, record.subType);
}

bool HalvoDeviceInfoManager::isDeviceLoaded(int32_t purpose, const std::string& deviceId) {
    auto device = getCachedDevice(deviceId);
    return device && device->isLoadedFor(purpose);
}

void HalvoDeviceInfoManager::updateDevice(const std::string& deviceId, int32_t purpose, bool loaded) {
    auto device = getCachedDevice(deviceId);
    if (!device) return;
    std::lock_guard<std::mutex> hold(device->getOperationMutex());
    device->setLoadedFor(purpose, loaded);
}

bool HalvoDeviceInfoManager::openStore(const std::string& folder) {
    std::unique_lock<std::shared_mutex> hold(storeMutex_);
    // Devices of another user must not reach this user's store through the
    // next save.
    if (folder != storeFolder_) cache_.clear();
    storeFolder_ = folder;
    storeGeneration_.fetch_add(1);
    return store_.reopen(folder);
}

void HalvoDeviceInfoManager::closeStore() {
    std::unique_lock<std::shared_mutex> hold(storeMutex_);
    cache_.clear();
    storeFolder_.clear();
    storeGeneration_.fetch_add(1);
    store_.close();
}

bool HalvoDeviceInfoManager::loadStoredDevices() {
    std::shared_lock<std::shared_mutex> hold(storeMutex_);
    return store_.loadAllDevices(cache_);
}

void HalvoDeviceInfoManager::saveAllDevices() {
    std::shared_lock<std::shared_mutex> hold(storeMutex_);
    // Before the first login no user's store is open (a login cancelled at
    // start-up still shuts down through here): there is nowhere to write,
    // and a transaction on the closed connection is a misuse.
    if (!store_.isOpen()) return;
    store_.updateAllDevices(cache_);
}

bool HalvoDeviceInfoManager::writeStore(uint64_t generation,
                                        const std::function<void(HalvoDeviceInfoSQLite&)>& write) {
    std::shared_lock<std::shared_mutex> hold(storeMutex_);
    if (generation != storeGeneration_.load()) return false;
    write(store_);
    return true;
}

void HalvoDeviceInfoManager::setDeviceProvider(DeviceProvider provider) {
    std::lock_guard<std::mutex> hold(hookMutex_);
    deviceProvider_ = std::move(provider);
}

void HalvoDeviceInfoManager::setKnownCheck(KnownCheck check) {
    std::lock_guard<std::mutex> hold(hookMutex_);
    knownCheck_ = std::move(check);
}

void HalvoDeviceInfoManager::setUseV2Predicate(UseV2Predicate predicate) {
    std::lock_guard<std::mutex> hold(hookMutex_);
    useV2Predicate_ = std::move(predicate);
}

bool HalvoDeviceInfoManager::useV2DeviceApi() {
    UseV2Predicate predicate;
    {
        std::lock_guard<std::mutex> hold(hookMutex_);
        predicate = useV2Predicate_;
    }
    return !predicate || predicate();
}

}  // namespace kbusiness::HalvoBusiness
