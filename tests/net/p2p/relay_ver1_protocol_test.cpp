/*
 * Runs relay attempts against simulators: the device phase against a camera, then the stream stage
 * against a relay. In both fixtures start() must come before attempt(), which needs the
 * simulator's port and returns an initialised attempt. Most tests then step it through drive(),
 * which repeats one protocol step, sleeps until replies are queued and moves the attempt's manual
 * clock when the protocol is pausing. Results are judged from the attempt's var, the receive
 * buffer and the simulator's log. That log survives restarts, so tests that restart a simulator
 * for each row first note where the new part begins.
 */
#include "net/p2p/relay_ver1_protocol.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <random>

#include <nlohmann/json.hpp>

#include "net/gateway/device_config_service.h"
#include "net/gateway/service_gateway.h"
#include "net/p2p/p2p_http_client.h"
#include "net/p2p/stream_request.h"
#include "tests/net/aio/tls_peers.h"
#include "tests/net/gateway/cloud_test_support.h"
#include "tests/net/p2p/buffer_drain.h"
#include "tests/net/p2p/media_road_camera.h"
#include "tests/net/p2p/relay_attempt.h"
#include "tests/support/simulator.h"
#include "tests/support/temp_dir.h"

namespace halvo::test::p2p {
namespace {

using nlohmann::json;

// Limits waits in real time. The pauses of the protocol itself run on the attempt's manual clock
// and do not count against it.
constexpr int64_t kDeadlineMs = 20000;
// The name start() registers the device service under; attempt() must give the same one to the
// attempt for its requests to find the service.
constexpr const char* kDeviceService = "relay-device";

// Steps `step` until it is done or waits on the manual clock (then the
// clock moves on by `advanceMs` and the step runs again, at most `waits`
// times); waits for queued replies in between. The last result; `waited`
// counts the clock moves.
int32_t drive(RelayAttempt& a, const std::function<kutil::ErrorHolder()>& step, int waits, int* waited,
              int64_t advanceMs) {
    // Taken once before the loop, so it bounds all the waiting for replies together and not each
    // wait by itself.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kDeadlineMs);
    for (;;) {
        const int32_t r = kutil::errorCode(step());
        if (r != error::kInProgress) return r;
        // A pause on the manual clock, which no message would end. With a reply still queued the
        // clock must stay put, since the next step has to read that reply first.
        if (a.proto->currentStage() == P2PProtocol::kWait && a.proto->pendingWaitTarget() > 3 &&
            a.proto->queuedMessages() == 0) {
            // With waits of 0 the first pause ends the call with kInProgress, which lets a test
            // look at the waiting protocol and move the clock itself.
            if (*waited >= waits) return r;
            ++*waited;
            a.clock.advance(advanceMs);
            continue;
        }
        // Zero asks for the next pass at once. Sleeping here instead could last until the
        // deadline, as no message need be on its way.
        if (a.proto->nextTimeout() == 0) continue;
        std::unique_lock<std::mutex> lock(a.wake->mutex);
        // The predicate is tested before sleeping, so a reply that is already queued is not waited
        // for. When the deadline passes, r is still kInProgress, and that is what the caller gets.
        if (!a.wake->cond.wait_until(lock, deadline, [&] { return a.proto->queuedMessages() > 0; })) return r;
    }
}

// ---- The device phase against the camera ----

json relayCamera(const json& rules = json::array()) {
    // Answers both spellings of the keys, so one camera serves all versions under test. The
    // request itself is always answered "not prepared", so a version that sends it must also ask
    // for readiness. Entries in the rules take precedence over these answers until their times are
    // used up.
    return {{"actions",
             {{"relay",
               {{"requestRelay", {{"result", {{"sid", "S%2B1"}, {"isPrepared", 0}}}}},
                {"isRelayPrepared", {{"result", {{"sid", "S%2B1"}, {"isPrepared", 1}, {"realServerKey", "rk%3D1"}}}}},
                {"request_relay", {{"result", {{"sid", "S%2B1"}, {"is_prepared", 0}}}}},
                {"is_relay_prepared",
                 {{"result", {{"sid", "S%2B1"}, {"is_prepared", 1}, {"elb_cookie", "elb%3D2"}}}}}}}}},
            {"rules", rules}};
}

// A camera plus a running gateway for the messages to the device. Tests that call start() more
// than once must stop the camera and the old gateway first, because start() replaces the gateway
// pointer.
class RelayDevicePhaseTest : public ::testing::Test {
protected:
    void start(const json& scenario) {
        std::ofstream(dir_.file("camera.json")) << scenario.dump();
        ASSERT_TRUE(camera_.start({"--scenario", dir_.file("camera.json"), "--coap-port", "-1"})) << camera_.error();
        gateway_ = std::make_shared<knet::gateway::ServiceGateway>();
        ASSERT_TRUE(gateway_->start());
        // The service has to be known to the gateway before an attempt sends anything through it
        // by name.
        ASSERT_TRUE(cloud::registerAndSettle(*gateway_, {{kDeviceService, knet::gateway::DeviceConfigService::create()}}));
    }
    void TearDown() override {
        // start() can fail before it creates the gateway, and TearDown runs even then.
        if (gateway_) gateway_->stop();
    }
    std::unique_ptr<RelayAttempt> attempt(const std::string& version,
                                          const std::function<void(P2PParams&)>& setUp = nullptr) {
        auto a = std::make_unique<RelayAttempt>(version);
        a->params->strPeerIp = "127.0.0.1";
        a->params->iPeerPort = camera_.port("http");
        a->server->gateway = gateway_;
        a->server->deviceService = kDeviceService;
        // Runs after the defaults and before init(), so a test can override the address as well as
        // the ids, and init() sees the final values.
        if (setUp) setUp(*a->params);
        // EXPECT and not ASSERT, because a fatal assertion can only be used in a function that
        // returns void.
        EXPECT_EQ(a->init(), 0);
        // Straight to the camera: the cloud's passthrough is the gateway's business.
        a->proto->getVar()->p2pFlag = 0;
        return a;
    }
    // Each clock move is 1000 ms, the pause between two readiness questions.
    int32_t notify(RelayAttempt& a, int waits, int* waited) {
        return drive(a, [&] { return a.proto->notifyPeerStep(); }, waits, waited, 1000);
    }
    // The bodies the camera got since `base` lines of its log.
    std::vector<json> bodies(size_t count, size_t base = 0) {
        std::vector<json> out;
        // Waits for count lines past base but returns everything logged by then, so the callers'
        // size checks also notice a request too many.
        const auto lines = camera_.waitForLogLines(base + count);
        for (size_t i = base; i < lines.size(); ++i) {
            // Parsed twice: the log line is JSON, and the request body inside it is JSON held as a
            // string. A body that does not parse becomes a discarded value instead of an
            // exception, and a missing one becomes null.
            out.push_back(json::parse(json::parse(lines[i]).value("body", std::string("null")), nullptr, false));
        }
        return out;
    }

