/*
 * Drives the local stream protocol against real HTTP peers on the loopback: a simulated camera in
 * several modes and, where installed, apache2. The fixture's make runs init and the first step and
 * attaches a new receive buffer; a driver then steps the protocol until it is connected or has
 * failed. The checks compare the requests the camera recorded, the result codes and the bytes in
 * the buffer. The password scrambler is set up once for the suite, because Digest answers are
 * computed from the scrambled password. One test replaces the peer with an unreachable address and
 * the time with its own clock.
 */
#include "net/p2p/local_ver1_protocol.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "net/p2p/local_protocol_var.h"
#include "tests/net/p2p/media_road_camera.h"
#include "tests/net/p2p/protocol_driver.h"
#include "tests/support/child_process.h"
#include "tests/support/digest_web_server.h"
#include "tests/support/log_capture.h"
#include "tests/support/network_namespace.h"
#include "tests/support/network_topology.h"
#include "tests/support/simulator.h"
#include "util/container/system_buffer.h"
#include "util/string/password_scrambler.h"

namespace halvo::test::p2p {
namespace {

using nlohmann::json;
using namespace knet::p2p;

constexpr const char* kBoundary = "--client-stream-boundary--";
// The apache2 test hands these same two values to the simulator's scrambler. Both sides have to
// scramble alike, or the Digest answers wouldn't match.
constexpr const char* kFixed = kScrambleFixed;
constexpr const char* kTable = kScrambleTable;
using Camera = MediaRoadCamera;

class LocalVer1Test : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        scrambler_ = std::make_unique<ScramblerForTests>();
        ASSERT_TRUE(scrambler_->ok);
    }
    // Released when the suite ends, not at static destruction after main.
    static void TearDownTestSuite() { scrambler_.reset(); }

    // The defaults go in first, so setUp may replace any of them, even the peer address; it may
    // also be null. No protocol version is set here, and the rows that leave it so get the GET
    // requests with a query. Each call replaces the fixture's buffer, so received() shows what
    // came for the protocol made last.
    std::shared_ptr<LocalVer1Protocol> make(int port, const std::function<void(P2PParams&)>& setUp) {
        auto proto = std::make_shared<LocalVer1Protocol>();
        auto params = std::make_shared<P2PParams>();
        params->strPeerIp = "127.0.0.1";
        params->iPeerPort = port;
        params->strBoundary = kBoundary;
        params->llConnectTimeout = 10000;
        params->strUserName = "admin";
        params->strPassword = "secret";
        if (setUp) setUp(*params);
        auto client = std::make_shared<P2PClientInfo>();
        // These two values come back in the X-Client-UUID and X-Client-Model headers that the
        // version 3 row expects.
        client->uuid = "uuid-1";
        client->clientModel = "model-1";
        proto->init(params, client, std::make_shared<P2PServerInfo>());
        EXPECT_FALSE(proto->firstStep());
        buffer = LockedBuffer::create(1 << 16);
        proto->setRecvBuffer(buffer);
        return proto;
    }
    // Looks without consuming, so waiting for a text leaves the whole content there for a later
    // exact comparison.
    std::string received() { return peekAll(*buffer); }
    // Waits until the receive buffer holds `text`, with a deadline.
    bool waitForReceived(const std::string& text, int timeoutMs = 20000) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        // The text is looked for before the time is checked, so data that is already there counts
        // even when the deadline has passed.
        while (received().find(text) == std::string::npos) {
            if (std::chrono::steady_clock::now() >= until) return false;
            // Works as a pause of up to 20 ms between two looks, as no test here hands this
            // semaphore to a protocol.
            std::unique_lock<std::mutex> lock(wake.mutex);
            wake.cond.wait_for(lock, std::chrono::milliseconds(20));
        }
        return true;
    }

    std::shared_ptr<LockedBuffer> buffer;
    kutil::threads::Semaphore wake;
    static std::unique_ptr<ScramblerForTests> scrambler_;
};

std::unique_ptr<ScramblerForTests> LocalVer1Test::scrambler_;

