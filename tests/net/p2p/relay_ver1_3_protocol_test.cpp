/*
 * Pins the text that version 1.3 exchanges with the device: the request and readiness bodies, the
 * stream path and the fields read from a reply. The table tests that vary the parameters change
 * them on a fresh RelayAttempt, call init() and only then ask for the text. Where a static
 * function builds the same text from records handed over, its result is held against the same
 * expectation as the protocol object's, so the two ways cannot drift apart. Bodies are compared as
 * strings, which makes key order and spacing part of what is checked.
 */
#include "net/p2p/relay_ver1_3_protocol.h"

#include <gtest/gtest.h>

#include <functional>

#include <nlohmann/json.hpp>

#include "tests/net/p2p/python_json.h"
#include "tests/net/p2p/relay_attempt.h"
#include "util/string/url_coding.h"

namespace halvo::test::p2p {
namespace {

using nlohmann::json;
using kutil::string::urlEncode;

TEST(RelayVer1_3Body, RequestBodiesMatchTheCompactSortedForm) {
    const struct {
        const char* name;
        std::function<void(P2PParams&)> setUp;
        std::function<void(json&)> adjust;  // changes to the plain live body
    } rows[] = {
        {"live", nullptr, nullptr},
        {"after the privacy answer", [](P2PParams& p) { p.privacyAuth = true; },
         [](json& j) { j["privary_auth"] = 1; }},
        {"relay ip known", [](P2PParams& p) { p.relayIp = "203.0.113.5"; },
         [](json& j) { j["relay_ip"] = "203.0.113.5"; }},
        {"shared device",
         [](P2PParams& p) {
             p.share = true;
             p.shareFirst = R"([{"a":1}])";
         },
         [](json& j) {
             // The JSON text in shareFirst goes into the body as a real array, not as a quoted
             // string, and a shared device's body carries an empty token in place of the cloud
             // token.
             j["extra_data"] = {{"share_info", json::parse(R"([{"a":1}])")}};
             j["token"] = "";
         }},
        {"playback on channel 2",
         [](P2PParams& p) {
             // The channel gets no key of its own in the body. It shows only inside relay_req_url,
             // so this row adjusts nothing but stream_type.
             p.iStreamType = 1;
             p.vecChannels = {2};
         },
         [](json& j) { j["stream_type"] = 1; }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        RelayAttempt a("1.3");
        if (row.setUp) row.setUp(*a.params);
        ASSERT_EQ(a.init(), 0);
        // Both URLs are percent-encoded inside the JSON. The relay path is taken from the attempt
        // itself, so this test covers how it is embedded, while RelayVer1_3Path pins its text.
        json inner = {{"version", "1.3"},
                      {"token", "cloud-token"},
                      {"stream_type", 0},
                      {"protocol", 0},
                      {"relay_req_url", urlEncode(a.proto->relayPath())},
                      {"local_req_url", urlEncode("/stream")},
                      {"relay_server", "relay.test"},
                      {"relays_port", 8443},
                      {"relay_port", 80}};
        if (row.adjust) row.adjust(inner);
        const json expected = {{"method", "do"}, {"relay", {{"request_relay", inner}}}};
        EXPECT_EQ(*a.proto->buildRequestRelayBody(), pythonDump(expected.dump()));
        // The same body from the records handed over.
        std::string body = "left over";
        // The output string starts non-empty to show that the call replaces its content and does
        // not append to it.
        EXPECT_EQ(RelayVer1Protocol::buildRequestRelayBody2(a.params, a.var(), body), nullptr);
        EXPECT_EQ(body, pythonDump(expected.dump()));
    }
}

// The last row passes a var of the base class: the records are refused for their actual type too,
// not only for being null.
TEST(RelayVer1_3Body, BodyFromMissingRecordsIsRefused) {
    RelayAttempt a("1.3");
    ASSERT_EQ(a.init(), 0);
    const struct {
        const char* name;
        std::shared_ptr<P2PParams> params;
        std::shared_ptr<P2PProtocolVar> var;
    } rows[] = {
        {"no parameters", nullptr, a.var()},
        {"no var", a.params, nullptr},
        {"not a relay var", a.params, std::make_shared<P2PProtocolVar>()},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::string body = "left over";
        EXPECT_EQ(kutil::errorCode(RelayVer1Protocol::buildRequestRelayBody2(row.params, row.var, body)),
                  error::kUnavailable);
        // A refusal also empties the output, so text left from an earlier call cannot be sent by
        // mistake. The path lookup has no error to return and reports the same refusal as an empty
        // string.
        EXPECT_TRUE(body.empty());
        EXPECT_EQ(RelayVer1Protocol::relayPath(row.params, row.var), "");
    }
}

TEST(RelayVer1_3Body, ReadinessUsesTheSnakeCaseKey) {
    RelayAttempt a("1.3");
    ASSERT_EQ(a.init(), 0);
    a.var()->sid = "x y";
    // The id is percent-encoded on the way out, a space becoming %20 and not a plus sign.
    EXPECT_EQ(*a.proto->buildRelayReadyBody(), R"({"method":"do","relay":{"is_relay_prepared":{"sid":"x%20y"}}})");
}

// For live streams a channel of 0 or more turns type=video into type=nvr and is appended, while a
// negative one is left out. Playback names a channel only when one is given; talk and download
// fall back to channel=0. An unknown stream type still yields a path, with the device id alone.
TEST(RelayVer1_3Path, PathByStreamType) {
    const struct {
        const char* name;
        std::function<void(P2PParams&)> setUp;
        std::string tail;  // after "deviceid=DEV0001"; "{id}" is the request id
    } rows[] = {
        {"live", nullptr, "&type=video&resolution=VGA"},
        {"live HD on a recorder channel",
         [](P2PParams& p) {
             p.iResolution = 1;
             p.vecChannels = {3};
         },
         "&type=nvr&resolution=HD&channel=3"},
        {"live, negative channel",
         [](P2PParams& p) {
             p.iResolution = 2;
             p.vecChannels = {-1};
         },
         "&type=video&resolution=THIRD"},
        {"playback", [](P2PParams& p) { p.iStreamType = 1; }, "&type=sdvod&playerid={id}"},
        {"playback on channel 4",
         [](P2PParams& p) {
             p.iStreamType = 1;
             p.vecChannels = {4};
         },
         "&type=sdvod&playerid={id}&channel=4"},
        {"talk", [](P2PParams& p) { p.iStreamType = 2; }, "&type=dtspk&playerid={id}&channel=0"},
        {"download", [](P2PParams& p) { p.iStreamType = 3; }, "&type=download&bidirectionid={id}&channel=0"},
        {"message download",
         [](P2PParams& p) {
             p.iStreamType = 3;
             p.iMediaType = 1;
             p.vecChannels = {1};
         },
         "&type=msgDownload&bidirectionid={id}&channel=1"},
        {"unknown type", [](P2PParams& p) { p.iStreamType = 9; }, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        RelayAttempt a("1.3");
        if (row.setUp) row.setUp(*a.params);
        ASSERT_EQ(a.init(), 0);
        std::string tail = row.tail;
        // The request id belongs to the attempt, so a row can only hold a placeholder, which is
        // filled in here once init() has run.
        const auto at = tail.find("{id}");
        if (at != std::string::npos) tail.replace(at, 4, a.var()->requestId);
        // A var of its own gets the same path from the same parameters.
        auto own = std::make_shared<RelayVer1ProtocolVar>(*a.var());
        // The copy may bring along a path that was already built, and a stored path is returned as
        // it is. Clearing it forces a new build from the parameters.
        own->relayPath.clear();
        EXPECT_EQ(RelayVer1Protocol::relayPath(a.params, own), "/relayservice?deviceid=DEV0001" + tail);
        EXPECT_EQ(own->relayPath, "/relayservice?deviceid=DEV0001" + tail);
        EXPECT_EQ(a.proto->relayPath(), "/relayservice?deviceid=DEV0001" + tail);
        // Built once: a later change of the parameters does not move it.
        a.params->deviceId = "OTHER";
        EXPECT_EQ(a.proto->relayPath(), "/relayservice?deviceid=DEV0001" + tail);
    }
}

// Any non-zero number counts as prepared, so the value must be compared with zero before any
// conversion: cut to an integer, 0.5 would become 0, and 1e300 fits no integer type. A result
// without is_prepared is an error, not a plain "not prepared".
TEST(RelayVer1_3Reply, RepliesAreReadByTheirKeys) {
    const struct {
        const char* name;
        const char* body;
        int32_t code;
        bool prepared;
        const char* cookie;
    } rows[] = {
        {"prepared", R"({"error_code":0,"result":{"sid":"s","is_prepared":1,"elb_cookie":"e%2F1"}})", 0, true,
         "e/1"},
        {"prepared as a float", R"({"error_code":0,"result":{"sid":"s","is_prepared":1.0,"elb_cookie":"c"}})", 0,
         true, "c"},
        {"1.2 keys are not read", R"({"error_code":0,"result":{"sid":"s","isPrepared":1}})", error::kNoResponse,
         false, ""},
        {"device's own error", R"({"error_code":-52212})", error::kPrivacyAuth, false, ""},
        {"device's own error as a float", R"({"error_code":-52212.0})", error::kPrivacyAuth, false, ""},
        {"prepared far past any integer",
         R"({"error_code":0,"result":{"sid":"s","is_prepared":1e300,"elb_cookie":"c"}})", 0, true, "c"},
        {"prepared as a negative number",
         R"({"error_code":0,"result":{"sid":"s","is_prepared":-1e300,"elb_cookie":"c"}})", 0, true, "c"},
        {"prepared as a fraction", R"({"error_code":0,"result":{"sid":"s","is_prepared":0.5,"elb_cookie":"c"}})",
         0, true, "c"},
        {"not prepared, as a float", R"({"error_code":0.0,"result":{"sid":"s","is_prepared":0.0}})", 0, false, ""},
        {"prepared past 64 bits",
         R"({"error_code":0,"result":{"sid":"s","is_prepared":18446744073709551615,"elb_cookie":"c"}})", 0, true,
         "c"},
        {"cookie that would split a header",
         R"({"error_code":0,"result":{"sid":"s","is_prepared":1,"elb_cookie":"e%0D%0AX%3A%20y"}})", error::kBadBody,
         true, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        RelayAttempt a("1.3");
        ASSERT_EQ(a.init(), 0);
        EXPECT_EQ(kutil::errorCode(a.proto->parseRequestRelayReply(std::make_shared<std::string>(row.body))),
                  row.code);
        // The cookie e%0D%0AX%3A%20y decodes to a line break followed by "X: y", which would start
        // a header of its own, so it is refused and the stored cookie stays empty. isPrepared is
        // true even then, so callers must look at the returned code first.
        EXPECT_EQ(a.var()->isPrepared, row.prepared);
        EXPECT_EQ(a.var()->cookie, row.cookie);
    }
}

}  // namespace
}  // namespace halvo::test::p2p