    // Declared first and therefore destroyed last: the directory with the scenario file outlives
    // the simulator that was started with it.
    TempDir dir_;
    Simulator camera_{Simulator::Kind::Camera};
    std::shared_ptr<knet::gateway::ServiceGateway> gateway_;
};

// The first readiness question follows the request at once, and only later ones wait. The rule
// answers two questions with "not prepared": the immediate one and the one after the first second.
// The third, after the second second, gets the default answer, which makes four requests in all:
// one requestRelay and three isRelayPrepared.
TEST_F(RelayDevicePhaseTest, ReadinessIsPolledEverySecondUntilPrepared) {
    ASSERT_NO_FATAL_FAILURE(start(relayCamera({{{"match", {{"body_contains", "isRelayPrepared"}}},
                                                {"times", 2},
                                                {"reply", {{"error_code", 0}, {"result", {{"sid", "S%2B1"}, {"isPrepared", 0}}}}}}})));
    auto a = attempt("1.2");
    int waited = 0;
    EXPECT_EQ(notify(*a, 0, &waited), error::kInProgress);
    for (int poll = 1; poll <= 2; ++poll) {
        SCOPED_TRACE(poll);
        ASSERT_EQ(a->proto->currentStage(), P2PProtocol::kWait);
        EXPECT_EQ(a->proto->pendingWaitTarget(), RelayVer1Protocol::kIsRelayReady);
        EXPECT_EQ(a->proto->nextTimeout(), 1000);
        // One millisecond short of the pause the step must send nothing: the log still holds poll
        // + 1 lines, two in the first round and three in the second.
        a->clock.advance(999);
        EXPECT_EQ(kutil::errorCode(a->proto->notifyPeerStep()), error::kInProgress);
        EXPECT_EQ(camera_.logLines().size(), static_cast<size_t>(poll + 1));
        // The last millisecond completes the pause, so the next step asks again. In round 2 the
        // answer is "prepared" and the phase ends with 0.
        a->clock.advance(1);
        waited = 0;
        EXPECT_EQ(notify(*a, 0, &waited), poll == 2 ? 0 : error::kInProgress);
    }
    EXPECT_EQ(a->var()->sid, "S+1");
    EXPECT_TRUE(a->var()->isPrepared);
    // Version 1.2 takes its cookie from realServerKey, percent-decoded: rk%3D1 becomes rk=1.
    EXPECT_EQ(a->var()->cookie, "rk=1");
    const auto sent = bodies(4);
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_TRUE(sent[0]["relay"].contains("requestRelay"));
    for (size_t i = 1; i < 4; ++i) {
        // The camera sent S%2B1 but gets S%2b1 back. The id is stored decoded and encoded anew
        // with lower-case digits, not echoed.
        EXPECT_EQ(sent[i], json::parse(R"({"method":"do","relay":{"isRelayPrepared":{"sid":"S%2b1"}}})"));
    }
}

// The expected number of requests shows the path taken. A privacy answer costs a second request
// with privary_auth set, and success then adds the readiness question: three in all. A second
// privacy answer ends the phase after two. "Already relaying" goes straight on to readiness, also
// two. Any other refusal ends it after one, with the device's own code as the result.
TEST_F(RelayDevicePhaseTest, DeviceAnswersOfTheRequest) {
    const struct {
        const char* name;
        json rules;
        int32_t result;
        size_t requests;      // request bodies the camera got
        bool privacyInLast;  // the last request carried "privary_auth"
    } rows[] = {
        {"privacy answer retried once",
         json::array({{{"match", {{"body_contains", "request_relay"}}}, {"times", 1}, {"error_code", -52212}}}), 0, 3,
         true},
        {"privacy answer twice",
         json::array({{{"match", {{"body_contains", "request_relay"}}}, {"times", 2}, {"error_code", -52212}}}),
         error::kPrivacyAuth, 2, true},
        {"already relaying counts as success",
         json::array({{{"match", {{"body_contains", "request_relay"}}}, {"times", 1}, {"error_code", -80703}}}), 0, 2,
         false},
        {"other refusal",
         json::array({{{"match", {{"body_contains", "request_relay"}}}, {"times", 1}, {"error_code", -40210}}}),
         -40210, 1, false},
        {"refused by status",
         json::array({{{"match", {{"body_contains", "request_relay"}}}, {"times", 1}, {"status", 500}}}),
         error::kHttpStatus, 1, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        camera_.stop();
        if (gateway_) gateway_->stop();
        // Read after the camera has stopped and before it starts again, so the lines of the
        // previous row stay below base.
        const size_t base = camera_.logLines().size();  // the log goes on across restarts
        ASSERT_NO_FATAL_FAILURE(start(relayCamera(row.rules)));
        auto a = attempt("1.3");
        int waited = 0;
        // No clock moves are allowed, so a successful row has to be prepared at its first
        // readiness question.
        EXPECT_EQ(notify(*a, 0, &waited), row.result);
        const auto sent = bodies(row.requests, base);
        ASSERT_EQ(sent.size(), row.requests);
        const json& last = sent.back()["relay"];
        // After a success the last body is the readiness question, and the request to look at is
        // the one before it: with three bodies that is sent[1]. After a failure the last body is
        // the request itself.
        const json& request = last.contains("request_relay") ? last["request_relay"] : sent[row.requests - 2]["relay"]["request_relay"];
        EXPECT_EQ(request.contains("privary_auth"), row.privacyInLast);
        if (row.result == 0) {
            // Comes from the readiness reply, which is why the "already relaying" row has a cookie
            // too although its request was refused without a result.
            EXPECT_EQ(a->var()->cookie, "elb=2");
        }
    }
}

// The device id goes into the relay path's query as it stands. A space or control character would
// spoil the request line, & would add a parameter and # would cut the rest off. Such an id, an
// empty one and a pre-relay attempt all end with kBadBody before anything is sent.
TEST_F(RelayDevicePhaseTest, UnsafeIdsAndPreRelayAskNothing) {
    ASSERT_NO_FATAL_FAILURE(start(relayCamera()));
    const std::function<void(P2PParams&)> rows[] = {
        [](P2PParams& p) { p.deviceId = "DEV 1"; },
        [](P2PParams& p) { p.deviceId = "DEV1&type=x"; },
        [](P2PParams& p) { p.deviceId = "DEV1#"; },
        [](P2PParams& p) { p.deviceId = std::string("DEV\x01", 4); },
        [](P2PParams& p) { p.deviceId = ""; },
        [](P2PParams& p) { p.preRelay = true; },
    };
    int n = 0;
    for (const auto& setUp : rows) {
        SCOPED_TRACE(n++);
        auto a = attempt("1.2", setUp);
        int waited = 0;
        EXPECT_EQ(notify(*a, 0, &waited), error::kBadBody);
    }
    EXPECT_TRUE(camera_.logLines().empty());
}

// With requestRelayRequired false a single step returns 0, with no message to wait for. The one
// line in the log at the end therefore belongs to the second pass alone.
TEST_F(RelayDevicePhaseTest, VersionTwoAsksTheDeviceOnlyWhenTheMasterSaysSo) {
    ASSERT_NO_FATAL_FAILURE(start(relayCamera()));
    auto a = attempt("2.0");
    auto v = std::static_pointer_cast<RelayVer2_0Protocol>(a->proto);
    v->ver2Var()->requestRelayRequired = false;
    EXPECT_EQ(kutil::errorCode(a->proto->notifyPeerStep()), 0);
    v->ver2Var()->requestRelayRequired = true;
    int waited = 0;
    EXPECT_EQ(notify(*a, 0, &waited), 0);
    EXPECT_TRUE(a->var()->isPrepared);
    EXPECT_EQ(a->var()->sid, "S+1");
    EXPECT_EQ(camera_.waitForLogLines(1).size(), 1u);
}

// ---- The stream stage against the relay ----

class RelayStreamTest : public ::testing::Test {
protected:
    // `more` adds to the relay's scenario.
    void start(const json& answers, size_t streamBytes = 0, const json& more = json::object()) {
        const auto& cert = localhostCertificate();
        ASSERT_TRUE(cert.ok);
        stream_.resize(streamBytes);
        // A fixed seed gives the same bytes in every run, so a mismatch can be reproduced.
        std::mt19937 random(63);
        for (auto& c : stream_) c = static_cast<char>(random());
        std::ofstream(dir_.file("stream.bin"), std::ios::binary) << stream_;
        json scenario = {{"answers", answers}};
        if (streamBytes > 0) scenario["stream"] = dir_.file("stream.bin");
        // Replaces whole top-level keys, so an entry in more wins over one set above.
        scenario.update(more);
        std::ofstream(dir_.file("relay.json")) << scenario.dump();
        ASSERT_TRUE(relay_.start({"--cert", cert.chainPath, "--key", cert.keyPath, "--scenario",
                                  dir_.file("relay.json")}))
            << relay_.error();
    }
    std::unique_ptr<RelayAttempt> attempt(const std::string& version,
                                          const std::function<void(P2PParams&)>& setUp = nullptr) {
        auto a = std::make_unique<RelayAttempt>(version);
        a->params->relayHttpsServer = "localhost:" + std::to_string(relay_.port("https"));
        if (setUp) setUp(*a->params);
        EXPECT_EQ(a->init(), 0);
        // The values the device phase would have left behind. These tests skip that phase, and the
        // stream request carries both.
        a->var()->sid = "S+1";
        a->var()->cookie = "rk=1";
        // Four MiB hold the largest stream sent here, 1 MiB, several times over, so a test can
        // leave the bytes in place and compare them at the end. Each call replaces buffer_, which
        // thus belongs to the latest attempt.
        buffer_ = LockedBuffer::create(4 << 20);
        a->proto->setRecvBuffer(buffer_);
        return a;
    }
    int32_t connect(RelayAttempt& a, int waits, int* waited) {
        return drive(a, [&] { return a.proto->connectStep(); }, waits, waited, 1000);
    }
    // The stream requests the relay logged since `base_` lines.
    std::vector<json> requests(size_t count) {
        std::vector<json> out;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kDeadlineMs);
        while (out.size() < count && std::chrono::steady_clock::now() < deadline) {
            // Each round reads the log again from base_, so what was collected before has to go or
            // it would be counted twice.
            out.clear();
            const auto lines = relay_.logLines();
            for (size_t i = base_; i < lines.size(); ++i) {
                const auto& line = lines[i];
                auto entry = json::parse(line, nullptr, false);
                if (entry.value("event", "") == "request") out.push_back(entry);
            }
            if (out.size() < count) relay_.waitForLogLines(relay_.logLines().size() + 1, 200);
        }
        // May hold fewer than count entries once the deadline has passed; callers check the size
        // before they index.
        return out;
    }
    bool waitForStream() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kDeadlineMs);
        // Only looks at the bytes and takes none out, so the caller can still compare the whole
        // stream afterwards.
        while (peekAll(*buffer_).size() < stream_.size()) {
            if (std::chrono::steady_clock::now() >= deadline) return false;
            relay_.waitForLogLines(relay_.logLines().size() + 1, 50);
        }
        return true;
    }

