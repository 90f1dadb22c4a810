#include "net/p2p/relay_ver1_2_protocol.h"

#include <gtest/gtest.h>

#include <functional>

#include <nlohmann/json.hpp>

#include "tests/net/gateway/deep_json.h"
#include "tests/net/p2p/python_json.h"
#include "tests/net/p2p/relay_attempt.h"
#include "tests/support/child_process.h"
#include "util/string/url_coding.h"

namespace halvo::test::p2p {
namespace {

using nlohmann::json;
using kutil::string::urlEncode;

constexpr const char* kLivePath = "/relayservice?deviceid=DEV0001&type=video&resolution=VGA";

std::string bodyOf(RelayAttempt& a) {
    auto body = a.proto->buildRequestRelayBody();
    return body ? *body : std::string("<null>");
}

TEST(RelayVer1_2Body, RequestBodiesMatchTheCompactSortedForm) {
    const struct {
        const char* name;
        std::function<void(P2PParams&)> setUp;
        std::function<json(const P2PParams&)> inner;  // the expected "requestRelay" object
    } rows[] = {
        {"with credentials",
         [](P2PParams& p) {
             p.strUserName = "admin";
             p.strPassword = "p@ss word";
         },
         [](const P2PParams& p) {
             return json{{"devUserName", "admin"},  {"devPasswd", urlEncode("p@ss word")},
                         {"token", "cloud-token"}, {"streamType", 0},
                         {"protocol", 0},          {"relayRequestUrl", urlEncode(kLivePath)},
                         {"localRequestUrl", urlEncode(p.streamUrl())},
                         {"relayServer", "relay.test"}, {"relaysPort", 8443},
                         {"relayPort", 80}};
         }},
        {"password without user name",
         [](P2PParams& p) { p.strPassword = "secret"; },
         [](const P2PParams& p) {
             return json{{"token", "cloud-token"}, {"streamType", 0}, {"protocol", 0},
                         {"relayRequestUrl", urlEncode(kLivePath)},
                         {"localRequestUrl", urlEncode(p.streamUrl())},
                         {"relayServer", "relay.test"}, {"relaysPort", 8443}, {"relayPort", 80}};
         }},
        {"shared device",
         [](P2PParams& p) {
             p.share = true;
             p.shareFirst = R"({"owner":"ü","rights":[1,2]})";
             p.shareSecond = R"([{"shareId":"S9"}])";
         },
         [](const P2PParams& p) {
             return json{{"token", urlEncode("cloud-token;tokenType=sharerAppToken;shareId=S9")},
                         {"streamType", 0}, {"protocol", 0},
                         {"relayRequestUrl", urlEncode(kLivePath)},
                         {"localRequestUrl", urlEncode(p.streamUrl())},
                         {"relayServer", "relay.test"}, {"relaysPort", 8443}, {"relayPort", 80},
                         {"shareInfo", json::parse(p.shareFirst)}};
         }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        RelayAttempt a("1.2");
        if (row.setUp) row.setUp(*a.params);
        ASSERT_EQ(a.init(), 0);
        const json expected = {{"method", "do"}, {"relay", {{"requestRelay", row.inner(*a.params)}}}};
        EXPECT_EQ(bodyOf(a), pythonDump(expected.dump()));
    }
}

// Share information nested past the parsers' bound cannot be written into
// a body without overflowing the stack: it is no JSON either.
TEST(RelayVer1_2Body, ShareInformationThatIsNotJsonGivesNoBody) {
    for (const std::string& share : {std::string("{nope"), gateway::nestedJson(gateway::kHostileDepth)}) {
        SCOPED_TRACE(share.substr(0, 8));
        for (const char* version : {"1.2", "1.3"}) {
            SCOPED_TRACE(version);
            RelayAttempt a(version);
            a.params->share = true;
            a.params->shareFirst = share;
            ASSERT_EQ(a.init(), 0);
            EXPECT_EQ(bodyOf(a), "");
        }
    }
}

TEST(RelayVer1_2Body, ReadinessBodyCarriesTheSid) {
    for (const char* version : {"1.1", "1.2"}) {
        SCOPED_TRACE(version);
        RelayAttempt a(version);
        ASSERT_EQ(a.init(), 0);
        a.var()->sid = "a+b/c";
        EXPECT_EQ(*a.proto->buildRelayReadyBody(),
                  pythonDump(json{{"method", "do"},
                                  {"relay", {{"isRelayPrepared", {{"sid", urlEncode("a+b/c")}}}}}}
                                 .dump()));
    }
}

// The device runs the command through a shell: what Python's shlex makes
// of it is what the device's relay agent gets.
std::vector<std::string> commandWords(const std::string& body) {
    auto r = runCommand({"/usr/bin/python3", "-c",
                         "import json,shlex,sys,urllib.parse\n"
                         "b=json.loads(sys.stdin.read())['relay']['requestRelay']\n"
                         "print(json.dumps(shlex.split(urllib.parse.unquote(b['command']))))"},
                        body);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return json::parse(r.out, nullptr, false).get<std::vector<std::string>>();
}

TEST(RelayVer1_1Body, CommandWordsSurviveTheShell) {
    const struct {
        const char* name;
        std::function<void(RelayAttempt&)> setUp;
        std::vector<std::string> tail;  // the words after "-a"'s value
    } rows[] = {
        {"live", nullptr, {"-t", "3600"}},
        {"talk", [](RelayAttempt& a) { a.params->iStreamType = 2; }, {"-t", "3600", "-D"}},
        {"talk after the fifth retry",
         [](RelayAttempt& a) {
             a.params->iStreamType = 2;
             a.var()->retryCount = 5;
         },
         {"-t", "3600", "-R", "-D"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        RelayAttempt a("1.1");
        a.params->strUserName = "ad min";
        a.params->strPassword = "a'b";
        a.params->iPeerPort = 8080;
        ASSERT_EQ(a.init(), 0);
        if (row.setUp) row.setUp(a);
        const std::string body = bodyOf(a);
        std::vector<std::string> want = {"relayd",
                                         "-u",
                                         "ad min",
                                         "-p",
                                         "a'b",
                                         "-d",
                                         "http://relay.test:80" + a.proto->relayPath(),
                                         "-s",
                                         "http://127.0.0.1:8080" + a.params->streamUrl(),
                                         "-a",
                                         "X-token: cloud-token"};
        want.insert(want.end(), row.tail.begin(), row.tail.end());
        EXPECT_EQ(commandWords(body), want);
        const json parsed = json::parse(body);
        EXPECT_EQ(parsed["relay"]["requestRelay"]["relayUrl"], urlEncode("relay.test:80"));
        EXPECT_EQ(parsed["relay"]["requestRelay"]["token"], "cloud-token");
        EXPECT_EQ(body, pythonDump(body));
    }
}

TEST(RelayVer1_1Body, QuotesCannotBeEscaped) {
    for (const std::string value : {"'; rm -rf / #", "''", "a\\'b", "$(id) `id`"}) {
        SCOPED_TRACE(value);
        RelayAttempt a("1.1");
        a.params->strUserName = "u";
        a.params->strPassword = value;
        ASSERT_EQ(a.init(), 0);
        const auto words = commandWords(bodyOf(a));
        ASSERT_GE(words.size(), 5u);
        EXPECT_EQ(words[4], value);
        EXPECT_EQ(words.size(), 13u);
    }
}

TEST(RelayVer1_1Body, SharedDeviceCommandCarriesTheShareToken) {
    RelayAttempt a("1.1");
    a.params->share = true;
    a.params->shareSecond = R"([{"shareId":"S9"}])";
    ASSERT_EQ(a.init(), 0);
    const auto words = commandWords(bodyOf(a));
    ASSERT_GE(words.size(), 7u);
    EXPECT_EQ(words[5], "-a");
    EXPECT_EQ(words[6], "X-token: cloud-token;tokenType=sharerAppToken;shareId=S9");
}

TEST(RelayVer1_2Reply, RepliesAreReadByTheirKeys) {
    const struct {
        const char* name;
        const char* body;
        int32_t code;
        const char* sid;
        bool prepared;
        const char* cookie;
    } rows[] = {
        {"not prepared", R"({"error_code":0,"result":{"sid":"a%2Bb","isPrepared":0}})", 0, "a+b", false, ""},
        {"prepared", R"({"error_code":0,"result":{"sid":"s","isPrepared":1,"realServerKey":"k%3D1"}})", 0, "s",
         true, "k=1"},
        {"prepared as a boolean", R"({"error_code":0,"result":{"sid":"s","isPrepared":true}})",
         error::kNoResponse, "s", false, ""},
        {"prepared without key", R"({"error_code":0,"result":{"sid":"s","isPrepared":2}})", error::kNoResponse,
         "s", true, ""},
        {"sid not a string", R"({"error_code":0,"result":{"sid":5,"isPrepared":1}})", error::kNoResponse, "",
         false, ""},
        {"no result", R"({"error_code":0})", error::kNoResponse, "", false, ""},
        {"no error code", R"({"result":{"sid":"s","isPrepared":0}})", error::kBadBody, "", false, ""},
        {"not JSON", "<html>", error::kBadBody, "", false, ""},
        {"already relaying", R"({"error_code":-80703})", error::kRelayPrepared, "", false, ""},
        {"1.3 keys are not read", R"({"error_code":0,"result":{"sid":"s","is_prepared":1}})", error::kNoResponse,
         "s", false, ""},
        // The sid and the key go into the stream request's headers.
        {"sid that would split a header", R"({"error_code":0,"result":{"sid":"s%0D%0AX%3A%20y","isPrepared":0}})",
         error::kBadBody, "", false, ""},
        {"key that would split a header",
         R"({"error_code":0,"result":{"sid":"s","isPrepared":1,"realServerKey":"k%0D%0AX%3A%20y"}})",
         error::kBadBody, "s", true, ""},
        {"key with a NUL", R"({"error_code":0,"result":{"sid":"s","isPrepared":1,"realServerKey":"k%00"}})",
         error::kBadBody, "s", true, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        RelayAttempt a("1.2");
        ASSERT_EQ(a.init(), 0);
        EXPECT_EQ(kutil::errorCode(a.proto->parseRequestRelayReply(std::make_shared<std::string>(row.body))),
                  row.code);
        EXPECT_EQ(a.var()->sid, row.sid);
        EXPECT_EQ(a.var()->isPrepared, row.prepared);
        EXPECT_EQ(a.var()->cookie, row.cookie);
    }
    RelayAttempt a("1.2");
    ASSERT_EQ(a.init(), 0);
    EXPECT_EQ(kutil::errorCode(a.proto->parseRequestRelayReply(nullptr)), error::kUnavailable);
    const std::string deep = gateway::hostileReply(R"({"error_code":0,"result":)", "}");
    EXPECT_EQ(kutil::errorCode(a.proto->parseRequestRelayReply(std::make_shared<std::string>(deep))),
              error::kBadBody);
}

TEST(RelayVer1_2Send, CommandsWithoutControlConnectionAreRefused) {
    for (const char* data : {R"({"cmd":1})", "not json"}) {
        SCOPED_TRACE(data);
        RelayAttempt a("1.2");
        ASSERT_EQ(a.init(), 0);
        const auto sent = a.proto->send(data, static_cast<int32_t>(std::strlen(data)));
        EXPECT_EQ(sent.accepted, 0);
        EXPECT_EQ(sent.error, error::kRequestRefused);
    }
    RelayAttempt talk("1.2");
    talk.params->iStreamType = 2;
    ASSERT_EQ(talk.init(), 0);
    EXPECT_EQ(talk.proto->send("x", 1).error, error::kUnavailable);  // no stream client yet
}

}  // namespace
}  // namespace halvo::test::p2p
