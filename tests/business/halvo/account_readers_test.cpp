// The readers of the account and sync replies and the login cookie, row by
// row, then fed randomly damaged replies: each read is whole or refused,
// and nothing escapes.

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "business/halvo/account_requests.h"
#include "business/halvo/cloud_reply_reader.h"
#include "business/halvo/device_info_sync.h"
#include "tests/business/halvo/mutated_reply.h"
#include "tests/support/fixed_seed.h"

namespace {

namespace account = kbusiness::HalvoBusiness::account;
using kbusiness::HalvoBusiness::kCloudReplyUnreadable;
using nlohmann::json;

// The cookie is the text before the first semicolon, with the attributes dropped: "SESSION=abc;
// Path=/; HttpOnly" gives "SESSION=abc". A header without a semicolon is taken whole, and an empty
// header or one that starts with a semicolon gives an empty cookie.
TEST(AccountReaders, LoginCookie) {
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"SESSION=abc; Path=/; HttpOnly", "SESSION=abc"},
        {"SESSION=abc", "SESSION=abc"},
        {"SESSION=abc;", "SESSION=abc"},
        {"", ""},
        {";Path=/", ""},
    };
    for (const auto& [header, cookie] : rows) EXPECT_EQ(account::loginCookie(header), cookie) << header;
}

// One reply body with the return code and the two record members expected after the read. A -1 in
// preview or authority means the member kept the default of a fresh record, either because the
// reply did not carry it or because the reply was refused.
struct CurrentUserRow {
    const char* name;
    std::string body;
    int code;
    int32_t preview;
    // The reply carries this time as decimal text, while the record holds it as a 64-bit integer.
    int64_t authority;
};

// The two members follow different rules. The time must be a text of digits that fits in a signed
// 64-bit integer, so 9223372036854775807 is read and 9223372036854775808 refuses the reply; a
// sign, an exponent, an empty text or a plain number refuses it too. The preview must be numeric
// or boolean: 12.9 is cut to 12, true becomes 1, and the text "30" is refused. Null counts as
// absent, and a result that is an array reads as if there were none.
TEST(AccountReaders, CurrentUser) {
    const std::vector<CurrentUserRow> rows = {
        {"both", R"({"error_code":0,"result":{"previewAllowTime":30,"authorityUpdateTime":"1700000000123"}})", 0, 30,
         1700000000123},
        {"only the 13-digit time", R"({"error_code":0,"result":{"authorityUpdateTime":"1700000000123"}})", 0, -1,
         1700000000123},
        {"no result", R"({"error_code":0})", 0, -1, -1},
        {"null members", R"({"error_code":0,"result":{"previewAllowTime":null,"authorityUpdateTime":null}})", 0, -1,
         -1},
        {"boolean preview", R"({"error_code":0,"result":{"previewAllowTime":true}})", 0, 1, -1},
        {"fractional preview", R"({"error_code":0,"result":{"previewAllowTime":12.9}})", 0, 12, -1},
        {"largest time", R"({"error_code":0,"result":{"authorityUpdateTime":"9223372036854775807"}})", 0, -1,
         INT64_MAX},
        {"time past 64 bits", R"({"error_code":0,"result":{"authorityUpdateTime":"9223372036854775808"}})",
         kCloudReplyUnreadable, -1, -1},
        {"time as a number", R"({"error_code":0,"result":{"authorityUpdateTime":1700000000123}})",
         kCloudReplyUnreadable, -1, -1},
        {"time with a sign", R"({"error_code":0,"result":{"authorityUpdateTime":"-5"}})", kCloudReplyUnreadable, -1,
         -1},
        {"time not decimal", R"({"error_code":0,"result":{"authorityUpdateTime":"17e3"}})", kCloudReplyUnreadable,
         -1, -1},
        {"empty time", R"({"error_code":0,"result":{"authorityUpdateTime":""}})", kCloudReplyUnreadable, -1, -1},
        {"preview as text", R"({"error_code":0,"result":{"previewAllowTime":"30"}})", kCloudReplyUnreadable, -1,
         -1},
        {"result not an object", R"({"error_code":0,"result":[1]})", 0, -1, -1},
    };
    for (const CurrentUserRow& row : rows) {
        // The reader takes a parsed document, so each row must be valid JSON; this form of parse
        // throws on anything else.
        json document = json::parse(row.body);
        // A new record for each row, so that an expected -1 cannot be hidden by a value left from
        // the row before.
        account::CurrentUserInfo info;
        EXPECT_EQ(account::readCurrentUser(document, info), row.code) << row.name;
        EXPECT_EQ(info.previewAllowTime, row.preview) << row.name;
        EXPECT_EQ(info.authorityUpdateTime, row.authority) << row.name;
    }
}

