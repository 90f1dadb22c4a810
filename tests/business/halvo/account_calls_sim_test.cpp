// The account calls and the device-information sync against the simulated
// management server, after a login: paths, bodies, results, and the
// version and login-kind choices of the sync paths.

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <list>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "business/halvo/account_requests.h"
#include "business/halvo/device_info_sync.h"
#include "business/halvo/halvo_protocol_spec.h"
#include "tests/business/halvo/login_sim_fixture.h"

namespace {

namespace account = kbusiness::HalvoBusiness::account;
namespace deviceList = kbusiness::HalvoBusiness::deviceList;
using halvo::test::login::Awaited;
using halvo::test::login::LoginCalls;
using halvo::test::login::LoginSim;
using nlohmann::json;

// Starts the server in `mode` and logs in; the entries the login made.
size_t startAndLogin(LoginSim& sim, const json& platform, const json& rules = json::array()) {
    if (!sim.prepare() || !sim.start(platform, json::object(), rules)) return 0;
    LoginCalls calls;
    account::platformLogin({sim.port(), halvo::test::login::kHost, halvo::test::login::loginParams(),
                            calls.callback()},
                           sim.platform());
    if (!calls.waitEnd() || calls.calls().front().first != 0) return 0;
    return sim.entries().size();
}

std::string describe(const account::CurrentUserInfo& info) {
    return std::to_string(info.previewAllowTime) + "/" + std::to_string(info.authorityUpdateTime);
}

// One call: issues it, and reports its callback's values as one text.
using Issue = std::function<void(const account::Platform&, std::function<void(std::string)>)>;

struct CallRow {
    const char* name;
    Issue issue;
    json rule;  // a one-shot reply for the call's path (null: the simulator's own)
    const char* path;
    const char* body;
    const char* result;
};

Issue currentUser(const std::string& id) {
    return [id](const account::Platform& p, std::function<void(std::string)> done) {
        account::getCurrentUser(id, [done](int code, const account::CurrentUserInfo& info) {
            done(std::to_string(code) + " " + describe(info));
        }, p);
    };
}

Issue codeOf(std::function<void(const account::Platform&, account::CodeCallback)> call) {
    return [call](const account::Platform& p, std::function<void(std::string)> done) {
        call(p, [done](int code) { done(std::to_string(code)); });
    };
}

std::vector<CallRow> callRows() {
    const json none;
    return {
        {"current user, no enterprise", currentUser(""), none, account::kCurrentUserPath, "null",
         "0 30/1700000000123"},
        {"current user of an enterprise", currentUser("ENT-1"), none, account::kCurrentUserPath,
         R"({"enterpriseId":"ENT-1"})", "0 30/1700000000123"},
        {"current user, only the time", currentUser(""),
         {{"reply", {{"error_code", 0}, {"result", {{"authorityUpdateTime", "1700000000999"}}}}}},
         account::kCurrentUserPath, "null", "0 -1/1700000000999"},
        {"current user without result", currentUser(""), {{"reply", {{"error_code", 0}}}},
         account::kCurrentUserPath, "null", "0 -1/-1"},
        {"current user, platform error", currentUser(""), {{"reply", {{"error_code", -80002}}}},
         account::kCurrentUserPath, "null", "-80002 -1/-1"},
        {"current user, wrong-typed time", currentUser(""),
         {{"reply", {{"error_code", 0}, {"result", {{"previewAllowTime", 3}, {"authorityUpdateTime", 17}}}}}},
         account::kCurrentUserPath, "null", "-600004 -1/-1"},
        {"reset code", codeOf([](const account::Platform& p, account::CodeCallback cb) {
             account::getResetPasswordVeriCode("owner@sim.test", 2, cb, p);
         }),
         none, account::kResetCodePath, R"({"accountType":2,"cloudUserName":"owner@sim.test"})", "0"},
        {"reset password", codeOf([](const account::Platform& p, account::CodeCallback cb) {
             account::resetAccountPassword("operator", 1, "new-Secret-0815", "VERI-9921", cb, p);
         }),
         none, account::kResetPasswordPath,
         R"({"accountType":1,"password":"new-Secret-0815","username":"operator","veriCode":"VERI-9921"})", "0"},
        {"set own password, plain", codeOf([](const account::Platform& p, account::CodeCallback cb) {
             account::setOwnPassword("old-Secret-1", "new-Secret-2", cb, p);
         }),
         none, account::kSetOwnPasswordPath, R"({"newPassword":"new-Secret-2","oldPassword":"old-Secret-1"})",
         "0"},
        {"set own password, refused", codeOf([](const account::Platform& p, account::CodeCallback cb) {
             account::setOwnPassword("old-Secret-1", "new-Secret-2", cb, p);
         }),
         {{"reply", {{"error_code", -80111}}}}, account::kSetOwnPasswordPath,
         R"({"newPassword":"new-Secret-2","oldPassword":"old-Secret-1"})", "-80111"},
        // The at-once "no pages yet" is PagesComeAfterTheAtOnceNoPages's;
        // the row's result is the answer after it.
        {"utility pages", [](const account::Platform& p, std::function<void(std::string)> done) {
             auto first = std::make_shared<std::atomic<bool>>(true);
             account::fetchUtilityBrowserPages([done, first](int code, const std::list<std::string>& pages) {
                 if (!first->exchange(false)) done(std::to_string(code) + " " + json(pages).dump());
             }, p);
         },
         {{"reply", {{"error_code", 0}, {"result", {{"utilityBrowserPage", {"https://a", "https://b"}}}}}}},
         "/korrin/protocol/v1/getUtilityBrowserPage", "", R"(0 ["https://a","https://b"])"},
        {"logout", codeOf([](const account::Platform& p, account::CodeCallback cb) { account::logout(cb, p); }),
         none, account::kLogoutPath, "", "0"},
        {"after logout the cookie is gone", currentUser(""), none, account::kCurrentUserPath, "null",
         "-82402 -1/-1"},
    };
}

TEST(AccountCallsSim, PathsBodiesAndResults) {
    LoginSim sim;
    size_t seen = startAndLogin(sim, {{"mode", "v1"}, {"login_versions", {1}}});
    ASSERT_GT(seen, 0u) << sim.error();
    for (const CallRow& row : callRows()) {
        SCOPED_TRACE(row.name);
        Awaited<std::string> result;
        if (!row.rule.is_null()) {
            // A row with its own reply gets a server (and a login) of its own.
            sim.stopGateway();
            sim.stopServer();
            json rule = row.rule;
            rule["match"] = {{"path", row.path}};
            rule["times"] = 1;
            seen = startAndLogin(sim, {{"mode", "v1"}, {"login_versions", {1}}}, json::array({rule}));
            ASSERT_GT(seen, 0u) << sim.error();
        }
        row.issue(sim.platform(), [&](std::string text) { result.set(std::move(text)); });
        ASSERT_TRUE(result.wait());
        const auto entries = sim.entries(seen + 1);
        ASSERT_EQ(entries.size(), seen + 1);
        seen = entries.size();
        EXPECT_EQ(entries.back().value("path", ""), row.path);
        EXPECT_EQ(entries.back().value("body", ""), row.body);
        EXPECT_TRUE(entries.back().value("canonical", false));
        EXPECT_EQ(result.value(), row.result);
        EXPECT_EQ(result.count(), 1u);
    }
}

TEST(AccountCallsSim, PagesNotOfferedAnswerAtOnceOnTheCallersThread) {
    kbusiness::HalvoBusiness::HalvoProtocolSpec spec;
    spec.reset();
    std::vector<std::string> seen;
    const std::thread::id caller = std::this_thread::get_id();
    account::fetchUtilityBrowserPages(
        [&](int code, const std::list<std::string>& pages) {
            EXPECT_EQ(std::this_thread::get_id(), caller);
            seen.push_back(std::to_string(code) + " " + std::to_string(pages.size()));
        },
        account::Platform{nullptr, &spec});
    EXPECT_EQ(seen, std::vector<std::string>{"-1 0"});
}

// Every page query first says "no pages yet" (-1, empty) on the caller's
// thread before it returns; only a list of at least one page follows, so a
// window never hides the pages it was just shown.
TEST(AccountCallsSim, PagesComeAfterTheAtOnceNoPages) {
    constexpr const char* kPages = "/korrin/protocol/v1/getUtilityBrowserPage";
    const struct {
        const char* name;
        json reply;
        std::vector<std::string> calls;
    } kRows[] = {
        {"a list", {{"error_code", 0}, {"result", {{"utilityBrowserPage", {"https://a"}}}}},
         {"-1 0 caller", R"(0 ["https://a"] gateway)"}},
        {"an empty list", {{"error_code", 0}, {"result", {{"utilityBrowserPage", json::array()}}}}, {"-1 0 caller"}},
        {"refused", {{"error_code", -80111}}, {"-1 0 caller"}},
    };
    for (const auto& row : kRows) {
        SCOPED_TRACE(row.name);
        LoginSim sim;
        const json rules = json::array({{{"match", {{"path", kPages}}}, {"times", 1}, {"reply", row.reply}}});
        const size_t seen = startAndLogin(sim, {{"mode", "v1"}, {"login_versions", {1}}}, rules);
        ASSERT_GT(seen, 0u) << sim.error();
        struct Calls {
            std::mutex mutex;
            std::vector<std::string> texts;
        };
        auto calls = std::make_shared<Calls>();
        // Goes with the last copy of the callback: then nothing more can come.
        auto released = std::make_shared<Awaited<int>>();
        std::shared_ptr<void> token(nullptr, [released](void*) { released->set(1); });
        const std::thread::id caller = std::this_thread::get_id();
        account::fetchUtilityBrowserPages(
            [calls, token, caller](int code, const std::list<std::string>& pages) {
                std::lock_guard<std::mutex> lock(calls->mutex);
                calls->texts.push_back(std::to_string(code) + " " +
                                       (code == 0 ? json(pages).dump() : std::to_string(pages.size())) +
                                       (std::this_thread::get_id() == caller ? " caller" : " gateway"));
            },
            sim.platform());
        token.reset();
        {
            std::lock_guard<std::mutex> lock(calls->mutex);
            EXPECT_EQ(calls->texts, std::vector<std::string>{"-1 0 caller"}) << "before the query returned";
        }
        const auto entries = sim.entries(seen + 1);
        ASSERT_EQ(entries.size(), seen + 1);
        EXPECT_EQ(entries.back().value("path", ""), kPages);
        ASSERT_TRUE(released->wait()) << "the query never let its callback go";
        std::lock_guard<std::mutex> lock(calls->mutex);
        EXPECT_EQ(calls->texts, row.calls);
    }
}

TEST(AccountCallsSim, EncryptedOwnPassword) {
    LoginSim sim;
    const size_t seen = startAndLogin(sim, {{"mode", "v2-encrypted"}});
    ASSERT_EQ(seen, 3u) << sim.error();
    Awaited<int> changed;
    account::setOwnPassword("old-Secret-1", "new-Secret-2", [&](int code) { changed.set(code); }, sim.platform());
    ASSERT_TRUE(changed.wait());
    EXPECT_EQ(changed.value(), 0);
    const auto entries = sim.entries(seen + 1);
    ASSERT_EQ(entries.size(), seen + 1);
    EXPECT_FALSE(entries.back().contains("refused")) << entries.back().dump();
    EXPECT_EQ(entries.back().value("blocks", 0), 1);
    // The reply came as a quoted text of the blocks.
    EXPECT_EQ(entries.back().value("reply", "").front(), '"');

    // Without the stored auth key nothing is sent.
    sim.spec().setAuthInfo(std::string(), std::string());
    Awaited<int> refused;
    account::setOwnPassword("old-Secret-1", "new-Secret-2", [&](int code) { refused.set(code); }, sim.platform());
    ASSERT_TRUE(refused.wait());
    EXPECT_EQ(refused.value(), account::kLoginKeyIncomplete);
    sim.stopGateway();
    EXPECT_EQ(sim.entries().size(), seen + 1);
}

struct SyncRow {
    const char* name;
    const char* mode;
    bool cloudLogin;
    const char* syncPath;
    const char* statusPath;
    const char* statusBody;
};

TEST(DeviceInfoSyncSim, PathsByLoginAndVersion) {
    const std::string project = R"({"projectId":"P-1"})";
    const std::vector<SyncRow> rows = {
        {"version 1 platform", "v1", false, deviceList::kSyncDevInfoPathV1, deviceList::kSyncStatusPathV1, ""},
        {"version 2 platform", "v2", false, deviceList::kSyncDevInfoPathV2, deviceList::kSyncStatusPathV2,
         R"({"projectId":"P-1"})"},
        {"cloud login on a version 2 spec", "v2", true, deviceList::kSyncDevInfoPathV1,
         deviceList::kCloudSyncStatusPath, ""},
        {"cloud login on a version 1 spec", "v1", true, deviceList::kSyncDevInfoPathV1,
         deviceList::kCloudSyncStatusPath, ""},
    };
    for (const SyncRow& row : rows) {
        SCOPED_TRACE(row.name);
        LoginSim sim;
        size_t seen = startAndLogin(sim, {{"mode", row.mode}});
        ASSERT_GT(seen, 0u) << sim.error();
        Awaited<int> started;
        deviceList::syncDevInfo("P-1", [&](int code) { started.set(code); }, row.cloudLogin, sim.platform());
        ASSERT_TRUE(started.wait());
        EXPECT_EQ(started.value(), 0);
        std::vector<std::string> ramp;
        for (int i = 0; i < 6; ++i) {
            Awaited<std::string> status;
            deviceList::getSyncDevStatus(
                "P-1", [&](int code, int percent) { status.set(std::to_string(code) + ":" + std::to_string(percent)); },
                row.cloudLogin, sim.platform());
            ASSERT_TRUE(status.wait());
            ramp.push_back(status.value());
        }
        EXPECT_EQ(ramp, (std::vector<std::string>{"0:0", "0:25", "0:50", "0:75", "0:100", "0:100"}));
        const auto entries = sim.entries(seen + 7);
        ASSERT_EQ(entries.size(), seen + 7);
        EXPECT_EQ(entries[seen].value("path", ""), row.syncPath);
        EXPECT_EQ(entries[seen].value("body", ""), project);
        for (size_t i = seen + 1; i < entries.size(); ++i) {
            EXPECT_EQ(entries[i].value("path", ""), row.statusPath);
            EXPECT_EQ(entries[i].value("body", ""), row.statusBody);
            EXPECT_FALSE(entries[i].contains("refused"));
        }
    }
}

TEST(DeviceInfoSyncSim, StatusReplies) {
    struct Row {
        const char* name;
        json rule;
        const char* expected;
    };
    const std::vector<Row> rows = {
        {"percent 40", {{"reply", {{"error_code", 0}, {"result", {{"percent", 40}}}}}}, "0:40"},
        {"empty result", {{"reply", {{"error_code", 0}, {"result", json::object()}}}}, "-1:0"},
        {"platform error", {{"reply", {{"error_code", -80301}}}}, "-80301:0"},
        {"percent as text", {{"reply", {{"error_code", 0}, {"result", {{"percent", "40"}}}}}}, "-600004:0"},
        {"not JSON", {{"raw", "busy"}}, "-10100:0"},
    };
    json rules = json::array();
    for (const Row& row : rows) {
        json rule = row.rule;
        rule["match"] = {{"path", deviceList::kSyncStatusPathV2}};
        rule["times"] = 1;
        rules.push_back(rule);
    }
    LoginSim sim;
    ASSERT_GT(startAndLogin(sim, {{"mode", "v2"}}, rules), 0u) << sim.error();
    for (const Row& row : rows) {
        Awaited<std::string> status;
        deviceList::getSyncDevStatus(
            "P-1", [&](int code, int percent) { status.set(std::to_string(code) + ":" + std::to_string(percent)); },
            false, sim.platform());
        ASSERT_TRUE(status.wait());
        EXPECT_EQ(status.value(), row.expected) << row.name;
    }
    Awaited<int> started;
    deviceList::syncDevInfo("P-1", [&](int code) { started.set(code); }, false, sim.platform());
    ASSERT_TRUE(started.wait());
    EXPECT_EQ(started.value(), 0);
}

}  // namespace
