/*
 * Builds a platform request from a path, a body and optional headers, logs it and hands it to the
 * gateway. The short overload forwards to the full one with default extras, so both follow the
 * same logging and missing-gateway rules.
 */
#include "business/halvo/platform_request.h"

#include <utility>

#include "net/gateway/gateway_error.h"
#include "net/gateway/smb_cloud_request.h"
#include "net/utils/log_redaction.h"
#include "util/log/log.h"

namespace kbusiness::HalvoBusiness {

namespace {

constexpr const char* kTag = "CloudRequest";

}  // namespace

uint32_t sendPlatformRequest(const std::shared_ptr<knet::gateway::ServiceGateway>& gateway,
                             const std::string& path, const std::string& body,
                             knet::gateway::CompletionHandler handler, int tag) {
    return sendPlatformRequest(gateway, path, body, std::move(handler), PlatformRequestExtras(), tag);
}

uint32_t sendPlatformRequest(const std::shared_ptr<knet::gateway::ServiceGateway>& gateway,
                             const std::string& path, const std::string& body,
                             knet::gateway::CompletionHandler handler, const PlatformRequestExtras& extras,
                             int tag) {
    auto request = std::make_shared<knet::gateway::SMBCloudRequest>();
    request->path = path;
    // The request gets its own copy, so the caller's body need not outlive this call.
    request->body = std::make_shared<std::string>(body);
    for (const auto& [name, value] : extras.headers) request->setHeader(name, value);
    kutil::Log::print(kutil::Log::Debug, kTag, "cloud request %s\n", path.c_str());
    // The level is tested first so that the body is masked only when it will be printed. A secret
    // body is skipped here, but its path still appears in the debug line above.
    if (kutil::Log::level() <= kutil::Log::Verbose && !extras.secretBody) {
        kutil::Log::print(kutil::Log::Verbose, kTag, "cloud request %s body %s\n", path.c_str(),
                          knet::utils::redactBody(body).c_str());
    }
    if (!gateway) {
        // Nothing can carry it: answer as a request that got no reply.
        if (handler) {
            // Runs on the caller's thread before this function returns, so the handler must not
            // count on the caller having stored the id or released a lock.
            handler(0, knet::gateway::Error(knet::gateway::error::kServiceNotRegistered), nullptr,
                    nullptr);
        }
        return 0;
    }
    return gateway->sendRequestDelegate(kPlatformService, std::move(request), tag,
                                        knet::gateway::RequestDelegate(std::move(handler)));
}

}  // namespace kbusiness::HalvoBusiness
