/*
 * Checks how a key server's JSON reply becomes AES parameters, and how the decryptor asks for that
 * reply. The first tests feed reply texts straight to the parser and the hex converter, where the
 * callback has run by the time the call returns. The later ones go through the decryptor, first
 * with incomplete contexts that fail on the spot, then with a local nginx and a started gateway,
 * where the test waits for the callback. Throughout, a key is handed over only together with error
 * 0.
 */
#include "business/transfer/transfer_aes_decryptor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "business/transfer/transfer_error.h"
#include "net/gateway/http_service.h"
#include "tests/business/transfer/json_mutation.h"
#include "tests/business/transfer/transfer_nginx.h"
#include "tests/net/gateway/deep_json.h"
#include "tests/support/child_process.h"
#include "tests/support/fixed_seed.h"

namespace {

using kbusiness::transfer::BizCloudAESDecryptor;
using kbusiness::transfer::CloudRequestContext;
using kbusiness::transfer::readDecryptKeyReply;
using knet::utils::AESCrypt;
namespace error = kbusiness::transfer::error;

// The bytes count up from 0 to 15, so a shifted or reversed conversion shows at either end of the
// key.
const std::string kKey = "000102030405060708090a0b0c0d0e0f";
const std::string kIv = "f0e0d0c0b0a090807060504030201000";

// Both codes start at 1, so a field the callback never set cannot look like success.
struct Reply {
    int calls = 0;
    int error = 1;
    int detail = 1;
    std::shared_ptr<AESCrypt::Param> key;
};

// Captures a local by reference, which is sound only because the parser calls back before it
// returns.
Reply read(const std::string& body) {
    Reply r;
    readDecryptKeyReply(body, [&](int e, int d, const std::shared_ptr<AESCrypt::Param>& k) {
        ++r.calls;
        r.error = e;
        r.detail = d;
        r.key = k;
    });
    return r;
}

// Both arguments are pasted in as raw JSON, so a case can give a code too large for int. An empty
// result leaves the member out altogether.
std::string reply(const std::string& result, const std::string& code = "0") {
    return "{\"error_code\":" + code + (result.empty() ? "" : ",\"result\":" + result) + "}";
}

TEST(DecryptKeyReplyTest, RepliesGiveTheKeyOrTheirCode) {
    const std::string full = "{\"type\":1,\"decryptKey\":\"" + kKey + "\",\"extraParams\":{\"iv\":\"" + kIv + "\"}}";
    // Every failure has the same error; the detail tells them apart. It is the server's own code
    // when the reply could be read, such as -1, or 0 when the key is absent or empty. Otherwise it
    // is kNoDecryptKey again. The code 4294967296 matters because cutting it to 32 bits would give
    // 0, which means success.
    struct Case {
        std::string what;
        std::string body;
        int error;
        int detail;
    } cases[] = {
        {"a key and an IV", reply(full), 0, 0},
        {"no IV", reply("{\"type\":1,\"decryptKey\":\"" + kKey + "\"}"), 0, 0},
        {"a code with a key", reply(full, "-1"), error::kNoDecryptKey, -1},
        {"a code of 2^32 with a key", reply(full, "4294967296"), error::kNoDecryptKey, error::kNoDecryptKey},
        {"a code below int with a key", reply(full, "-2147483649"), error::kNoDecryptKey, error::kNoDecryptKey},
        {"no result", reply(""), error::kNoDecryptKey, 0},
        {"an empty key", reply("{\"decryptKey\":\"\"}"), error::kNoDecryptKey, 0},
        {"a 34-digit key", reply("{\"decryptKey\":\"" + kKey + "00\"}"), error::kNoDecryptKey, error::kNoDecryptKey},
        {"a 30-digit key", reply("{\"decryptKey\":\"" + kKey.substr(2) + "\"}"), error::kNoDecryptKey,
         error::kNoDecryptKey},
        {"a key that is not hex", reply("{\"decryptKey\":\"zz" + kKey.substr(2) + "\"}"), error::kNoDecryptKey,
         error::kNoDecryptKey},
        {"an IV of 31 digits",
         reply("{\"decryptKey\":\"" + kKey + "\",\"extraParams\":{\"iv\":\"" + kIv.substr(1) + "\"}}"),
         error::kNoDecryptKey, error::kNoDecryptKey},
        {"a numeric key", reply("{\"decryptKey\":5}"), error::kNoDecryptKey, error::kNoDecryptKey},
        {"a text code", "{\"error_code\":\"0\"}", error::kNoDecryptKey, error::kNoDecryptKey},
        {"a text type", reply("{\"type\":\"1\",\"decryptKey\":\"" + kKey + "\"}"), error::kNoDecryptKey,
         error::kNoDecryptKey},
        {"extraParams not an object", reply("{\"decryptKey\":\"" + kKey + "\",\"extraParams\":[]}"),
         error::kNoDecryptKey, error::kNoDecryptKey},
        {"not JSON", "<html>", error::kNoDecryptKey, error::kNoDecryptKey},
        {"a key beside a member nested past the bound",
         halvo::test::gateway::hostileReply(
             "{\"error_code\":0,\"result\":{\"decryptKey\":\"" + kKey + "\"},\"pad\":", "}"),
         error::kNoDecryptKey, error::kNoDecryptKey},
        {"an array", "[1]", error::kNoDecryptKey, error::kNoDecryptKey},
        {"empty", "", error::kNoDecryptKey, error::kNoDecryptKey},
    };
    for (const Case& c : cases) {
        const Reply r = read(c.body);
        EXPECT_EQ(r.calls, 1) << c.what;
        EXPECT_EQ(r.error, c.error) << c.what;
        EXPECT_EQ(r.detail, c.detail) << c.what;
        EXPECT_EQ(r.key != nullptr, c.error == 0) << c.what;
    }
    const Reply ok = read(reply(full));
    ASSERT_TRUE(ok.key);
    const unsigned char key[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    EXPECT_EQ(std::memcmp(ok.key->key, key, 16), 0);
    EXPECT_EQ(ok.key->iv[0], 0xf0);
    EXPECT_EQ(ok.key->iv[15], 0x00);
    EXPECT_EQ(ok.key->mode, AESCrypt::ModeCBC);
    EXPECT_EQ(ok.key->padding, AESCrypt::PaddingPKCS7);
    // Without an IV the reply is still accepted and the IV is sixteen zero bytes, not leftover
    // memory.
    const Reply noIv = read(reply("{\"decryptKey\":\"" + kKey + "\"}"));
    ASSERT_TRUE(noIv.key);
    const unsigned char zero[16] = {};
    EXPECT_EQ(std::memcmp(noIv.key->iv, zero, 16), 0);
}

// The result is the number of IV bytes: 16 with an IV, 0 without one, and negative on refusal.
// Zero is therefore a success, and callers must test the sign.
TEST(DecryptKeyReplyTest, MakeAesParamCountsTheIvBytesOrRefuses) {
    struct Case {
        std::string what;
        std::string keyHex;
        std::string ivHex;
        int result;
    } cases[] = {
        {"a key and an IV", kKey, kIv, 16},
        {"no IV", kKey, "", 0},
        {"a 30-digit key", kKey.substr(2), kIv, error::kNoDecryptKey},
        {"an IV of 31 digits", kKey, kIv.substr(1), error::kNoDecryptKey},
        {"an IV that is not hex", kKey, "zz" + kIv.substr(2), error::kNoDecryptKey},
    };
    for (const Case& c : cases) {
        AESCrypt::Param p;
        // The parameter starts out dirty, to show that a refusal also resets it: mode -1, key
        // length 0 and zeroed bytes, so no half-filled key remains.
        p.mode = AESCrypt::ModeOFB;
        p.key[0] = 0x55;
        EXPECT_EQ(kbusiness::transfer::makeAesParam(c.keyHex, c.ivHex, p), c.result) << c.what;
        const bool filled = c.result >= 0;
        EXPECT_EQ(p.mode, filled ? AESCrypt::ModeCBC : -1) << c.what;
        EXPECT_EQ(p.keyLength, filled ? 16 : 0) << c.what;
        EXPECT_EQ(p.key[0], 0x00) << c.what;  // cleared, or the key's first byte
        // The key's first byte is 0 in both outcomes, so the last one, 0x0f, is what shows that
        // the key was really copied.
        EXPECT_EQ(p.key[15], filled ? 0x0f : 0x00) << c.what;
        EXPECT_EQ(p.iv[0], filled && !c.ivHex.empty() ? 0xf0 : 0x00) << c.what;
    }
}

// A mutated reply may still be valid, so no particular outcome is expected. Only the contract is
// checked: one call, no exception, and a key exactly when the error is 0. The body is printed on
// failure so that the case can be replayed.
TEST(DecryptKeyReplyTest, MutatedRepliesAnswerOnceAndNeverThrow) {
    const std::string base =
        reply("{\"type\":1,\"decryptKey\":\"" + kKey + "\",\"extraParams\":{\"iv\":\"" + kIv + "\"}}");
    std::mt19937 random(halvo::test::testSeed());
    for (int i = 0; i < 5000; ++i) {
        const std::string body = halvo::test::transfer::mutateJsonText(base, random);
        Reply r;
        EXPECT_NO_THROW(r = read(body)) << body;
        ASSERT_EQ(r.calls, 1) << body;
        EXPECT_EQ(r.key != nullptr, r.error == 0) << body;
    }
}

TEST(BizCloudAESDecryptorTest, MissingPartsFailAtOnce) {
    struct Case {
        std::string what;
        CloudRequestContext context;
    } cases[] = {
        {"nothing", {}},
        {"no gateway", {[] { return std::make_shared<knet::gateway::HTTPRequest>(); }, "korrin", "s", nullptr}},
        {"no request", {[] { return std::shared_ptr<knet::gateway::HTTPRequest>(); }, "korrin", "s",
                        std::make_shared<knet::gateway::ServiceGateway>()}},
    };
    for (const Case& c : cases) {
        // Each context lacks the gateway, the request, or everything. The callback must run before
        // requestKey returns, since the count is checked right after it; without that count, a
        // callback that never ran would pass unnoticed.
        BizCloudAESDecryptor decryptor(c.context);
        int calls = 0;
        decryptor.requestKey("abc", [&](int e, int d, const std::shared_ptr<AESCrypt::Param>& key) {
            ++calls;
            EXPECT_EQ(e, error::kNoDecryptKey) << c.what;
            EXPECT_EQ(d, error::kNoDecryptKey) << c.what;
            EXPECT_FALSE(key) << c.what;
        });
        EXPECT_EQ(calls, 1) << c.what;
    }
}

// The key id is a download server's header and is sent as it came; bytes
// that are not UTF-8 are replaced, not thrown on the transfer thread.
TEST(BizCloudAESDecryptorTest, TheKeyComesFromTheCloudAnswer) {
    if (!halvo::test::haveProgram("nginx")) GTEST_SKIP() << "nginx is not installed";
    halvo::test::TransferNginx peer;
    ASSERT_TRUE(peer.start()) << peer.nginx().errorLog();
    auto gateway = std::make_shared<knet::gateway::ServiceGateway>();
    ASSERT_TRUE(gateway->start());
    // The name must equal the one in the context below, as it links the decryptor's request to the
    // nginx port.
    gateway->registerService("service.smbCloud",
                             std::make_shared<knet::gateway::HTTPService>("http://127.0.0.1", peer.nginx().port(0)));
    struct Row {
        std::string keyId;
        std::string body;
    };
    // The byte 0xff never occurs in valid UTF-8, so the second id goes out with EF BF BD, the
    // encoding of U+FFFD, in its place.
    const Row rows[] = {
        {"abc", "{\"secretKeyId\":\"abc\"}"},
        {std::string("k\xff", 2), "{\"secretKeyId\":\"k\xEF\xBF\xBD\"}"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.body);
        std::shared_ptr<knet::gateway::HTTPRequest> sent;
        // The factory keeps a second reference to the request it hands out, so its body and path
        // can be inspected after the answer.
        CloudRequestContext context{[&sent] {
                                        sent = std::make_shared<knet::gateway::HTTPRequest>();
                                        sent->method = "POST";
                                        return sent;
                                    },
                                    "korrin", "service.smbCloud", gateway};
        BizCloudAESDecryptor decryptor(context);
        std::mutex mutex;
        std::condition_variable cond;
        int calls = 0;
        int code = 1;
        std::shared_ptr<AESCrypt::Param> key;
        // The answer may arrive on another thread, so the results are written under the mutex that
        // the waiting side holds when it tests them.
        decryptor.requestKey(row.keyId, [&](int e, int, const std::shared_ptr<AESCrypt::Param>& k) {
            std::lock_guard<std::mutex> lock(mutex);
            ++calls;
            code = e;
            key = k;
            cond.notify_all();
        });
        {
            std::unique_lock<std::mutex> lock(mutex);
            // The predicate covers an answer that came before the wait began, when the
            // notification has already passed. The 60 seconds are only a ceiling for a reply that
            // never comes.
            ASSERT_TRUE(cond.wait_for(lock, std::chrono::seconds(60), [&] { return calls > 0; }));
        }
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(code, 0);
        ASSERT_TRUE(key);
        EXPECT_EQ(key->key[15], 15);
        ASSERT_TRUE(sent && sent->body);
        EXPECT_EQ(*sent->body, row.body);
        // The context's "korrin" becomes the first path segment, ahead of the fixed remainder.
        EXPECT_EQ(sent->path, "/korrin/skm/v1/getDecryptKey");
    }
    gateway->stop();
}

}  // namespace