    TempDir dir_;
    Simulator relay_{Simulator::Kind::Relay};
    std::string stream_;
    std::shared_ptr<LockedBuffer> buffer_;
    size_t base_ = 0;  // the log goes on across restarts
};

TEST_F(RelayStreamTest, LiveStreamArrivesIntact) {
    ASSERT_NO_FATAL_FAILURE(start(json::array({{{"status", 200}, {"headers", {{"X-Client-Id", "cid-9"}}}}}), 1 << 20));
    auto a = attempt("1.2");
    int waited = 0;
    ASSERT_EQ(connect(*a, 0, &waited), 0);
    // The relay's X-Client-Id answer header is kept in the var for later use by its owner.
    EXPECT_EQ(a->var()->streamClientId, "cid-9");
    ASSERT_TRUE(waitForStream());
    EXPECT_TRUE(peekAll(*buffer_) == stream_);
    const auto sent = requests(1);
    ASSERT_EQ(sent.size(), 1u);
    const json& h = sent[0]["headers"];
    EXPECT_EQ(sent[0]["method"], "GET");
    EXPECT_EQ(sent[0]["target"], a->proto->relayPath());
    EXPECT_EQ(h["Host"], a->var()->relayHost);
    EXPECT_EQ(h["User-Agent"], "Surveillance 1.0.0");
    EXPECT_EQ(h["X-Token"], "cloud-token");
    EXPECT_EQ(h["Cookie"], "rk=1");
    EXPECT_EQ(h["X-Client-SessionID"], "S+1");
    EXPECT_EQ(h["X-TermID"], "uuid-7");
    EXPECT_EQ(h["X-Redirect-Times"], "0");
    // False for an ordinary attempt; it follows preRelay, as the test with a client of its own
    // shows.
    EXPECT_EQ(h["X-PrePostStream-FirstPreview"], "false");
    EXPECT_EQ(h["Connection"], "close");
    EXPECT_EQ(h["Content-Length"], "0");
}

