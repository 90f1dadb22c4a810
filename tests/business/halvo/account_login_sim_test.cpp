// Sign-in against the simulated business cloud and management server over
// TLS: every mode's requests, bodies and stages, the failures of each step,
// the encrypted login checked by openssl, trust on first use, and a log
// without secrets.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <random>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "business/halvo/account_requests.h"
#include "business/halvo/halvo_protocol_spec.h"
#include "net/aio/aio_error.h"
#include "tests/business/halvo/login_sim_fixture.h"
#include "tests/business/halvo/mutated_reply.h"
#include "tests/support/child_process.h"
#include "tests/support/log_capture.h"
#include "util/log/log.h"

namespace {

namespace account = kbusiness::HalvoBusiness::account;
using halvo::test::login::Calls;
using halvo::test::login::LoginCalls;
using halvo::test::login::LoginSim;
using nlohmann::json;

constexpr const char* kModuleSpec = "/korrin/protocol/v1/getModuleSpec";
constexpr const char* kStun = "/korrin/stun/v1/getStunUrl";
const std::string kFullBody =
    R"({"appType":"halvo-desktop","password":"pw-Secret-4711","terminalUUID":"uuid-5d1c","username":"operator"})";

void loginWith(LoginSim& sim, bool cloud, const std::string& enterpriseCode, LoginCalls& calls) {
    if (cloud) {
        account::cloudLogin({enterpriseCode, halvo::test::login::loginParams(), calls.callback()}, sim.platform());
    } else {
        account::platformLogin({sim.port(), halvo::test::login::kHost, halvo::test::login::loginParams(),
                                calls.callback()},
                               sim.platform());
    }
}

struct ModeRow {
    const char* name;
    json platform;
    bool cloud;
    std::string enterpriseCode;
    std::vector<std::string> paths;
    std::string loginBody;  // the plain login body as sent (empty: encrypted)
};

std::vector<ModeRow> modeRows() {
    return {
        {"cloud", {{"mode", "cloud"}}, true, "", {account::kLoginPathV2, account::kBizTokenPath, kStun}, kFullBody},
        {"cloud sub-account",
         {{"mode", "cloud"}},
         true,
         "ENT-7",
         {account::kLoginPathV2, account::kBizTokenPath, kStun},
         R"({"appType":"halvo-desktop","enterpriseCode":"ENT-7","password":"pw-Secret-4711","terminalUUID":"uuid-5d1c","username":"operator"})"},
        {"v1 with login versions [1]",
         {{"mode", "v1"}, {"login_versions", {1}}},
         false,
         "",
         {kModuleSpec, account::kLoginPathV1},
         R"({"password":"pw-Secret-4711","username":"operator"})"},
        {"v1 with login versions [1,2]",
         {{"mode", "v1"}, {"login_versions", {1, 2}}},
         false,
         "",
         {kModuleSpec, account::kLoginPathV2},
         kFullBody},
        {"v2", {{"mode", "v2"}}, false, "", {kModuleSpec, account::kLoginPathV2}, kFullBody},
        {"v2 encrypted, PEM key",
         {{"mode", "v2-encrypted"}, {"key_form", "pem"}},
         false,
         "",
         {kModuleSpec, account::kLoginKeyPath, account::kLoginPathV2},
         ""},
        {"v2 encrypted, bare Base64 key",
         {{"mode", "v2-encrypted"}, {"key_form", "base64"}},
         false,
         "",
         {kModuleSpec, account::kLoginKeyPath, account::kLoginPathV2},
         ""},
    };
}

TEST(AccountLoginSim, EveryModeOverTls) {
    for (const ModeRow& row : modeRows()) {
        SCOPED_TRACE(row.name);
        LoginSim sim;
        ASSERT_TRUE(sim.prepare()) << sim.error();
        if (row.cloud) {
            ASSERT_TRUE(sim.useCloudCertificate()) << sim.error();
        }
        ASSERT_TRUE(sim.start(row.platform)) << sim.error();
        LoginCalls calls;
        loginWith(sim, row.cloud, row.enterpriseCode, calls);
        ASSERT_TRUE(calls.waitEnd());
        const auto entries = sim.entries(row.paths.size());
        // A later call carries the cookie.
        account::logout([](int) {}, sim.platform());
        const auto withLogout = sim.entries(row.paths.size() + 1);
        sim.stopGateway();

        const Calls got = calls.calls();
        ASSERT_FALSE(got.empty());
        const std::string cookie = got.front().second;
        EXPECT_EQ(cookie.rfind("SIMSESSION=sim", 0), 0u) << cookie;
        if (row.cloud) {
            EXPECT_EQ(got, (Calls{{1, cookie}, {2, "sim-biz-token"}, {3, "127.0.0.1"}}));
        } else {
            EXPECT_EQ(got, (Calls{{0, cookie}}));
        }
        EXPECT_EQ(LoginSim::pathsOf(entries), row.paths);
        ASSERT_EQ(withLogout.size(), row.paths.size() + 1);
        EXPECT_EQ(withLogout.back().value("path", ""), account::kLogoutPath);
        EXPECT_EQ(withLogout.back()["headers"].value("Cookie", ""), cookie);
        EXPECT_EQ(withLogout.back()["cookie"].value("state", ""), "ok");
        for (const json& e : entries) {
            EXPECT_TRUE(e.value("canonical", false) || e.value("path", "") == account::kLoginPathV2) << e.dump();
            EXPECT_EQ(e.value("reply_status", 0), 200) << e.dump();
            EXPECT_FALSE(e.contains("refused")) << e.dump();
        }
        const json& login = entries[row.cloud ? 0 : entries.size() - 1];
        if (!row.loginBody.empty()) {
            EXPECT_EQ(login.value("body", ""), row.loginBody);
            EXPECT_TRUE(login.value("canonical", false));
        } else {
            EXPECT_FALSE(login["headers"].value("LoginKeyID", "").empty());
            EXPECT_EQ(login["login"].value("members", json::array()),
                      json({"appType", "password", "terminalUUID", "username"}));
            // The auth key is the platform's public key, percent-decoded.
            const auto auth = sim.spec().authInfo();
            EXPECT_EQ(auth.second, "sim-auth");
            const auto pub = halvo::test::runCommand({"openssl", "pkey", "-pubin", "-in", sim.publicKeyPath(),
                                                      "-outform", "DER"});
            const auto b64 = halvo::test::runCommand({"base64", "-w0"}, pub.out);
            EXPECT_EQ(auth.first, b64.out);
        }
        if (row.cloud) {
            // Stages after the login carry its cookie.
            EXPECT_EQ(entries[1]["headers"].value("Cookie", ""), cookie);
            EXPECT_EQ(entries[1].value("body", ""), R"({"serviceId":"korrin.relays"})");
            EXPECT_EQ(entries[2]["headers"].value("Cookie", ""), cookie);
        }
    }
}

struct FailureRow {
    const char* name;
    json platform;
    json business;
    json rules;
    std::vector<std::string> args;
    bool cloud;
    Calls expected;  // "COOKIE" stands for the issued cookie
    std::vector<std::string> paths;
};

std::vector<FailureRow> failureRows() {
    const json noRules = json::array();
    return {
        {"refused cloud login", {{"mode", "cloud"}, {"refuse_login", -80100}}, json::object(), noRules, {}, true,
         {{-80100, ""}}, {account::kLoginPathV2}},
        {"refused encrypted login, client limit",
         {{"mode", "v2-encrypted"}, {"refuse_login", -80125}, {"client_limit", 3}}, json::object(), noRules, {},
         false, {{-80125, ""}}, {kModuleSpec, account::kLoginKeyPath, account::kLoginPathV2}},
        {"refused v1 login", {{"mode", "v1"}, {"refuse_login", -80100}}, json::object(), noRules, {}, false,
         {{-80100, ""}}, {kModuleSpec, account::kLoginPathV2}},
        {"expired cookie at the business token", {{"mode", "cloud"}}, json::object(), noRules,
         {"--cookie-lifetime", "0"}, true, {{1, "COOKIE"}, {-82402, ""}},
         {account::kLoginPathV2, account::kBizTokenPath}},
        {"business token without result", {{"mode", "cloud"}}, json::object(),
         json::array({{{"match", {{"path", account::kBizTokenPath}}}, {"reply", {{"error_code", 0}}}}}), {}, true,
         {{1, "COOKIE"}, {-1, ""}}, {account::kLoginPathV2, account::kBizTokenPath}},
        {"business token not a string", {{"mode", "cloud"}}, json::object(),
         json::array({{{"match", {{"path", account::kBizTokenPath}}},
                       {"reply", {{"error_code", 0}, {"result", {{"token", "t"}}}}}}}),
         {}, true, {{1, "COOKIE"}, {-600004, ""}}, {account::kLoginPathV2, account::kBizTokenPath}},
        {"empty STUN address", {{"mode", "cloud"}}, {{"stun_ip", ""}}, noRules, {}, true,
         {{1, "COOKIE"}, {2, "sim-biz-token"}, {-1, ""}}, {account::kLoginPathV2, account::kBizTokenPath, kStun}},
        // A positive code would read as a later stage (3: the login is
        // complete): each goes as a reply not understood.
        {"cloud login refused with a positive code", {{"mode", "cloud"}}, json::object(),
         json::array({{{"match", {{"path", account::kLoginPathV2}}}, {"reply", {{"error_code", 3}}}}}), {}, true,
         {{-1, ""}}, {account::kLoginPathV2}},
        {"business token refused with a positive code", {{"mode", "cloud"}}, json::object(),
         json::array({{{"match", {{"path", account::kBizTokenPath}}}, {"reply", {{"error_code", 2}}}}}), {}, true,
         {{1, "COOKIE"}, {-1, ""}}, {account::kLoginPathV2, account::kBizTokenPath}},
        {"STUN address refused with a positive code", {{"mode", "cloud"}}, json::object(),
         json::array({{{"match", {{"path", kStun}}}, {"reply", {{"error_code", 7}}}}}), {}, true,
         {{1, "COOKIE"}, {2, "sim-biz-token"}, {-1, ""}}, {account::kLoginPathV2, account::kBizTokenPath, kStun}},
        {"platform login refused with a positive code keeps it", {{"mode", "v2"}}, json::object(),
         json::array({{{"match", {{"path", account::kLoginPathV2}}}, {"reply", {{"error_code", 3}}}}}), {}, false,
         {{3, ""}}, {kModuleSpec, account::kLoginPathV2}},
        {"key reply without loginKeyId", {{"mode", "v2-encrypted"}, {"key_without_id", true}}, json::object(),
         noRules, {}, false, {{-10101, ""}}, {kModuleSpec, account::kLoginKeyPath}},
        {"key reply with an empty loginAuthKey", {{"mode", "v2-encrypted"}}, json::object(),
         json::array({{{"match", {{"path", account::kLoginKeyPath}}},
                       {"reply", {{"error_code", 0}, {"result", {{"loginAuthKey", ""}, {"loginKeyId", "k"}}}}}}}),
         {}, false, {{-10101, ""}}, {kModuleSpec, account::kLoginKeyPath}},
        {"key that encrypts nothing", {{"mode", "v2-encrypted"}}, json::object(),
         json::array({{{"match", {{"path", account::kLoginKeyPath}}},
                       {"reply", {{"error_code", 0}, {"result", {{"loginAuthKey", "bm90IGEga2V5"}, {"loginKeyId", "k"}}}}}}}),
         {}, false, {{-10101, ""}}, {kModuleSpec, account::kLoginKeyPath}},
        {"login reply not JSON", {{"mode", "v2"}}, json::object(),
         json::array({{{"match", {{"path", account::kLoginPathV2}}}, {"raw", "<html>"}}}), {}, false,
         {{-10100, ""}}, {kModuleSpec, account::kLoginPathV2}},
        {"encrypted reply that does not decrypt", {{"mode", "v2-encrypted"}}, json::object(),
         json::array({{{"match", {{"path", account::kLoginPathV2}}}, {"raw", "QUJD"}}}), {}, false,
         {{-10100, ""}}, {kModuleSpec, account::kLoginKeyPath, account::kLoginPathV2}},
        {"encrypted reply without a body", {{"mode", "v2-encrypted"}}, json::object(),
         json::array({{{"match", {{"path", account::kLoginPathV2}}}, {"fault", "empty"}}}), {}, false,
         {{-1, ""}}, {kModuleSpec, account::kLoginKeyPath, account::kLoginPathV2}},
        {"module spec fails: version 1 login follows", {{"mode", "v1"}, {"login_versions", {1}}}, json::object(),
         json::array({{{"match", {{"path", kModuleSpec}}}, {"reply", {{"error_code", -80002}}}}}), {}, false,
         {{0, "COOKIE"}}, {kModuleSpec, account::kLoginPathV1}},
    };
}

TEST(AccountLoginSim, EachFailingStepReportsOnce) {
    for (const FailureRow& row : failureRows()) {
        SCOPED_TRACE(row.name);
        LoginSim sim;
        ASSERT_TRUE(sim.prepare()) << sim.error();
        if (row.cloud) {
            ASSERT_TRUE(sim.useCloudCertificate()) << sim.error();
        }
        ASSERT_TRUE(sim.start(row.platform, row.business, row.rules, row.args)) << sim.error();
        LoginCalls calls;
        loginWith(sim, row.cloud, "", calls);
        ASSERT_TRUE(calls.waitEnd());
        // Every callback has run once the gateway is gone.
        sim.stopGateway();
        Calls got = calls.calls();
        Calls expected = row.expected;
        for (auto& [code, value] : expected) {
            if (value == "COOKIE" && !got.empty()) value = got.front().second;
        }
        EXPECT_EQ(got, expected);
        EXPECT_EQ(LoginSim::pathsOf(sim.entries(row.paths.size())), row.paths);
    }
}

// Writes `data` to a file of the fixture's folder and returns its path.
std::string writeFile(LoginSim& sim, const std::string& name, const std::string& data) {
    const std::string path = sim.file(name);
    std::ofstream(path, std::ios::binary) << data;
    return path;
}

TEST(AccountLoginSim, EncryptedLoginRecoveredByOpenssl) {
    LoginSim sim;
    ASSERT_TRUE(sim.prepare()) << sim.error();
    ASSERT_TRUE(sim.start({{"mode", "v2-encrypted"}})) << sim.error();
    LoginCalls calls;
    loginWith(sim, false, "", calls);
    ASSERT_TRUE(calls.waitEnd());
    sim.stopGateway();
    ASSERT_EQ(calls.calls().size(), 1u);
    EXPECT_EQ(calls.calls().front().first, 0);
    const auto entries = sim.entries(3);
    ASSERT_EQ(entries.size(), 3u);
    const json& login = entries[2];

    using halvo::test::runCommand;
    const auto cipher = runCommand({"base64", "-d"}, login.value("body", ""));
    ASSERT_EQ(cipher.exitCode, 0);
    constexpr size_t kBlock = 256;  // a 2048-bit key
    ASSERT_GT(cipher.out.size(), 0u);
    ASSERT_EQ(cipher.out.size() % kBlock, 0u);
    // Block by block, as the platform reads it.
    std::string plain;
    for (size_t i = 0; i < cipher.out.size(); i += kBlock) {
        const std::string in = writeFile(sim, "block" + std::to_string(i / kBlock), cipher.out.substr(i, kBlock));
        const auto r = runCommand({"openssl", "pkeyutl", "-decrypt", "-inkey", sim.keyPath(), "-pkeyopt",
                                   "rsa_padding_mode:oaep", "-pkeyopt", "rsa_oaep_md:sha1", "-in", in});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        plain += r.out;
    }
    EXPECT_EQ(plain, kFullBody);

    const auto reply = runCommand({"base64", "-d"}, login.value("reply", ""));
    ASSERT_EQ(reply.exitCode, 0);
    ASSERT_EQ(reply.out.size(), kBlock);
    const std::string in = writeFile(sim, "reply", reply.out);
    const auto r = runCommand({"openssl", "pkeyutl", "-verifyrecover", "-pubin", "-inkey", sim.publicKeyPath(),
                               "-in", in});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, R"({"error_code":0})");
}

