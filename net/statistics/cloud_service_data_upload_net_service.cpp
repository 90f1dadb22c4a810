#include "net/statistics/cloud_service_data_upload_net_service.h"

#include <chrono>
#include <limits>
#include <thread>
#include <vector>

#include "net/aio/http_client.h"
#include "net/aio/runner_options.h"
#include "net/gateway/bounded_json.h"
#include "net/statistics/statistics_error.h"
#include "net/statistics/upload_exchange.h"
#include "net/utils/log_redaction.h"
#include "util/log/log.h"
#include "util/threads/thread_name.h"

namespace knet::statistics {

namespace {

const char kTag[] = "CloudServiceDataUploadNetService";
constexpr int64_t kWaitForEventMs = 2147483647000LL;

std::mutex gAccessInfoMutex;
// Guarded by gAccessInfoMutex.
CloudUploadAccessInfo gAccessInfo;

}  // namespace

void setSharedCloudUploadAccessInfo(const CloudUploadAccessInfo& info) {
    std::lock_guard<std::mutex> lock(gAccessInfoMutex);
    gAccessInfo = info;
}

CloudUploadAccessInfo sharedCloudUploadAccessInfo() {
    std::lock_guard<std::mutex> lock(gAccessInfoMutex);
    return gAccessInfo;
}

CloudServiceDataUploadNetService::Endpoint CloudServiceDataUploadNetService::endpointOf(
    const std::string& serviceAddress) {
    std::vector<std::string> pieces;
    size_t from = 0;
    for (;;) {
        const size_t colon = serviceAddress.find(':', from);
        if (colon == std::string::npos) {
            // An empty piece after the last colon does not count.
            if (from < serviceAddress.size()) pieces.push_back(serviceAddress.substr(from));
            break;
        }
        pieces.push_back(serviceAddress.substr(from, colon - from));
        from = colon + 1;
    }
    Endpoint endpoint;
    if (pieces.size() != 3) {
        endpoint.serviceAddress = kDefaultServiceAddress;
        return endpoint;
    }
    endpoint.isDefault = false;
    endpoint.serviceAddress = pieces[0] + ":" + pieces[1];
    int64_t port = 0;
    for (char c : pieces[2]) {
        if (c < '0' || c > '9') break;
        port = port * 10 + (c - '0');
        if (port > 65535) break;
    }
    endpoint.port = port > 65535 ? 0 : static_cast<int32_t>(port);
    return endpoint;
}

CloudServiceDataUploadNetService::CloudServiceDataUploadNetService(DataStatisticsInterface& owner,
                                                                   DataEventCloudService event,
                                                                   AccessInfoProvider provider)
    : owner_(owner),
      clock_(owner.clock()),
      event_(std::move(event)),
      accessInfoProvider_(std::move(provider)),
      random_(std::random_device{}()) {}

CloudServiceDataUploadNetService::CloudServiceDataUploadNetService(DataEventCloudService event,
                                                                   AccessInfoProvider provider)
    : CloudServiceDataUploadNetService(DataStatisticsInterface::instance(), std::move(event), std::move(provider)) {}

CloudServiceDataUploadNetService::~CloudServiceDataUploadNetService() { releaseClient(); }

void CloudServiceDataUploadNetService::post(std::function<void()> work) {
    postWork(mutex_, cond_, inbox_, std::move(work));
}

void CloudServiceDataUploadNetService::run(int64_t deadlineMs) {
    settings_ = owner_.uploadSettings();
    if (settings_.accessKeyId.empty() || !settings_.networkAvailable) {
        kutil::Log::print(kutil::Log::Info, kTag, "cloudServiceDataUpload off: no key pair or network\n");
        running_ = false;
        return;
    }
    // The deadline is real time whatever the schedule's clock: a watchdog
    // posts the end into the inbox, which wakes any wait.
    std::mutex watchdogMutex;
    std::condition_variable watchdogCond;
    bool ended = false;
    std::thread watchdog([&] {
        kutil::threads::setThreadName("CloudUploadDeadline");
        std::unique_lock<std::mutex> lock(watchdogMutex);
        if (watchdogCond.wait_for(lock, std::chrono::milliseconds(deadlineMs), [&] { return ended; })) return;
        post([this] {
            kutil::Log::print(kutil::Log::Error, kTag, "cloudServiceDataUpload deadline passed in state %d\n",
                              static_cast<int>(state_));
            running_ = false;
        });
    });
    while (running_) {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            if (inbox_.empty() && waitMs_ > 0) {
                const int64_t wakeAt =
                    StatisticsClock::deadlineAfter(clock_->nowMs(), std::min(waitMs_, int64_t{86400000}));
                clock_->waitUntil(lock, cond_, wakeAt, [this] { return !inbox_.empty(); });
            }
        }
        runPostedWork(mutex_, inbox_);
        if (running_) act();
    }
    {
        std::lock_guard<std::mutex> lock(watchdogMutex);
        ended = true;
    }
    watchdogCond.notify_all();
    watchdog.join();
    releaseClient();
}

