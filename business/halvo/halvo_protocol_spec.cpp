#include "business/halvo/halvo_protocol_spec.h"

#include <algorithm>
#include <mutex>
#include <tuple>

#include "business/device/json/converters.h"
#include "business/device/json/field.h"
#include "business/device/json/record_io.h"
#include "business/halvo/cloud_call.h"
#include "business/halvo/cloud_reply_reader.h"
#include "business/halvo/platform_request.h"
#include "net/gateway/gateway_endpoints.h"
#include "net/gateway/smb_service_gate_way_context.h"
#include "net/npm/network_pipe_manager.h"

namespace kbusiness::HalvoBusiness {

namespace {

namespace json = kbusiness::device::json;
using json::Json;
using json::ReadStatus;

constexpr const char* kTag = "HalvoProtocolSpec";
constexpr const char* kDeviceService = "service.smbDevice";

// A flag the platform sends as an integer: set exactly when it reads as 1
// (a boolean as 0 or 1, a fraction cut toward zero).
struct IntegerIsOne {
    template <class J>
    static ReadStatus read(J& value, bool& member) {
        uint64_t bits = 0;
        if (!json::isOk(json::readIntegerBits(value, true, bits))) return ReadStatus::refused;
        member = static_cast<int32_t>(bits) == 1;
        return ReadStatus::ok;
    }
    static void write(Json& out, bool member) { out = member ? 1 : 0; }
};

// "result"/"version" and "result"/"korrinId", read over the held values.
struct ModuleSpecHead {
    int32_t version = 0;
    std::string korrinId;

    static constexpr const std::string_view kVersion[] = {"result", "version"};
    static constexpr const std::string_view kKorrinId[] = {"result", "korrinId"};
    static constexpr auto fields = json::fieldList(
        json::fieldAt(kVersion, &ModuleSpecHead::version),
        json::fieldAt<json::StringOnly>(kKorrinId, &ModuleSpecHead::korrinId));
};

// The version 1 layout: one list of supported versions per request.
struct ModuleSpecV1 {
    std::vector<int32_t> appLogin;
    std::vector<int32_t> clientPermissions;
    std::vector<int32_t> utilityBrowserPage;
    std::vector<int32_t> searchVideo;
    std::vector<int32_t> setLogReadForProject;

    static constexpr const std::string_view kAppLogin[] = {"result", "account", "app/login"};
    static constexpr const std::string_view kClientPermissions[] = {"result", "account", "clientPermissions"};
    static constexpr const std::string_view kUtilityPage[] = {"result", "protocol", "getUtilityBrowserPage"};
    static constexpr const std::string_view kSearchVideo[] = {"result", "playback", "searchVideo"};
    static constexpr const std::string_view kSetLogRead[] = {"result", "logManager", "setLogReadForProject"};
    static constexpr auto fields = json::fieldList(
        json::fieldAt(kAppLogin, &ModuleSpecV1::appLogin),
        json::fieldAt(kClientPermissions, &ModuleSpecV1::clientPermissions),
        json::fieldAt(kUtilityPage, &ModuleSpecV1::utilityBrowserPage),
        json::fieldAt(kSearchVideo, &ModuleSpecV1::searchVideo),
        json::fieldAt(kSetLogRead, &ModuleSpecV1::setLogReadForProject));
};

// The version 2 layout: two feature flags. Its message section is spelt in
// lower case, unlike the version 1 layout's.
struct ModuleSpecV2 {
    bool encrypted = false;
    bool msgPush = false;

    static constexpr const std::string_view kEncrypted[] = {"result", "account", "app/login", "encrypted"};
    static constexpr const std::string_view kMsgPush[] = {"result", "logmanager", "msgpush"};
    static constexpr auto fields = json::fieldList(json::fieldAt<IntegerIsOne>(kEncrypted, &ModuleSpecV2::encrypted),
                                                   json::fieldAt<IntegerIsOne>(kMsgPush, &ModuleSpecV2::msgPush));
};

// "result"/"utilityBrowserPage": every element by the text rule.
struct UtilityPagesReply {
    std::vector<std::string> pages;

