#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <string>

#include "net/gateway/http_service.h"
#include "net/gateway/smb_cloud_passthrough.h"
#include "net/gateway/smb_cloud_passthrough_context.h"

namespace knet::gateway {

// The HTTP service of the business cloud's API ("service.smbCloud"): every
// SMBCloudRequest goes out as a POST with the login cookie (the latest
// SMBCloudTokenMsg) and the fixed headers, then as any HTTPService request.
// It also owns the business cloud's device passthrough (SMBCloudPassthrough)
// and the pool of its calls in flight, which only grows.
//
// Threads: the gateway worker runs every Service operation, the
// passthrough's send and the release of pool contexts, so the pool and the
// cookie need no lock. The reply step of a passthrough call runs on the
// runner thread of the cloud call's client and reads only its own context,
// which stays in use until its release has run on the worker.
class SMBCloudService : public HTTPService {
public:
    static constexpr const char* kUserAgent = "Quorvex APP";
    static constexpr int64_t kPassthroughTimeoutMs = 30000;

    static std::shared_ptr<SMBCloudService> create(std::string baseUrl, int32_t port);
    static std::shared_ptr<SMBCloudService> create(std::string baseUrl, int32_t port,
                                                   std::string sslCN);
    ~SMBCloudService() override;

    // The passthrough that the device configuration service is given.
    std::shared_ptr<SMBCloudPassthrough> getPassthrough() const { return passthrough_; }

    void handleRequest(QueuedRequest& entry) override;
    // The HTTPService's domain change, which drops the login cookie when
    // the server changes (from the requests still waiting too), then the
    // login cookie.
    void handleConfig(std::shared_ptr<kutil::container::Message> config) override;

    // Worker thread only: the pool.
    std::shared_ptr<SMBCloudPassthroughContext> acquireContext();
    void releaseContext(const std::shared_ptr<SMBCloudPassthroughContext>& context);
    const std::list<std::shared_ptr<SMBCloudPassthroughContext>>& contexts() const {
        return contexts_;
    }
    const std::string& token() const { return token_; }

private:
    friend class SMBCloudPassthrough;

    SMBCloudService(std::string baseUrl, int32_t port, std::string sslCN);
    static std::shared_ptr<SMBCloudService> finish(std::shared_ptr<SMBCloudService> service);

    // The passthrough's cloud call, on the worker: `deviceRequest` only names
    // the device request in the log.
    void sendPassthrough(uint32_t id, const Request* deviceRequest,
                         std::shared_ptr<SMBCloudRequest> cloudRequest, RequestDelegate delegate);
    // The reply step (the thread that completes the cloud call).
    static void onPassthroughReply(const std::shared_ptr<SMBCloudPassthroughContext>& context,
                                   uint32_t id, Error error, std::shared_ptr<Response> response,
                                   std::shared_ptr<std::string> body);

    std::weak_ptr<SMBCloudService> self_;
    std::shared_ptr<SMBCloudPassthrough> passthrough_;
    // Worker thread only.
    std::string token_;
    std::list<std::shared_ptr<SMBCloudPassthroughContext>> contexts_;
};

}  // namespace knet::gateway