void CloudServiceDataUploadNetService::act() {
    switch (state_) {
        case kLoadAccessInfo: {
            const Endpoint endpoint = endpointOf(sharedCloudUploadAccessInfo().serviceAddress);
            kutil::Log::print(kutil::Log::Verbose, kTag,
                              endpoint.isDefault ? "cloudServiceDataUpload load default info\n"
                                                 : "cloudServiceDataUpload load access info\n");
            serviceAddress_ = endpoint.serviceAddress;
            port_ = endpoint.port;
            state_ = kInitClient;
            waitMs_ = 0;
            break;
        }
        case kInitClient: {
            const int32_t rc = initClient();
            if (rc != 0) {
                releaseClient();
                if (retries_++ >= kMaxClientRetries) {
                    lastError_ = rc;
                    state_ = kFailed;
                    waitMs_ = 0;
                } else {
                    waitMs_ = kClientRetryMs;
                    kutil::Log::print(kutil::Log::Verbose, kTag, "retry init client after %d milliseconds\n",
                                      static_cast<int>(kClientRetryMs));
                }
            } else {
                state_ = kWaiting;
                waitMs_ = kWaitForEventMs;
            }
            break;
        }
        case kSend: {
            const uint32_t id = idGenerator_.next();
            const std::string body = buildBody();
            if (kutil::Log::level() <= kutil::Log::Verbose) {
                kutil::Log::print(kutil::Log::Verbose, kTag, "Send cloudServiceDataUpload request(id: %u): %s\n", id,
                                  knet::utils::redactBody(body).c_str());
            }
            const std::string authorization = owner_.signRequest(id, body, kPath);
            // The connection is not kept: the upload is one request.
            const kutil::ErrorHolder error = postSignedJson(client_.get(), authorization, kPath, body, false);
            if (error) {
                lastError_ = *error;
                state_ = kFailed;
                waitMs_ = 0;
            } else {
                ++requestsSent_;
                state_ = kWaiting;
                waitMs_ = kWaitForEventMs;
            }
            break;
        }
        case kDone:
            running_ = false;
            kutil::Log::print(kutil::Log::Verbose, kTag, "cloudServiceDataUpload success\n");
            break;
        case kFailed: {
            ++retries_;
            kutil::Log::print(kutil::Log::Error, kTag, "Upload failed(%d) \n", lastError_);
            if (retries_ >= settings_.maxRetryCount) {
                running_ = false;
                break;
            }
            const int seconds = 5 + static_cast<int>(random_() % 26);
            kutil::Log::print(kutil::Log::Verbose, kTag, "retry upload after %d seconds\n", seconds);
            // A new client: the failed one's connection is gone or ends after
            // its reply (the request does not ask to keep it).
            releaseClient();
            state_ = kInitClient;
            waitMs_ = static_cast<int64_t>(seconds) * 1000;
            break;
        }
        case kWaiting:
            break;
    }
}