    static constexpr const std::string_view kPages[] = {"result", "utilityBrowserPage"};
    static constexpr auto fields = json::fieldList(json::fieldAt(kPages, &UtilityPagesReply::pages));
};

template <class Record>
int readRecordFrom(const Json& document, Record& record) {
    Record fresh = record;
    json::RefusedMember why;
    if (!json::isOk(json::read(document, fresh, &why))) {
        json::logRefusedRecord<Record>(kTag, kCloudReplyUnreadable, why);
        return kCloudReplyUnreadable;
    }
    record = std::move(fresh);
    return 0;
}

std::shared_ptr<knet::gateway::ServiceGateway> businessGateway() {
    return kbusiness::gateway::SMBServiceGateWayContext::instance().gateway();
}

}  // namespace

HalvoProtocolSpec& HalvoProtocolSpec::instance() {
    static HalvoProtocolSpec spec;
    return spec;
}

void HalvoProtocolSpec::reset() {
    std::unique_lock<std::shared_mutex> lock(mutex_);
    fields_ = Fields();
    fields_.version = 1;
}

int32_t HalvoProtocolSpec::version() const {
    std::shared_lock<std::shared_mutex> lock(mutex_);
    return fields_.version;
}

std::string HalvoProtocolSpec::korrinId() const {
    std::shared_lock<std::shared_mutex> lock(mutex_);
    return fields_.korrinId;
}

bool HalvoProtocolSpec::isVersion2() const { return version() == 2; }

std::vector<int32_t> HalvoProtocolSpec::appLoginVersions() const {
    std::shared_lock<std::shared_mutex> lock(mutex_);
    return fields_.appLoginVersions;
}

std::vector<int32_t> HalvoProtocolSpec::clientPermissionVersions() const {
    std::shared_lock<std::shared_mutex> lock(mutex_);
    return fields_.clientPermissionVersions;
}

std::vector<int32_t> HalvoProtocolSpec::utilityBrowserPageVersions() const {
    std::shared_lock<std::shared_mutex> lock(mutex_);
    return fields_.utilityBrowserPageVersions;
}

std::vector<int32_t> HalvoProtocolSpec::searchVideoVersions() const {
    std::shared_lock<std::shared_mutex> lock(mutex_);
    return fields_.searchVideoVersions;
}

std::vector<int32_t> HalvoProtocolSpec::setLogReadForProjectVersions() const {
    std::shared_lock<std::shared_mutex> lock(mutex_);
    return fields_.setLogReadForProjectVersions;
}

bool HalvoProtocolSpec::searchVideoV3() const {
    std::shared_lock<std::shared_mutex> lock(mutex_);
    const auto& list = fields_.searchVideoVersions;
    return !list.empty() && *std::max_element(list.begin(), list.end()) == 3;
}

bool HalvoProtocolSpec::isLoginEncrypted() const {
    std::shared_lock<std::shared_mutex> lock(mutex_);
    return fields_.encryptedLogin;
}

bool HalvoProtocolSpec::isMsgPushEnabled() const {
    std::shared_lock<std::shared_mutex> lock(mutex_);
    return fields_.msgPush;
}

std::pair<std::string, std::string> HalvoProtocolSpec::authInfo() const {
    std::shared_lock<std::shared_mutex> lock(mutex_);
    return {fields_.authKey, fields_.authType};
}

void HalvoProtocolSpec::setAuthInfo(std::string key, const std::string& type) {
    std::unique_lock<std::shared_mutex> lock(mutex_);
    fields_.authKey = std::move(key);
    fields_.authType = type;
}

int HalvoProtocolSpec::readModuleSpec(const std::string& body, Fields& current) {
    const Json document = knet::gateway::parseBoundedJson(body);
    if (document.is_discarded()) return kCloudReplyUnreadable;
    return readModuleSpecDocument(document, current);
}

int HalvoProtocolSpec::readModuleSpecDocument(const Json& document, Fields& current) {
    ModuleSpecHead head{current.version, current.korrinId};
    if (int rc = readRecordFrom(document, head); rc != 0) return rc;
    Fields fresh = current;
    fresh.version = head.version;
    fresh.korrinId = std::move(head.korrinId);
    if (fresh.version == 1) {
        ModuleSpecV1 v1{fresh.appLoginVersions, fresh.clientPermissionVersions, fresh.utilityBrowserPageVersions,
                        fresh.searchVideoVersions, fresh.setLogReadForProjectVersions};
        if (int rc = readRecordFrom(document, v1); rc != 0) return rc;
        fresh.appLoginVersions = std::move(v1.appLogin);
        fresh.clientPermissionVersions = std::move(v1.clientPermissions);
        fresh.utilityBrowserPageVersions = std::move(v1.utilityBrowserPage);
        fresh.searchVideoVersions = std::move(v1.searchVideo);
        fresh.setLogReadForProjectVersions = std::move(v1.setLogReadForProject);
    } else if (fresh.version == 2) {
        ModuleSpecV2 v2{fresh.encryptedLogin, fresh.msgPush};
        if (int rc = readRecordFrom(document, v2); rc != 0) return rc;
        fresh.encryptedLogin = v2.encrypted;
        fresh.msgPush = v2.msgPush;
    }
    current = std::move(fresh);
    return 0;
}

void HalvoProtocolSpec::getStunUrl(StunCallback callback) { getStunUrl(std::move(callback), businessGateway()); }

void HalvoProtocolSpec::getStunUrl(StunCallback callback,
                                   const std::shared_ptr<knet::gateway::ServiceGateway>& gateway) {
    auto shared = std::make_shared<StunCallback>(std::move(callback));
    CloudCall call;
    call.logTag = kTag;
    call.path = kStunUrlPath;
    call.onError = [shared](unsigned, int code) {
        if (*shared) (*shared)(code, std::string());
    };
    call.onSuccessDocument = [shared](unsigned, json::Json& document) {
        const Json* result = json::detail::findMember(document, "result");
        const Json* ip = result ? json::detail::findMember(*result, "ip") : nullptr;
        std::string address;
        // No address is -1; an address that is not a JSON string is unreadable.
        const int code = !ip ? -1 : ip->is_string() ? 0 : kCloudReplyUnreadable;
        if (code == 0) address = ip->get<std::string>();
        if (*shared) (*shared)(code, address);
    };
    call.send(gateway);
}

void HalvoProtocolSpec::getUtilityBrowserPage(PagesCallback callback) {
    getUtilityBrowserPage(std::move(callback), businessGateway());
}

void HalvoProtocolSpec::getUtilityBrowserPage(PagesCallback callback,
                                              const std::shared_ptr<knet::gateway::ServiceGateway>& gateway) {
    auto shared = std::make_shared<PagesCallback>(std::move(callback));
    CloudCall call;
    call.logTag = kTag;
    call.path = kUtilityBrowserPagePath;
    call.onError = [shared](unsigned, int code) {
        if (*shared) (*shared)(code, {});
    };
    call.onSuccessDocument = [shared](unsigned, json::Json& document) {
        UtilityPagesReply reply;
        const int code = readCloudReply(kTag, document, reply);
        std::list<std::string> pages;
        if (code == 0) pages.assign(std::make_move_iterator(reply.pages.begin()), std::make_move_iterator(reply.pages.end()));
        if (*shared) (*shared)(code, pages);
    };
    call.send(gateway);
}

void HalvoProtocolSpec::getModuleSpec(ModuleSpecCallback callback) {
    getModuleSpec(std::move(callback), businessGateway());
}

void HalvoProtocolSpec::getModuleSpec(ModuleSpecCallback callback,
                                      const std::shared_ptr<knet::gateway::ServiceGateway>& gateway) {
    auto shared = std::make_shared<ModuleSpecCallback>(std::move(callback));
    CloudCall call;
    call.logTag = kTag;
    call.path = kModuleSpecPath;
    call.onError = [shared](unsigned, int code) {
        if (*shared) (*shared)(code);
    };
    // The record lives until process exit (instance) or outlives its
    // requests (tests wait for every callback).
    call.onSuccessDocument = [this, shared](unsigned, Json& document) {
        int code;
        {
            // Read over the held record and swapped in whole, or not at all.
            std::unique_lock<std::shared_mutex> lock(mutex_);
            code = readModuleSpecDocument(document, fields_);
        }
        if (*shared) (*shared)(code);
    };
    call.send(gateway);
}

void HalvoProtocolSpec::applyStunServer(const std::string& token, const std::string& stunAddress) {
    applyStunServer(token, stunAddress, businessGateway());
}

void HalvoProtocolSpec::applyStunServer(const std::string& token, const std::string& stunAddress,
                                        const std::shared_ptr<knet::gateway::ServiceGateway>& gateway) {
    knet::npm::NPMServerInfo info;
    info.token = token;
    info.cloudService = kPlatformService;
    info.deviceService = kDeviceService;
    info.gateway = gateway;
    info.stunHost = stunAddress;
    info.stunPort = kStunPort;
    knet::npm::ServerRecord fallback;
    fallback.relayMasterServer = kbusiness::gateway::gatewayEndpoints().businessCloudUrl;
    info.serverRecords.emplace(knet::npm::kDefaultServerRecordKey, std::move(fallback));
    knet::npm::NetworkPipeManager::instance().setServerInfo(info, false);
}

}  // namespace kbusiness::HalvoBusiness