// The stream headers and a relay-control command, put on a client of the
// caller's choosing with the records handed over, reach the relay as the
// protocol's own stream client and control connection send them.
TEST_F(RelayStreamTest, HeadersAndControlCommandOnAGivenClient) {
    ASSERT_NO_FATAL_FAILURE(start(json::array({{{"status", 200}}})));
    auto a = attempt("1.3", [](P2PParams& p) { p.preRelay = true; });
    // Set by hand to show that X-Redirect-Times is read from the var passed through the attempt,
    // not fixed at 0.
    a->var()->redirectCount = 2;
    auto stream = knet::p2p::P2PHTTPClient::create(knet::aio::HTTPClient::kTransportTCP,
                                                  knet::p2p::streamRunnerOptions());
    ASSERT_TRUE(stream);
    // Nothing without the parameters or a client.
    a->proto->addStreamHeaders(nullptr, a->client, stream);
    // Neither of the two calls with a null argument may crash or disturb the client, which the
    // full call then fills.
    a->proto->addStreamHeaders(a->params, a->client, nullptr);
    a->proto->addStreamHeaders(a->params, a->client, stream);
    // The error holder is null on success, so ASSERT_FALSE here asserts that the call worked.
    ASSERT_FALSE(stream->setServer("127.0.0.1", relay_.port("http")));
    ASSERT_FALSE(stream->sendRequest("GET", a->proto->relayPath(), nullptr, 0));
    const auto sent = requests(1);
    ASSERT_EQ(sent.size(), 1u);
    const json& h = sent[0]["headers"];
    EXPECT_EQ(sent[0]["target"], a->proto->relayPath());
    EXPECT_EQ(h["Host"], a->var()->relayHost);
    EXPECT_EQ(h["User-Agent"], a->var()->userAgent);
    EXPECT_EQ(h["X-Token"], "cloud-token");
    EXPECT_EQ(h["Cookie"], "rk=1");
    EXPECT_EQ(h["X-Client-SessionID"], "S+1");
    EXPECT_EQ(h["X-TermID"], "uuid-7");
    EXPECT_EQ(h["X-Redirect-Times"], "2");
    EXPECT_EQ(h["X-PrePostStream-FirstPreview"], "true");

    const std::string command = R"({"service":"passthrough","cmd":7})";
    std::shared_ptr<knet::aio::HTTPClient> none;
    // A missing client, an empty command and a missing var are each refused with kUnavailable. The
    // control client has no server yet at this point, so the refusals do not depend on a
    // connection.
    EXPECT_EQ(kutil::errorCode(RelayVer1Protocol::sendRelayControl(a->var(), a->params, a->client, command, none)),
              error::kUnavailable);
    auto control = knet::p2p::P2PHTTPClient::create(knet::aio::HTTPClient::kTransportTCP,
                                                   knet::p2p::streamRunnerOptions());
    ASSERT_TRUE(control);
    EXPECT_EQ(kutil::errorCode(RelayVer1Protocol::sendRelayControl(a->var(), a->params, a->client, "", control)),
              error::kUnavailable);
    EXPECT_EQ(kutil::errorCode(RelayVer1Protocol::sendRelayControl(nullptr, a->params, a->client, command, control)),
              error::kUnavailable);
    ASSERT_FALSE(control->setServer("127.0.0.1", relay_.port("http")));
    // Success here does not mean that the relay has logged the command yet, hence the loop below
    // that watches the log.
    ASSERT_EQ(RelayVer1Protocol::sendRelayControl(a->var(), a->params, a->client, command, control), nullptr);
    json logged;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kDeadlineMs);
    while (logged.is_null() && std::chrono::steady_clock::now() < deadline) {
        const auto lines = relay_.logLines();
        for (size_t i = base_; i < lines.size(); ++i) {
            auto entry = json::parse(lines[i], nullptr, false);
            if (entry.value("event", "") == "control") logged = entry;
        }
        if (logged.is_null()) relay_.waitForLogLines(lines.size() + 1, 200);
    }
    ASSERT_FALSE(logged.is_null());
    EXPECT_EQ(logged["method"], "POST");
    // The control path carries the device id alone, without the type and resolution of the stream
    // path.
    EXPECT_EQ(logged["target"], "/relaycontrol?deviceid=DEV0001");
    EXPECT_EQ(logged["body"], command);
    EXPECT_EQ(logged["status"], 200);
    EXPECT_EQ(logged["headers"]["User-Agent"], a->var()->userAgent);
    EXPECT_EQ(logged["headers"]["X-Token"], "cloud-token");
    EXPECT_EQ(logged["headers"]["Cookie"], "rk=1");
    EXPECT_EQ(logged["headers"]["Content-Type"], "application/json; charset=utf-8");
}