// One camera serves all rows and each row makes one request. Targets are compared as whole
// strings, so the order of the query parameters matters as much as their values.
TEST_F(LocalVer1Test, StreamRequestLinesAndHeaders) {
    Camera camera("none");
    ASSERT_TRUE(camera.ok) << camera.sim.error();
    const std::string hostPort = "127.0.0.1:" + std::to_string(camera.port);
    struct Row {
        const char* name;
        std::function<void(P2PParams&)> setUp;
        const char* method;
        const char* target;
        std::map<std::string, std::string> headers;  // "" : must be absent
    };
    const Row rows[] = {
        {"v3 multipart, Host with the port", [](P2PParams& p) { p.iP2PVerID = 3; p.iStreamType = 1; },
         "POST", "/stream",
         {{"Content-Type", std::string("multipart/mixed;boundary=") + kBoundary}, {"Host", hostPort},
          {"Content-Length", "-1"}, {"Connection", "keep-alive"}, {"X-Client-Model", "model-1"},
          {"X-Client-UUID", "uuid-1"}}},
        {"v4 plain /stream", [](P2PParams& p) { p.iP2PVerID = 4; }, "POST", "/stream",
         {{"Host", "127.0.0.1"}, {"Content-Type", ""}, {"Content-Length", "-1"}}},
        {"v2 live third, negative channel",
         [](P2PParams& p) { p.iResolution = 2; p.vecChannels = {-1, 3}; }, "GET",
         "/stream/video/h264?resolution=third&channel=0", {{"Content-Length", ""}, {"Host", "127.0.0.1"}}},
        {"v2 live hd without channel", [](P2PParams& p) { p.iResolution = 1; }, "GET",
         "/stream/video/h264?resolution=hd", {}},
        {"v2 playback: seconds truncated, type, channels, no scale",
         [](P2PParams& p) {
             // Times are given in milliseconds and sent in whole seconds: 1700000000999 becomes
             // 1700000000, where rounding would give 1700000001. The scale is unset and its
             // parameter is left out.
             p.iStreamType = 1; p.strClientId = "c1"; p.llStartTime = 1700000000999; p.iEventType = 3;
             p.vecChannels = {1, 2};
         },
         "GET", "/stream/playback?client_id=c1&start_time=1700000000&type=3&channels=1,2", {}},
        {"v2 playback: excluded type, channels -2,5 are 0, scale",
         [](P2PParams& p) {
             // The exclude flag changes the parameter's name from type to type_exclude and keeps
             // its value. One negative channel replaces the whole list, so -2,5 is sent as 0, not
             // as 0,5.
             p.iStreamType = 1; p.strClientId = "c1"; p.llStartTime = 5000; p.iEventType = 7;
             p.bTypeExclude = true; p.vecChannels = {-2, 5}; p.strScale = "2";
         },
         "GET", "/stream/playback?client_id=c1&start_time=5&type_exclude=7&channels=0&scale=2", {}},
        {"v2 download without start time or file id",
         [](P2PParams& p) {
             // A start time of -1 means none, and the parameter disappears instead of being sent
             // as a number. The end time 1700000100500 is cut to 1700000100.
             p.iStreamType = 3; p.strClientId = "c1"; p.iMediaType = 1; p.llStartTime = -1;
             p.llEndTime = 1700000100500;
         },
         "GET", "/stream/download?client_id=c1&media_type=1&end_time=1700000100", {}},
        {"v2 download with everything",
         [](P2PParams& p) {
             // With every optional value set, this row fixes the full order of the download
             // parameters; 1000 and 2000 ms become 1 and 2.
             p.iStreamType = 3; p.strClientId = "c1"; p.iMediaType = 2; p.iEventType = 4;
             p.llStartTime = 1000; p.llEndTime = 2000; p.strFileId = "f9"; p.vecChannels = {3};
         },
         "GET",
         "/stream/download?client_id=c1&media_type=2&event_type=4&start_time=1&end_time=2&file_id=f9&channels=3",
         {}},
        {"v2 audio with voice detection", [](P2PParams& p) { p.iStreamType = 2; p.iAudioMode = 1; },
         "POST", "/stream/audio?mode=vad", {{"Content-Length", "-1"}, {"Host", "127.0.0.1"}}},
    };
    size_t seen = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto proto = make(camera.port, row.setUp);
        ProtocolDriver driver(*proto);
        ASSERT_EQ(driver.connect(), 0);
        auto lines = camera.requests(++seen);
        // The exact count also catches a row that sent more than one request, which would make the
        // last line the wrong one to compare.
        ASSERT_EQ(lines.size(), seen);
        const json& got = lines.back();
        EXPECT_EQ(got["method"], row.method);
        EXPECT_EQ(got["target"], row.target);
        for (const auto& [name, value] : row.headers) {
            if (value.empty()) {
                EXPECT_FALSE(got["headers"].contains(name)) << name;
            } else {
                // value() with a default turns a missing header into a readable mismatch; indexing
                // a const object by an absent key is not allowed.
                EXPECT_EQ(got["headers"].value(name, "<absent>"), value) << name;
            }
        }
    }
}