// Shared by the login-key and business-token tables; what a code of 0 must have stored is checked
// in each loop.
struct KeyRow {
    const char* name;
    std::string body;
    int code;
};

// Two kinds of failure are told apart here. A key or id that is absent or empty gives
// kLoginKeyIncomplete, while one of the wrong kind, such as the number 7, gives
// kCloudReplyUnreadable.
TEST(AccountReaders, LoginKeyAndBizToken) {
    const std::vector<KeyRow> keyRows = {
        {"both", R"({"error_code":0,"result":{"loginAuthKey":"K","loginKeyId":"I"}})", 0},
        {"no id", R"({"error_code":0,"result":{"loginAuthKey":"K"}})", account::kLoginKeyIncomplete},
        {"no key", R"({"error_code":0,"result":{"loginKeyId":"I"}})", account::kLoginKeyIncomplete},
        {"empty id", R"({"error_code":0,"result":{"loginAuthKey":"K","loginKeyId":""}})",
         account::kLoginKeyIncomplete},
        {"no result", R"({"error_code":0})", account::kLoginKeyIncomplete},
        {"id a number", R"({"error_code":0,"result":{"loginAuthKey":"K","loginKeyId":7}})", kCloudReplyUnreadable},
    };
    for (const KeyRow& row : keyRows) {
        json document = json::parse(row.body);
        account::LoginKeyReply reply;
        EXPECT_EQ(account::readLoginKey(document, reply), row.code) << row.name;
        // The "no key" row does carry the id "I", yet the record's id must be empty afterwards: an
        // incomplete reply leaves no half-filled record behind.
        EXPECT_EQ(reply.loginKeyId.empty(), row.code != 0) << row.name;
    }
    // For this reply the result itself is the token text, not an object that holds it. An absent
    // or null result is kMissing; an object or a number is unreadable.
    const std::vector<KeyRow> tokenRows = {
        {"token", R"({"error_code":0,"result":"T"})", 0},
        {"no result", R"({"error_code":0})", account::kMissing},
        {"null result", R"({"error_code":0,"result":null})", account::kMissing},
        {"object result", R"({"error_code":0,"result":{"token":"T"}})", kCloudReplyUnreadable},
        {"number result", R"({"error_code":0,"result":5})", kCloudReplyUnreadable},
    };
    for (const KeyRow& row : tokenRows) {
        json document = json::parse(row.body);
        std::string token;
        EXPECT_EQ(account::readBizToken(document, token), row.code) << row.name;
        EXPECT_EQ(token, row.code == 0 ? "T" : "") << row.name;
    }
}

// A percent that is absent or null gives -1, and one of the wrong kind gives
// kCloudReplyUnreadable. Numbers are cut towards zero, so 62.8 reads as 62, and true reads as 1.
TEST(SyncReaders, Status) {
    struct Row {
        const char* body;
        int code;
        int percent;
    };
    const std::vector<Row> rows = {
        {R"({"error_code":0,"result":{"percent":40}})", 0, 40},
        {R"({"error_code":0,"result":{}})", -1, 0},
        {R"({"error_code":0})", -1, 0},
        {R"({"error_code":0,"result":{"percent":null}})", -1, 0},
        {R"({"error_code":0,"result":{"percent":62.8}})", 0, 62},
        {R"({"error_code":0,"result":{"percent":true}})", 0, 1},
        {R"({"error_code":0,"result":{"percent":"40"}})", kCloudReplyUnreadable, 0},
        {R"({"error_code":0,"result":{"percent":[40]}})", kCloudReplyUnreadable, 0},
    };
    for (const Row& row : rows) {
        json document = json::parse(row.body);
        // Failed rows expect this starting 0 back. That alone cannot tell an untouched value from
        // a written 0, which is why the damaged-reply test below starts from -77.
        int percent = 0;
        EXPECT_EQ(kbusiness::HalvoBusiness::deviceList::readSyncStatus(document, percent), row.code) << row.body;
        EXPECT_EQ(percent, row.percent) << row.body;
    }
}