TEST(AccountLoginSim, LongLoginBodySpansBlocks) {
    LoginSim sim;
    ASSERT_TRUE(sim.prepare()) << sim.error();
    ASSERT_TRUE(sim.start({{"mode", "v2-encrypted"}})) << sim.error();
    LoginCalls calls;
    account::LoginParams params = halvo::test::login::loginParams();
    params.username = std::string(300, 'u');
    account::platformLogin({sim.port(), halvo::test::login::kHost, params, calls.callback()}, sim.platform());
    ASSERT_TRUE(calls.waitEnd());
    sim.stopGateway();
    EXPECT_EQ(calls.calls().front().first, 0);
    const auto entries = sim.entries(3);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[2].value("blocks", 0), 2);
    EXPECT_EQ(entries[2]["login"].value("username", ""), params.username);
}

TEST(AccountLoginSim, ManagementServerCertificateTrustedOnFirstUse) {
    LoginSim sim;
    ASSERT_TRUE(sim.prepare()) << sim.error();
    ASSERT_TRUE(sim.start({{"mode", "v2"}})) << sim.error();
    const int port = sim.port();
    {
        LoginCalls calls;
        loginWith(sim, false, "", calls);
        ASSERT_TRUE(calls.waitEnd());
        ASSERT_EQ(calls.calls().size(), 1u);
        EXPECT_EQ(calls.calls().front().first, 0);
    }
    const std::string pinned = knet::aio::SSLManager::instance().pins().find(halvo::test::login::kHost, port);
    EXPECT_EQ(pinned.size(), 64u);

    // The same server again under another certificate.
    ASSERT_TRUE(sim.renewCertificate("second")) << sim.error();
    const size_t logged = sim.entries().size();
    LoginCalls calls;
    loginWith(sim, false, "", calls);
    ASSERT_TRUE(calls.waitEnd());
    sim.stopGateway();
    EXPECT_EQ(calls.calls(), (Calls{{knet::aio::error::kHandshakeFailed, ""}}));
    EXPECT_EQ(sim.entries().size(), logged);
    EXPECT_EQ(knet::aio::SSLManager::instance().pins().find(halvo::test::login::kHost, port), pinned);
}