int32_t CloudServiceDataUploadNetService::initClient() {
    releaseClient();
    auto client = knet::aio::HTTPClient::create(knet::aio::HTTPClient::kTransportSSL, knet::aio::signalRunnerOptions);
    if (!client) return kNoHttpClient;
    if (auto e = client->setReadTimeout(kRecvTimeoutMs)) {
        kutil::Log::print(kutil::Log::Warning, kTag, "setRecvTimeout error %d\n", *e);
    }
    const uint64_t generation = ++clientGeneration_;
    std::weak_ptr<CloudServiceDataUploadNetService> weak = weak_from_this();
    auto forward = [weak, generation](std::function<void(CloudServiceDataUploadNetService&)> work) {
        auto self = weak.lock();
        if (!self) return;
        CloudServiceDataUploadNetService* service = self.get();
        self->post([service, generation, work] {
            if (!service->client_ || generation != service->clientGeneration_ || service->state_ != kWaiting) return;
            work(*service);
        });
    };
    knet::aio::HTTPClientCallbacks callbacks;
    callbacks.onConnected = [forward] {
        forward([](CloudServiceDataUploadNetService& s) {
            s.state_ = kSend;
            s.waitMs_ = 0;
        });
    };
    callbacks.onError = [forward](int code) {
        forward([code](CloudServiceDataUploadNetService& s) {
            s.lastError_ = code;
            s.state_ = kFailed;
            s.waitMs_ = 0;
        });
    };
    callbacks.onData = [forward](const char* data, int length) {
        auto reply = copyReply(data, length, kMaxReplyBytes);
        forward([reply](CloudServiceDataUploadNetService& s) { s.onResponse(reply->body, reply->tooLong); });
    };
    if (auto e = client->setCallbacks(callbacks, false)) return *e;
    client_ = client;
    // The client takes a host: the scheme names the transport, TLS already.
    const size_t scheme = serviceAddress_.find("://");
    const std::string host = scheme == std::string::npos ? serviceAddress_ : serviceAddress_.substr(scheme + 3);
    if (auto e = client->setServer(host, port_)) {
        kutil::Log::print(kutil::Log::Warning, kTag, "init client error %d\n", *e);
        return kSetServerFailed;
    }
    return 0;
}

std::string CloudServiceDataUploadNetService::buildBody() const {
    return eventUploadBody(owner_, settings_, nlohmann::json::array({event_.toJson()}));
}

void CloudServiceDataUploadNetService::onResponse(const std::string& body, bool tooLong) {
    const int64_t status = replyStatus(client_.get());
    waitMs_ = 0;
    if (tooLong) {
        lastError_ = kBadReply;
        state_ = kFailed;
        return;
    }
    // A 401 reply is judged by its body, like a 200 one.
    if (status != 200 && status != 401) {
        lastError_ = static_cast<int32_t>(status);
        state_ = kFailed;
        return;
    }
    state_ = parseResponse(body) == 0 ? kDone : kFailed;
}

int32_t CloudServiceDataUploadNetService::parseResponse(const std::string& text) {
    if (kutil::Log::level() <= kutil::Log::Verbose) {
        kutil::Log::print(kutil::Log::Verbose, kTag, "Upload response is: %s\n", knet::utils::redactBody(text).c_str());
    }
    const nlohmann::json reply = knet::gateway::parseBoundedJson(text);
    if (reply.is_discarded()) {
        lastError_ = kBadReply;
        return kBadReply;
    }
    const nlohmann::json* code = findErrorCode(reply);
    if (!code) {
        kutil::Log::print(kutil::Log::Error, kTag, "%s not contain error_code\n", knet::utils::redactBody(text).c_str());
        lastError_ = kBadReply;
        return kBadReply;
    }
    const int32_t value = clampToInt32(errorCodeValue(*code));
    lastError_ = value;
    if (value == 0) return 0;
    logRefusal(kTag, reply, value);
    return kUploadRefused;
}

void CloudServiceDataUploadNetService::releaseClient() { releaseHttpClient(client_, clientGeneration_); }

}  // namespace knet::statistics