// Each of the 8 values is tried in the client id, the file id and the scale. Unescaped, a space or
// line break would end the target early, and a ?, & or # would change how the query is read.
TEST_F(LocalVer1Test, ValueThatWouldSplitTheRequestLineIsRefused) {
    Camera camera("none");
    ASSERT_TRUE(camera.ok) << camera.sim.error();
    // The explicit length of 3 keeps the NUL inside the string; built from the literal alone it
    // would end after the first letter.
    const std::string bad[] = {"a b", "a#b", "a?b", "a&b", "a\rb", "a\nb", std::string("a\0b", 3), "a\x7f"};
    for (const std::string& value : bad) {
        for (int field = 0; field < 3; ++field) {
            SCOPED_TRACE(testing::Message() << "field " << field << " value " << json(value).dump(-1, ' ', true, json::error_handler_t::replace));
            auto proto = make(camera.port, [&](P2PParams& p) {
                // The field decides the request kind: the scale is tried with playback (1), the
                // client id and file id with download (3), whose requests carry them.
                p.iStreamType = field == 2 ? 1 : 3;
                (field == 0 ? p.strClientId : field == 1 ? p.strFileId : p.strScale) = value;
            });
            ProtocolDriver driver(*proto);
            EXPECT_EQ(driver.connect(), error::kBadBody);
            // The refusal comes before any HTTP client exists, so no connection was opened for the
            // bad value.
            EXPECT_FALSE(proto->client());
        }
    }
    // A clean request still goes through, and it is the only one the camera saw.
    auto proto = make(camera.port, [](P2PParams& p) { p.iStreamType = 3; p.strClientId = "c-1_ok"; });
    ProtocolDriver driver(*proto);
    ASSERT_EQ(driver.connect(), 0);
    // A count of 1 after 8 * 3 = 24 refused attempts shows that none of them reached the camera.
    EXPECT_EQ(camera.requests(1).size(), 1u);
}

