#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <string>

#include "net/gateway/basic_cloud_cache_context.h"
#include "net/gateway/basic_cloud_passthrough_context.h"
#include "net/gateway/basic_cloud_request.h"
#include "net/gateway/cloud_signing_settings.h"
#include "net/gateway/device_cloud_cache_protocol.h"
#include "net/gateway/device_passthrough_protocol.h"
#include "net/gateway/http_service.h"

namespace knet::gateway {

struct BasicCloudClientInfoMsg;

// The gateway service of the consumer cloud's web API ("service.cloud",
// "service.smbBasicCloud"). It takes BasicCloudRequests only: adds the
// account token to the query and to "X-ExtraInfo", describes the client in
// the query, makes the request a JSON POST and signs it in
// "X-Authorization" (HMAC-SHA1 under the signing secret of
// CloudSigningSettings, which is never sent or logged); the HTTPService part
// sends it. It also owns the passthrough and device-cache protocol objects
// through which the device configuration service reaches devices through
// this cloud, with their pools of per-call contexts.
//
// Threads: every Service operation, the protocols' send, the pools and the
// context resets run on the gateway worker; the texts change only there.
// The completions of passthrough and cache calls run where the cloud call
// completes (an HTTP runner thread, or the worker when it fails before it
// is sent) and touch only their own context, which stays in use until the
// reset they post has run on the worker.
class BasicCloudService : public HTTPService {
public:
    // A service for the base URL and port, owned by a shared pointer, with
    // its passthrough and device-cache protocol objects (which hold it weakly).
    static std::shared_ptr<BasicCloudService> create(const std::string& baseUrl, int32_t port);
    // Device calls still in flight are answered with
    // error::kPassthroughServiceGone; their cloud answers are dropped.
    ~BasicCloudService() override;

    std::shared_ptr<DevicePassthroughProtocol> getPassthrough() const;
    std::shared_ptr<DeviceCloudCacheProtocol> getDeviceCache() const;

    // A BasicCloudRequest is prepared and sent; anything else is answered
    // with error::kWrongRequest at once.
    void handleRequest(QueuedRequest& entry) override;
    // AlterDomainMessage (the HTTPService part), BasicCloudTokenMsg,
    // BasicCloudClientInfoMsg.
    void handleConfig(std::shared_ptr<kutil::container::Message> config) override;

    // ---- The steps of handleRequest, worker thread ----

    // Adds token, "X-ExtraInfo", client query, method, default headers and
    // "X-Authorization". A request prepared before starts again from the
    // path and body its caller gave it.
    void prepareRequest(BasicCloudRequest& request);
    // "Timestamp=<s>,Nonce=<n>,AccessKey=<id>,Signature=<hex>" for the path
    // as prepared (query included), the "X-ExtraInfo" text and the body (none
    // is signed as the empty text), with the current time, a new nonce and
    // the current settings.
    static std::string buildAuthorization(const std::string& path, const std::string& extraInfo,
                                          const std::string* body);
    static std::string buildAuthorization(const std::string& path, const std::string& extraInfo,
                                          const std::string* body, int64_t timestamp,
                                          uint32_t nonce, const CloudSigningSettings& settings);
    // The five signed lines: the path without its first "/", the
    // "X-ExtraInfo" text, the Base64 MD5 of the body, timestamp and nonce.
    static std::string canonicalText(const std::string& path, const std::string& extraInfo,
                                     const std::string* body, int64_t timestamp, uint32_t nonce);
    // A nonce from the OS generator, 0 to kMaxNonce.
    static uint32_t makeNonce();
    static constexpr uint32_t kMaxNonce = 32767;

    // ---- The protocols' pools and replies ----

    // Worker thread: the first free context of the pool, else a new one at
    // its end; marked in use.
    std::shared_ptr<BasicCloudPassthroughContext> acquirePassthroughContext();
    std::shared_ptr<BasicCloudCacheContext> acquireCacheContext();
    // The cloud call of a context has completed (any thread): answers the
    // device request with the verdict of its reply, then posts the reset.
    void onPassthroughReply(const std::shared_ptr<BasicCloudPassthroughContext>& context,
                            uint32_t id, Error error, std::shared_ptr<Response> response,
                            std::shared_ptr<std::string> body);
    void onCacheReply(const std::shared_ptr<BasicCloudCacheContext>& context, uint32_t id,
                      Error error, std::shared_ptr<Response> response,
                      std::shared_ptr<std::string> body);
    // Worker thread: takes a context for the device request `original` and
    // sends `cloudRequest` through handleRequest under the device request's
    // id; the cloud's answer reaches `delegate` through onPassthroughReply
    // or onCacheReply.
    void startPassthroughCall(uint32_t id, const Request* original,
                              std::shared_ptr<BasicCloudRequest> cloudRequest, int32_t kind,
                              RequestDelegate delegate);
    void startCacheCall(uint32_t id, const Request* original,
                        std::shared_ptr<BasicCloudRequest> cloudRequest, int32_t operation,
                        RequestDelegate delegate);
    // Any thread: the context is made free again on the worker.
    void postPassthroughContextRelease(std::shared_ptr<BasicCloudPassthroughContext> context);
    void postCacheContextRelease(std::shared_ptr<BasicCloudCacheContext> context);

    // Worker thread only.
    const std::string& token() const { return token_; }
    const std::string& clientInfoQuery() const { return clientInfoQuery_; }
    const std::string& termId() const { return termId_; }
    const std::list<std::shared_ptr<BasicCloudPassthroughContext>>& passthroughContexts() const {
        return passthroughContexts_;
    }
    const std::list<std::shared_ptr<BasicCloudCacheContext>>& cacheContexts() const {
        return cacheContexts_;
    }

protected:
    BasicCloudService(std::string baseUrl, int32_t port);

private:
    void rebuildClientInfo(const BasicCloudClientInfoMsg& message);
    template <typename Context, typename OnReply>
    void startCall(std::shared_ptr<Context> context, uint32_t id, const Request* original,
                   std::shared_ptr<BasicCloudRequest> cloudRequest, int32_t kind,
                   RequestDelegate delegate, OnReply onReply);
    template <typename Context>
    void postRelease(std::shared_ptr<Context> context);

    std::shared_ptr<DevicePassthroughProtocol> passthrough_;
    std::shared_ptr<DeviceCloudCacheProtocol> deviceCache_;

    // Worker thread only.
    std::string token_;
    std::list<std::shared_ptr<BasicCloudPassthroughContext>> passthroughContexts_;
    std::list<std::shared_ptr<BasicCloudCacheContext>> cacheContexts_;
    std::string clientInfoQuery_;
    std::string termId_;
};

}  // namespace knet::gateway