// Talk uses POST where live in version 1.2 uses GET, since the audio travels as the body of the
// request. The preamble goes out with the request, before any audio, and counts as its 56 body
// bytes.
TEST_F(RelayStreamTest, TalkSendsItsPreambleThenAudio) {
    ASSERT_NO_FATAL_FAILURE(start(json::array({{{"status", 200}}})));
    auto a = attempt("1.2", [](P2PParams& p) { p.iStreamType = 2; });
    int waited = 0;
    ASSERT_EQ(connect(*a, 0, &waited), 0);
    const auto sent = requests(1);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["method"], "POST");
    EXPECT_EQ(sent[0]["body_length"], 56);
    EXPECT_EQ(sent[0]["body"], RelayVer1_2Protocol::kTalkPreamble);
    EXPECT_EQ(sent[0]["headers"]["Content-Type"], "audio/basic");
    EXPECT_EQ(sent[0]["headers"]["X-Need-Response"], "true");
    // The redirect count, which the live request always sends in its tests, is left out for talk.
    EXPECT_FALSE(sent[0]["headers"].contains("X-Redirect-Times"));
    const std::string audio(4000, '\x55');
    EXPECT_EQ(a->proto->send(audio.data(), static_cast<int32_t>(audio.size())).accepted, 4000);
    bool heard = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kDeadlineMs);
    while (!heard && std::chrono::steady_clock::now() < deadline) {
        for (const auto& line : relay_.waitForLogLines(relay_.logLines().size() + 1, 200)) {
            auto entry = json::parse(line, nullptr, false);
            // Looks for 4000 exactly: the 56 bytes of the preamble are not part of the audio
            // count. The old value is kept with ||, so a later line cannot undo a match.
            heard = heard || (entry.value("event", "") == "talk" && entry.value("bytes", 0) == 4000);
        }
    }
    EXPECT_TRUE(heard);
}

