#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>

#include "net/aio/runner_options.h"
#include "net/gateway/device_cloud_cache_protocol.h"
#include "net/gateway/device_context.h"
#include "net/gateway/device_generic_config_request.h"
#include "net/gateway/device_passthrough_protocol.h"
#include "net/gateway/service.h"
#include "util/container/msg_queue.h"

namespace knet::gateway {

// The gateway service that carries device configuration requests
// (DeviceGenericConfigRequest) to cameras and recorders by the road each
// request names: straight to the device over HTTP (a POST to "/" or to
// "/stok=<token>/ds", a new connection each time) or CoAP, through the cloud
// passthrough protocol, or to the cloud's device cache. Requests are grouped
// by their targetKey; at most two of one key are in flight, the others wait,
// highest priority first and in arrival order within a priority. The service
// neither retries nor logs in: the outcome goes to the handler as it comes.
//
// Threads: every Service operation runs on the gateway worker, which alone
// touches the context table and the lists of every context. The transport
// and protocol callbacks run on the thread that delivers the outcome (an
// HTTP client's runner thread, a CoAP exchange thread, the thread a cloud
// protocol answers on): they read the request's cancelled flag, call the
// handler, and post the release of the request's slot to the inbox, whose
// push wakes the gateway. The deadlines of direct HTTP exchanges are kept
// and run out on the gateway worker too. setPassthrough and setCloudCache
// are called before the service is registered. A service that is released
// answers every request it still holds with error::kServiceNotRegistered,
// so no caller waits for an answer that cannot come.
class DeviceConfigService : public Service,
                            public std::enable_shared_from_this<DeviceConfigService> {
public:
    // Where the clients of the HTTP road run.
    static const aio::RunnerOptions kRunnerOptions;
    static constexpr const char* kUserAgent = "Quorvex_APP";
    // Largest datagram of the CoAP road.
    static constexpr int kCoAPMtu = 10240;

    // The service is always owned by a shared pointer: its callbacks hold it
    // weakly.
    static std::shared_ptr<DeviceConfigService> create();
    ~DeviceConfigService() override;

    // The protocols are held weakly; the cloud service that made them owns them.
    void setPassthrough(const std::shared_ptr<DevicePassthroughProtocol>& protocol);
    void setCloudCache(const std::shared_ptr<DeviceCloudCacheProtocol>& protocol);

    void setSemaphore(std::shared_ptr<kutil::threads::Semaphore> gatewaySemaphore) override;
    // 0 while the inbox holds a message; else whole seconds, rounded up,
    // until the first deadline of a direct HTTP exchange; INT64_MAX when
    // none is set.
    int64_t nextTimeout() override;
    // Runs every queued release, then ends the exchanges past their deadline.
    void process() override;
    void handleRequest(QueuedRequest& entry) override;
    void cancel(uint32_t requestId) override;
    void cancel(std::shared_ptr<Request> request) override;

private:
    DeviceConfigService();

    std::shared_ptr<DeviceContext> getContext(const std::string& key, bool create);
    void dispatch(const std::shared_ptr<DeviceContext>& context, PendingRequest record);
    // Starts the record on its road; false when it failed at once (the
    // record has left `running` and its handler has been called).
    bool start(const std::shared_ptr<DeviceContext>& context,
               const std::shared_ptr<RunningRequest>& record);
    bool sendByProtocol(const std::shared_ptr<DeviceContext>& context,
                        const std::shared_ptr<RunningRequest>& record);
    bool sendLocal(const std::shared_ptr<DeviceContext>& context,
                   const std::shared_ptr<RunningRequest>& record);
    bool sendCoAP(const std::shared_ptr<DeviceContext>& context,
                  const std::shared_ptr<RunningRequest>& record);
    // Takes the record out of `running` and completes it with `code`.
    void failAtOnce(const std::shared_ptr<DeviceContext>& context,
                    const std::shared_ptr<RunningRequest>& record, int32_t code);
    // Starts waiting requests while the context has a free slot.
    void startWaiting(const std::shared_ptr<DeviceContext>& context);
    // Posts the release of a finished request's slot (any thread).
    void releaseRequest(std::weak_ptr<DeviceContext> context, std::weak_ptr<RunningRequest> record);
    void runRelease(const std::weak_ptr<DeviceContext>& context,
                    const std::weak_ptr<RunningRequest>& record);
    // Ends every direct HTTP exchange whose deadline has passed with
    // aio::error::kTimeout, closes its connection and frees its slot.
    void expireExchanges();

    // The completions of the roads (transport threads).
    void onHTTPResponse(const std::shared_ptr<DeviceContext>& context,
                        const std::shared_ptr<RunningRequest>& record, const char* data,
                        int length);
    void onHTTPError(const std::shared_ptr<DeviceContext>& context,
                     const std::shared_ptr<RunningRequest>& record, int code);
    void onCoAPResponse(const std::shared_ptr<DeviceContext>& context,
                        const std::shared_ptr<RunningRequest>& record, int code, const char* data,
                        int length);
    void onProtocolReply(const std::shared_ptr<DeviceContext>& context,
                         const std::shared_ptr<RunningRequest>& record, Error error,
                         std::shared_ptr<Response> response, std::shared_ptr<std::string> body);

    // Worker thread only.
    std::unordered_map<std::string, std::shared_ptr<DeviceContext>> contexts_;
    // A direct HTTP exchange, due to end by a monotonic time in milliseconds.
    // The client's read time-out starts over with every byte that comes, so
    // a device that trickles its answer would keep its slot for ever
    // without this. Worker thread only; ordered by that time.
    struct Deadline {
        std::weak_ptr<DeviceContext> context;
        std::weak_ptr<RunningRequest> record;
    };
    std::multimap<int64_t, Deadline> deadlines_;
    // Releases posted by the transport threads; unbounded, locked by itself.
    kutil::container::MsgQueue inbox_;
    // Set before registration, read on the worker.
    std::weak_ptr<DevicePassthroughProtocol> passthrough_;
    std::weak_ptr<DeviceCloudCacheProtocol> cloudCache_;
};

}  // namespace knet::gateway
