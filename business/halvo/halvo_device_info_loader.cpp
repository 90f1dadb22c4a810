#include "business/halvo/halvo_device_info_loader.h"

#include <algorithm>
#include <utility>

#include "business/halvo/device_load_error.h"
#include "business/halvo/halvo_device_cloud_req_service.h"
#include "business/halvo/load_halvo_device_info_task.h"
#include "util/log/log.h"
#include "util/threads/processor_count.h"

namespace kbusiness::HalvoBusiness {

namespace {

const char kTag[] = "HalvoDeviceInfoLoader";

}  // namespace

LoadInfoThreadPoolTask::LoadInfoThreadPoolTask(std::shared_ptr<HalvoDeviceInfo> device, LoadPurpose purpose,
                                               bool useV2, Completion completion, HalvoDeviceInfoManager& manager,
                                               std::shared_ptr<knet::gateway::ServiceGateway> gateway)
    : device(std::move(device)),
      purpose(purpose),
      completion(std::move(completion)),
      useV2(useV2),
      manager_(manager),
      gateway_(std::move(gateway)) {}

LoadInfoThreadPoolTask::~LoadInfoThreadPoolTask() = default;

int32_t LoadInfoThreadPoolTask::run() {
    if (!device) return 0;
    auto task = std::make_shared<LoadHalvoDeviceInfoTask>(useV2, manager_, gateway_);
    std::shared_ptr<HalvoDeviceInfo> target = device;
    int32_t result = 0;
    if (purpose == 0 || purpose == 2) {
        result = task->loadDeviceInfoForSetting(target);
    } else if (purpose == 1) {
        result = task->loadDeviceInfoForPlay(target);
    }
    if (completion) completion(device->getDeviceId(), result, *this);
    return 0;
}

HalvoDeviceInfoLoader::HalvoDeviceInfoLoader(HalvoDeviceInfoManager& manager,
                                             std::shared_ptr<knet::gateway::ServiceGateway> gateway,
                                             int threadCount)
    : manager_(manager),
      gateway_(std::move(gateway)),
      threadCount_(threadCount > 0 ? threadCount : 2 * kutil::threads::processorCount()) {}

HalvoDeviceInfoLoader::~HalvoDeviceInfoLoader() { stopPool(); }

void HalvoDeviceInfoLoader::loadDeviceInfo(const std::string& deviceId, LoadPurpose purpose, Callback callback) {
    const bool useV2 = manager_.useV2DeviceApi();
    kutil::threads::ThreadPool* pool;
    {
        std::lock_guard<std::mutex> hold(poolMutex_);
        if (!pool_) {
            pool_ = std::make_unique<kutil::threads::ThreadPool>(threadCount_, kMaxQueuedTasks);
        }
        pool = pool_.get();
    }
    auto device = manager_.getOrCreateDevice(deviceId);
    callback(LoadState::Started, 0);

    std::weak_ptr<HalvoDeviceInfoLoader> weak = weak_from_this();
    auto completion = [weak, purpose, callback](const std::string& id, int32_t result, LoadInfoThreadPoolTask& task) {
        if (auto loader = weak.lock()) loader->onTaskFinished(id, purpose, result, task, callback);
    };
    auto task = std::make_shared<LoadInfoThreadPoolTask>(device, purpose, useV2, std::move(completion), manager_,
                                                         gateway_);
    {
        // Entered before the task can finish, so its completion finds it.
        std::lock_guard<std::mutex> hold(pendingLoadsMutex_);
        pendingLoads_[deviceId].push_back(task);
    }
    if (pool->addTask(task) == kutil::threads::ThreadPool::kQueued) return;
    // Refused (queue full, pool stopped): the caller hears the end all the same.
    onTaskFinished(deviceId, purpose, load_error::kLoadNotQueued, *task, callback);
}

void HalvoDeviceInfoLoader::onTaskFinished(const std::string& deviceId, LoadPurpose purpose, int32_t result,
                                           LoadInfoThreadPoolTask& task, const Callback& callback) {
    std::lock_guard<std::mutex> hold(pendingLoadsMutex_);
    auto found = pendingLoads_.find(deviceId);
    if (found != pendingLoads_.end()) {
        auto& tasks = found->second;
        tasks.erase(std::remove_if(tasks.begin(), tasks.end(),
                                   [&](const std::shared_ptr<LoadInfoThreadPoolTask>& t) { return t.get() == &task; }),
                    tasks.end());
        if (tasks.empty()) pendingLoads_.erase(found);
    }
    // The flag speaks of the record this load filled. A record the id names
    // now that is another (the next user's, after a store of another user
    // was opened, or one rebuilt for a new parent) was never loaded: marked,
    // its page would skip its load and use it empty.
    if (auto device = manager_.getCachedDevice(deviceId); device && device == task.device) {
        const bool loaded = result == 0;
        manager_.updateDevice(deviceId, purpose, loaded);
        if (device->isChildOfParent()) manager_.updateDevice(device->getParentId(), purpose, loaded);
    }
    callback(LoadState::Finished, result);
}

void HalvoDeviceInfoLoader::refreshDeviceDetails(const std::set<std::string>& deviceIds) {
    const bool useV2 = manager_.useV2DeviceApi();
    std::weak_ptr<HalvoDeviceInfoLoader> weak = weak_from_this();
    for (const std::string& id : deviceIds) {
        if (!manager_.getCachedDevice(id)) continue;
        auto service = gateway_ ? HalvoDeviceCloudReqService::create(gateway_) : HalvoDeviceCloudReqService::create();
        // The reply may arrive before the send returns; it reads its own id
        // under the same mutex the send holds.
        auto requestId = std::make_shared<uint32_t>(0);
        HalvoDeviceInfoManager* manager = &manager_;
        const uint64_t generation = manager_.storeGeneration();
        std::lock_guard<std::mutex> hold(pendingDetailsMutex_);
        *requestId = service->getDeviceDetailAsync(
            useV2, id, [weak, id, requestId, manager, generation](int32_t code, HalvoDeviceDetail& detail) {
                auto loader = weak.lock();
                if (!loader) return;
                if (code == 0) {
                    // The cancel at logout can miss a reply already on its
                    // way (or an earlier request of the id, whose entry the
                    // later one took over). After the next login the id names
                    // the next user's record: filled with these details, his
                    // pages would show them and his logout store them.
                    if (auto device = manager->getCachedDevice(id, generation)) {
                        LoadHalvoDeviceInfoTask::applyDeviceDetail(device, detail, *manager, generation);
                    } else if (manager->storeGeneration() != generation) {
                        kutil::Log::print(kutil::Log::Warning, kTag,
                                          "details of %s asked for in an earlier session dropped\n", id.c_str());
                    }
                }
                uint32_t sent;
                {
                    std::lock_guard<std::mutex> wait(loader->pendingDetailsMutex_);
                    sent = *requestId;
                }
                loader->onDetailReply(id, sent);
            });
        pendingDetails_[id] = *requestId;
    }
}

void HalvoDeviceInfoLoader::onDetailReply(const std::string& deviceId, uint32_t requestId) {
    std::lock_guard<std::mutex> hold(pendingDetailsMutex_);
    auto found = pendingDetails_.find(deviceId);
    // A newer request of the same device stays pending.
    if (found != pendingDetails_.end() && found->second == requestId) pendingDetails_.erase(found);
}

void HalvoDeviceInfoLoader::cancelAllLoads() {
    {
        std::lock_guard<std::mutex> hold(pendingLoadsMutex_);
        for (auto& [id, tasks] : pendingLoads_) {
            (void)id;
            for (auto& task : tasks) task->cancelled.store(true);
        }
        pendingLoads_.clear();
    }
    std::map<std::string, uint32_t> details;
    {
        std::lock_guard<std::mutex> hold(pendingDetailsMutex_);
        details.swap(pendingDetails_);
    }
    if (details.empty()) return;
    auto service = gateway_ ? HalvoDeviceCloudReqService::create(gateway_) : HalvoDeviceCloudReqService::create();
    for (const auto& [id, requestId] : details) {
        (void)id;
        service->cancelCloudRequest(requestId);
    }
}

void HalvoDeviceInfoLoader::cancelDeviceLoad(const std::string& deviceId) {
    std::lock_guard<std::mutex> hold(pendingLoadsMutex_);
    auto found = pendingLoads_.find(deviceId);
    if (found == pendingLoads_.end()) return;
    for (auto& task : found->second) task->cancelled.store(true);
    pendingLoads_.erase(found);
}

void HalvoDeviceInfoLoader::stopPool() {
    std::lock_guard<std::mutex> hold(poolMutex_);
    if (pool_) pool_->stop(true);
}

}  // namespace kbusiness::HalvoBusiness
