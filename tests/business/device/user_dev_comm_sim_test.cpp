// UserDevComm against the simulated camera: every password form it proves,
// the login's counters, the password change's encodings as the device sees
// them, and what reaches the log.
#include <gtest/gtest.h>

#include <fstream>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "business/device/device_request_impl.h"
#include "business/device/user_dev_comm.h"
#include "tests/business/device/direct_road.h"
#include "tests/support/log_capture.h"
#include "tests/support/simulator.h"
#include "tests/support/temp_dir.h"
#include "util/log/log.h"

namespace {

using halvo::test::device::DirectDeviceRequest;
using halvo::test::device::DirectDeviceRequestImpl;
using halvo::test::device::DirectRoad;
using halvo::test::device::LoginCamera;
using kbusiness::device::ChangePasswordParams;
using kbusiness::device::DeviceCommParam;
using kbusiness::device::DeviceInfo;
using kbusiness::device::DeviceModuleSpec;
using kbusiness::device::DeviceResponse;
using kbusiness::device::UserDevComm;
using nlohmann::json;

constexpr const char* kPassword = "Adm1n-pw";

// The camera's log entries of its user_management requests, once it has
// logged `count` requests in all.
std::vector<json> usersSeen(const LoginCamera& camera, size_t count) {
    std::vector<json> out;
    for (const json& entry : camera.entries(count))
        if (entry.contains("user_management")) out.push_back(entry["user_management"]);
    return out;
}

// A parameter record of the cloud road's kind (no login of its own) or of
// a direct channel.
std::shared_ptr<DeviceCommParam> paramOf(const LoginCamera& camera, const std::string& password,
                                         int directConnection = 0) {
    auto p = camera.param(password);
    p->directConnection = directConnection;
    return p;
}

const std::string& rsaKey() {
    static halvo::test::TempDir dir;
    static const std::string path = halvo::test::device::makeRsaKey(dir, "device.pem", 1024);
    return path;
}

std::vector<std::string> bodiesOf(const LoginCamera& camera, size_t count) {
    std::vector<std::string> out;
    for (const json& entry : camera.entries(count)) out.push_back(entry.value("body", ""));
    return out;
}

std::shared_ptr<DeviceInfo> device(int kind) {
    auto d = std::make_shared<DeviceInfo>("cam-1");
    d->setDeviceType(kind);
    return d;
}

// A direct channel whose login is the road's own exchange: a request that
// the device refuses for want of a token makes the request channel log in,
// and the last login reply is this channel's login answer.
class LoggingInRequest : public DirectDeviceRequest {
public:
    LoggingInRequest(std::shared_ptr<DeviceCommParam> param, std::weak_ptr<knet::gateway::ServiceGateway> gateway)
        : DirectDeviceRequest(param, gateway), gateway_(std::move(gateway)) {}

