#include "net/utils/log_redaction.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>

namespace {

using namespace knet::utils;

TEST(LogRedactionTest, SecretHeadersInAnyCase) {
    for (const char* name :
         {"Cookie", "set-cookie", "AUTHORIZATION", "X-Authorization", "x-token", "Signature", "auth-key",
          "Access-Key", "token", "key-exchange", "X-Redirect-Cookie", "x-redirect-cookie"}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(isSecretHeader(name));
        EXPECT_EQ(redactHeaderValue(name, "s3cr3t"), "***");
    }
    for (const char* name : {"Content-Length", "Cookies", "X-Token-Type", "Host", "", "Nonce", "Tokens"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(isSecretHeader(name));
        EXPECT_EQ(redactHeaderValue(name, "plain"), "plain");
    }
}

TEST(LogRedactionTest, UrlHeadersGoThroughTheUrlRule) {
    EXPECT_EQ(redactHeaderValue("Location", "http://u:p@cdn.test/a?token=t"),
              "http://***@cdn.test/a?token=***");
    EXPECT_EQ(redactHeaderValue("content-location", "/stok=s/ds"), "/stok=***/ds");
    EXPECT_EQ(redactHeaderValue("Referer", "https://host.test/page"), "https://host.test/page");
    EXPECT_FALSE(isUrlHeader("X-Location"));
    EXPECT_EQ(redactHeaderValue("X-Location", "http://u:p@h/"), "http://u:p@h/");
}

TEST(LogRedactionTest, SecretPiecesInsideOtherHeaderValues) {
    struct Case {
        const char* value;
        const char* logged;
    };
    const Case cases[] = {
        {"Account-Token=abc123,Term-Id=TERM-1", "Account-Token=***,Term-Id=TERM-1"},
        {"Term-Id=TERM-1,Account-Token=abc123", "Term-Id=TERM-1,Account-Token=***"},
        {"a=1; token=t0k; b=2", "a=1; token=***; b=2"},
        {"pwd=x&user=admin", "pwd=***&user=admin"},
        {"Account-Token=", "Account-Token="},
        {"Tokens=many", "Tokens=many"},
        {"token", "token"},
        {"no pieces here", "no pieces here"},
        {"", ""},
        {"x=a=b,key=k=v", "x=a=b,key=***"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(redactHeaderValue("X-ExtraInfo", c.value), c.logged);
        EXPECT_EQ(redactValuePairs(c.value), c.logged);
    }
}

TEST(LogRedactionTest, SecretMemberNames) {
    for (const char* name : {"password", "passwd", "old_passwd", "new_passwd", "pwd", "ciphertext",
                             "stok", "token", "key", "veriCode", "verification_code", "nonce", "Nonce", "share_info",
                             "shareInfo", "devPasswd", "command", "vice_passwd",
                             "newPassword", "admin_password", "accessToken", "refresh_token", "PASSWORD",
                             "Key"}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(isSecretMember(name));
    }
    for (const char* name : {"username", "keys", "tokens", "passwords", "password_hint", "pwd2",
                             "monkey", "", "tokenType", "nonces", "cnonce_count"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(isSecretMember(name));
    }
}

TEST(LogRedactionTest, BodiesKeepEverythingButSecretValues) {
    struct Row {
        const char* name;
        std::string in;
        std::string out;
    };
    const Row rows[] = {
        {"flat object", R"({"username":"admin","password":"hunter2","port":80})",
         R"({"username":"admin","password":"***","port":80})"},
        {"recorder's second password in its capabilities",
         R"({"error_code":0,"system":{"basic":{"vice_passwd":"Vp1","dev_name":"n"}}})",
         R"({"error_code":0,"system":{"basic":{"vice_passwd":"***","dev_name":"n"}}})"},
        {"login offer nonce", R"({"error_code":-40401,"data":{"nonce":"5f2c9a1e","encrypt_type":["3"]}})",
         R"({"error_code":-40401,"data":{"nonce":"***","encrypt_type":["3"]}})"},
        {"blanks kept", "{ \"pwd\" :\t \"x\" , \"a\": 1 }", "{ \"pwd\" :\t \"***\" , \"a\": 1 }"},
        {"number, bool and null values", R"({"key":12345,"token":true,"stok":null,"n":1})",
         R"({"key":"***","token":"***","stok":"***","n":1})"},
        {"nested and in arrays",
         R"({"method":"do","login":{"user":"u","newPassword":"p1","list":[{"veriCode":"42"}]}})",
         R"({"method":"do","login":{"user":"u","newPassword":"***","list":[{"veriCode":"***"}]}})"},
        {"share information of a media command",
         R"({"params":{"extra_data":{"share_info":{"owner":"u1","s":"t"}},"method":"get"},"seq":0})",
         R"({"params":{"extra_data":{"share_info":"***"},"method":"get"},"seq":0})"},
        {"relay requests of a device",
         R"({"method":"do","relay":{"requestRelay":{"command":"relayd%20-p%20%27x%27","devPasswd":"p","devUserName":"u"}}})",
         R"({"method":"do","relay":{"requestRelay":{"command":"***","devPasswd":"***","devUserName":"u"}}})"},
        {"object or array as a secret value",
         R"({"key":{"a":"}","b":[1,2]},"ciphertext":["x","y"],"z":0})",
         R"({"key":"***","ciphertext":"***","z":0})"},
        {"escaped quotes in the secret", R"({"password":"a\"b\\","next":"ok"})",
         R"({"password":"***","next":"ok"})"},
        {"secret text as a value, not a name", R"({"name":"password","token2":"v"})",
         R"({"name":"password","token2":"v"})"},
        {"escaped quote in a name", R"({"pass\"word":"v"})", R"({"pass\"word":"v"})"},
        {"cut short inside the secret", R"({"user":"u","password":"hunt)",
         R"({"user":"u","password":"***")"},
        {"cut short after the colon", R"({"token":)", R"({"token":"***")"},
        {"not JSON", "plain text, password=abc", "plain text, password=abc"},
        {"empty", "", ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(redactBody(r.in), r.out);
    }
}

