// libFuzzer entry for the account calls as a caller makes them (built by
// run_fuzzers.sh with clang, ASan and UBSan): the platform answers each
// request with the next piece of the input (pieces split at 0xFF; the last
// piece is the login's "Set-Cookie" header). The first byte picks the call
// (modulo 6): the current user, the login key, the business token, a plain
// call's code, the cloud login, the management-server login (module spec,
// then a plain or an encrypted login). Each call must end with exactly one
// failure or its last success, with a code among those it documents, and
// a failure carries no value.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "business/halvo/account_requests.h"
#include "business/halvo/cloud_reply_reader.h"
#include "business/halvo/halvo_protocol_spec.h"
#include "business/halvo/parse_cloud_error_code.h"
#include "tests/business/halvo/fuzz/account_fuzz_platform.h"
#include "tests/support/fuzz/fuzz_check.h"

namespace {

namespace hb = kbusiness::HalvoBusiness;
namespace account = kbusiness::HalvoBusiness::account;
using halvo::fuzz::account::Calls;
using halvo::fuzz::account::Platform;
using CallList = std::vector<std::pair<int, std::string>>;

// The reply check's code of reply `i` (no body when the input has none).
int checkedCode(const std::vector<std::string>& replies, size_t i, nlohmann::json& document) {
    const auto body = i < replies.size() ? std::make_shared<std::string>(replies[i]) : nullptr;
    return hb::parseCloudErrorCode("fuzz", 0, body, document);
}

int checkedCode(const std::vector<std::string>& replies, size_t i) {
    nlohmann::json document;
    return checkedCode(replies, i, document);
}

// A business-cloud login step's failure as its callback gives it: a positive
// code would read as a stage, so it comes as -1.
int cloudFailure(int checked) { return checked > 0 ? account::kMissing : checked; }

// Whether a business-cloud login (or its token step) has given its last
// callback: any but the stages that say more follows.
bool endedCloudLogin(const CallList& list) {
    return !list.empty() && list.back().first != account::kCloudLoginAccepted &&
           list.back().first != account::kCloudBizToken;
}

void checkCurrentUser(Platform& platform, account::Platform where, const std::vector<std::string>& replies) {
    Calls calls;
    account::CurrentUserInfo got;
    account::getCurrentUser(
        "E1",
        [&](int code, const account::CurrentUserInfo& info) {
            got = info;
            calls.add(code, {});
        },
        where);
    platform.drain();
    const CallList list = calls.all();
    FUZZ_CHECK(list.size() == 1);
    nlohmann::json document;
    int expected = checkedCode(replies, 0, document);
    account::CurrentUserInfo want;
    if (expected == 0) expected = account::readCurrentUser(document, want);
    FUZZ_CHECK(list[0].first == expected);
    if (expected != 0) want = account::CurrentUserInfo();
    FUZZ_CHECK(got.previewAllowTime == want.previewAllowTime && got.authorityUpdateTime == want.authorityUpdateTime);
}

void checkLoginKey(Platform& platform, account::Platform where, const std::vector<std::string>& replies) {
    Calls calls;
    account::getEncryptKeyForLogin([&](int code, const std::string& key,
                                       const std::string& id) { calls.add(code, key + "\n" + id); },
                                   where);
    platform.drain();
    const CallList list = calls.all();
    FUZZ_CHECK(list.size() == 1);
    const int checked = checkedCode(replies, 0);
    const auto [code, value] = list[0];
    if (checked != 0) FUZZ_CHECK(code == checked);
    if (checked == 0) {
        FUZZ_CHECK(code == 0 || code == hb::kCloudReplyUnreadable || code == account::kLoginKeyIncomplete);
    }
    if (code == 0) {
        FUZZ_CHECK(value.front() != '\n' && value.back() != '\n');
    } else {
        FUZZ_CHECK(value == "\n");
    }
}

// The stages of a business-token fetch from `from` on: the token, then the
// STUN address; or a failure at either.
void checkTokenStages(const CallList& list, size_t from, const std::vector<std::string>& replies, size_t reply) {
    FUZZ_CHECK(list.size() > from);
    const int checked = checkedCode(replies, reply);
    if (list[from].first != account::kCloudBizToken) {
        FUZZ_CHECK(list.size() == from + 1);
        FUZZ_CHECK(list[from].second.empty());
        if (checked != 0) FUZZ_CHECK(list[from].first == cloudFailure(checked));
        if (checked == 0) {
            FUZZ_CHECK(list[from].first == account::kMissing || list[from].first == hb::kCloudReplyUnreadable);
        }
        return;
    }
    // A token came: the reply must have been a success.
    FUZZ_CHECK(checked == 0);
    FUZZ_CHECK(list.size() == from + 2);
    FUZZ_CHECK(list[from + 1].first == account::kCloudLoginDone);
    FUZZ_CHECK(list[from + 1].second == halvo::fuzz::account::kStunIp);
}

void checkBizToken(Platform& platform, account::Platform where, const std::vector<std::string>& replies) {
    Calls calls;
    account::getBizToken("svc", [&](int code, const std::string& value) { calls.add(code, value); }, where);
    calls.waitUntil(endedCloudLogin);
    platform.drain();
    checkTokenStages(calls.all(), 0, replies, 0);
}

void checkPlainCall(Platform& platform, account::Platform where, const std::vector<std::string>& replies) {
    Calls calls;
    account::logout([&](int code) { calls.add(code, {}); }, where);
    platform.drain();
    const CallList list = calls.all();
    FUZZ_CHECK(list.size() == 1);
    FUZZ_CHECK(list[0].first == checkedCode(replies, 0));
}

void checkCloudLogin(Platform& platform, account::Platform where, const std::vector<std::string>& replies,
                     const std::string& setCookie) {
    Calls calls;
    account::CloudLoginRequest request;
    request.params = {"user", "secret", "app", "uuid"};
    request.callback = [&](int code, const std::string& value) { calls.add(code, value); };
    account::cloudLogin(request, where);
    calls.waitUntil(endedCloudLogin);
    platform.drain();
    const CallList list = calls.all();
    FUZZ_CHECK(!list.empty());
    const int checked = checkedCode(replies, 0);
    if (list[0].first != account::kCloudLoginAccepted) {
        FUZZ_CHECK(list.size() == 1);
        FUZZ_CHECK(checked != 0 && list[0].first == cloudFailure(checked));
        FUZZ_CHECK(list[0].second.empty());
        return;
    }
    FUZZ_CHECK(checked == 0);
    FUZZ_CHECK(list[0].second == account::loginCookie(setCookie));
    FUZZ_CHECK(list[0].second.find(';') == std::string::npos);
    checkTokenStages(list, 1, replies, 1);
}

void checkPlatformLogin(Platform& platform, account::Platform where, const std::vector<std::string>& replies,
                        const std::string& setCookie) {
    Calls calls;
    account::PlatformLoginRequest request;
    request.host = "127.0.0.1";
    request.port = 9;
    request.params = {"user", "secret", "app", "uuid"};
    request.callback = [&](int code, const std::string& value) { calls.add(code, value); };
    account::platformLogin(request, where);
    calls.waitFor(1);
    platform.drain();
    const CallList list = calls.all();
    FUZZ_CHECK(list.size() == 1);
    const auto [code, value] = list[0];
    // The management server's login has one stage, 0: any other code is
    // its failure, a positive one from its reply included.
    if (code == account::kPlatformLoginDone) {
        FUZZ_CHECK(value == account::loginCookie(setCookie));
    } else {
        FUZZ_CHECK(value.empty());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    halvo::fuzz::quietLog();
    if (size < 1 || size > 65536) return 0;
    Platform& platform = Platform::instance();
    static hb::HalvoProtocolSpec spec;
    const account::Platform where{&platform.context, &spec};
    std::vector<std::string> replies = halvo::fuzz::account::splitReplies(data + 1, size - 1, 4);
    // The last of several pieces is the header, a lone piece is a reply.
    std::string setCookie;
    if (replies.size() > 1) {
        setCookie = replies.back();
        replies.pop_back();
    }
    platform.service->script(replies, setCookie);
    switch (data[0] % 6) {
        case 0: checkCurrentUser(platform, where, replies); break;
        case 1: checkLoginKey(platform, where, replies); break;
        case 2: checkBizToken(platform, where, replies); break;
        case 3: checkPlainCall(platform, where, replies); break;
        case 4: checkCloudLogin(platform, where, replies, setCookie); break;
        default: checkPlatformLogin(platform, where, replies, setCookie); break;
    }
    return 0;
}
