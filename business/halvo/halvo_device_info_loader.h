#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "business/halvo/halvo_device_detail.h"
#include "business/halvo/halvo_device_info.h"
#include "business/halvo/halvo_device_info_manager.h"
#include "net/gateway/service_gateway.h"
#include "util/threads/thread_pool.h"
#include "util/threads/thread_pool_task.h"

namespace kbusiness::HalvoBusiness {

enum class LoadState : int32_t { Started = 0, Finished = 1 };

// Load purposes: 0 settings pages, 1 play, 2 a second settings purpose
// (loaded as 0, recorded under its own flag).
using LoadPurpose = int32_t;

// One queued load on the loader's pool.
class LoadInfoThreadPoolTask : public kutil::threads::ThreadPoolTask {
public:
    using Completion = std::function<void(const std::string& deviceId, int32_t result, LoadInfoThreadPoolTask& task)>;

    LoadInfoThreadPoolTask(std::shared_ptr<HalvoDeviceInfo> device, LoadPurpose purpose, bool useV2,
                           Completion completion, HalvoDeviceInfoManager& manager,
                           std::shared_ptr<knet::gateway::ServiceGateway> gateway);
    ~LoadInfoThreadPoolTask() override;

    // Runs the loading routine of the purpose, then the completion.
    int32_t run() override;

    const std::shared_ptr<HalvoDeviceInfo> device;
    const LoadPurpose purpose;
    const Completion completion;
    const bool useV2;

private:
    HalvoDeviceInfoManager& manager_;
    const std::shared_ptr<knet::gateway::ServiceGateway> gateway_;
};

// Loads devices' information in the background before pages use them: each
// load runs a LoadHalvoDeviceInfoTask on the loader's own pool, records the
// outcome as the device's loaded flag for the purpose (and its recorder's)
// while the id still names the record it loaded, and tells the caller Started (on its own thread, before loadDeviceInfo
// returns) and Finished (once, from a pool thread). A second service
// refreshes the cloud's details of the devices a tree shows.
//
// Threads: loadDeviceInfo, refreshDeviceDetails and the cancels run on the
// GUI thread; loads and their completion on pool threads; detail replies on
// the gateway's thread. The callback runs with the pending-load mutex held,
// so it must not call back into the loader (GUI callbacks only post).
// Completions hold the loader weakly: a loader that is gone is not touched.
class HalvoDeviceInfoLoader : public std::enable_shared_from_this<HalvoDeviceInfoLoader> {
public:
    using Callback = std::function<void(LoadState state, int32_t result)>;

    static constexpr int kMaxQueuedTasks = 10000;

    // Uses `manager` for the devices and `gateway` for every request (the
    // business gateway without one). The pool gets `threadCount` workers,
    // two per processor for 0.
    explicit HalvoDeviceInfoLoader(HalvoDeviceInfoManager& manager = HalvoDeviceInfoManager::instance(),
                                   std::shared_ptr<knet::gateway::ServiceGateway> gateway = nullptr,
                                   int threadCount = 0);
    ~HalvoDeviceInfoLoader();

    // Queues one load; `callback` is required. A load the pool refuses
    // reports Finished with load_error::kLoadNotQueued.
    void loadDeviceInfo(const std::string& deviceId, LoadPurpose purpose, Callback callback);
    // One asynchronous detail request for every id the manager caches.
    void refreshDeviceDetails(const std::set<std::string>& deviceIds);
    // Cancels every pending load that no worker has taken (they report no
    // Finished) and every detail request in flight.
    void cancelAllLoads();
    void cancelDeviceLoad(const std::string& deviceId);
    // Drops queued loads, lets running ones finish and joins the workers.
    void stopPool();

private:
    void onTaskFinished(const std::string& deviceId, LoadPurpose purpose, int32_t result,
                        LoadInfoThreadPoolTask& task, const Callback& callback);
    void onDetailReply(const std::string& deviceId, uint32_t requestId);

    HalvoDeviceInfoManager& manager_;
    const std::shared_ptr<knet::gateway::ServiceGateway> gateway_;
    const int threadCount_;

    // Every queued load not finished yet, by device id, in queueing order.
    std::mutex pendingLoadsMutex_;
    std::map<std::string, std::vector<std::shared_ptr<LoadInfoThreadPoolTask>>> pendingLoads_;

    // The detail requests in flight: request id by device id.
    std::mutex pendingDetailsMutex_;
    std::map<std::string, uint32_t> pendingDetails_;

    // Made by the first load; only the GUI thread touches the pointer.
    std::mutex poolMutex_;
    std::unique_ptr<kutil::threads::ThreadPool> pool_;
};

}  // namespace kbusiness::HalvoBusiness