TEST(AccountLoginSim, VerboseLogHoldsNoSecret) {
    halvo::test::LogCapture capture;
    kutil::Log::setLevel(kutil::Log::Verbose);
    std::vector<std::string> secrets = {halvo::test::login::kPassword, "new-Secret-0815", "sim-biz-token",
                                        "VERI-9921"};
    {
        LoginSim sim;
        ASSERT_TRUE(sim.prepare()) << sim.error();
        ASSERT_TRUE(sim.useCloudCertificate()) << sim.error();
        ASSERT_TRUE(sim.start({{"mode", "cloud"}})) << sim.error();
        LoginCalls calls;
        loginWith(sim, true, "", calls);
        ASSERT_TRUE(calls.waitEnd());
        halvo::test::login::Awaited<int> reset;
        account::resetAccountPassword(halvo::test::login::kUser, 1, "new-Secret-0815", "VERI-9921",
                                      [&](int code) { reset.set(code); }, sim.platform());
        ASSERT_TRUE(reset.wait());
        EXPECT_EQ(reset.value(), 0);
        sim.stopGateway();
        secrets.push_back(calls.calls().front().second);
    }
    {
        LoginSim sim;
        ASSERT_TRUE(sim.prepare()) << sim.error();
        ASSERT_TRUE(sim.start({{"mode", "v2-encrypted"}})) << sim.error();
        LoginCalls calls;
        loginWith(sim, false, "", calls);
        ASSERT_TRUE(calls.waitEnd());
        halvo::test::login::Awaited<int> changed;
        account::setOwnPassword(halvo::test::login::kPassword, "new-Secret-0815",
                                [&](int code) { changed.set(code); }, sim.platform());
        ASSERT_TRUE(changed.wait());
        EXPECT_EQ(changed.value(), 0);
        sim.stopGateway();
        secrets.push_back(calls.calls().front().second);
        const std::string authKey = sim.spec().authInfo().first;
        ASSERT_GT(authKey.size(), 100u);
        // Any 40 characters of the key would give it away.
        secrets.push_back(authKey.substr(authKey.size() / 2, 40));
        const auto entries = sim.entries(4);
        ASSERT_EQ(entries.size(), 4u);
        secrets.push_back(entries[2].value("body", "").substr(0, 40));
    }
    const std::string lines = capture.take();
    // The capture holds the request lines and the headers, masked.
    ASSERT_NE(lines.find("cloud request"), std::string::npos);
    ASSERT_NE(lines.find("Cookie: ***"), std::string::npos);
    ASSERT_NE(lines.find("AUTH-KEY: ***"), std::string::npos);
    for (const std::string& secret : secrets) {
        ASSERT_FALSE(secret.empty());
        EXPECT_EQ(lines.find(secret), std::string::npos) << secret;
    }
}