// Statuses 204, 404 and 504 count as empty answers and are retried after a one-second pause; the
// fifth in a row gives kPhaseDone, which asks for a restart. A 301 is followed at once, ten times
// at most, so eleven requests go out before the failure. A 410 restarts without a retry, and a 400
// fails at once.
TEST_F(RelayStreamTest, RelayAnswersSteerTheAttempt) {
    // The redirect names the relay itself, under its verified name.
    const json redirect = {{"status", 301},
                           {"headers", {{"X-Redirect-Cookie", "moved=1"}, {"X-Domain", "{self}"}}}};
    // A NUL comes through the answer's head, but no request head may carry it.
    const json badCookie = {
        {"status", 301},
        {"headers", {{"X-Redirect-Cookie", std::string("moved\0=1", 8)}, {"X-Domain", "{self}"}}}};
    // Relays the next connection cannot reach as named: no such port, a
    // port that would be read as another, a name longer than the address
    // reader takes.
    const auto redirectTo = [](const std::string& domain) {
        // The target is checked before any connection is made: each bad domain ends the attempt
        // after one request. The long name is 55 letters plus the 10 characters of ".localhost",
        // 65 in all.
        return json{{"status", 301}, {"headers", {{"X-Redirect-Cookie", "moved=1"}, {"X-Domain", domain}}}};
    };
    const struct {
        const char* name;
        std::vector<json> answers;
        int32_t result;
        size_t requests;
        int waits;  // clock moves the attempt took
    } rows[] = {
        {"four empty answers, then the stream",
         {{{"status", 204}}, {{"status", 404}}, {{"status", 504}}, {{"status", 204}}, {{"status", 200}}}, 0, 5, 4},
        {"the fifth empty answer restarts",
         {{{"status", 204}}, {{"status", 204}}, {{"status", 204}}, {{"status", 204}}, {{"status", 204}}},
         error::kPhaseDone, 5, 4},
        {"one redirect", {redirect, {{"status", 200}}}, 0, 2, 0},
        {"the eleventh redirect fails", {redirect}, error::kHttpStatus, 11, 0},
        {"a redirect cookie no request can carry fails", {badCookie, {{"status", 200}}}, error::kHttpStatus, 1, 0},
        {"a redirect to port 99999 fails",
         {redirectTo("localhost:99999"), {{"status", 200}}}, error::kHttpStatus, 1, 0},
        {"a redirect to port 0 fails", {redirectTo("localhost:0"), {{"status", 200}}}, error::kHttpStatus, 1, 0},
        {"a redirect to port g43 fails", {redirectTo("localhost:g43"), {{"status", 200}}}, error::kHttpStatus, 1, 0},
        {"a redirect with two ports fails", {redirectTo("localhost:1:2"), {{"status", 200}}}, error::kHttpStatus, 1, 0},
        {"a redirect to a 65-byte name fails",
         {redirectTo(std::string(55, 'a') + ".localhost"), {{"status", 200}}}, error::kHttpStatus, 1, 0},
        {"gone restarts", {{{"status", 410}}}, error::kPhaseDone, 1, 0},
        {"other statuses fail", {{{"status", 400}}}, error::kHttpStatus, 1, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        relay_.stop();
        // Noted between stop and start, so requests() skips the streams of earlier rows.
        base_ = relay_.logLines().size();
        ASSERT_NO_FATAL_FAILURE(start(json(row.answers)));
        auto a = attempt("1.3");
        int waited = 0;
        // Only as many clock moves as the row expects are allowed. An attempt that pauses once
        // more comes back with kInProgress and fails the comparison, and the check of waited
        // catches one that pauses less.
        EXPECT_EQ(connect(*a, row.waits, &waited), row.result);
        EXPECT_EQ(waited, row.waits);
        const auto sent = requests(row.requests);
        EXPECT_EQ(sent.size(), row.requests);
        // Only the "one redirect" row fits both conditions. Its second request must carry the
        // cookie from the redirect instead of the device's rk=1, and a count of 1.
        if (row.result == 0 && sent.size() == 2) {
            EXPECT_EQ(sent[1]["headers"]["X-Redirect-Times"], "1");
            EXPECT_EQ(sent[1]["headers"]["Cookie"], "moved=1");
            EXPECT_EQ(sent[1]["headers"]["Content-Type"], "multipart/mixed;boundary=--relay-boundary--");
            EXPECT_EQ(sent[1]["method"], "POST");
        }
        if (std::string(row.name) == "a redirect cookie no request can carry fails") {
            int32_t primary = 0, secondary = 0;
            a->proto->errorDetail(error::kHttpStatus, primary, secondary);
            EXPECT_EQ(primary, 301);
            // A cookie that cannot be sent does not replace the stored one, and the error detail
            // still names the 301 that brought it.
            EXPECT_EQ(a->var()->cookie, "rk=1");
        }
        if (std::string(row.name) == "gone restarts") {
            int32_t primary = 0, secondary = 0;
            // Asked about a time-out, the detail still answers kRelayGone: the 410 is remembered
            // and takes precedence over the code passed in.
            a->proto->errorDetail(error::kTimeout, primary, secondary);
            EXPECT_EQ(primary, error::kRelayGone);
        }
    }
}

// Where the device is never asked to push, no answer of the device resets
// the count of empty answers: each restart must still be followed by
// retries a second apart, not by another restart at once.
TEST_F(RelayStreamTest, EmptyAnswersAfterARestartAreRetriedAfterAPause) {
    const struct {
        const char* name;
        const char* version;
        int streamStatus;
        std::function<void(RelayAttempt&)> road;  // as the relay master's answer leaves the attempt
    } rows[] = {
        {"business cloud", "1.3", 200, [](RelayAttempt& a) { a.params->useBusinessCloud = true; }},
        {"master says the device needs no request", "2.0", 101,
         [](RelayAttempt& a) {
             std::static_pointer_cast<RelayVer2_0Protocol>(a.proto)->ver2Var()->requestRelayRequired = false;
         }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        relay_.stop();
        base_ = relay_.logLines().size();
        json answers = json::array();
        // Six empty answers: five use up the first pass, and the sixth greets the second pass,
        // which must pause once and then get the stream on the seventh request.
        for (int i = 0; i < 6; ++i) answers.push_back({{"status", 204}});
        answers.push_back({{"status", row.streamStatus}});
        ASSERT_NO_FATAL_FAILURE(start(answers));
        auto a = attempt(row.version);
        row.road(*a);
        // Each pass as the relay service runs it: the device step, then the stream.
        for (const int pass : {1, 2}) {
            SCOPED_TRACE(pass);
            // Each phase begins with a fresh stage machine; the device step and the stream step do
            // not continue from one another's stage.
            a->proto->resetStage(false);
            // On both roads the device step has nothing to ask, so it returns success at once and
            // no device answer comes between the two passes.
            EXPECT_EQ(a->proto->notifyPeerStep(), nullptr);
            a->proto->resetStage(false);
            int waited = 0;
            EXPECT_EQ(connect(*a, 4, &waited), pass == 1 ? error::kPhaseDone : 0);
            // Four pauses and a restart, then a single pause and the stream. If the count carried
            // over the restart, the sixth empty answer would end the second pass with no pause at
            // all.
            EXPECT_EQ(waited, pass == 1 ? 4 : 1);
        }
        EXPECT_EQ(requests(7).size(), 7u);
    }
}

TEST_F(RelayStreamTest, StreamBeforeTheReceiveBufferIsKept) {
    // Versions 1.3 and 2.0 get the buffer only once the stream stands; the
    // relay's first bytes may come in the answer's own read.
    ASSERT_NO_FATAL_FAILURE(start(json::array({{{"status", 200}}}), 1 << 20));
    auto a = attempt("1.3");
    auto buffer = buffer_;
    // attempt() has already handed the buffer over. Taking it back leaves the first bytes without
    // a place to go, so the protocol has to keep them and deliver them ahead of the later ones.
    a->proto->setRecvBuffer(nullptr);
    int waited = 0;
    ASSERT_EQ(connect(*a, 0, &waited), 0);
    a->proto->setRecvBuffer(buffer);
    ASSERT_TRUE(waitForStream());
    EXPECT_TRUE(peekAll(*buffer_) == stream_);
}

TEST_F(RelayStreamTest, WebSocketStreamArrivesIntactAfterTheUpgrade) {
    ASSERT_NO_FATAL_FAILURE(start(json::array({{{"status", 101}, {"headers", {{"X-Client-Id", "ws-1"}}}}}), 1 << 20));
    auto a = attempt("2.0");
    // As the relay service does: the receive buffer comes once the stream stands.
    auto buffer = buffer_;
    // Frames that come between the upgrade and the hand-over must be kept as well, or the
    // comparison below would miss the start of the stream.
    a->proto->setRecvBuffer(nullptr);
    int waited = 0;
    ASSERT_EQ(connect(*a, 0, &waited), 0);
    EXPECT_EQ(a->var()->streamClientId, "ws-1");
    a->proto->setRecvBuffer(buffer);
    ASSERT_TRUE(waitForStream());
    EXPECT_TRUE(peekAll(*buffer_) == stream_);
    const auto sent = requests(1);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["method"], "GET");
    EXPECT_EQ(sent[0]["upgrade"], true);
    EXPECT_EQ(sent[0]["status"], 101);
    EXPECT_EQ(sent[0]["headers"]["Sec-WebSocket-Protocol"], "rtsp-rtp");
    EXPECT_EQ(sent[0]["headers"]["Sec-WebSocket-Version"], "13");
    EXPECT_EQ(sent[0]["headers"]["User-Agent"], "Client=Surveillance 1.0.0/2.0");
    EXPECT_EQ(sent[0]["headers"]["Content-Length"], "0");
}

// An empty answer to the upgrade is retried like one to a plain request. The first 204 leads to a
// pause, the one allowed clock move ends it, and the second 204 leads to the next pause, where
// drive() gives up with kInProgress and a retry count of 2.
TEST_F(RelayStreamTest, PlainAnswerToTheUpgradeIsRefused) {
    ASSERT_NO_FATAL_FAILURE(start(json::array({{{"status", 204}}})));
    auto a = attempt("2.0");
    int waited = 0;
    EXPECT_EQ(connect(*a, 1, &waited), error::kInProgress);  // waits to reconnect
    EXPECT_EQ(a->var()->retryCount, 2);  // the second answer came before the test stopped
}

// The stream client's time-outs for the tests of a standing stream: far
// beyond them, so that no time-out report of a quiet stream comes between
// what they look at.
constexpr int64_t kQuietStreamMs = 600000;

// Once the stream stands and the service has switched to connected (a new
// stage machine, then the connected step), the protocol's passes wait for a
// message of its clients instead of asking for the next pass at once.
TEST_F(RelayStreamTest, ConnectedStreamWaitsForWork) {
    for (const char* version : {"1.1", "1.2", "1.3", "2.0"}) {
        SCOPED_TRACE(version);
        relay_.stop();
        base_ = relay_.logLines().size();
        // Version 2.0 opens its stream by switching protocols, so its success status is 101 where
        // the others expect 200.
        const int status = std::string(version) == "2.0" ? 101 : 200;
        ASSERT_NO_FATAL_FAILURE(start(json::array({{{"status", status}}}), 256 << 10));
        auto a = attempt(version, [](P2PParams& p) { p.llRecvTimeout = kQuietStreamMs; });
        // The versions not ready at connect get the buffer once the stream stands.
        if (!a->proto->readyAtConnect()) a->proto->setRecvBuffer(nullptr);
        int waited = 0;
        ASSERT_EQ(connect(*a, 0, &waited), 0);
        // Stands for the service's switch from connecting to connected; without it the connected
        // step would meet the stage left by the connect step.
        a->proto->resetStage(false);
        a->proto->setRecvBuffer(buffer_);
        EXPECT_EQ(a->proto->connectedStep(), nullptr);
        // A timeout of 0 would have the service run its passes in a tight loop for as long as the
        // stream stands.
        EXPECT_GT(a->proto->nextTimeout(), 0);
        ASSERT_TRUE(waitForStream());
        EXPECT_TRUE(peekAll(*buffer_) == stream_);
        // Looked at again once all bytes are in: neither the delivery nor the hand-over may leave
        // work that keeps the passes busy.
        EXPECT_EQ(a->proto->connectedStep(), nullptr);
        EXPECT_GT(a->proto->nextTimeout(), 0);
    }
}

// A device's push to the relay on its plain port, whose bytes the test
// sends when it wants; invalid (fd < 0) when the relay did not take it.
class DevicePush {
public:
    // Connects, introduces itself with the session id and waits for the relay's answer. Failure at
    // any point closes the socket, which is how ok() learns of it, since a constructor returns
    // nothing.
    DevicePush(int port, const std::string& target, const std::string& sid) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // A deadline on the answer, not a pause: the read returns as soon as it comes.
        const timeval limit{static_cast<time_t>(kDeadlineMs / 1000), 0};
        const std::string head = "GET " + target + " HTTP/1.1\r\nX-Relay-Push: " + sid + "\r\n\r\n";
        // The steps run from left to right and stop at the first failure, so no later call sees a
        // bad descriptor and the receive limit is in place before the answer is read.
        if (fd_ < 0 || ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) != 0 ||
            ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || !send(head)) {
            close();
            return;
        }
        std::string answer;
        // The answer is read one byte at a time up to the empty line, so nothing that follows the
        // head is taken. A closed connection or the receive limit also ends the loop.
        char c = 0;
        while (answer.find("\r\n\r\n") == std::string::npos && ::recv(fd_, &c, 1, 0) == 1) answer += c;
        // rfind with position 0 tests whether the answer starts with this text; an empty answer
        // fails the test too.
        if (answer.rfind("HTTP/1.1 200", 0) != 0) close();
    }
    ~DevicePush() { close(); }
    bool ok() const { return fd_ >= 0; }
    bool send(const std::string& bytes) {
        for (size_t at = 0; at < bytes.size();) {
            // A stream socket may take only part of the bytes, so the loop goes on from where it
            // stopped. MSG_NOSIGNAL turns a closed peer into an error return, where SIGPIPE would
            // end the whole test program.
            const ssize_t n = ::send(fd_, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
            if (n <= 0) return false;
            at += static_cast<size_t>(n);
        }
        return true;
    }

private:
    void close() {
        // Can be called twice: the destructor runs it again after a failed constructor, and the
        // reset to -1 keeps a descriptor from being closed a second time.
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    int fd_ = -1;
};


// The WebSocket version passes every frame through the protocol: frames
// that find the buffer full are held beside it. The first of them wakes the
// protocol's passes, which were waiting for a message, and the passes then
// move them in as the reader (woken by the buffer's writes) makes room. The
// device pushes only once the passes wait, so the bytes come after the
// hand-over.
TEST_F(RelayStreamTest, HeldStreamBytesWakeTheWaitingPasses) {
    ASSERT_NO_FATAL_FAILURE(start(json::array({{{"status", 101}}}), 0, {{"join", true}}));
    auto a = attempt("2.0", [](P2PParams& p) { p.llRecvTimeout = kQuietStreamMs; });
    a->proto->setRecvBuffer(nullptr);
    // Set up before the stream connects, with the same path and session id that the stream request
    // uses. It sends no stream bytes until the test asks it to.
    DevicePush push(relay_.port("http"), a->proto->relayPath(), a->var()->sid);
    ASSERT_TRUE(push.ok());
    int waited = 0;
    ASSERT_EQ(connect(*a, 0, &waited), 0);
    // The push of 1 MiB is 16 times this buffer, so most of the bytes have to wait beside it.
    auto small = LockedBuffer::create(64 << 10);
    // Buffer writes signal the same semaphore as the protocol's messages, so the loop below can
    // wait for either with one call.
    small->buffer->onWrite = a->wake;
    a->proto->resetStage(false);
    a->proto->setRecvBuffer(small);
    ASSERT_EQ(a->proto->connectedStep(), nullptr);
    EXPECT_GT(a->proto->nextTimeout(), 0);

    std::string pushed(1 << 20, '\0');
    std::mt19937 random(64);
    for (auto& c : pushed) c = static_cast<char>(random());
    ASSERT_TRUE(push.send(pushed));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kDeadlineMs);
    {
        std::unique_lock<std::mutex> lock(a->wake->mutex);
        // Writes into the buffer wake this wait as well, but only a queued message satisfies it.
        // That is the proof that held bytes ask for a pass. Nobody reads the buffer yet, so it is
        // bound to fill.
        EXPECT_TRUE(a->wake->cond.wait_until(lock, deadline, [&] { return a->proto->queuedMessages() > 0; }))
            << "held bytes did not wake the passes";
    }
    std::string got;
    while (got.size() < pushed.size() && std::chrono::steady_clock::now() < deadline) {
        // Taken before the pass and the drain: a signal that comes during either of them moves the
        // count, and the wait below then returns at once instead of missing it.
        const uint64_t seen = a->wake->signalCount();
        ASSERT_EQ(a->proto->connectedStep(), nullptr);
        // Emptying the buffer after the pass makes room for the held bytes, which the next pass
        // moves in.
        got += halvo::test::drain(*small);
        if (got.size() >= pushed.size()) break;
        const int64_t t = a->proto->nextTimeout();
        const auto now = std::chrono::steady_clock::now();
        // A long timeout, such as that of a quiet stream, is replaced by the deadline; a shorter
        // one is added to the present time and still cut off at the deadline.
        const auto until = t < kDeadlineMs ? std::min(deadline, now + std::chrono::milliseconds(t)) : deadline;
        a->wake->waitForSignalAfter(seen, until);
    }
    EXPECT_EQ(got.size(), pushed.size());
    EXPECT_TRUE(got == pushed);
    // With everything delivered the passes must come to rest again, as they did before the push.
    EXPECT_EQ(a->proto->connectedStep(), nullptr);
    EXPECT_GT(a->proto->nextTimeout(), 0);
}

}  // namespace
}  // namespace halvo::test::p2p