TEST_F(LocalVer1Test, DigestChallengeIsAnsweredOnceOnTheSameConnection) {
    Camera camera("digest");
    ASSERT_TRUE(camera.ok) << camera.sim.error();
    LogCapture log;
    auto proto = make(camera.port, [](P2PParams& p) { p.iP2PVerID = 3; });
    ProtocolDriver driver(*proto);
    ASSERT_EQ(driver.connect(), 0);
    auto lines = camera.requests(2);
    ASSERT_EQ(lines.size(), 2u);
    // The first request goes out without credentials; the challenge in the 401 supplies what the
    // second one needs for its answer.
    EXPECT_TRUE(lines[0]["auth"].is_null());
    EXPECT_EQ(lines[0]["status"], 401);
    // The camera checked the answer with hashlib against the scrambled password.
    EXPECT_EQ(lines[1]["auth"]["ok"], true) << lines[1].dump();
    EXPECT_EQ(lines[1]["auth"]["uri"], "/stream");
    // The count is 1 because this is the first use of the nonce the camera has just issued.
    EXPECT_EQ(lines[1]["auth"]["nc"], "00000001");
    const std::string cnonce = lines[1]["auth"]["cnonce"];
    // The client nonce has 16 characters, a lowercase letter at even positions and a digit at odd
    // ones, as in a1b2. The length is settled first, since a search of the log for an empty text
    // would always find it.
    ASSERT_EQ(cnonce.size(), 16u);
    // The answer never reaches the log.
    EXPECT_EQ(log.take().find(cnonce), std::string::npos);
    for (size_t i = 0; i < cnonce.size(); ++i) {
        EXPECT_TRUE(i % 2 == 0 ? (cnonce[i] >= 'a' && cnonce[i] <= 'z') : (cnonce[i] >= '0' && cnonce[i] <= '9'))
            << cnonce;
    }
    EXPECT_EQ(lines[1]["method"], "POST");
    // The same client port on both requests shows that the answer used the connection that carried
    // the challenge.
    EXPECT_EQ(lines[0]["peer_port"], lines[1]["peer_port"]);
    EXPECT_EQ(lines[1]["headers"].value("Content-Length", ""), "-1");
    // The stream then flows both ways on that connection.
    EXPECT_TRUE(waitForReceived("stream-start\n")) << received();
    const std::string talk = "talk-bytes-1";
    EXPECT_EQ(proto->send(talk.data(), static_cast<int32_t>(talk.size())).accepted,
              static_cast<int32_t>(talk.size()));
    // The camera sends back what it receives, so finding the text in the buffer proves both
    // directions.
    EXPECT_TRUE(waitForReceived(talk)) << received();
}

// A second 401 ends the attempt instead of starting another round, and a 401 without a challenge
// counts as no usable response. For an HTTP status error the primary detail is the status itself,
// 404 here; in the other rows it repeats the error code.
TEST_F(LocalVer1Test, RefusedAnswers) {
    struct Row {
        const char* name;
        const char* mode;
        int status;
        int32_t code;
        int32_t detail;
    };
    const Row rows[] = {
        {"a second 401", "always-401", 200, error::kDigestRefused, error::kDigestRefused},
        {"401 without a challenge", "no-challenge", 200, error::kNoResponse, error::kNoResponse},
        {"404", "none", 404, error::kHttpStatus, 404},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Camera camera(row.mode, row.status);
        ASSERT_TRUE(camera.ok) << camera.sim.error();
        auto proto = make(camera.port, [](P2PParams& p) { p.iP2PVerID = 3; });
        ProtocolDriver driver(*proto);
        EXPECT_EQ(driver.connect(), row.code);
        int32_t primary = 0;
        int32_t secondary = 0;
        proto->errorDetail(row.code, primary, secondary);
        EXPECT_EQ(primary, row.detail);
    }
}

// A device the network has no road to: the connection is refused at once
// (no route), and the protocol tries again every 500 ms until its service
// gives up, on the protocol's own clock. The thread works in a namespace
// whose only link is its loopback, so every other address is unreachable.
TEST_F(LocalVer1Test, AnUnreachableDeviceIsTriedAgainEveryHalfSecond) {
    NetworkNamespace ns("local1");
    if (!ns.ok()) GTEST_SKIP() << ns.why();
    // A new namespace starts with its loopback down, so it has to be brought up.
    ASSERT_TRUE(ns.ip({"link", "set", "lo", "up"})) << ns.lastError();
    EnterNamespace inside(ns.name());
    ASSERT_TRUE(inside.ok());

    LogCapture log;
    auto proto = make(554, [](P2PParams& p) { p.strPeerIp = "192.0.2.1"; });
    // The protocol reads this variable through the clock set below, so the test moves time by
    // assignment and needs no sleeps.
    int64_t clock = 10000;
    proto->setClock([&clock] { return clock; });
    // Taking the log empties it, so each call adds just the new lines to the count kept inside the
    // closure. The result is the total number of attempts so far.
    auto attempts = [&log, count = 0]() mutable {
        const std::string text = log.take();
        for (size_t at = text.find("Init client in local faied: -"); at != std::string::npos;
             at = text.find("Init client in local faied: -", at + 1)) {
            ++count;
        }
        return count;
    };

    EXPECT_EQ(kutil::errorCode(proto->connectStep()), error::kInProgress);
    EXPECT_EQ(attempts(), 1);
    // The first attempt was at 10000, so 10499 is still too early and 10500 brings the second;
    // 10999 and 11000 repeat this for the third. The jump to 13000 skips several half seconds but
    // adds one attempt: missed ones are not made up.
    const struct {
        int64_t at;
        int tries;
    } steps[] = {{10001, 1}, {10499, 1}, {10500, 2}, {10999, 2}, {11000, 3}, {13000, 4}};
    for (const auto& step : steps) {
        SCOPED_TRACE(step.at);
        clock = step.at;
        // A failed attempt is not an error to the caller; the step keeps saying that it is in
        // progress.
        EXPECT_EQ(kutil::errorCode(proto->connectStep()), error::kInProgress);
        EXPECT_EQ(attempts(), step.tries);
        EXPECT_EQ(proto->stageName(proto->currentStage()), "Wait");
    }
}

