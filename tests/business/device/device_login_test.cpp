// The device login exchange without a device: which replies ask for a
// login, how login replies are read (outcomes, codes, the need-credentials
// flag), and the credential body in each password form, checked with
// md5sum and openssl against the device's key.

#include "business/device/device_login.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <string>
#include <vector>

#include "business/device/device_login_key.h"
#include "business/device/device_request_error.h"
#include "tests/support/child_process.h"
#include "tests/support/fixed_seed.h"
#include "tests/support/temp_dir.h"
#include "util/string/password_scrambler.h"
#include "util/string/url_coding.h"

namespace {

using kbusiness::device::DeviceLoginKey;
using kbusiness::device::DeviceResponse;
using kbusiness::device::LoginOutcome;
using kbusiness::device::LoginReply;
using knet::gateway::Error;
using nlohmann::json;
using halvo::test::runCommand;

constexpr int32_t kLoginFailed = kbusiness::device::error::kLoginFailed;

DeviceResponse arrived(const std::string& body) { return DeviceResponse(Error(0), body); }

TEST(DeviceLogin, ProbeNamesAdminOnlyForLoginUserKindOne) {
    EXPECT_EQ(kbusiness::device::buildLoginProbe(1), R"({"method":"do","login":{"username":"admin"}})");
    for (int32_t kind : {-1, 0, 2}) {
        EXPECT_EQ(kbusiness::device::buildLoginProbe(kind), R"({"method":"do","login":{}})") << kind;
    }
}

TEST(DeviceLogin, RepliesThatAskForALogin) {
    struct Case {
        const char* name;
        int32_t code;
        std::string body;
        bool needs;
    };
    const Case cases[] = {
        {"NotLoggedIn", 0, R"({"error_code":-40401})", true},
        {"SessionRefused", 0, R"({"error_code":-40409})", true},
        {"SessionInvalid", 0, R"({"error_code":-40209})", true},
        {"CodeAsText", 0, R"({"error_code":"-40409"})", true},
        {"CodeWithFraction", 0, R"({"error_code":-40401.9})", true},
        {"OtherCode", 0, R"({"error_code":-40414})", false},
        {"Success", 0, R"({"error_code":0})", false},
        {"CodeAsBoolean", 0, R"({"error_code":true})", false},
        {"NoCode", 0, R"({"stok":"x"})", false},
        {"NotJson", 0, "-40401", false},
        {"NotAnObject", 0, "[-40401]", false},
        {"TransportFailed", -600114, R"({"error_code":-40401})", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(kbusiness::device::needsLogin(DeviceResponse(Error(c.code), c.body)), c.needs);
    }
}

TEST(DeviceLogin, TokensThatMayGoIntoTheRequestPath) {
    // Dots are harmless: the path segment is "stok=..", never a dot segment.
    for (const std::string& token : {std::string("aZ09-._~"), std::string(".."),
                                     std::string(kbusiness::device::kMaxTokenLength, 't')}) {
        EXPECT_TRUE(kbusiness::device::isPathSafeToken(token)) << token;
    }
    for (const std::string& token : {std::string(), std::string("a/b"), std::string("a b"),
                                     std::string("a%2Fb"), std::string("a?b"), std::string("a\nb"),
                                     std::string(kbusiness::device::kMaxTokenLength + 1, 't')}) {
        EXPECT_FALSE(kbusiness::device::isPathSafeToken(token)) << token;
    }
}

// One login reply read with the need-credentials flag as it stood.
struct ReplyCase {
    const char* name;
    std::string body;
    bool flagBefore;
    int32_t outcome;  // 0 go on, 1 token, 2 refused
    bool flagAfter;
    int32_t code;  // the reply's code afterwards
    int32_t form;  // the chosen password form
};

TEST(DeviceLogin, LoginRepliesGiveTheirOutcomeCodeAndFlag) {
    const std::string offer = R"("data":{"encrypt_type":["1","3"],"key":"K","nonce":"N"})";
    const ReplyCase cases[] = {
        {"ProbeAsksForCredentials", R"({"error_code":-40401,)" + offer + "}", false, LoginOutcome::kGoOn, true,
         -40401, 3},
        {"CredentialsRefused", R"({"error_code":-40401,)" + offer + "}", true, LoginOutcome::kRejected, true,
         -40401, 3},
        {"CredentialsWantedAgain", R"({"error_code":-40414,)" + offer + "}", true, LoginOutcome::kRejected,
         false, -40414, 3},
        {"Locked", R"({"error_code":-40401,"data":{"code":-40404,"sec_left":120}})", true, LoginOutcome::kGoOn,
         false, -40401, 1},
        {"ProbeAsksForCredentialsAgain", R"({"error_code":-40414,)" + offer + "}", false, LoginOutcome::kGoOn,
         true, -40414, 3},
        {"LockedWhileAskingAgain", R"({"error_code":-40414,"data":{"code":-40404,"sec_left":30}})", true,
         LoginOutcome::kGoOn, false, -40414, 1},
        {"Token", R"({"error_code":0,"stok":"abc123","user_group":"root"})", true, LoginOutcome::kToken, true, 0,
         1},
        {"TokenPercentEncoded", R"({"error_code":0,"stok":"abc%2D123","user_group":"ro%6Ft"})", false,
         LoginOutcome::kToken, false, 0, 1},
        {"OutsideRoot", R"({"error_code":0,"stok":"abc","user_group":"operator"})", true, LoginOutcome::kGoOn,
         true, kLoginFailed, 1},
        {"NoGroup", R"({"error_code":0,"stok":"abc"})", false, LoginOutcome::kGoOn, false, kLoginFailed, 1},
        // A refusal stays a refusal although it names the group "root".
        {"RefusedWithRoot", R"({"error_code":-40210,"stok":"abc","user_group":"root"})", true,
         LoginOutcome::kGoOn, true, -40210, 1},
        {"RefusedOutsideRoot", R"({"error_code":-40210})", true, LoginOutcome::kGoOn, true, kLoginFailed, 1},
        {"TokenNotPathSafe", R"({"error_code":0,"stok":"ab/../cd","user_group":"root"})", true,
         LoginOutcome::kGoOn, true, kLoginFailed, 1},
        {"EmptyToken", R"({"error_code":0,"stok":"","user_group":"root"})", true, LoginOutcome::kGoOn, true,
         kLoginFailed, 1},
        {"NotJson", "<html>", true, LoginOutcome::kGoOn, true, kLoginFailed, 1},
    };
    for (const ReplyCase& c : cases) {
        SCOPED_TRACE(c.name);
        DeviceResponse reply = arrived(c.body);
        bool flag = c.flagBefore;
        LoginReply read;
        const int32_t outcome = kbusiness::device::parseLoginReply(reply, flag, read);
        EXPECT_EQ(outcome, c.outcome);
        EXPECT_EQ(flag, c.flagAfter);
        EXPECT_EQ(reply.code, c.code);
        EXPECT_EQ(read.data.encryption.encryptType, c.form);
        EXPECT_EQ(reply.body, c.body);
    }
}

TEST(DeviceLogin, TransportFailureLeavesTheReplyAlone) {
    DeviceResponse reply(Error(-600114), R"({"error_code":0,"stok":"abc","user_group":"root"})");
    bool flag = true;
    LoginReply read;
    EXPECT_EQ(kbusiness::device::parseLoginReply(reply, flag, read), LoginOutcome::kGoOn);
    EXPECT_TRUE(flag);
    EXPECT_EQ(reply.code, -600114);
    EXPECT_EQ(read.stok, "");
}

TEST(DeviceLogin, StrongestKnownFormOnOfferIsChosen) {
    struct Case {
        const char* name;
        std::string types;
        int32_t form;
    };
    const Case cases[] = {
        {"ScrambledAndMd5", R"(["1","3"])", 3},
        {"RsaAndText", R"(["2","x"])", 2},
        {"AllThree", R"(["3","2","1"])", 3},
        // Without a key the form stays chosen: the body is then refused
        // rather than sent in a weaker form.
        {"Md5Only", R"(["3"])", 3},
        {"UnknownForm", R"(["4","9"])", 1},
        {"Nothing", "[]", 1},
        {"NotAList", R"("3")", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DeviceResponse reply = arrived(R"({"error_code":-40401,"data":{"encrypt_type":)" + c.types + "}}");
        bool flag = false;
        LoginReply read;
        kbusiness::device::parseLoginReply(reply, flag, read);
        EXPECT_EQ(read.data.encryption.encryptType, c.form);
    }
}

// Keys made for the run: the device's RSA pair, and public keys that must
// be refused.
class DeviceLoginBody : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new halvo::test::TempDir();
        privatePath_ = dir_->file("device.pem");
        const auto made = runCommand({"openssl", "genpkey", "-algorithm", "RSA", "-pkeyopt",
                                      "rsa_keygen_bits:1024", "-out", privatePath_});
        if (made.exitCode != 0) return;
        publicPem_ = runCommand({"openssl", "pkey", "-in", privatePath_, "-pubout"}).out;
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    void SetUp() override { ASSERT_FALSE(publicPem_.empty()) << "openssl made no key"; }

    // A public key of `bits` bits over a random odd modulus (no primes
    // needed: only its size and form are checked), by /usr/bin/python3.
    static std::string publicKeyOfBits(int bits) {
        const std::string script =
            "import random,sys\n"
            "from cryptography.hazmat.primitives.asymmetric import rsa\n"
            "from cryptography.hazmat.primitives import serialization as s\n"
            "r=random.Random(int(sys.argv[1]))\n"
            "b=int(sys.argv[2])\n"
            "n=r.getrandbits(b)|(1<<(b-1))|1\n"
            "k=rsa.RSAPublicNumbers(65537,n).public_key()\n"
            "sys.stdout.write(k.public_bytes(s.Encoding.PEM,s.PublicFormat.SubjectPublicKeyInfo).decode())\n";
        return runCommand({"/usr/bin/python3", "-c", script, std::to_string(halvo::test::testSeed()),
                           std::to_string(bits)})
            .out;
    }

    // The offer of a probe reply, read as the client reads it. Devices
    // percent-encode the JSON-escaped text values of login replies, since
    // the client decodes the whole body before it parses it (a key's "+"
    // would otherwise turn into a space, its line breaks break the JSON).
    static std::string deviceText(const std::string& value) {
        const std::string escaped = json(value).dump();
        return kutil::string::urlEncode(escaped.substr(1, escaped.size() - 2));
    }
    static LoginReply offer(const std::string& types, const std::string& key, int md5Type = 0) {
        json data = {{"encrypt_type", json::parse(types)}, {"nonce", deviceText(kNonce)}};
        if (!key.empty()) data["key"] = deviceText(key);
        if (md5Type) data["md5_encrypt_type"] = md5Type;
        DeviceResponse reply = arrived(json{{"error_code", -40401}, {"data", data}}.dump());
        bool flag = false;
        LoginReply read;
        kbusiness::device::parseLoginReply(reply, flag, read);
        return read;
    }

    // The "login" object of a body, its password percent-decoded.
    static json loginOf(const std::string& body) {
        if (body.empty()) return json();
        json login = json::parse(body)["login"];
        login["password"] = kutil::string::urlDecode(login["password"].get<std::string>());
        return login;
    }

    static std::string md5sumOf(const std::string& text) {
        return runCommand({"md5sum"}, text).out.substr(0, 32);
    }

    // The plain text of a Base64 PKCS#1 v1.5 block, by openssl.
    static std::string decrypt(const std::string& base64) {
        const std::string block = runCommand({"base64", "-d"}, base64).out;
        return runCommand({"openssl", "pkeyutl", "-decrypt", "-inkey", privatePath_, "-pkeyopt",
                           "rsa_padding_mode:pkcs1"},
                          block)
            .out;
    }

    static constexpr const char* kNonce = "c0ffee-n0nce";
    static constexpr const char* kPassword = "Pa55 w%rd+";
    static inline halvo::test::TempDir* dir_ = nullptr;
    static inline std::string privatePath_;
    static inline std::string publicPem_;
};

TEST_F(DeviceLoginBody, EveryPasswordFormAsTheDeviceReadsIt) {
    std::string scrambled;
    kutil::string::scramblePassword(kPassword, &scrambled);
    const std::string md5 = md5sumOf(std::string(kPassword) + ":" + kNonce);

    struct Case {
        const char* name;
        LoginReply offer;
        const char* encryptType;
        const char* md5Flag;
    };
    const Case cases[] = {
        {"Scrambled", offer(R"(["1"])", ""), "1", ""},
        {"Md5", offer(R"(["1","3"])", publicPem_), "3", ""},
        {"Md5FlagOverRsa", offer(R"(["1","2"])", publicPem_, 1), "2", "1"},
        {"Md5FlagOverScrambled", offer(R"(["1"])", "", 1), "1", "1"},
        {"Rsa", offer(R"(["1","2"])", publicPem_), "2", ""},
        // The digest takes no key: a key text that is no RSA key only keeps
        // the RSA form from being sent.
        {"Md5WithAKeyThatIsNoRsaKey", offer(R"(["1","3"])", "K"), "3", ""},
        {"Md5FlagOverRsaWithAKeyThatIsNoRsaKey", offer(R"(["1","2"])", "bm90IGEga2V5", 1), "2", "1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string body = kbusiness::device::buildLoginBody(c.offer, "admin", kPassword);
        ASSERT_FALSE(body.empty());
        const json login = loginOf(body);
        EXPECT_EQ(login["encrypt_type"], c.encryptType);
        EXPECT_EQ(login["md5_encrypt_type"], c.md5Flag);
        EXPECT_EQ(login["username"], "admin");
        const std::string password = login["password"];
        if (std::string(c.md5Flag) == "1" || std::string(c.encryptType) == "3") {
            EXPECT_EQ(password, md5);
        } else if (std::string(c.encryptType) == "2") {
            EXPECT_EQ(decrypt(password), scrambled + ":" + kNonce);
        } else {
            EXPECT_EQ(password, scrambled);
        }
    }
}

TEST_F(DeviceLoginBody, BodyIsCompactWithItsKeysInOrder) {
    const std::string body = kbusiness::device::buildLoginBody(offer(R"(["3"])", publicPem_), "", "");
    EXPECT_EQ(body,
              R"({"login":{"encrypt_type":"3","md5_encrypt_type":"","password":"no_password","username":""},)"
              R"("method":"do"})");
    // The value goes out percent-encoded: the padding of a 128-byte RSA
    // block's Base64 among it.
    const std::string rsa = kbusiness::device::buildLoginBody(offer(R"(["2"])", publicPem_), "u", kPassword);
    ASSERT_FALSE(rsa.empty());
    const std::string sent = json::parse(rsa)["login"]["password"];
    EXPECT_EQ(sent.find('='), std::string::npos);
    EXPECT_NE(sent.find("%3d"), std::string::npos);
}

TEST_F(DeviceLoginBody, FormsThatNeedAKeyAreNeverSentWithoutAUsableOne) {
    const std::string ecKey = [] {
        halvo::test::TempDir dir;
        const std::string path = dir.file("ec.pem");
        runCommand({"openssl", "genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out", path});
        return runCommand({"openssl", "pkey", "-in", path, "-pubout"}).out;
    }();
    ASSERT_FALSE(ecKey.empty());
    const std::string tooLarge = publicKeyOfBits(DeviceLoginKey::kMaxBits + 8);
    ASSERT_FALSE(tooLarge.empty());
    struct Case {
        const char* name;
        std::string types;
        std::string key;
    };
    const Case cases[] = {
        {"RsaWithoutKey", R"(["1","2"])", ""},
        {"Md5WithoutKey", R"(["1","3"])", ""},
        {"KeyThatIsNoKey", R"(["2"])", "bm90IGEga2V5"},
        {"KeyNotRsa", R"(["2"])", ecKey},
        {"KeyPastTheLargestSize", R"(["2"])", tooLarge},
        {"KeyTextTooLong", R"(["2"])", std::string(DeviceLoginKey::kMaxKeyTextLength + 1, 'A')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(kbusiness::device::buildLoginBody(offer(c.types, c.key), "admin", kPassword), "");
    }
}

TEST_F(DeviceLoginBody, KeysAreSizedFromThemselves) {
    const auto largest = DeviceLoginKey::make(publicKeyOfBits(DeviceLoginKey::kMaxBits));
    ASSERT_TRUE(largest);
    EXPECT_EQ(largest->bits(), DeviceLoginKey::kMaxBits);
    EXPECT_EQ(largest->maxPlainLength(), DeviceLoginKey::kMaxBits / 8 - DeviceLoginKey::kPkcs1Overhead);
    EXPECT_TRUE(largest->encrypt(std::string(largest->maxPlainLength(), 'x')));

    // The bare Base64 body of the key, as devices send it, in lines or not.
    std::string body;
    for (char ch : publicPem_) {
        if (ch != '\n') body.push_back(ch);
    }
    body = body.substr(body.find("-----", 5) + 5);
    body = body.substr(0, body.find("-----"));
    const auto bare = DeviceLoginKey::make(body);
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->bits(), 1024);
    // One block of a 1024-bit key takes 117 bytes; a longer password form fails.
    EXPECT_TRUE(bare->encrypt(std::string(117, 'p')));
    EXPECT_FALSE(bare->encrypt(std::string(118, 'p')));
    EXPECT_FALSE(bare->encrypt(""));
    EXPECT_EQ(kbusiness::device::buildLoginBody(offer(R"(["2"])", body), "admin", std::string(200, 'p')), "");
}

}  // namespace
