// The device signalling of the STUN versions: request bodies byte-equal to
// what Python's json module writes for the expected objects, and the reply
// readers' rules (stop at the first missing or wrong-typed member, never
// throw).

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "net/p2p/p2p_error.h"
#include "net/p2p/stun_signalling.h"
#include "tests/net/p2p/python_json.h"

namespace knet::p2p {
namespace {

using nlohmann::json;
namespace sig = stun_signalling;

using halvo::test::p2p::pythonDump;

void fillVar(StunProtocolVar& var, const char* version) {
    var.version = version;
    var.localPubIp = "11.0.1.2";
    var.localPubPort = 40001;
    var.localPriIp = "192.168.1.2";
    var.localPriPort = 50002;
    var.appNatType = 3;
    var.sid = "S 1/é";
    var.logInfo->appPunchPacketNum = 12;
}

struct Attempt {
    P2PParams params;
    P2PServerInfo server;
    StunProtocolVar var;

    Attempt(const char* version) {
        fillVar(var, version);
        server.stunHost = "stun.example/a b";
    }
};

struct BodyRow {
    const char* name;
    bool snake;
    const char* kind;  // "request", "ready", "punch"
    void (*tune)(P2PParams&);
    // The expected object, written in any order and spacing.
    const char* expected;
};

const BodyRow kBodies[] = {
    {"camelRequest", false, "request", [](P2PParams&) {},
     R"({"method":"do","p2p":{"requestP2P":{"version":"1.0","appImpVersion":4,"stunUrl":"stun.example%2fa%20b",
        "pubIP":"11.0.1.2","pubPort":40001,"priIP":"192.168.1.2","priPort":50002,"natType":3}}})"},
    {"camelRequestShared", false, "request",
     [](P2PParams& p) {
         p.share = true;
         p.shareFirst = R"({"owner":"Zoë","rights":[1,2],"b":{"z":1,"a":null}})";
     },
     R"({"method":"do","p2p":{"requestP2P":{"version":"1.0","appImpVersion":4,"stunUrl":"stun.example%2fa%20b",
        "pubIP":"11.0.1.2","pubPort":40001,"priIP":"192.168.1.2","priPort":50002,"natType":3,
        "shareInfo":{"owner":"Zoë","rights":[1,2],"b":{"z":1,"a":null}}}}})"},
    {"camelCooperationIsNotSent", false, "request",
     [](P2PParams& p) {
         p.supportPunchCooperation = true;
         p.hasRequestTimes = true;
     },
     R"({"method":"do","p2p":{"requestP2P":{"version":"1.0","appImpVersion":4,"stunUrl":"stun.example%2fa%20b",
        "pubIP":"11.0.1.2","pubPort":40001,"priIP":"192.168.1.2","priPort":50002,"natType":3}}})"},
    {"snakeRequest", true, "request", [](P2PParams&) {},
     R"({"method":"do","p2p":{"request_p2p":{"version":"1.1","app_imp_version":4,"stun_url":"stun.example%2fa%20b",
        "pub_ip":"11.0.1.2","pub_port":40001,"pri_ip":"192.168.1.2","pri_port":50002,"nat_type":3}}})"},
    {"snakeRequestCooperation", true, "request",
     [](P2PParams& p) {
         p.supportPunchCooperation = true;
         p.supportUndifferentiatedRole = true;
         p.hasRequestTimes = true;
         p.requestTimes = 3;
         p.share = true;
         p.shareFirst = "[\"x\"]";
     },
     R"({"method":"do","p2p":{"request_p2p":{"version":"1.1","app_imp_version":4,"stun_url":"stun.example%2fa%20b",
        "pub_ip":"11.0.1.2","pub_port":40001,"pri_ip":"192.168.1.2","pri_port":50002,"nat_type":3,
        "support_p2p_punch_cooperation":"1","support_undifferentiated_role_punch":"1","request_times":3,
        "share_info":["x"]}}})"},
    {"snakeCooperationWithoutRoleOrTimes", true, "request",
     [](P2PParams& p) { p.supportPunchCooperation = true; },
     R"({"method":"do","p2p":{"request_p2p":{"version":"1.1","app_imp_version":4,"stun_url":"stun.example%2fa%20b",
        "pub_ip":"11.0.1.2","pub_port":40001,"pri_ip":"192.168.1.2","pri_port":50002,"nat_type":3,
        "support_p2p_punch_cooperation":"1"}}})"},
    {"camelReady", false, "ready", [](P2PParams&) {},
     R"({"method":"do","p2p":{"isP2pReady":{"sid":"S%201%2f%c3%a9"}}})"},
    {"snakeReady", true, "ready", [](P2PParams&) {},
     R"({"method":"do","p2p":{"is_p2p_ready":{"sid":"S%201%2f%c3%a9"}}})"},
    {"camelPunch", false, "punch", [](P2PParams&) {},
     R"({"method":"do","p2p":{"isPunchReady":{"sid":"S%201%2f%c3%a9","punchPacketNum":12}}})"},
    {"snakePunchWithoutCount", true, "punch", [](P2PParams&) {},
     R"({"method":"do","p2p":{"is_punch_ready":{"sid":"S%201%2f%c3%a9"}}})"},
    {"snakePunchWithCount", true, "punch", [](P2PParams& p) { p.sendPunchPacketNum = true; },
     R"({"method":"do","p2p":{"is_punch_ready":{"sid":"S%201%2f%c3%a9","punch_packet_num":12}}})"},
};

