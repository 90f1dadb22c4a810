#include "business/halvo/smb_device_request_impl.h"

#include <utility>

#include <nlohmann/json.hpp>

#include "business/device/device_util.h"
#include "business/halvo/smb_device_comm_param.h"
#include "net/gateway/bounded_json.h"
#include "net/gateway/gateway_error.h"
#include "net/gateway/smb_device_config_request.h"
#include "net/gateway/smb_service_gate_way_context.h"

namespace kbusiness::HalvoBusiness {
namespace {

using knet::gateway::DeviceGenericConfigRequest;
using knet::gateway::SMBDeviceConfigRequest;

int32_t passthroughKindOf(const kbusiness::device::DeviceCommParam& param, const SMBDeviceCommParam* smb) {
    if (param.specDevConf) return SMBDeviceConfigRequest::kKindSpecDevConf;
    if (!smb) return SMBDeviceConfigRequest::kKindPlain;
    if (smb->mediaEncrypt) return SMBDeviceConfigRequest::kKindMediaEncrypt;
    if (smb->encryptInfo) return SMBDeviceConfigRequest::kKindEncryptInfo;
    if (smb->checkUserInfo) return SMBDeviceConfigRequest::kKindCheckUserInfo;
    return SMBDeviceConfigRequest::kKindPlain;
}

}  // namespace

SMBDeviceRequestImpl::SMBDeviceRequestImpl(std::shared_ptr<kbusiness::device::DeviceCommParam> param,
                                           const std::shared_ptr<knet::gateway::ServiceGateway>& gateway)
    : DeviceRequestImpl(std::move(param)), gateway_(gateway), processWide_(!gateway) {}

SMBDeviceRequestImpl::~SMBDeviceRequestImpl() = default;

std::shared_ptr<knet::gateway::ServiceGateway> SMBDeviceRequestImpl::gateway() const {
    if (!processWide_) return gateway_.lock();
    return kbusiness::gateway::SMBServiceGateWayContext::instance().gateway();
}

std::shared_ptr<knet::gateway::HTTPRequest> SMBDeviceRequestImpl::buildRequest(const std::string& text,
                                                                               int timeoutMs) {
    auto request = std::make_shared<SMBDeviceConfigRequest>();
    if (timeoutMs != kDefaultTimeout) {
        request->timeoutMs = timeoutMs;
        request->passthroughTimeoutMs = timeoutMs;
    }
    if (const auto& record = param()) {
        if (record->directConnection != 0) {
            request->mode = DeviceGenericConfigRequest::kModeDevice;
            request->deviceHost = record->host;
            request->token = record->token();
            request->port = record->port;
        } else {
            const auto* smb = dynamic_cast<const SMBDeviceCommParam*>(record.get());
            request->passthroughKind = passthroughKindOf(*record, smb);
            if (request->passthroughKind == SMBDeviceConfigRequest::kKindSpecDevConf) {
                request->veriCode = record->veriCode;
            }
            if (record->channelMode) {
                // The cloud hands the envelope to the recorder.
                request->deviceId = smb ? smb->ownerId : std::string();
            } else {
                request->deviceId = record->deviceId;
                if (smb) request->parentId = smb->ownerId;
            }
            request->mode = DeviceGenericConfigRequest::kModePassthrough;
        }
    }
    request->body = buildForwardBody(text);
    return request;
}

std::shared_ptr<std::string> SMBDeviceRequestImpl::buildForwardBody(const std::string& text) const {
    const auto& record = param();
    if (!record || !record->channelMode) return std::make_shared<std::string>(text);
    nlohmann::json content = knet::gateway::parseBoundedJson(text);
    if (content.is_discarded()) content = text;
    nlohmann::json envelope = nlohmann::json::object();
    envelope["channel"] = std::to_string(kbusiness::device::DeviceUtil::toProtocolChannel(record->channel));
    envelope["content"] = std::move(content);
    envelope["destination"] = "ipc";
    envelope["method"] = "forward";
    return std::make_shared<std::string>(
        envelope.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

uint32_t SMBDeviceRequestImpl::sendRequest(std::shared_ptr<knet::gateway::HTTPRequest> request, int priority,
                                           knet::gateway::RequestDelegate delegate) {
    auto target = gateway();
    if (!target) {
        delegate.completeWithError(0, knet::gateway::Error(knet::gateway::error::kServiceNotRegistered));
        return 0;
    }
    return target->sendRequestDelegate(kbusiness::gateway::SMBServiceGateWayContext::kDeviceService,
                                       std::move(request), priority, std::move(delegate));
}

void SMBDeviceRequestImpl::cancelRequest() {
    if (auto target = gateway()) {
        target->cancelRequest(kbusiness::gateway::SMBServiceGateWayContext::kDeviceService,
                              currentRequest());
    }
}

}  // namespace kbusiness::HalvoBusiness