    DeviceResponse login() override {
        class Capture : public DirectDeviceRequestImpl {
        public:
            using DirectDeviceRequestImpl::DirectDeviceRequestImpl;
            void onLoginReply(const std::string& body) override { last = body; }
            std::string last;
        };
        auto impl = std::make_shared<Capture>(getCommParam(), gateway_);
        DeviceResponse sent = impl->sendSync(R"({"method":"get","device_info":{"name":"basic_info"}})", 1, -1);
        DeviceResponse out;
        out.code = impl->last.empty() ? sent.code : 0;
        out.body = impl->last;
        return out;
    }

private:
    std::weak_ptr<knet::gateway::ServiceGateway> gateway_;
};

class UserDevCommSimTest : public ::testing::Test {
protected:
    DirectRoad road_;
    UserDevComm users_;
};

TEST_F(UserDevCommSimTest, EveryPasswordFormIsAccepted) {
    struct Row {
        const char* name;
        std::vector<std::string> args;
        const char* form;
        std::vector<std::string> order;
    };
    const std::vector<std::string> plain = {"username", "encrypt_type", "password"};
    const std::vector<std::string> withMd5 = {"username", "encrypt_type", "md5_encrypt_type", "password"};
    const Row rows[] = {
        {"scrambled", {"--encrypt-types", "1"}, "scrambled", plain},
        {"RSA over scrambled and nonce", {"--encrypt-types", "1,2", "--rsa-key", rsaKey()}, "rsa_scrambled", plain},
        {"RSA over the password, PEM key", {"--encrypt-types", "1,2,3", "--rsa-key", rsaKey(), "--key-form", "pem"},
         "rsa_plain", plain},
        {"MD5", {"--encrypt-types", "1", "--md5-encrypt-type", "1"}, "md5", withMd5},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        LoginCamera camera;
        std::vector<std::string> args = r.args;
        args.insert(args.end(), {"--account", std::string("admin=") + kPassword});
        ASSERT_TRUE(camera.start(args, false)) << camera.error();
        auto d = device(0);
        auto request = road_.request(paramOf(camera, kPassword));
        EXPECT_EQ(users_.checkUserInfo(request, d), 0);
        EXPECT_EQ(d->getPassword(), kPassword);
        const auto seen = usersSeen(camera, 2);
        ASSERT_EQ(seen.size(), 2u);
        EXPECT_EQ(seen[0]["command"], "get_encrypt_info");
        EXPECT_EQ(seen[1]["form"], r.form);
        EXPECT_EQ(seen[1]["matched"], true) << seen[1].dump();
        EXPECT_EQ(seen[1]["member_order"], json(r.order));

        auto wrong = device(0);
        EXPECT_EQ(users_.checkUserInfo(road_.request(paramOf(camera, "not-it")), wrong), -40401);
        EXPECT_EQ(wrong->getPassword(), "");
    }
}

TEST_F(UserDevCommSimTest, LoginCountersOfARefusedPassword) {
    LoginCamera camera;
    ASSERT_TRUE(camera.start({"--encrypt-types", "1,2", "--rsa-key", rsaKey(), "--account",
                              std::string("admin=") + kPassword, "--lock-after", "2", "--lock-seconds", "600"},
                             true))
        << camera.error();
    auto param = paramOf(camera, "wrong", 1);
    auto request = std::make_shared<LoggingInRequest>(param, road_.gateway());
    auto d = device(0);
    const int kUnset = std::numeric_limits<int>::max();
    int maxTimes = kUnset, remainTimes = kUnset, lockSeconds = 0;
    EXPECT_EQ(users_.login(request, d, &maxTimes, &remainTimes, &lockSeconds), -40401);
    EXPECT_EQ(maxTimes, 2);
    EXPECT_EQ(remainTimes, 1);
    EXPECT_EQ(lockSeconds, 0);
    EXPECT_EQ(d->getPassword(), "");

    maxTimes = remainTimes = kUnset;
    EXPECT_EQ(users_.checkUserInfo(request, d, &remainTimes, &lockSeconds), -40404);
    EXPECT_GT(lockSeconds, 0);
    EXPECT_LE(lockSeconds, 600);
    EXPECT_EQ(remainTimes, kUnset);

    LoginCamera good;
    ASSERT_TRUE(good.start({"--encrypt-types", "1,2", "--rsa-key", rsaKey(), "--account",
                            std::string("admin=") + kPassword},
                           true))
        << good.error();
    auto okParam = paramOf(good, kPassword, 1);
    auto okRequest = std::make_shared<LoggingInRequest>(okParam, road_.gateway());
    EXPECT_EQ(users_.checkUserInfo(okRequest, d), 0);
    EXPECT_FALSE(okParam->token().empty());
    EXPECT_EQ(d->getToken(), okParam->token());
    EXPECT_EQ(d->getPassword(), kPassword);
}

struct ChangeRow {
    const char* name;
    int kind;
    bool recorder;
    std::vector<std::string> args;
    const char* encryptType;
    bool nonce;
};

TEST_F(UserDevCommSimTest, PasswordChangeEncodingsAsTheDeviceSeesThem) {
    const ChangeRow rows[] = {
        {"camera, scrambled", 0, false, {"--encrypt-types", "1"}, "1", false},
        {"camera, RSA", 0, false, {"--encrypt-types", "1,2", "--rsa-key", rsaKey()}, "2", true},
        {"camera, MD5", 0, false, {"--encrypt-types", "1", "--md5-encrypt-type", "1", "--rsa-key", rsaKey()}, "1",
         true},
        {"recorder, scrambled", 1, true, {"--encrypt-types", "1,2", "--rsa-key", rsaKey()}, "2", false},
        {"recorder, RSA", 1, true, {"--encrypt-types", "3", "--rsa-key", rsaKey()}, "3", false},
    };
    const std::string next = "N3w-pass";
    for (const ChangeRow& r : rows) {
        SCOPED_TRACE(r.name);
        LoginCamera camera;
        std::vector<std::string> args = r.args;
        args.insert(args.end(), {"--account", std::string("admin=") + kPassword});
        json scenario = {{"user_management", {{"new_passwords", {next}}}}};
        if (r.recorder) scenario["channels"] = json::object();
        if (r.recorder) args.push_back("--recorder");
        if (r.recorder) scenario["channels"]["1"] = json::object();
        ASSERT_TRUE(camera.start(args, false, scenario)) << camera.error();
        auto d = device(r.kind);
        auto spec = std::make_shared<DeviceModuleSpec>();
        spec->authEncrypt = true;
        d->setMainModuleSpec(spec);
        auto param = paramOf(camera, kPassword);
        ChangePasswordParams params;
        params.oldPassword = kPassword;
        params.newPassword = next;
        ASSERT_EQ(users_.changePassword(road_.request(param), d, params), 0);
        const auto seen = usersSeen(camera, 2);
        ASSERT_EQ(seen.size(), 2u);
        EXPECT_EQ(seen[1]["command"], "change_user_info");
        EXPECT_EQ(seen[1]["old"], "matched") << seen[1].dump();
        EXPECT_EQ(seen[1]["matched"], true) << seen[1].dump();
        EXPECT_EQ(seen[1]["encrypt_type"], r.encryptType);
        EXPECT_EQ(seen[1]["nonce_sent"], r.nonce);
        EXPECT_EQ(seen[1]["secname"], "root");
        EXPECT_EQ(param->password, next);
        // No login follows on this road: the device record must hold the
        // new password itself, or the next channel made from it sends the
        // old one.
        EXPECT_EQ(d->getPassword(), next);
        // The device now takes the new password.
        EXPECT_EQ(users_.checkUserInfo(road_.request(paramOf(camera, next)), device(r.kind)), 0);
    }
}

TEST_F(UserDevCommSimTest, NoSecretReachesTheLog) {
    halvo::test::LogCapture capture;  // every level, the most verbose included
    LoginCamera camera;
    const std::string next = "N3w-pass";
    ASSERT_TRUE(camera.start({"--encrypt-types", "1,2", "--rsa-key", rsaKey(), "--account",
                              std::string("admin=") + kPassword, "--nonce", "f1x3dn0nc3"},
                             false, json{{"user_management", {{"new_passwords", {next}}}}}))
        << camera.error();
    auto d = device(0);
    auto param = paramOf(camera, kPassword);
    ASSERT_EQ(users_.checkUserInfo(road_.request(param), d), 0);
    ChangePasswordParams params;
    params.oldPassword = kPassword;
    params.newPassword = next;
    params.verification = 1;
    params.verificationCode = "764512";
    params.fetchEncryptInfo = true;
    ASSERT_EQ(users_.changePassword(road_.request(param), d, params), 0);
    EXPECT_EQ(users_.checkUserInfo(road_.request(paramOf(camera, "wrong")), device(0)), -40401);

    std::vector<std::string> secrets = {kPassword, next, "764512", "f1x3dn0nc3"};
    // What went on the wire for the passwords.
    for (const std::string& body : bodiesOf(camera, 6)) {
        const json request = json::parse(body, nullptr, false);
        if (!request.contains("user_management")) continue;
        for (const auto& [name, value] : request["user_management"].items()) {
            if (!value.is_object()) continue;
            for (const char* member : {"password", "old_passwd", "passwd", "ciphertext"})
                if (value.contains(member) && !value[member].get<std::string>().empty())
                    secrets.push_back(value[member].get<std::string>());
        }
    }
    const std::string log = capture.take();
    EXPECT_FALSE(log.empty());
    for (const std::string& secret : secrets) {
        SCOPED_TRACE(secret);
        EXPECT_EQ(log.find(secret), std::string::npos);
    }
}

}  // namespace