TEST(StunSignalling, BodiesAreWhatPythonWritesForTheExpectedObjects) {
    for (const auto& row : kBodies) {
        SCOPED_TRACE(row.name);
        Attempt s(row.snake ? "1.1" : "1.0");
        row.tune(s.params);
        const StunDialect& d = row.snake ? StunDialect::snake() : StunDialect::camel();
        std::string body;
        int32_t result = -1;
        if (std::string(row.kind) == "request") {
            result = sig::buildRequestP2P(d, &s.params, &s.server, s.var, &body);
            EXPECT_EQ(s.var.logInfo->impVersion, 4);
        } else if (std::string(row.kind) == "ready") {
            result = sig::buildIsP2pReady(d, s.var, &body);
        } else {
            result = sig::buildIsPunchReady(d, &s.params, s.var, &body);
        }
        EXPECT_EQ(result, 0);
        EXPECT_EQ(body, pythonDump(row.expected));
        if (!row.snake) continue;
        // The shared-record forms speak the snake_case dialect.
        auto params = std::make_shared<P2PParams>();
        row.tune(*params);
        auto server = std::make_shared<P2PServerInfo>(s.server);
        auto var = std::make_shared<StunProtocolVar>();
        fillVar(*var, "1.1");
        auto out = std::make_shared<std::string>();
        kutil::ErrorHolder built;
        if (std::string(row.kind) == "request") {
            built = buildRequestP2P(params, server, var, out);
        } else if (std::string(row.kind) == "ready") {
            built = buildIsP2pReady(var, out);
        } else {
            built = buildIsPunchReady(params, var, out);
        }
        EXPECT_EQ(built, nullptr);
        EXPECT_EQ(*out, pythonDump(row.expected));
    }
}

