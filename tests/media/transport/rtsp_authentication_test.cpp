/*
 * Checks the Basic and Digest answers against fixed strings and against recomputed hashes. The
 * hash functions are pinned to known results first; the test with a qop then uses them to
 * recompute a response whose cnonce cannot be known beforehand. Where a free function and a static
 * function of RTSPClient share a name, both get the same input and must give the same result. The
 * tests share no state, so their order does not matter.
 */
#include "media/transport/rtsp_authentication.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "media/transport/rtsp_client.h"

namespace kmedia::transport {
namespace {

// The value parameter `name` of a Digest answer ("" when absent).
std::string param(const std::string& value, const std::string& name) {
    const std::string key = name + "=";
    size_t at = 0;
    while ((at = value.find(key, at)) != std::string::npos) {
        // A match counts only at the start or after a space. Asking for "nonce" therefore steps
        // over the tail of "cnonce=", where the byte before the match is 'c'.
        if (at == 0 || value[at - 1] == ' ') break;
        at += key.size();
    }
    if (at == std::string::npos) return "";
    at += key.size();
    // A quoted value ends at its closing quote, so a comma inside it does not cut it short.
    if (value[at] == '"') return value.substr(at + 1, value.find('"', at + 1) - at - 1);
    // An unquoted value such as nc=00000001 ends at the comma. Without a comma, find gives npos
    // and substr clamps the huge count to the end of the string.
    return value.substr(at, value.find(',', at) - at);
}

TEST(RtspAuthentication, BasicIsBase64OfUserColonPassword) {
    EXPECT_EQ(basicAuthorization("Aladdin", "open sesame"), "QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
    // Empty credentials still leave the separator: "Og==" is Base64 of a lone colon.
    EXPECT_EQ(basicAuthorization("", ""), "Og==");
    EXPECT_EQ(RTSPClient::basicAuthorization("Aladdin", "open sesame"), "QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
}

TEST(RtspAuthentication, DigestFunctionsMatchRfc2617) {
    const std::string ha1 = digestHa1("", "Mufasa", "testrealm@host.com", "Circle Of Life", "", "");
    EXPECT_EQ(digestResponse(ha1, "dcd98b7102dd2f0e8b11d0f600bfb0c093", "00000001", "0a4f113b", "auth", "GET",
                             "/dir/index.html", ""),
              "6629fae49393a05397450978507c4ef1");
    // With an empty qop the nonce count and cnonce stay out of the hash, so the same HA1 and nonce
    // give another response than above.
    EXPECT_EQ(digestResponse(ha1, "dcd98b7102dd2f0e8b11d0f600bfb0c093", "", "", "", "GET", "/dir/index.html", ""),
              "670fd8c2df070c60b045671b8b24ff02");
    EXPECT_EQ(digestHa1("md5-sess", "u", "r", "p", "n", "c"), "9311a3c20381ade8bfe85380a4f4459a");
    // Upper-case "MD5-sess" is plain MD5; an empty password keeps both colons.
    EXPECT_EQ(digestHa1("MD5-sess", "u", "r", "", "n", "c"), "812a8f2a85863e9e1647da6133ea230d");
}

TEST(RtspAuthentication, DigestAnswerWithoutQopIsRfc2069Form) {
    // The same value whether the client's request builder or the multitrans
    // channel asks for it.
    for (const bool byClient : {false, true}) {
        std::string v;
        const char* challenge = "WWW-Authenticate: Digest realm=\"r\", nonce=\"n1\"";
        ASSERT_TRUE(byClient ? RTSPClient::digestAuthorization("DESCRIBE", challenge, "u", "p", "rtsp://h/live", &v)
                             : digestAuthorization("DESCRIBE", challenge, "u", "p", "rtsp://h/live", &v));
        // Comparing the whole string fixes order, spacing and quoting too. The challenge offers no
        // qop, so the answer carries no qop, nc or cnonce.
        EXPECT_EQ(v, "username=\"u\", realm=\"r\", nonce=\"n1\", uri=\"rtsp://h/live\", "
                     "response=\"49c9cb89535f9086b66ef85a329e6689\"")
            << byClient;
    }
}

TEST(RtspAuthentication, DigestAnswerWithQopNamesItsCnonce) {
    std::string v;
    ASSERT_TRUE(digestAuthorization("GET", "WWW-Authenticate: Digest realm=\"testrealm@host.com\", qop=\"auth\", "
                                           "nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", opaque=\"5ccc\"",
                                    "Mufasa", "Circle Of Life", "/dir/index.html", &v));
    const std::string cnonce = param(v, "cnonce");
    ASSERT_EQ(cnonce.size(), 16u);
    // Even positions hold a lower-case letter and odd ones a digit, in the manner of "a1b2".
    for (size_t i = 0; i < cnonce.size(); ++i) EXPECT_TRUE(i % 2 ? isdigit(cnonce[i]) : islower(cnonce[i])) << i;
    const std::string ha1 = digestHa1("", "Mufasa", "testrealm@host.com", "Circle Of Life", "", "");
    // The cnonce changes from call to call, so no constant can be expected here. The response is
    // recomputed from the cnonce that the answer itself names.
    EXPECT_EQ(param(v, "response"), digestResponse(ha1, "dcd98b7102dd2f0e8b11d0f600bfb0c093", "00000001", cnonce,
                                                   "auth", "GET", "/dir/index.html", ""));
    EXPECT_EQ(param(v, "qop"), "auth");
    EXPECT_EQ(param(v, "nc"), "00000001");
    EXPECT_EQ(param(v, "opaque"), "5ccc");
    std::string again;
    digestAuthorization("GET", "WWW-Authenticate: Digest realm=\"r\", qop=\"auth\", nonce=\"n\"", "u", "p", "/",
                        &again);
    EXPECT_NE(param(again, "cnonce"), cnonce);
}

TEST(RtspAuthentication, ChallengesThatGiveNoAnswer) {
    // Names are matched by exact case here: "Realm" counts as a missing realm, and a lower-case
    // header name is refused although parseDigestChallenge accepts it below.
    const std::vector<std::pair<const char*, std::string>> rows = {
        {"no realm", "WWW-Authenticate: Digest nonce=\"n\""},
        {"no nonce", "WWW-Authenticate: Digest realm=\"r\""},
        {"realm in other case", "WWW-Authenticate: Digest Realm=\"r\", nonce=\"n\""},
        {"auth-int", "WWW-Authenticate: Digest realm=\"r\", nonce=\"n\", qop=\"auth-int\""},
        {"header name in lower case", "www-authenticate: Digest realm=\"r\", nonce=\"n\""},
        {"Basic only", "WWW-Authenticate: Basic realm=\"r\""},
        {"empty", ""},
    };
    for (const auto& [name, line] : rows) {
        // Both calls must return false and leave the output as it was, so a caller's earlier value
        // survives a refused challenge.
        std::string v = "unchanged";
        EXPECT_FALSE(digestAuthorization("DESCRIBE", line, "u", "p", "rtsp://h/", &v)) << name;
        EXPECT_FALSE(RTSPClient::digestAuthorization("DESCRIBE", line, "u", "p", "rtsp://h/", &v)) << name;
        EXPECT_EQ(v, "unchanged") << name;
    }
}

TEST(RtspAuthentication, ChallengeParameterForms) {
    struct Row {
        const char* name;
        std::string line;
        DigestChallenge want;
    };
    // The expected strings stand in the order realm, qop, nonce, algorithm, opaque. Quotes protect
    // the comma in "x,y", while the bare r1 ends at its comma.
    const std::vector<Row> rows = {
        {"quoted", "WWW-Authenticate: Digest realm=\"a b\", nonce=\"x,y\"", {"a b", "", "x,y", "", "", false}},
        {"unquoted ends at comma", "WWW-Authenticate: Digest realm=r1,nonce=n1, algorithm=MD5",
         {"r1", "", "n1", "MD5", "", false}},
        {"last of a repeated key", "WWW-Authenticate: Digest realm=\"a\", realm=\"b\", nonce=n",
         {"b", "", "n", "", "", false}},
        {"unknown skipped", "WWW-Authenticate: Digest stale=FALSE, realm=\"r\", qop=\"auth\", nonce=\"n\"",
         {"r", "auth", "n", "", "", true}},
        {"prefix in other case", "www-authenticate: digest realm=\"r\", nonce=\"n\", opaque=\"o\"",
         {"r", "", "n", "", "o", false}},
    };
    for (const Row& row : rows) {
        // A fresh result for each row keeps a field filled by one row from hiding a miss in the
        // next.
        DigestChallenge c;
        ASSERT_TRUE(parseDigestChallenge(row.line, &c)) << row.name;
        EXPECT_EQ(c.realm, row.want.realm) << row.name;
        EXPECT_EQ(c.qop, row.want.qop) << row.name;
        EXPECT_EQ(c.nonce, row.want.nonce) << row.name;
        EXPECT_EQ(c.algorithm, row.want.algorithm) << row.name;
        EXPECT_EQ(c.opaque, row.want.opaque) << row.name;
    }
    DigestChallenge c;
    EXPECT_FALSE(parseDigestChallenge("WWW-Authenticate: Basic realm=\"r\"", &c));
}

}  // namespace
}  // namespace kmedia::transport