TEST(LogRedactionTest, UrlsLoseUserInfoAndSecretParameters) {
    struct Row {
        const char* in;
        const char* out;
    };
    const Row rows[] = {
        {"rtsp://admin:secret@10.0.0.5:554/stream1", "rtsp://***@10.0.0.5:554/stream1"},
        {"https://user@example.test/", "https://***@example.test/"},
        {"http://example.test/a@b", "http://example.test/a@b"},
        {"http://example.test/stok=abc123/ds", "http://example.test/stok=***/ds"},
        {"/stok=abc123/ds", "/stok=***/ds"},
        {"/api?token=t1&user=u&accessToken=t2", "/api?token=***&user=u&accessToken=***"},
        {"/api?keys=1&key=2#frag", "/api?keys=1&key=***#frag"},
        {"/api?token=", "/api?token="},
        {"http://example.test", "http://example.test"},
        {"http://u:p@example.test?password=x", "http://***@example.test?password=***"},
        {"rtsp://admin:pa?ss@10.0.0.5/live", "rtsp://***@10.0.0.5/live"},
        {"rtsp://admin:pa#ss@10.0.0.5:554/live", "rtsp://***@10.0.0.5:554/live"},
        {"rtsp://admin:a@b?c@10.0.0.5/live?token=t", "rtsp://***@10.0.0.5/live?token=***"},
        // Base64 values carry '/' and '='; in the query they are the value's.
        {"/api?token=ab/cd+ef==&a=1", "/api?token=***&a=1"},
        {"https://h/x?user=u&accessToken=Zm9v/YmFy/", "https://h/x?user=u&accessToken=***"},
        {"/stok=ab/cd?key=k/1#f/2", "/stok=***/cd?key=***#f/2"},
        {"/stok=abcdefgh/ds?token=t/u", "/stok=***/ds?token=***"},
        {"", ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.in);
        EXPECT_EQ(redactUrl(r.in), r.out);
    }
}

}  // namespace

