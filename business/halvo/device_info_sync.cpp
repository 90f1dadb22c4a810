#include "business/halvo/device_info_sync.h"

#include <memory>
#include <tuple>
#include <utility>

#include "business/device/json/dump.h"
#include "business/device/json/record_io.h"
#include "business/halvo/account_exchange.h"
#include "business/halvo/cloud_call.h"
#include "business/halvo/cloud_reply_reader.h"
#include "business/halvo/halvo_protocol_spec.h"

namespace kbusiness::HalvoBusiness::deviceList {

namespace {

namespace json = kbusiness::device::json;

struct SyncStatusReply {
    int32_t percent = 0;

    static constexpr const std::string_view kPercent[] = {"result", "percent"};
    static constexpr auto fields = json::fieldList(json::fieldAt(kPercent, &SyncStatusReply::percent));
};

bool version2(bool cloudLogin, const account::Platform& platform) {
    return !cloudLogin && platform.spec->isVersion2();
}

std::string projectBody(const std::string& projectId) {
    return json::dumpCompact(nlohmann::json{{"projectId", projectId}});
}

}  // namespace

int readSyncStatus(nlohmann::json& document, int& percent) {
    const nlohmann::json* result = json::detail::findMember(document, "result");
    if (!result || !json::detail::findMember(*result, "percent")) return -1;
    SyncStatusReply reply;
    if (const int code = readCloudReply(kSyncLogTag, document, reply); code != 0) return code;
    percent = reply.percent;
    return 0;
}

void syncDevInfo(const std::string& projectId, SyncCallback callback, bool cloudLogin,
                 const account::Platform& platform) {
    auto shared = std::make_shared<SyncCallback>(std::move(callback));
    CloudCall call;
    call.logTag = kSyncLogTag;
    call.path = version2(cloudLogin, platform) ? kSyncDevInfoPathV2 : kSyncDevInfoPathV1;
    call.body = projectBody(projectId);
    call.onError = [shared](unsigned, int code) {
        if (*shared) (*shared)(code);
    };
    call.onSuccess = [shared](unsigned, const std::string&) {
        if (*shared) (*shared)(0);
    };
    call.send(account::detail::gatewayOf(platform));
}

void getSyncDevStatus(const std::string& projectId, SyncStatusCallback callback, bool cloudLogin,
                      const account::Platform& platform) {
    auto shared = std::make_shared<SyncStatusCallback>(std::move(callback));
    CloudCall call;
    call.logTag = kSyncLogTag;
    if (cloudLogin) {
        call.path = kCloudSyncStatusPath;
    } else if (platform.spec->isVersion2()) {
        call.path = kSyncStatusPathV2;
        call.body = projectBody(projectId);
    } else {
        call.path = kSyncStatusPathV1;
    }
    call.onError = [shared](unsigned, int code) {
        if (*shared) (*shared)(code, 0);
    };
    call.onSuccessDocument = [shared](unsigned, nlohmann::json& document) {
        int percent = 0;
        const int code = readSyncStatus(document, percent);
        if (*shared) (*shared)(code, code == 0 ? percent : 0);
    };
    call.send(account::detail::gatewayOf(platform));
}

}  // namespace kbusiness::HalvoBusiness::deviceList