// Damaged login and login-key replies: every login ends with exactly one
// call, and only an accepted one with 0.
TEST(AccountLoginSimMutated, DamagedRepliesEndEachLoginOnce) {
    const uint32_t seed = halvo::test::testSeed();
    std::printf("seed %u\n", seed);
    std::mt19937 rng(seed);
    constexpr int kRuns = 30;
    const json loginReply = {{"error_code", 0}, {"result", {{"userId", "u-1"}, {"expire", 3600}}}};
    const json keyReply = {{"error_code", 0}, {"result", {{"loginAuthKey", "MIIB"}, {"loginKeyId", "kid-1"}}}};
    struct Pass {
        const char* mode;
        const char* path;
        const json* base;
    };
    for (const Pass& pass : {Pass{"v2", account::kLoginPathV2, &loginReply},
                             Pass{"v2-encrypted", account::kLoginKeyPath, &keyReply}}) {
        SCOPED_TRACE(pass.mode);
        json rules = json::array();
        for (int i = 0; i < kRuns; ++i) {
            rules.push_back({{"match", {{"path", pass.path}}}, {"times", 1},
                             {"raw", halvo::test::platform::mutatedBody(*pass.base, rng)}});
        }
        LoginSim sim;
        ASSERT_TRUE(sim.prepare()) << sim.error();
        ASSERT_TRUE(sim.start({{"mode", pass.mode}}, json::object(), rules)) << sim.error();
        std::vector<std::unique_ptr<LoginCalls>> logins;
        for (int i = 0; i < kRuns; ++i) {
            logins.push_back(std::make_unique<LoginCalls>());
            loginWith(sim, false, "", *logins.back());
            ASSERT_TRUE(logins.back()->waitEnd());
        }
        sim.stopGateway();
        for (const auto& login : logins) {
            const Calls got = login->calls();
            ASSERT_EQ(got.size(), 1u);
            // A damaged key cannot make a login that the server accepts.
            if (pass.base == &keyReply) {
                EXPECT_NE(got.front().first, 0);
            }
        }
    }
}

}  // namespace
