#include "business/halvo/newest_version_request.h"

#include <cctype>
#include <climits>
#include <cmath>
#include <tuple>

#include <nlohmann/json.hpp>

#include "business/device/json/dump.h"
#include "business/device/json/field.h"
#include "business/halvo/cloud_reply_reader.h"
#include "business/halvo/parse_cloud_error_code.h"
#include "net/gateway/basic_cloud_request.h"
#include "net/gateway/request_delegate.h"
#include "net/gateway/gateway_error.h"
#include "net/utils/gateway_error_codes.h"

namespace kbusiness::appUpdate {

namespace {

using Json = nlohmann::json;
namespace djson = kbusiness::device::json;

constexpr const char* kLogTag = "AppUpdate";

struct VersionResult {
    int32_t versionCode = 0;
    std::string versionName;
    std::string versionLog;
    std::string appUrl;
    std::string md5;
    std::string size;
    int32_t upgradeLevel = 0;

    static constexpr auto fields = djson::fieldList(
        djson::field("versionCode", &VersionResult::versionCode),
        djson::field("versionName", &VersionResult::versionName),
        djson::field("versionLog", &VersionResult::versionLog), djson::field("appUrl", &VersionResult::appUrl),
        djson::field("md5", &VersionResult::md5), djson::field("size", &VersionResult::size),
        djson::field("upgradeLevel", &VersionResult::upgradeLevel));
};

struct VersionReply {
    int32_t errorCode = 0;
    VersionResult result;

    static constexpr auto fields = djson::fieldList(djson::field("error_code", &VersionReply::errorCode),
                                                   djson::field("result", &VersionReply::result));
};

// Whether "result"."versionCode", when it is a number, fits an int. The
// reader keeps the low 32 bits of an integer, so 4294967360 would pass for
// 64 and be offered as an update; the code is the one value compared with
// the running build, so a number past an int is no version at all.
bool versionCodeFits(const Json& document) {
    const auto result = document.find("result");
    if (result == document.end() || !result->is_object()) return true;
    const auto code = result->find("versionCode");
    if (code == result->end()) return true;
    if (code->is_number_unsigned()) return code->get<uint64_t>() <= uint64_t(INT_MAX);
    if (code->is_number_integer()) return code->get<int64_t>() >= INT_MIN && code->get<int64_t>() <= INT_MAX;
    if (code->is_number_float()) {
        const double whole = std::trunc(code->get<double>());
        return whole >= double(INT_MIN) && whole <= double(INT_MAX);
    }
    // Any other kind is the reader's to refuse.
    return true;
}

// Whether a digit follows the leading white space and sign of `text`.
bool beginsWithDigit(const std::string& text) {
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    return i < text.size() && text[i] >= '0' && text[i] <= '9';
}

// The info of a checked reply, or kVersionReplyUnreadable.
int infoOf(Json& document, NewestVersionInfo& info) {
    if (!versionCodeFits(document)) return kVersionReplyUnreadable;
    VersionReply reply;
    if (HalvoBusiness::readCloudReply(kLogTag, document, reply) != 0) return kVersionReplyUnreadable;
    VersionResult& r = reply.result;
    // A reply without a size, or with a text that holds no number, leaves it
    // at 0: the size only describes the installer, and the update is still
    // offered. A number past an int is refused.
    int size = 0;
    if (!r.size.empty() && !parseSizeText(r.size, size) && beginsWithDigit(r.size)) return kVersionReplyUnreadable;
    info.versionCode = r.versionCode;
    info.versionName = std::move(r.versionName);
    info.versionLog = std::move(r.versionLog);
    info.appUrl = std::move(r.appUrl);
    info.md5 = std::move(r.md5);
    info.size = size;
    info.upgradeLevel = r.upgradeLevel;
    return reply.errorCode;
}

}  // namespace

bool parseSizeText(const std::string& text, int& out) {
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    const size_t first = i;
    int64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        if (value > int64_t(INT_MAX) + 1) return false;
    }
    if (i == first) return false;
    if (negative) value = -value;
    if (value > INT_MAX || value < INT_MIN) return false;
    out = int(value);
    return true;
}

std::string NewestVersionRequest::body() const {
    Json params = Json::object();
    params["appPackageName"] = appPackageName;
    if (!cloudUserName.empty()) params["cloudUserName"] = cloudUserName;
    params["currentVersionCode"] = currentVersionCode;
    params["platform"] = platform;
    params["platformVersion"] = platformVersion;
    return djson::dumpCompact(Json{{"method", kNewestVersionMethod}, {"params", std::move(params)}});
}

void NewestVersionRequest::send(const std::shared_ptr<knet::gateway::ServiceGateway>& gateway,
                                NewestVersionCallback callback) const {
    auto request = std::make_shared<knet::gateway::BasicCloudRequest>();
    request->body = std::make_shared<std::string>(body());
    knet::gateway::RequestDelegate delegate(
        [callback = std::move(callback)](uint32_t, knet::gateway::Error error,
                                         std::shared_ptr<knet::gateway::Response>,
                                         std::shared_ptr<std::string> reply) {
            Json document;
            int code = HalvoBusiness::parseCloudErrorCode(kLogTag, error.code, reply, document);
            NewestVersionInfo info;
            if (code == 0) code = infoOf(document, info);
            if (callback) callback(code, code == 0 ? info : NewestVersionInfo());
        });
    if (!gateway) {
        delegate.handler(0, knet::gateway::Error(knet::gateway::error::kServiceNotRegistered), nullptr, nullptr);
        return;
    }
    gateway->sendRequest(kConsumerCloudService, std::move(request), std::move(delegate));
}

}  // namespace kbusiness::appUpdate
