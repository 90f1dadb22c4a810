// libFuzzer entry for the session's platform calls that read one reply
// (built by run_fuzzers.sh with clang, ASan and UBSan), each made as its
// caller makes it, the platform answering with the input after the first
// byte, which picks the call (modulo 6): a plain call's body, one value of
// "result", the newest client version, the enterprise list reader, the
// supported and the project subscription. Each callback runs once, with a
// code among those the call documents and nothing half-read on a failure.
// A size text of the update answer is also read on its own against strtoll.

#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "business/halvo/cloud_call.h"
#include "business/halvo/cloud_reply_reader.h"
#include "business/halvo/enterprise.h"
#include "business/halvo/newest_version_request.h"
#include "business/halvo/parse_cloud_error_code.h"
#include "business/halvo/platform_value_call.h"
#include "business/halvo/subscription_requests.h"
#include "net/gateway/bounded_json.h"
#include "tests/business/halvo/fuzz/account_fuzz_platform.h"
#include "tests/support/fuzz/fuzz_check.h"

namespace {

namespace hb = kbusiness::HalvoBusiness;
namespace update = kbusiness::appUpdate;
using halvo::fuzz::account::Calls;
using halvo::fuzz::account::Platform;

int checkedCode(const std::string& text) {
    return hb::parseCloudErrorCode("fuzz", 0, std::make_shared<std::string>(text));
}

void checkCloudCall(Platform& platform, const std::string& text) {
    Calls calls;
    hb::CloudCall call;
    call.path = "/korrin/fuzz";
    call.onError = [&](unsigned, int code) {
        FUZZ_CHECK(code != 0);
        calls.add(code, {});
    };
    call.onSuccess = [&](unsigned, const std::string& body) { calls.add(0, body); };
    call.send(platform.gateway());
    platform.drain();
    const auto list = calls.all();
    FUZZ_CHECK(list.size() == 1);
    FUZZ_CHECK(list[0].first == checkedCode(text));
    if (list[0].first == 0) FUZZ_CHECK(list[0].second == text);
}

void checkValue(Platform& platform, const std::string& text) {
    Calls calls;
    hb::callForValue(platform.gateway(), "fuzz", "/korrin/fuzz", std::string(), "value",
                     [&](int code, const std::string& value) { calls.add(code, value); });
    platform.drain();
    const auto list = calls.all();
    FUZZ_CHECK(list.size() == 1);
    const int checked = checkedCode(text);
    if (checked != 0) FUZZ_CHECK(list[0].first == checked);
    if (checked == 0) FUZZ_CHECK(list[0].first == 0 || list[0].first == -600004);
    if (list[0].first != 0) FUZZ_CHECK(list[0].second.empty());
    if (list[0].first == 0) FUZZ_CHECK(list[0].second.size() <= text.size() + 64);
}

// strtoll over the text's leading blanks, sign and digits, as a caller
// would read a size: an int or nothing.
bool referenceSize(const std::string& text, int& out) {
    std::string bounded = text.substr(0, text.find('\0'));
    size_t i = 0;
    while (i < bounded.size() && std::isspace(static_cast<unsigned char>(bounded[i]))) ++i;
    if (i < bounded.size() && (bounded[i] == '+' || bounded[i] == '-')) ++i;
    if (i >= bounded.size() || bounded[i] < '0' || bounded[i] > '9') return false;
    errno = 0;
    const long long value = std::strtoll(bounded.c_str(), nullptr, 10);
    if (errno == ERANGE || value > INT_MAX || value < INT_MIN) return false;
    out = int(value);
    return true;
}

void checkVersion(Platform& platform, const std::string& text) {
    // The size rule alone, on the same bytes.
    int size = -7, reference = -7;
    const bool parsed = update::parseSizeText(text, size);
    if (text.find('\0') == std::string::npos) {
        FUZZ_CHECK(parsed == referenceSize(text, reference));
        if (parsed) FUZZ_CHECK(size == reference);
    }
    if (!parsed) FUZZ_CHECK(size == -7);

    Calls calls;
    update::NewestVersionInfo got;
    update::NewestVersionRequest request;
    request.currentVersionCode = 1;
    request.platform = "WINDOWS";
    request.send(platform.gateway(), [&](int code, const update::NewestVersionInfo& info) {
        got = info;
        calls.add(code, {});
    });
    platform.drain();
    const auto list = calls.all();
    FUZZ_CHECK(list.size() == 1);
    const int code = list[0].first;
    const int checked = checkedCode(text);
    if (checked != 0) FUZZ_CHECK(code == checked);
    if (checked == 0) FUZZ_CHECK(code == 0 || code == update::kVersionReplyUnreadable);
    if (code != 0) {
        FUZZ_CHECK(got.versionCode == 0 && got.size == 0 && got.upgradeLevel == 0 && got.versionName.empty() &&
                   got.versionLog.empty() && got.appUrl.empty() && got.md5.empty());
        return;
    }
    FUZZ_CHECK(got.appUrl.size() + got.md5.size() + got.versionName.size() + got.versionLog.size() <=
               4 * text.size() + 256);
    // The offered code is the reply's own, never a wrapped one.
    const nlohmann::json document = knet::gateway::parseBoundedJson(text.substr(0, text.find('\0')));
    const auto& result = document.find("result");
    if (result != document.end() && result->is_object()) {
        const auto versionCode = result->find("versionCode");
        if (versionCode != result->end() && versionCode->is_number_integer()) {
            FUZZ_CHECK(versionCode->get<int64_t>() == got.versionCode);
        }
    }
}

void checkEnterprises(const std::string& text) {
    nlohmann::json document;
    const int checked = hb::parseCloudErrorCode("fuzz", 0, std::make_shared<std::string>(text), document);
    if (checked != 0) return;
    hb::enterprise::EnterpriseListReply reply;
    reply.result.resize(1);
    reply.result[0].enterpriseId = "kept";
    const int code = hb::readCloudReply("fuzz", document, reply);
    FUZZ_CHECK(code == 0 || code == hb::kCloudReplyUnreadable);
    if (code != 0) {
        FUZZ_CHECK(reply.result.size() == 1 && reply.result[0].enterpriseId == "kept");
        return;
    }
    FUZZ_CHECK(reply.result.size() <= text.size());
}

template <class Map, class Send>
void checkGroups(Platform& platform, const std::string& text, Send send) {
    Calls calls;
    Map got;
    send([&](int code, const Map& map) {
        got = map;
        calls.add(code, {});
    });
    platform.drain();
    const auto list = calls.all();
    FUZZ_CHECK(list.size() == 1);
    const int checked = checkedCode(text);
    if (checked != 0) FUZZ_CHECK(list[0].first == checked);
    if (checked == 0) FUZZ_CHECK(list[0].first == 0 || list[0].first == hb::kCloudReplyUnreadable);
    if (list[0].first != 0) {
        FUZZ_CHECK(got.empty());
        return;
    }
    FUZZ_CHECK(got.size() == 3);
    size_t entries = 0;
    for (const auto& [key, entriesOfKey] : got) entries += entriesOfKey.size();
    FUZZ_CHECK(entries <= text.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    halvo::fuzz::quietLog();
    if (size < 1 || size > 65536) return 0;
    Platform& platform = Platform::instance();
    // An exact-size copy, so that any read past the body is caught.
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    platform.service->script({text}, std::string());
    const auto gateway = platform.gateway();
    switch (data[0] % 6) {
        case 0: checkCloudCall(platform, text); break;
        case 1: checkValue(platform, text); break;
        case 2: checkVersion(platform, text); break;
        case 3: checkEnterprises(text); break;
        case 4:
            checkGroups<hb::message::SupportiveTypes>(platform, text, [&](hb::message::SupportiveCallback done) {
                hb::message::getSupportiveSubscription(std::move(done), gateway);
            });
            break;
        default:
            checkGroups<hb::message::ProjectSubscription>(platform, text, [&](hb::message::SubscriptionCallback done) {
                hb::message::getProjectSubscriptionInfo("P1", std::move(done), gateway);
            });
            break;
    }
    return 0;
}