TEST(StunSignalling, SharedRecordFormsRefuseMissingRecords) {
    auto params = std::make_shared<P2PParams>();
    auto server = std::make_shared<P2PServerInfo>();
    server->stunHost = "stun.example";
    auto var = std::make_shared<StunProtocolVar>();
    fillVar(*var, "1.1");
    auto body = std::make_shared<std::string>();
    const std::shared_ptr<P2PProtocolVar> notStun = std::make_shared<P2PProtocolVar>();
    const std::string reply = R"({"error_code":0,"result":{"sid":"S","is_ready":1}})";
    const struct {
        const char* name;
        kutil::ErrorHolder result;
    } rows[] = {
        {"request without parameters", buildRequestP2P(nullptr, server, var, body)},
        {"request without server", buildRequestP2P(params, nullptr, var, body)},
        {"request without var", buildRequestP2P(params, server, nullptr, body)},
        {"request with another var", buildRequestP2P(params, server, notStun, body)},
        {"request without body", buildRequestP2P(params, server, var, nullptr)},
        {"ready without var", buildIsP2pReady(nullptr, body)},
        {"ready without body", buildIsP2pReady(var, nullptr)},
        {"punch without var", buildIsPunchReady(params, nullptr, body)},
        {"punch without body", buildIsPunchReady(params, var, nullptr)},
        {"reply without var", parseRequestP2PReply(reply, nullptr)},
        {"punch reply without var", parseIsPunchReadyReply(params, reply, notStun)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(kutil::errorCode(row.result), error::kUnavailable);
    }
    EXPECT_TRUE(body->empty());
}

TEST(StunSignalling, RequestWithUnparsableShareInfoBuildsNothing) {
    for (const auto* d : {&StunDialect::camel(), &StunDialect::snake()}) {
        Attempt s("1.0");
        s.params.share = true;
        s.params.shareFirst = "{not json";
        std::string body = "left over";
        EXPECT_EQ(sig::buildRequestP2P(*d, &s.params, &s.server, s.var, &body), error::kBadBody);
        EXPECT_TRUE(body.empty());
        EXPECT_EQ(s.var.logInfo->impVersion, 0);
    }
}

TEST(StunSignalling, RequestWithoutItsRecordsIsRefused) {
    Attempt s("1.1");
    std::string body;
    EXPECT_EQ(sig::buildRequestP2P(StunDialect::snake(), nullptr, &s.server, s.var, &body), error::kUnavailable);
    EXPECT_EQ(sig::buildRequestP2P(StunDialect::snake(), &s.params, nullptr, s.var, &body), error::kUnavailable);
    EXPECT_TRUE(body.empty());
}

// What a reply leaves in the var: the fields a row checks.
struct Seen {
    Seen(std::string s = "old", int32_t r = 0, int32_t d = 0, std::string pi = "", int32_t pp = -1,
         std::string li = "", int32_t lp = -1, int32_t n = 14)
        : sid(std::move(s)), ready(r), devImp(d), pubIp(std::move(pi)), pubPort(pp), priIp(std::move(li)),
          priPort(lp), nat(n) {}
    std::string sid;
    int32_t ready;
    int32_t devImp;
    std::string pubIp;
    int32_t pubPort;
    std::string priIp;
    int32_t priPort;
    int32_t nat;
};

Seen seenOf(const StunProtocolVar& v) {
    return {v.sid, v.peerReady, v.logInfo->devImpVersion, v.peerPubIp, v.peerPubPort, v.peerPriIp,
            v.peerPriPort, v.devNatType};
}

struct ReplyRow {
    const char* name;
    bool snake;
    const char* reply;
    int32_t result;
    Seen seen;
};

const std::string kLongSid(257, 's');

const ReplyRow kReplies[] = {
    {"noErrorCodeIsRefused", false, R"({"result":{}})", error::kBadBody, {}},
    {"notJson", false, "<html>busy</html>", error::kBadBody, {}},
    {"notAnObject", true, "[0]", error::kBadBody, {}},
    {"errorCodeAsTextIsRefused", true, R"({"error_code":"0"})", error::kBadBody, {}},
    {"deviceCodePassesOn", false, R"({"error_code":-20571,"result":{"sid":"X"}})", -20571, {}},
    {"positiveCodeIsARefusalNotAStatus", true, R"({"error_code":600203,"result":{"sid":"X","is_ready":1}})",
     error::kBadBody, {}},
    {"deviceCodeAsFloat", true, R"({"error_code":-20506.0})", -20506, {}},
    // A code that is no whole 32-bit number is no answer at all, least of
    // all a yes: nothing of the result is read.
    {"fractionalCodeIsNoSuccess", true, R"({"error_code":0.5,"result":{"sid":"X","is_ready":1}})",
     error::kBadBody, {}},
    {"negativeFractionIsNoSuccess", false, R"({"error_code":-0.5,"result":{"sid":"X","isReady":1}})",
     error::kBadBody, {}},
    {"codeBeyond32BitsIsNoCode", true, R"({"error_code":-4294967296})", error::kBadBody, {}},
    {"noResultSucceedsAndReadsNothing", false, R"({"error_code":0})", 0, {}},
    {"resultWithoutSidReadsNothingNotEvenReady", false, R"({"error_code":0,"result":{"isReady":1}})", 0, {}},
    {"sidAsNumberIsMissing", true, R"({"error_code":0,"result":{"sid":5,"is_ready":1}})", 0, {}},
    {"sidDecodedNotReadyStops", false,
     R"({"error_code":0,"result":{"sid":"a%20b","isReady":0,"pubIp":"1.2.3.4"}})", 0, {"a b"}},
    {"readyWithPubIpOnly", false,
     R"({"error_code":0,"result":{"sid":"S","isReady":1,"appImpVersion":4,"pubIp":"1.2.3.4","priIp":"10.0.0.1"}})",
     0, {"S", 1, 4, "1.2.3.4"}},
    {"readyWholeCamel", false,
     R"({"error_code":0,"result":{"sid":"S","isReady":1,"pubIp":"1.2.3.4","pubPort":5.9,"priIp":"10.0.0.1",
        "priPort":6,"natType":2}})",
     0, {"S", 1, 0, "1.2.3.4", 5, "10.0.0.1", 6, 2}},
    {"readyWholeSnake", true,
     R"({"error_code":0,"result":{"sid":"S","is_ready":1,"dev_imp_version":3,"pub_ip":"1.2.3.4","pub_port":5,
        "pri_ip":"10.0.0.1","pri_port":6,"nat_type":2}})",
     0, {"S", 1, 3, "1.2.3.4", 5, "10.0.0.1", 6, 2}},
    {"camelNamesAreNotSnake", true,
     R"({"error_code":0,"result":{"sid":"S","isReady":1,"pubIp":"1.2.3.4"}})", 0, {"S"}},
    {"wrongTypedPortStopsThere", true,
     R"({"error_code":0,"result":{"sid":"S","is_ready":1,"pub_ip":"1.2.3.4","pub_port":"5","pri_ip":"x"}})", 0,
     {"S", 1, 0, "1.2.3.4"}},
    {"hugePortIsClamped", true,
     R"({"error_code":0,"result":{"sid":"S","is_ready":true,"pub_ip":"1.2.3.4","pub_port":1e300}})", 0, {"S"}},
    {"emptySidIsRefused", false, R"({"error_code":0,"result":{"sid":"","isReady":1}})", error::kBadBody, {}},
};