TEST_F(LocalVer1Test, SendWithoutConnectionAndStageNames) {
    // No connect step is run, so there is no connection and the port is not used.
    auto proto = make(1, nullptr);
    EXPECT_EQ(proto->send("x", 1).error, error::kUnavailable);
    proto->setTimeout(100);  // nothing to apply it to
    EXPECT_EQ(proto->stageName(201), "ConnectingHTTP");
    EXPECT_EQ(proto->stageName(202), "Connecting auth");
    EXPECT_EQ(proto->name(), "Local1");
}

// apache2 with mod_auth_digest as the device: its password file holds the
// scrambled password (scrambled by the camera simulator's own scrambler,
// hashed by md5sum). The signed URI is the path without its query, as
// devices expect; apache2 compares it with the query unless told not to.
TEST_F(LocalVer1Test, Apache2GrantsTheDigestStream) {
    if (!DigestWebServer::available()) GTEST_SKIP() << "no apache2";
    // The script takes the simulator's directory and the two scramble values as arguments. It
    // writes the result without a line break, so the output can serve as the password unchanged.
    const std::string script =
        "import sys; sys.path.insert(0, sys.argv[1]); from camera.login_forms import PasswordScrambler; "
        "s = PasswordScrambler({'fixed_value': sys.argv[2], 'table': sys.argv[3], 'filler': 7, 'combine': 'xor'}); "
        "sys.stdout.write(s.scramble(b'secret').decode())";
    const CommandResult scrambled = runCommand({"/usr/bin/python3", "-c", script, Simulator::simDir(), kFixed, kTable});
    ASSERT_EQ(scrambled.exitCode, 0) << scrambled.err;
    const std::string body = "apache-stream-bytes\n";
    struct Row {
        const char* name;
        bool queryHack;
        int32_t code;
    };
    // Without the switch apache2 compares the signed URI with the query and refuses (400).
    const Row rows[] = {{"path signed without its query", true, 0}, {"apache2's strict check", false, error::kHttpStatus}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        DigestWebServer apache;
        ASSERT_TRUE(apache.start("admin", scrambled.out, {{"stream/video/h264", body}}, row.queryHack))
            << apache.error();
        // The channel puts a query into the request target. That is what separates the two rows,
        // since the signed URI leaves the query out.
        auto proto = make(apache.port(), [](P2PParams& p) { p.iResolution = 0; p.vecChannels = {1}; });
        ProtocolDriver driver(*proto);
        ASSERT_EQ(driver.connect(), row.code) << proto->currentError();
        // The refused row has no stream to wait for.
        if (row.code != 0) continue;
        EXPECT_TRUE(waitForReceived(body)) << received();
        // Only the stream: the refusal's body was dropped.
        EXPECT_EQ(received(), body);
    }
}

}  // namespace
}  // namespace halvo::test::p2p
