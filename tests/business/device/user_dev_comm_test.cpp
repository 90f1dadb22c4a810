#include "business/device/user_dev_comm.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "business/device/device_request_error.h"
#include "business/device/device_util.h"
#include "tests/business/device/direct_road.h"
#include "tests/business/device/scripted_request.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"
#include "util/crypto/digest.h"
#include "util/string/password_scrambler.h"
#include "util/string/url_coding.h"

namespace {

using halvo::test::device::ScriptedRequest;
using kbusiness::device::ChangePasswordParams;
using kbusiness::device::DeviceInfo;
using kbusiness::device::DeviceModuleSpec;
using kbusiness::device::EncryptInfo;
using kbusiness::device::UserDevComm;
using nlohmann::json;
namespace error = kbusiness::device::error;

constexpr int kNotJson = -600004;

// A public key made for the run, in the bare Base64 form devices send.
class TestKey {
public:
    TestKey() {
        privatePath_ = halvo::test::device::makeRsaKey(dir_, "key.pem", 1024);
        const auto pub = halvo::test::runCommand({"openssl", "pkey", "-in", privatePath_, "-pubout"});
        pem_ = pub.out;
        for (const std::string& line : split(pem_))
            if (line.rfind("-----", 0) != 0) base64_ += line;
    }
    const std::string& base64() const { return base64_; }
    const std::string& privatePath() const { return privatePath_; }
    const halvo::test::TempDir& dir() const { return dir_; }

private:
    static std::vector<std::string> split(const std::string& text) {
        std::vector<std::string> out;
        size_t start = 0;
        while (start < text.size()) {
            size_t end = text.find('\n', start);
            if (end == std::string::npos) end = text.size();
            out.push_back(text.substr(start, end - start));
            start = end + 1;
        }
        return out;
    }
    halvo::test::TempDir dir_;
    std::string privatePath_;
    std::string pem_;
    std::string base64_;
};

const TestKey& testKey() {
    static const TestKey key;
    return key;
}

// The plain text of one Base64 RSA block under the test key, as the
// OpenSSL tool reads it; nothing when the tool refuses it.
std::optional<std::string> decryptedByTestKey(const std::string& base64) {
    const auto decoded = halvo::test::runCommand({"base64", "-d"}, base64);
    if (decoded.exitCode != 0) return std::nullopt;
    const std::string cipherFile = testKey().dir().file("cipher.bin");
    {
        std::ofstream(cipherFile, std::ios::binary) << decoded.out;
    }
    const auto plain = halvo::test::runCommand(
        {"openssl", "pkeyutl", "-decrypt", "-inkey", testKey().privatePath(), "-in", cipherFile});
    if (plain.exitCode != 0) return std::nullopt;
    return plain.out;
}

std::string scrambled(const std::string& password) {
    std::string out;
    kutil::string::scramblePassword(password, &out);
    return out;
}

std::shared_ptr<DeviceInfo> device(int kind) {
    auto d = std::make_shared<DeviceInfo>("dev-1");
    d->setDeviceType(kind);
    return d;
}

void announce(DeviceInfo& d, bool authEncrypt, bool mediaEncrypt = false, bool verification = false) {
    auto spec = std::make_shared<DeviceModuleSpec>();
    spec->authEncrypt = authEncrypt;
    spec->mediaEncrypt = mediaEncrypt;
    spec->supportVerificationChangePwd = verification;
    d.setMainModuleSpec(spec);
}

std::string offer(const std::string& types, const std::string& key, int md5 = 0, const std::string& nonce = "n0",
                  int code = 0) {
    json o = {{"error_code", code}, {"encrypt_type", json::parse(types)}, {"nonce", nonce}};
    // Text values are percent-encoded, as devices send them (the reply is
    // percent-decoded as a whole before it is read).
    if (!key.empty()) o["key"] = kutil::string::urlEncode(key);
    if (md5) o["md5_encrypt_type"] = md5;
    return o.dump();
}

class UserDevCommTest : public ::testing::Test {
protected:
    void SetUp() override { kutil::string::setPasswordScramblerSettings(halvo::test::device::testScramblerSettings()); }
    UserDevComm users;
};

TEST_F(UserDevCommTest, FormChoiceNeverFallsBackBelowWhatTheDeviceOffers) {
    const std::string key = testKey().base64();
    ASSERT_FALSE(key.empty());
    struct Row {
        const char* name;
        std::string body;
        int transport;
        int result;
        int form;
        bool copied;
    };
    const Row rows[] = {
        {"1 and 3 without a key", offer(R"(["1","3"])", ""), 0, error::kLoginFailed, 1, true},
        {"1 and 3 without a key, MD5 offered", offer(R"(["1","3"])", "", 1), 0, 0, 3, true},
        {"2 and 5 with a key", offer(R"(["2","5"])", key), 0, 0, 2, true},
        {"3 and 2 with a key", offer(R"(["3","2"])", key), 0, 0, 3, true},
        {"numbers", offer(R"([2])", key), 0, 0, 2, true},
        {"an unusable key", offer(R"(["2"])", "bm90IGEga2V5"), 0, error::kLoginFailed, 1, true},
        {"scrambled only", offer(R"(["1"])", ""), 0, 0, 1, true},
        {"the device's code", offer(R"(["3"])", key, 1, "n0", -40210), 0, -40210, 1, true},
        {"not JSON", "<html>", 0, kNotJson, 7, false},
        {"a list that is a text", R"({"error_code":0,"encrypt_type":"2"})", 0, kNotJson, 7, false},
        {"a lost reply", "", -40002, -40002, 7, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        auto request = ScriptedRequest::make();
        request->reply(r.body, r.transport);
        EncryptInfo info;
        info.encryptType = 7;
        info.nonce = "before";
        EXPECT_EQ(users.getEncryptInfo(request, info), r.result);
        EXPECT_EQ(info.encryptType, r.form);
        EXPECT_EQ(info.nonce, r.copied ? "n0" : "before");
        ASSERT_EQ(request->sent.size(), 1u);
        EXPECT_EQ(request->sent[0].text, R"({"method":"do","user_management":{"get_encrypt_info":"null"}})");
    }
}

TEST_F(UserDevCommTest, PasswordFormsMatchTheTools) {
    EncryptInfo info;
    auto request = ScriptedRequest::make();
    request->reply(offer(R"(["1","2"])", testKey().base64(), 0, "a1b2c3"));
    ASSERT_EQ(users.getEncryptInfo(request, info), 0);
    ASSERT_EQ(info.encryptType, 2);

    // Form 2 decrypts under the device's private key to scrambled ":" nonce.
    const auto rsa = UserDevComm::encodePassword("s3cret!", info, false);
    ASSERT_TRUE(rsa);
    EXPECT_EQ(decryptedByTestKey(*rsa), scrambled("s3cret!") + ":a1b2c3");

    // The MD5 form is taken over the plain password, never the scrambled one.
    const auto md5 = UserDevComm::encodePassword("s3cret!", info, true);
    const auto sum = halvo::test::runCommand({"md5sum"}, "s3cret!:a1b2c3");
    ASSERT_TRUE(md5);
    EXPECT_EQ(*md5 + "  -\n", sum.out);

    EncryptInfo plainForm = info;
    plainForm.encryptType = 1;
    EXPECT_EQ(UserDevComm::encodePassword("s3cret!", plainForm, false), scrambled("s3cret!"));

    // An RSA form without a usable key gives nothing rather than an empty text.
    EncryptInfo broken;
    broken.encryptType = 3;
    broken.key = "bm90IGEga2V5";
    EXPECT_FALSE(UserDevComm::encodePassword("s3cret!", broken, false));
}

TEST_F(UserDevCommTest, CheckUserInfoKeepsItsMemberOrderAndStoresOnlyAcceptedPasswords) {
    auto d = device(0);
    auto request = ScriptedRequest::make();
    request->getCommParam()->password = "pw";
    request->reply(offer(R"(["1"])", "", 1, "nn")).reply(R"({"error_code":0})");
    ASSERT_EQ(users.checkUserInfo(request, d), 0);
    EXPECT_EQ(request->getCommParam()->username, "admin");
    std::string digest;
    kutil::crypto::md5Hex("pw:nn", &digest);
    EXPECT_EQ(request->sent[1].text, R"({"method":"do","user_management":{"check_user_info":{"username":"admin","encrypt_type":"1","md5_encrypt_type":"1","password":")" + digest + R"("}}})");
    EXPECT_EQ(d->getPassword(), "pw");

    struct Row {
        const char* name;
        std::string reply;
        int transport;
        int result;
    };
    const Row refusals[] = {
        {"refused", R"({"error_code":-40401})", 0, -40401},
        {"not JSON", "<html>", 0, kNotJson},
        {"a code that is a text", R"({"error_code":"0"})", 0, kNotJson},
        {"lost", "", -40002, -40002},
    };
    for (const Row& r : refusals) {
        SCOPED_TRACE(r.name);
        auto other = device(0);
        auto req = ScriptedRequest::make();
        req->getCommParam()->password = "pw";
        req->reply(offer(R"(["1"])", "")).reply(r.reply, r.transport);
        EXPECT_EQ(users.checkUserInfo(req, other), r.result);
        EXPECT_EQ(other->getPassword(), "");
    }
    // The reply is percent-decoded before it is read.
    auto plus = ScriptedRequest::make();
    plus->reply(offer(R"(["1"])", "")).reply(R"({"error_code":0,"x":"a+b"})");
    EXPECT_EQ(users.checkUserInfo(plus, device(0)), 0);
}

TEST_F(UserDevCommTest, AFailedOfferEndsTheCheckWhenTheDeviceAnnouncesIt) {
    struct Row {
        const char* name;
        bool announced;
        std::string offerReply;
        int transport;
        int result;
        size_t sends;
    };
    const Row rows[] = {
        {"announced, lost", true, "", -40002, -40002, 1},
        {"announced, refused", true, R"({"error_code":-40106})", 0, -40106, 1},
        {"announced, unreadable", true, "<html>", 0, error::kLoginFailed, 1},
        {"offers form 3 without a key", false, offer(R"(["3"])", ""), 0, error::kLoginFailed, 1},
        {"refused with form 2 on offer", false, offer(R"(["2"])", testKey().base64(), 0, "n", -5), 0, -5, 1},
        {"not announced, refused", false, R"({"error_code":-40106})", 0, 0, 2},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        auto d = device(0);
        announce(*d, r.announced);
        auto request = ScriptedRequest::make();
        request->getCommParam()->password = "pw";
        request->reply(r.offerReply, r.transport);
        EXPECT_EQ(users.checkUserInfo(request, d), r.result);
        ASSERT_EQ(request->sent.size(), r.sends);
        if (r.sends == 2) {
            const json sent = json::parse(request->sent[1].text);
            EXPECT_EQ(sent["user_management"]["check_user_info"]["password"], scrambled("pw"));
            EXPECT_EQ(sent["user_management"]["check_user_info"]["encrypt_type"], "1");
        }
    }
}

TEST_F(UserDevCommTest, LoginTurnsRefusalsIntoCounters) {
    struct Row {
        const char* name;
        const char* reply;
        int result;
        int maxTimes, remainTimes, lockSeconds;
        const char* token;
        const char* password;
    };
    const int kUnset = std::numeric_limits<int>::max();
    const Row rows[] = {
        {"success", R"({"error_code":0,"stok":"tok1","user_group":"root"})", 0, kUnset, kUnset, 0, "tok1", "pw"},
        {"wrong password", R"({"error_code":-40401,"data":{"code":-40401,"time":2,"max_time":5}})", -40401, 5, 2, 0, "", ""},
        {"wrong password without detail", R"({"error_code":-40401,"data":{"time":1,"max_time":5}})", -40401, 5, 1, 0, "", ""},
        {"account refused", R"({"error_code":-40401,"data":{"code":-40410,"time":1,"max_time":5}})", -40401, kUnset, kUnset, 0, "", ""},
        {"locked", R"({"error_code":-40401,"data":{"code":-40404,"sec_left":1790,"time":5}})", -40404, kUnset, kUnset, 1790, "", ""},
        {"credentials again", R"({"error_code":-40414,"stok":"tok2"})", -40414, kUnset, kUnset, 0, "tok2", ""},
        {"other refusal", R"({"error_code":-40106})", -40106, kUnset, kUnset, 0, "", ""},
        {"no token", R"({"error_code":0})", error::kLoginFailed, kUnset, kUnset, 0, "old", ""},
        {"token with a slash", R"({"error_code":0,"stok":"a/b"})", error::kLoginFailed, kUnset, kUnset, 0, "old", ""},
        {"percent-encoded token", R"({"error_code":0,"stok":"t%41k"})", 0, kUnset, kUnset, 0, "tAk", "pw"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        auto d = device(0);
        auto request = ScriptedRequest::make();
        request->getCommParam()->password = "pw";
        request->getCommParam()->setToken("old");
        request->loginReply = kbusiness::device::DeviceResponse();
        request->loginReply->body = r.reply;
        int maxTimes = kUnset, remainTimes = kUnset, lockSeconds = 0;
        EXPECT_EQ(users.login(request, d, &maxTimes, &remainTimes, &lockSeconds), r.result);
        EXPECT_EQ(maxTimes, r.maxTimes);
        EXPECT_EQ(remainTimes, r.remainTimes);
        EXPECT_EQ(lockSeconds, r.lockSeconds);
        EXPECT_EQ(request->getCommParam()->token(), r.token);
        EXPECT_EQ(d->getPassword(), r.password);
        EXPECT_TRUE(request->sent.empty());
    }
}

TEST_F(UserDevCommTest, AChannelWithoutALoginExchangeIsNoLogin) {
    auto d = device(0);
    auto request = ScriptedRequest::make();
    request->getCommParam()->directConnection = 1;
    request->getCommParam()->password = "pw";
    request->getCommParam()->setToken("kept");
    int remain = 3;
    // The direct road never sends check_user_info; the base login is no login.
    EXPECT_EQ(users.checkUserInfo(request, d, &remain, nullptr), error::kLoginFailed);
    EXPECT_EQ(request->logins, 1);
    EXPECT_TRUE(request->sent.empty());
    EXPECT_EQ(request->getCommParam()->token(), "kept");
    EXPECT_EQ(d->getPassword(), "");
    EXPECT_EQ(d->getToken(), "");
    EXPECT_EQ(remain, 3);
}

TEST_F(UserDevCommTest, MediaEncryptionSwitchAndCheck) {
    struct Row {
        const char* name;
        std::string reply;
        bool authCompleted;
        int result;
        bool flag;
        size_t sends;
    };
    const Row rows[] = {
        {"on, authenticated", R"({"error_code":0,"cet":{"media_encrypt":{"enabled":"on"}}})", true, 0, true, 3},
        {"on, not authenticated", R"({"error_code":0,"cet":{"media_encrypt":{"enabled":"on"}}})", false, -601232, true, 1},
        {"off", R"({"error_code":0,"cet":{"media_encrypt":{"enabled":"off"}}})", false, 0, false, 1},
        {"ON is neither", R"({"error_code":0,"cet":{"media_encrypt":{"enabled":"ON"}}})", false, 0, false, 3},
        {"locked", R"({"error_code":-40401,"data":{"code":"-40404","sec_left":"10"}})", true, -40404, true, 1},
        {"refused", R"({"error_code":-40401,"data":{"code":"-40401"}})", true, -40401, true, 1},
        {"positive code goes on", R"({"error_code":3,"cet":{"media_encrypt":{"enabled":"off"}}})", true, 0, false, 1},
        {"not JSON", "<html>", true, kNotJson, true, 1},
        {"wrong kind", R"({"error_code":0,"cet":{"media_encrypt":{"enabled":{}}}})", true, kNotJson, true, 1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        auto d = device(0);
        d->setSettingFlag(true, -1);
        auto request = ScriptedRequest::make();
        request->getCommParam()->password = "pw";
        request->reply(r.reply).reply(offer(R"(["1"])", "")).reply(R"({"error_code":0})");
        EXPECT_EQ(users.getMediaEncrypt(request, d, r.authCompleted), r.result);
        EXPECT_EQ(d->getSettingFlag(-1), r.flag);
        EXPECT_EQ(request->sent.size(), r.sends);
        EXPECT_EQ(request->sent[0].text, R"({"cet":{"name":"media_encrypt"},"method":"get"})");
    }

    bool on = true;
    auto status = ScriptedRequest::make();
    status->reply("<html>");
    EXPECT_EQ(users.getMediaEncryptStatus(status, on), kNotJson);
    EXPECT_TRUE(on);
    auto off = ScriptedRequest::make();
    off->reply(R"({"error_code":0,"cet":{"media_encrypt":{"enabled":"off"}}})");
    EXPECT_EQ(users.getMediaEncryptStatus(off, on), 0);
    EXPECT_FALSE(on);

    auto switching = ScriptedRequest::make();
    EXPECT_EQ(users.switchMediaEncrypt(switching, true), 0);
    EXPECT_EQ(users.setFactoryDefault(switching, false), 0);
    EXPECT_EQ(switching->texts(), (std::vector<std::string>{
                                      R"({"cet":{"media_encrypt":{"enabled":"on"}},"method":"set"})",
                                      R"({"method":"set","system":{"basic":{"factory_default":"no"}}})"}));
}

// A channel without a parameter record has no device behind it: the
// requests that take no device record must say so rather than send into
// nothing (where a set would read as the device's yes).
TEST_F(UserDevCommTest, RequestsWithoutAParameterRecordSendNothing) {
    struct Row {
        const char* name;
        std::function<int(std::shared_ptr<ScriptedRequest>)> call;
    };
    const Row rows[] = {
        {"media encryption status",
         [this](auto r) {
             bool on = true;
             const int result = users.getMediaEncryptStatus(r, on);
             EXPECT_TRUE(on);
             return result;
         }},
        {"media encryption switch", [this](auto r) { return users.switchMediaEncrypt(r, true); }},
        {"factory default", [this](auto r) { return users.setFactoryDefault(r, true); }},
        {"barcode",
         [this](auto r) {
             int32_t result = 5;
             EXPECT_EQ(users.getDeviceBarcode(r, result), "");
             return result;
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.call(nullptr), error::kChannelMissing);
        auto bare = std::make_shared<ScriptedRequest>(nullptr);
        bare->reply(R"({"error_code":0,"cet":{"media_encrypt":{"enabled":"off"}}})");
        EXPECT_EQ(row.call(bare), error::kChannelMissing);
        EXPECT_TRUE(bare->sent.empty());
    }
}

// The operations that take a device test it before the channel; login and
// the offer need only the channel. None sends anything when either is
// missing.
TEST_F(UserDevCommTest, MissingDeviceOrChannelSendsNothing) {
    struct Row {
        const char* name;
        bool needsDevice;
        std::function<int(std::shared_ptr<ScriptedRequest>, std::shared_ptr<DeviceInfo>)> call;
    };
    const Row rows[] = {
        {"check", true, [this](auto r, auto d) { return users.checkUserInfo(r, d); }},
        {"password change", true,
         [this](auto r, auto d) {
             ChangePasswordParams params;
             params.oldPassword = "old";
             params.newPassword = "new";
             return users.changePassword(r, d, params);
         }},
        {"change_user_info", true,
         [this](auto r, auto d) { return users.changeUserInfo(r, d, "old", "new", EncryptInfo(), 0, ""); }},
        {"media encryption of the device", true, [this](auto r, auto d) { return users.getMediaEncrypt(r, d, true); }},
        {"offer", false,
         [this](auto r, auto) {
             EncryptInfo info;
             info.nonce = "kept";
             const int result = users.getEncryptInfo(r, info);
             EXPECT_EQ(info.nonce, "kept");
             return result;
         }},
        {"login", false,
         [this](auto r, auto d) {
             int32_t maxTimes = 7, remainTimes = 7, lockSeconds = 7;
             const int result = users.login(r, d, &maxTimes, &remainTimes, &lockSeconds);
             EXPECT_EQ(maxTimes + remainTimes + lockSeconds, 21) << "no counter written";
             return result;
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto connected = ScriptedRequest::make();
        connected->getCommParam()->password = "pw";
        if (row.needsDevice) {
            EXPECT_EQ(row.call(nullptr, nullptr), error::kDeviceMissing);
            EXPECT_EQ(row.call(connected, nullptr), error::kDeviceMissing);
            EXPECT_TRUE(connected->sent.empty());
            EXPECT_EQ(connected->logins, 0);
        }
        auto d = device(0);
        EXPECT_EQ(row.call(nullptr, d), error::kChannelMissing);
        auto bare = std::make_shared<ScriptedRequest>(nullptr);
        EXPECT_EQ(row.call(bare, d), error::kChannelMissing);
        EXPECT_TRUE(bare->sent.empty());
        EXPECT_EQ(bare->logins, 0);
        EXPECT_EQ(d->getPassword(), "");
    }
}

TEST_F(UserDevCommTest, Barcode) {
    int32_t result = 5;
    auto request = ScriptedRequest::make();
    request->reply(R"({"error_code":0,"device_info":{"basic_info":{"barcode":"BC123"}}})")
        .reply(R"({"error_code":0,"device_info":{"basic_info":{}}})")
        .reply("<html>")
        .reply(R"({"error_code":-40106})");
    EXPECT_EQ(users.getDeviceBarcode(request, result), "BC123");
    EXPECT_EQ(result, 0);
    EXPECT_EQ(users.getDeviceBarcode(request, result), "");
    EXPECT_EQ(result, 0);
    EXPECT_EQ(users.getDeviceBarcode(request, result), "");
    EXPECT_EQ(result, kNotJson);
    EXPECT_EQ(users.getDeviceBarcode(request, result), "");
    EXPECT_EQ(result, -40106);
    EXPECT_EQ(request->sent[0].text, R"({"device_info":{"name":"basic_info"},"method":"get"})");
    EXPECT_EQ(users.getDeviceBarcode(nullptr, result), "");
    EXPECT_EQ(result, error::kChannelMissing);
}

json changeOf(const std::string& text) { return json::parse(text)["user_management"]["change_user_info"]; }

TEST_F(UserDevCommTest, PasswordChangeEncodingsByDeviceKind) {
    const std::string key = testKey().base64();
    struct Row {
        const char* name;
        int kind;
        std::string offerReply;
        const char* encryptType;
        bool nonce;
        bool md5;
        const char* scrambledOld;  // expected old_passwd when scrambled; null: RSA or empty
        const char* oldPassword = "old";
        // Expected plain text of a percent-encoded RSA old_passwd; null: not checked.
        const char* percentRsaOld = nullptr;
    };
    const Row rows[] = {
        {"recorder, form 2", 1, offer(R"(["2"])", key), "2", false, false, "old"},
        {"recorder, form 3", 1, offer(R"(["3"])", key), "3", false, false, nullptr, "old", "old"},
        // A recorder taking form 3 expects a block even for an empty old
        // password (setting a first password, a reset by code).
        {"recorder, form 3, no old password", 1, offer(R"(["3"])", key), "3", false, false, nullptr, "", ""},
        {"camera, form 2", 0, offer(R"(["2"])", key), "2", true, false, nullptr},
        {"camera, MD5 with form 1", 0, offer(R"(["1"])", key, 1), "1", true, true, nullptr},
        {"camera, form 1", 16, offer(R"(["1"])", ""), "1", false, false, "old"},
        {"camera, form 3 with 2 on offer", 0, offer(R"(["2","3"])", key), "2", true, false, nullptr},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        auto d = device(r.kind);
        announce(*d, true);
        auto request = ScriptedRequest::make();
        request->getCommParam()->username = "";
        request->getCommParam()->password = "old";
        request->getCommParam()->setToken("tok");
        request->reply(r.offerReply).reply(R"({"error_code":0})");
        ChangePasswordParams params;
        params.oldPassword = r.oldPassword;
        params.newPassword = "n3w";
        ASSERT_EQ(users.changePassword(request, d, params), 0);
        ASSERT_EQ(request->sent.size(), 2u);
        const json change = changeOf(request->sent[1].text);
        EXPECT_EQ(change["encrypt_type"], r.encryptType);
        EXPECT_EQ(change.contains("nonce"), r.nonce);
        EXPECT_EQ(change.contains("md5_encrypt_type"), r.md5);
        EXPECT_EQ(change["secname"], "root");
        EXPECT_EQ(change["comment"], "");
        EXPECT_EQ(change["username"], "admin");
        if (r.scrambledOld) {
            EXPECT_EQ(change["old_passwd"], scrambled(r.scrambledOld));
            EXPECT_EQ(change["passwd"], scrambled("n3w"));
        } else {
            EXPECT_NE(change["old_passwd"], "");
            EXPECT_NE(change["passwd"], "");
            EXPECT_NE(change["passwd"], scrambled("n3w"));
        }
        if (r.percentRsaOld) {
            const std::string sent = change["old_passwd"];
            const std::string base64 = kutil::string::urlDecode(sent);
            // A Base64 block of a 1024-bit key ends in "=", which must go out encoded.
            EXPECT_EQ(sent.find_first_of("+/="), std::string::npos) << sent;
            EXPECT_EQ(decryptedByTestKey(base64), std::string(r.percentRsaOld));
        }
        EXPECT_EQ(request->getCommParam()->password, "n3w");
        EXPECT_EQ(request->getCommParam()->token(), "");
    }
}

TEST_F(UserDevCommTest, PasswordChangeRefusesToSendWhatItCannotEncode) {
    struct Row {
        const char* name;
        int kind;
        std::string offerReply;
    };
    const Row rows[] = {
        {"camera, MD5 without a key", 0, offer(R"(["1"])", "", 1)},
        {"camera, form 3 alone", 0, offer(R"(["3"])", testKey().base64())},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        auto d = device(r.kind);
        announce(*d, true);
        auto request = ScriptedRequest::make();
        request->getCommParam()->password = "old";
        request->reply(r.offerReply);
        ChangePasswordParams params;
        params.oldPassword = "old";
        params.newPassword = "n3w";
        EXPECT_EQ(users.changePassword(request, d, params), error::kLoginFailed);
        EXPECT_EQ(request->sent.size(), 1u);
        EXPECT_EQ(request->getCommParam()->password, "old");
    }
}

TEST_F(UserDevCommTest, VerificationCodeServesTheChangeRequestAlone) {
    for (bool supported : {true, false}) {
        SCOPED_TRACE(supported);
        auto d = device(0);
        announce(*d, false, true, supported);
        auto request = ScriptedRequest::make();
        ChangePasswordParams params;
        params.newPassword = "n3w";
        params.verification = 1;
        params.verificationCode = "764512";
        params.enableMediaEncryption = true;
        params.fetchEncryptInfo = true;
        request->reply(offer(R"(["1"])", "")).reply(R"({"error_code":0})").reply(R"({"error_code":0})");
        ASSERT_EQ(users.changePassword(request, d, params), 0);
        ASSERT_EQ(request->sent.size(), 3u);  // offer, change, media encryption
        const auto& change = request->sent[1];
        EXPECT_TRUE(change.specDevConf);
        EXPECT_EQ(change.veriCode != nullptr, supported);
        if (supported) { EXPECT_EQ(*change.veriCode, "764512"); }
        EXPECT_EQ(changeOf(change.text).contains("verification"), supported);
        EXPECT_EQ(change.text.find("764512"), std::string::npos);
        EXPECT_FALSE(request->sent[2].specDevConf);
        EXPECT_EQ(request->sent[2].veriCode, nullptr);
        EXPECT_FALSE(request->getCommParam()->specDevConf);
        EXPECT_EQ(request->getCommParam()->veriCode, nullptr);
    }
}

TEST_F(UserDevCommTest, PasswordChangeFollowUps) {
    struct Row {
        const char* name;
        int kind;
        bool activated;
        bool flagAlreadySet;
        const char* changeReply;
        const char* mediaReply;
        int result;
        std::vector<std::string> modules;  // module of each request after the offer
        int changeCode = 0;                // transport code of the change reply
    };
    const Row rows[] = {
        {"media switch fails", 0, false, false, R"({"error_code":0})", R"({"error_code":-40106})", -601234,
         {"user_management", "cet"}},
        {"media already on", 0, false, true, R"({"error_code":0})", nullptr, 0, {"user_management"}},
        {"activated recorder", 1, true, false, R"({"error_code":0})", R"({"error_code":0})", 0,
         {"user_management", "cet", "system"}},
        {"inactive recorder", 1, false, true, R"({"error_code":0})", nullptr, 0, {"user_management"}},
        {"failed change on an activated recorder", 1, true, false, R"({"error_code":-40401})", nullptr, -40401,
         {"user_management"}},
        {"positive code counts as done", 0, false, true, R"({"error_code":2})", nullptr, 0, {"user_management"}},
        {"unreadable change reply", 0, false, true, "<html>", nullptr, kNotJson, {"user_management"}},
        // No reply came: the device may still hold the old password.
        {"cancelled change on an activated recorder", 1, true, false, "", nullptr, error::kCancelled,
         {"user_management"}, error::kCancelled},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        auto d = device(r.kind);
        announce(*d, false, true);
        d->setActivated(r.activated);
        d->setAddress("192.168.1.20");
        d->setSettingFlag(r.flagAlreadySet, -1);
        d->setPassword("old");
        auto request = ScriptedRequest::make();
        request->getCommParam()->password = "old";
        request->reply(r.changeReply, r.changeCode);
        if (r.mediaReply) request->reply(r.mediaReply);
        ChangePasswordParams params;
        params.oldPassword = "old";
        params.newPassword = "n3w";
        params.enableMediaEncryption = true;
        EXPECT_EQ(users.changePassword(request, d, params), r.result);
        std::vector<std::string> modules;
        for (const auto& sent : request->sent) {
            const json body = json::parse(sent.text);
            for (auto it = body.begin(); it != body.end(); ++it)
                if (it.key() != "method") modules.push_back(it.key());
        }
        EXPECT_EQ(modules, r.modules);
        const bool taken = r.result == 0 || r.result == -601234;
        EXPECT_EQ(d->getPassword(), taken ? "n3w" : "old");
        EXPECT_EQ(request->getCommParam()->password, taken ? "n3w" : "old");
        if (modules.size() == 3) {
            EXPECT_EQ(request->sent[2].text,
                      json({{"method", "do"},
                            {"system",
                             {{"write_logs",
                               {{"log", "本地用户:admin\nIP地址:192.168.1.20\n操作内容:修改admin用户密码、备注\n操作结果:成功\n"},
                                {"main_type", "3"},
                                {"sub_type", "34"}}}}}})
                          .dump());
        }
    }
}

}  // namespace
