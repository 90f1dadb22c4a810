#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <string>

#include "net/statistics/data_event_cloud_service.h"
#include "net/statistics/data_statistics_interface.h"
#include "util/id_generator.h"

namespace knet::aio {
class HTTPClient;
}

namespace knet::statistics {

// Where cloud-service data goes: the address as scheme "://" host ":" port,
// and the service's own key pair (carried along; requests are signed with
// the statistics interface's pair).
struct CloudUploadAccessInfo {
    std::string serviceAddress;
    std::string accessKeyId;
    std::string signingSecret;
};

struct CloudUploadAccessReply {
    CloudUploadAccessInfo info;
    int32_t result = 0;  // 0: success
};

// The process-wide access information, empty at start. Thread-safe (one
// mutex guards the value).
void setSharedCloudUploadAccessInfo(const CloudUploadAccessInfo& info);
CloudUploadAccessInfo sharedCloudUploadAccessInfo();

// Sends one cloud-service event as a signed JSON POST and retries until the
// service confirms it or the interface's maxRetryCount failures have been
// counted, each retry with a new client 5 to 30 s later; client set-up
// failures count against the same limit. The upload
// runs on run's caller's thread (whose name it leaves alone) until it ends
// or its deadline passes; a watchdog thread "CloudUploadDeadline" lives only
// as long as run, to end a wait at the deadline.
//
// Nothing is sent while the interface's key pair is unset or it has no
// network.
//
// Threads: the HTTP client's callbacks only post to the inbox (holding a weak
// reference and the client's generation); everything else runs inside run.
// mutex_ guards inbox_ and is the one run sleeps under.
class CloudServiceDataUploadNetService : public std::enable_shared_from_this<CloudServiceDataUploadNetService> {
public:
    enum State : int32_t {
        kLoadAccessInfo = 0,
        kInitClient = 1,
        kSend = 2,
        kDone = 3,
        kFailed = 5,
        kWaiting = 7,
    };

    using AccessInfoProvider = std::function<CloudUploadAccessReply()>;

    static constexpr const char* kPath = "/ovcs/data/v1/uploadData";
    static constexpr const char* kDefaultServiceAddress = "https://ovcs-data.quorvex.com";
    static constexpr int32_t kDefaultPort = 443;
    static constexpr int32_t kMaxClientRetries = 6;  // seven set-ups in all
    static constexpr int64_t kClientRetryMs = 500;
    static constexpr int64_t kRecvTimeoutMs = 30000;
    static constexpr int kMaxReplyBytes = 64 * 1024;
    // The longest a run may block its caller.
    static constexpr int64_t kDefaultRunDeadlineMs = 5 * 60 * 1000;

    // An address split as the upload reads it: three colon-separated pieces
    // give scheme "://" host and the port's leading digits; anything else
    // gives the defaults.
    struct Endpoint {
        std::string serviceAddress;
        int32_t port = kDefaultPort;
        bool isDefault = true;
    };
    static Endpoint endpointOf(const std::string& serviceAddress);

    CloudServiceDataUploadNetService(DataStatisticsInterface& owner, DataEventCloudService event,
                                     AccessInfoProvider provider = {});
    // Over the process-wide interface.
    explicit CloudServiceDataUploadNetService(DataEventCloudService event, AccessInfoProvider provider = {});
    ~CloudServiceDataUploadNetService();
    CloudServiceDataUploadNetService(const CloudServiceDataUploadNetService&) = delete;
    CloudServiceDataUploadNetService& operator=(const CloudServiceDataUploadNetService&) = delete;

    // The upload, on the calling thread; returns when it is confirmed, given
    // up, or after `deadlineMs` of real time. Once per object.
    void run(int64_t deadlineMs = kDefaultRunDeadlineMs);

    State state() const { return state_; }
    int32_t lastError() const { return lastError_; }
    int32_t retries() const { return retries_; }
    int32_t requestsSent() const { return requestsSent_; }
    const std::string& serviceAddress() const { return serviceAddress_; }
    int32_t port() const { return port_; }

private:
    void post(std::function<void()> work);
    void act();
    int32_t initClient();
    std::string buildBody() const;
    void onResponse(const std::string& body, bool tooLong);
    int32_t parseResponse(const std::string& text);
    void releaseClient();

    DataStatisticsInterface& owner_;
    const std::shared_ptr<StatisticsClock> clock_;
    DataEventCloudService event_;
    AccessInfoProvider accessInfoProvider_;
    kutil::IdGenerator idGenerator_{6};

    std::mutex mutex_;
    std::condition_variable cond_;
    // Guarded by mutex_.
    std::deque<std::function<void()>> inbox_;

    // run's own.
    UploadSettings settings_;
    int32_t retries_ = 0;
    bool running_ = true;
    int64_t waitMs_ = 0;
    int32_t lastError_ = 0;
    int32_t requestsSent_ = 0;
    std::string serviceAddress_;
    int32_t port_ = kDefaultPort;
    State state_ = kLoadAccessInfo;
    std::shared_ptr<knet::aio::HTTPClient> client_;
    uint64_t clientGeneration_ = 0;
    std::minstd_rand random_;
};

}  // namespace knet::statistics