TEST(LogRedactionTest, UserInfoOfEveryUrlInAText) {
    struct Row {
        const char* text;
        const char* logged;
    } rows[] = {
        {R"({"url":"rtsp://admin:p@ss@10.0.0.1:554/live"})", R"({"url":"rtsp://***@10.0.0.1:554/live"})"},
        {"a rtsp://u:p@h/x and http://v@g?q=1", "a rtsp://***@h/x and http://***@g?q=1"},
        {"rtsp://h:554/a@b", "rtsp://h:554/a@b"},
        {"rtsp://u:p@h", "rtsp://***@h"},
        {"no url @ here", "no url @ here"},
        {"rtsp://", "rtsp://"},
        {"rtsp://@h/x", "rtsp://***@h/x"},
        // Slashes escaped as a JSON text may have them.
        {R"({"error_code":0,"result":{"url":"rtsp:\/\/admin:secret@10.0.0.1:554\/live"}})",
         R"({"error_code":0,"result":{"url":"rtsp:\/\/***@10.0.0.1:554\/live"}})"},
        {R"(["rtsp:\/\/a:b@h1\/x","http:\/\/c@h2\/y"])", R"(["rtsp:\/\/***@h1\/x","http:\/\/***@h2\/y"])"},
        {R"({"url":"rtsp:\/\/u:p@h"})", R"({"url":"rtsp:\/\/***@h"})"},
        {R"(rtsp:\/\/h:554\/a@b)", R"(rtsp:\/\/h:554\/a@b)"},
        // The user-info ends where a player splits it: at the last '@'
        // before the first '/', whatever stands before that.
        {"rtsp://admin:pa?ss@h:554/live", "rtsp://***@h:554/live"},
        {R"(rtsp:\/\/admin:pa?ss@h:554\/live)", R"(rtsp:\/\/***@h:554\/live)"},
        {"rtsp://u:pa ss#1@h/x", "rtsp://***@h/x"},
        {R"({"url":"rtsp://u:pa\"ss'\\@h/x"})", R"({"url":"rtsp://***@h/x"})"},
    };
    for (const Row& row : rows) EXPECT_EQ(knet::utils::redactUserInfo(row.text), row.logged) << row.text;
}

// A reply of many URLs, megabytes long, is masked at once and as the short
// texts above are: each URL's user-info goes, the rest stays. Searching the
// rest of the text for the mark a text lacks once per URL, or the text
// before each URL for an '@', took minutes for such a reply; the deadline
// only bounds a failing run.
TEST(LogRedactionTest, UserInfoOfManyUrlsAtOnce) {
    constexpr size_t kUrls = 200000;
    struct Row {
        const char* name;
        const char* scheme;
        const char* slash;
    };
    const Row rows[] = {{"plain slashes", "rtsp://", "/"}, {"escaped slashes", "rtsp:\\/\\/", "\\/"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto text = std::make_shared<std::string>("{\"list\":[");
        std::string expected = *text;
        for (size_t i = 0; i < kUrls; ++i) {
            const std::string head = "{\"id\":" + std::to_string(i) + ",\"url\":\"" + row.scheme;
            const std::string tail = std::string("10.0.0.1:554") + row.slash + "live\"},";
            // Every hundredth URL carries user-info.
            *text += head + (i % 100 == 0 ? "admin:pw" + std::to_string(i) + "@" : "") + tail;
            expected += head + (i % 100 == 0 ? "***@" : "") + tail;
        }
        *text += "]}";
        expected += "]}";
        auto masked = std::make_shared<std::string>();
        auto done = std::make_shared<std::promise<void>>();
        std::future<void> finished = done->get_future();
        std::thread([text, masked, done] {
            *masked = knet::utils::redactUserInfo(*text);
            done->set_value();
        }).detach();
        ASSERT_EQ(finished.wait_for(std::chrono::seconds(60)), std::future_status::ready);
        EXPECT_TRUE(*masked == expected) << "masked text differs; its size is " << masked->size();
    }
}