TEST(AccountReadersMutated, CurrentUserAndLoginKeyWholeOrRefused) {
    using halvo::test::platform::expectDamagedRepliesReadWholeOrNotAtAll;
    // The first argument is an intact reply and the second makes an empty record. The last
    // callback is empty because these records have no further rule to check after a good read.
    expectDamagedRepliesReadWholeOrNotAtAll<account::CurrentUserInfo>(
        json::parse(R"({"error_code":0,"result":{"previewAllowTime":30,"authorityUpdateTime":"1700000000123"}})"),
        [] { return account::CurrentUserInfo(); }, [](const account::CurrentUserInfo&) {});
    expectDamagedRepliesReadWholeOrNotAtAll<account::LoginKeyReply>(
        json::parse(R"({"error_code":0,"result":{"loginAuthKey":"MIIB","loginKeyId":"kid-1"}})"),
        [] { return account::LoginKeyReply(); }, [](const account::LoginKeyReply&) {});
}

// The status and business-token readers, and the login-key check on top of
// its record, on damaged replies: codes stay within the documented ones.
TEST(AccountReadersMutated, StatusTokenAndKeyCodes) {
    const uint32_t seed = halvo::test::testSeed();
    // The seed is printed because mt19937 yields the same sequence for the same seed, so a failing
    // run can be repeated from its output.
    std::printf("seed %u\n", seed);
    std::mt19937 rng(seed);
    const json status = json::parse(R"({"error_code":0,"result":{"percent":40}})");
    const json token = json::parse(R"({"error_code":0,"result":"sim-biz-token"})");
    const json key = json::parse(R"({"error_code":0,"result":{"loginAuthKey":"MIIB","loginKeyId":"kid-1"}})");
    // The three blocks draw from one generator, so adding, removing or reordering a block changes
    // the damaged bodies that a given seed produces.
    for (int i = 0; i < 300; ++i) {
        {
            // With exceptions turned off, parse returns a discarded value for text that is not
            // JSON, so the reader must cope with such a document as well.
            json document = json::parse(halvo::test::platform::mutatedBody(status, rng), nullptr, false);
            // A sentinel that shows any write made by a read that then fails.
            int percent = -77;
            const int code = kbusiness::HalvoBusiness::deviceList::readSyncStatus(document, percent);
            EXPECT_TRUE(code == 0 || code == -1 || code == kCloudReplyUnreadable) << code;
            if (code != 0) {
                EXPECT_EQ(percent, -77);
            }
        }
        {
            json document = json::parse(halvo::test::platform::mutatedBody(token, rng), nullptr, false);
            std::string text = "unchanged";
            const int code = account::readBizToken(document, text);
            EXPECT_TRUE(code == 0 || code == account::kMissing || code == kCloudReplyUnreadable) << code;
            if (code != 0) {
                EXPECT_EQ(text, "unchanged");
            }
        }
        {
            json document = json::parse(halvo::test::platform::mutatedBody(key, rng), nullptr, false);
            account::LoginKeyReply reply;
            const int code = account::readLoginKey(document, reply);
            EXPECT_TRUE(code == 0 || code == account::kLoginKeyIncomplete || code == kCloudReplyUnreadable) << code;
            // Checked in both directions: success needs a key and an id that are not empty, and a
            // failure must not leave both of them filled.
            EXPECT_EQ(code == 0, !reply.loginAuthKey.empty() && !reply.loginKeyId.empty());
        }
    }
}

}  // namespace