TEST(StunSignalling, RepliesAreReadUpToTheFirstMissingMember) {
    for (const auto& row : kReplies) {
        SCOPED_TRACE(row.name);
        StunProtocolVar v;
        v.sid = "old";
        const int32_t result =
            sig::parseRequestP2PReply(row.snake ? StunDialect::snake() : StunDialect::camel(), row.reply, v);
        EXPECT_EQ(result, row.result);
        if (row.snake) {
            // The shared-record form reads the same.
            auto shared = std::make_shared<StunProtocolVar>();
            shared->sid = "old";
            EXPECT_EQ(kutil::errorCode(parseRequestP2PReply(row.reply, shared)), row.result);
            EXPECT_EQ(shared->sid, v.sid);
            EXPECT_EQ(shared->peerReady, v.peerReady);
            EXPECT_EQ(shared->peerPubIp, v.peerPubIp);
            EXPECT_EQ(shared->devNatType, v.devNatType);
        }
        const Seen got = seenOf(v);
        EXPECT_EQ(got.sid, row.seen.sid);
        EXPECT_EQ(got.ready, row.seen.ready);
        EXPECT_EQ(got.devImp, row.seen.devImp);
        EXPECT_EQ(got.pubIp, row.seen.pubIp);
        EXPECT_EQ(got.pubPort, row.seen.pubPort);
        EXPECT_EQ(got.priIp, row.seen.priIp);
        EXPECT_EQ(got.priPort, row.seen.priPort);
        EXPECT_EQ(got.nat, row.seen.nat);
    }
}

TEST(StunSignalling, SidLongerThanAPunchPayloadIsRefused) {
    StunProtocolVar v;
    const std::string at = json{{"error_code", 0}, {"result", {{"sid", std::string(256, 's')}}}}.dump();
    EXPECT_EQ(sig::parseRequestP2PReply(StunDialect::camel(), at, v), 0);
    EXPECT_EQ(v.sid.size(), 256u);
    const std::string over = json{{"error_code", 0}, {"result", {{"sid", kLongSid}}}}.dump();
    EXPECT_EQ(sig::parseRequestP2PReply(StunDialect::camel(), over, v), error::kBadBody);
    EXPECT_EQ(v.sid.size(), 256u);
}

TEST(StunSignalling, PunchReadyReplyReadsTheDevicePacketsOnlyWhenAsked) {
    struct Row {
        const char* name;
        bool snake;
        bool sendCount;
        int32_t devPackets;
    } rows[] = {{"snakeAsked", true, true, 7}, {"snakeNotAsked", true, false, 0}, {"camelNever", false, true, 0}};
    const std::string reply =
        R"({"error_code":0,"result":{"sid":"S","is_ready":1,"isReady":1,"punch_packet_num":7,"pub_ip":"1.1.1.1"}})";
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        P2PParams p;
        p.sendPunchPacketNum = row.sendCount;
        StunProtocolVar v;
        EXPECT_EQ(sig::parseIsPunchReadyReply(row.snake ? StunDialect::snake() : StunDialect::camel(), &p, reply, v),
                  0);
        EXPECT_EQ(v.peerReady, 1);
        EXPECT_EQ(v.logInfo->devPunchPacketNum, row.devPackets);
        EXPECT_TRUE(v.peerPubIp.empty());
        if (row.snake) {
            auto shared = std::make_shared<StunProtocolVar>();
            EXPECT_EQ(parseIsPunchReadyReply(std::make_shared<P2PParams>(p), reply, shared), nullptr);
            EXPECT_EQ(shared->peerReady, 1);
            EXPECT_EQ(shared->logInfo->devPunchPacketNum, row.devPackets);
        }
    }
}

}  // namespace
}  // namespace knet::p2p
