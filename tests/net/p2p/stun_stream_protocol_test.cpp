// The stream request each STUN version sends over the won link, against a
// TCP peer (socat) that records the request head and answers one response.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>

#include "net/aio/runner_options.h"
#include "net/aio/udt_client.h"
#include "net/aio/udt_error.h"
#include "net/p2p/p2p_error.h"
#include "net/p2p/stun_ver1_0_protocol.h"
#include "net/p2p/stun_ver1_1_protocol.h"
#include "net/p2p/stun_ver2_0_protocol.h"
#include "tests/net/aio/tcp_peers.h"
#include "tests/net/aio/udt_peers.h"
#include "tests/net/p2p/media_road_camera.h"
#include "tests/support/child_process.h"
#include "tests/net/p2p/protocol_driver.h"
#include "tests/support/fixed_seed.h"
#include "tests/support/free_port.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace knet::p2p {
namespace {

std::shared_ptr<StunStreamProtocol> makeVersion(const std::string& version) {
    if (version == "1.0") return std::make_shared<StunVer1_0Protocol>();
    if (version == "1.1") return std::make_shared<StunVer1_1Protocol>();
    return std::make_shared<StunVer2_0Protocol>();
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// socat on a free port: dumps what the client sends into a file and, each
// time a request head has ended (its empty line), answers with the bytes of
// `reply` (sed writes the file after each line that holds only its CR;
// socat's address syntax keeps backslashes out of the pattern).
struct Peer {
    halvo::test::TempDir dir;
    halvo::test::ChildProcess socat;
    int port = halvo::test::freePort();

    bool start(const std::string& reply) {
        std::ofstream(dir.file("reply")) << reply;
        return socat.start({"socat", "-r", dir.file("request"), "TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr,fork",
                            "EXEC:sed -u -n -e /^.$/r" + dir.file("reply")}) &&
               halvo::test::waitForTcpPort(port);
    }
    std::string request() { return readFile(dir.file("request")); }
};

struct Driven {
    std::shared_ptr<StunStreamProtocol> proto;
    std::shared_ptr<kutil::threads::Semaphore> wake{kutil::threads::Semaphore::create()};
    std::shared_ptr<P2PParams> params = std::make_shared<P2PParams>();
    std::shared_ptr<P2PClientInfo> client = std::make_shared<P2PClientInfo>();

    explicit Driven(const std::string& version) : proto(makeVersion(version)) {
        client->clientModel = "HC-Linux";
        client->uuid = "uuid-1";
        params->strBoundary = "--bound";
    }
    void connect(int port) {
        proto->init(params, client, std::make_shared<P2PServerInfo>());
        proto->setSemaphore(wake);
        proto->setStreamPath("/stream?channel=1");
        auto http = P2PHTTPClient::create(aio::HTTPClient::kTransportTCP, aio::signalRunnerOptions);
        http->setServer("127.0.0.1", port);
        proto->setHttpClient(http);
    }
    // Steps the stream phase until it is done; waits for posted answers.
    int32_t run() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        for (;;) {
            const int32_t r = kutil::errorCode(proto->sendStreamHeaderStep());
            if (r != error::kInProgress) return r;
            if (proto->nextTimeout() == 0) continue;
            std::unique_lock<std::mutex> lock(wake->mutex);
            if (!wake->cond.wait_until(lock, deadline, [&] { return proto->queuedMessages() > 0; })) return r;
        }
    }
};

struct Row {
    const char* name;
    const char* version;
    int32_t mediaType;
    const char* reply;
    int32_t result;
    const char* requestLine;
    // Header lines the request must hold.
    std::vector<const char*> headers;
};

const char* const kOk = "HTTP/1.1 200 OK\r\nContent-Type: multipart/mixed\r\n\r\n";

TEST(StunStream, EachVersionSendsItsStreamRequest) {
    if (!halvo::test::haveProgram("socat")) GTEST_SKIP() << "socat missing";
    const Row rows[] = {
        {"v10Get", "1.0", 0, kOk, 0, "GET /stream?channel=1 HTTP/1.1",
         {"Host: 127.0.0.1", "Connection: keep-alive", "X-Client-Model: HC-Linux", "X-Client-UUID: uuid-1"}},
        {"v10PostForMediaType2", "1.0", 2, kOk, 0, "POST /stream?channel=1 HTTP/1.1",
         {"Host: 127.0.0.1", "X-Client-UUID: uuid-1"}},
        {"v11Multipart", "1.1", 0, kOk, 0, "POST /stream?channel=1 HTTP/1.1",
         {"Content-Type: multipart/mixed;boundary=--bound", "Content-Length: -1", "Host: 127.0.0.1",
          "Connection: keep-alive", "X-Client-Model: HC-Linux"}},
        {"v20AsV11", "2.0", 2, kOk, 0, "POST /stream?channel=1 HTTP/1.1",
         {"Content-Type: multipart/mixed;boundary=--bound", "Content-Length: -1"}},
        {"otherStatus", "1.1", 0, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n", error::kHttpStatus,
         "POST /stream?channel=1 HTTP/1.1", {}},
        {"challengeMissing", "1.0", 0, "HTTP/1.1 401 Unauthorized\r\nContent-Length: 0\r\n\r\n", error::kNoResponse,
         "GET /stream?channel=1 HTTP/1.1", {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Peer peer;
        ASSERT_TRUE(peer.start(row.reply));
        Driven d(row.version);
        d.params->iMediaType = row.mediaType;
        d.connect(peer.port);
        EXPECT_EQ(d.run(), row.result);
        if (row.result == error::kHttpStatus) {
            EXPECT_EQ(d.proto->rejectedStatus(), 404);
        }
        peer.socat.stop();
        const std::string request = peer.request();
        EXPECT_EQ(request.rfind(std::string(row.requestLine) + "\r\n", 0), 0u) << request;
        for (const char* h : row.headers) EXPECT_NE(request.find(std::string("\r\n") + h + "\r\n"), std::string::npos) << h;
        // Only one Content-Length, and no body.
        const size_t first = request.find("Content-Length");
        if (first != std::string::npos) {
            EXPECT_EQ(request.find("Content-Length", first + 1), std::string::npos);
        }
        ASSERT_GE(request.size(), 4u);
        EXPECT_EQ(request.substr(request.size() - 4), "\r\n\r\n");
    }
}

// Once the stream request is answered and the service has switched to
// connected (a new stage machine, then the connected step), the passes wait
// for the client's reports instead of asking for the next pass at once; the
// link's end is such a report, and the next step ends the connection.
TEST(StunStream, ConnectedStreamWaitsForTheClientsReports) {
    if (!halvo::test::haveProgram("socat")) GTEST_SKIP() << "socat missing";
    for (const char* version : {"1.0", "1.1", "2.0"}) {
        SCOPED_TRACE(version);
        Peer peer;
        ASSERT_TRUE(peer.start(kOk));
        Driven d(version);
        d.connect(peer.port);
        ASSERT_EQ(d.run(), 0);
        d.proto->resetStage(false);
        EXPECT_EQ(d.proto->connectedStep(), nullptr);
        EXPECT_GT(d.proto->nextTimeout(), 0);
        EXPECT_EQ(d.proto->connectedStep(), nullptr);
        EXPECT_GT(d.proto->nextTimeout(), 0);
        peer.socat.stop();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        {
            std::unique_lock<std::mutex> lock(d.wake->mutex);
            ASSERT_TRUE(d.wake->cond.wait_until(lock, deadline, [&] { return d.proto->queuedMessages() > 0; }));
        }
        EXPECT_EQ(d.proto->nextTimeout(), 0);
        EXPECT_LT(kutil::errorCode(d.proto->connectedStep()), 0);
    }
}

TEST(StunStream, ChallengeIsAnsweredOnceThenTheSecondRefusalEndsIt) {
    if (!halvo::test::haveProgram("socat")) GTEST_SKIP() << "socat missing";
    const char* const challenge = "Digest realm=\"camera\", nonce=\"n1\", qop=\"auth\"";
    for (const char* version : {"1.0", "1.1", "2.0"}) {
        SCOPED_TRACE(version);
        Peer peer;
        ASSERT_TRUE(peer.start(std::string("HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: ") + challenge +
                               "\r\nContent-Length: 0\r\n\r\n"));
        Driven d(version);
        d.params->strUserName = "admin";
        d.params->strPassword = "secret";
        std::vector<std::string> asked;
        d.proto->setDigestAnswer([&](const std::string& method, const std::string& line, const std::string& user,
                                     const std::string& password, const std::string& uri, std::string& out) {
            asked = {method, line, user, password, uri};
            out = "Digest username=\"admin\", response=\"r1\"";
            return true;
        });
        d.connect(peer.port);
        EXPECT_EQ(d.run(), error::kDigestRefused);
        peer.socat.stop();
        // The request keeps its method; the answer is always computed for "POST".
        const std::string method = std::string(version) == "1.0" ? "GET" : "POST";
        EXPECT_EQ(asked, (std::vector<std::string>{"POST", std::string("WWW-Authenticate: ") + challenge, "admin",
                                                   "secret", "/stream?channel=1"}));
        const std::string requests = peer.request();
        const size_t second = requests.find(method + " /stream?channel=1 HTTP/1.1", 1);
        ASSERT_NE(second, std::string::npos) << requests;
        EXPECT_EQ(requests.find("Authorization"), requests.find("\r\nAuthorization: Digest username=\"admin\", "
                                                                "response=\"r1\"\r\n", second) + 2);
        if (std::string(version) != "1.0") {
            EXPECT_NE(requests.find("Content-Length: -1", second), std::string::npos);
        }
    }
}

TEST(StunStream, Version10SendsDataAsAPostToTheRoot) {
    if (!halvo::test::haveProgram("socat")) GTEST_SKIP() << "socat missing";
    Peer peer;
    ASSERT_TRUE(peer.start(kOk));
    Driven d("1.0");
    d.connect(peer.port);
    const std::string data = "talk-bytes";
    const SendResult sent = d.proto->send(data.data(), static_cast<int32_t>(data.size()));
    EXPECT_EQ(sent.error, 0);
    EXPECT_EQ(sent.accepted, static_cast<int32_t>(data.size()));
    const std::string expectEnd = "\r\n\r\n" + data;
    ASSERT_TRUE(halvo::test::eventually([&] {
        const std::string r = peer.request();
        return r.size() >= expectEnd.size() && r.compare(r.size() - expectEnd.size(), expectEnd.size(), expectEnd) == 0;
    }));
    peer.socat.stop();
    const std::string request = peer.request();
    EXPECT_EQ(request.rfind("POST / HTTP/1.1\r\n", 0), 0u) << request;
    EXPECT_NE(request.find("\r\nX-Client-UUID: uuid-1\r\n"), std::string::npos);
    EXPECT_NE(request.find("\r\nContent-Length: 10\r\n"), std::string::npos);
}

// The link as a won punch leaves it: our stream client over one handed-over
// socket and, over the other, a plain UDT client of the test in the
// device's place, recording what arrives.
struct UdtLink {
    static constexpr int32_t kFull = aio::error::udt::kSendBufferFull;
    const aio::RunnerOptions options{"stream", 200};
    halvo::test::HandedOverSockets sockets;
    halvo::test::Recorder device;
    std::atomic<bool> ours{false};
    std::shared_ptr<P2PHTTPClient> http = P2PHTTPClient::create(aio::HTTPClient::kTransportUDT, options);
    std::shared_ptr<aio::UDTClient> deviceClient = aio::UDTClient::create(options);
    const halvo::test::CloseAtEnd closeAtEnd{http, deviceClient};

    bool open() {
        if (!sockets.prepare(options) || !http || !deviceClient) return false;
        aio::HTTPClientCallbacks cb;
        cb.onConnected = [this] { ours = true; };
        http->setCallbacks(cb, false);
        deviceClient->setCallbacks(device.callbacks());
        if (http->attachSocket(sockets.fd(0)) || deviceClient->attachSocket(sockets.fd(1))) return false;
        if (http->setServer("127.0.0.1", sockets.port(1)) || deviceClient->init("127.0.0.1", sockets.port(0))) {
            return false;
        }
        return device.waitConnected() && halvo::test::eventually([&] { return ours.load(); });
    }
};

// Splits what the device got into "POST /" requests, as its parser reads
// them: `bodies` gets their bodies in order, the last one as far as it
// came. False while the last request is incomplete, or when one is not such
// a request.
bool unwrapPosts(const std::string& bytes, std::string& bodies, int& requests) {
    bodies.clear();
    requests = 0;
    for (size_t at = 0; at < bytes.size(); ++requests) {
        const size_t end = bytes.find("\r\n\r\n", at);
        if (end == std::string::npos) return false;
        const std::string head = bytes.substr(at, end + 4 - at);
        const size_t length = head.find("\r\nContent-Length: ");
        if (head.rfind("POST / HTTP/1.1\r\n", 0) != 0 || length == std::string::npos) {
            ADD_FAILURE() << "not a data request at " << at << ": " << head.substr(0, 64);
            return false;
        }
        const size_t bodyBytes = std::stoul(head.substr(length + 18));
        bodies.append(bytes, end + 4, bodyBytes);
        if (bytes.size() < end + 4 + bodyBytes) return false;
        at = end + 4 + bodyBytes;
    }
    return true;
}

std::string md5Of(const std::string& bytes) {
    halvo::test::RunningMd5 md5;
    md5.add(bytes.data(), bytes.size());
    return md5.hex();
}

// UDT takes no more than its 64 KiB send buffer has room for. What a send
// reports as accepted is what went on the link: the first offer of 300 KiB
// is cut, and the device gets exactly the accepted bytes. Offering the rest
// as the service does (the bytes not yet accepted, in runs of at most
// 300 KiB, again until all are taken) brings it the whole stream; version
// 1.0 wraps the bytes in "POST /" requests whose bodies are exactly their
// Content-Length, so the device's parser stays in step.
TEST(StunStream, EachVersionReportsWhatTheUdtLinkTook) {
    const uint32_t seed = halvo::test::testSeed();
    SCOPED_TRACE("seed " + std::to_string(seed));
    constexpr int32_t kRun = 300 << 10;
    constexpr int32_t kTotal = 2 * kRun;
    std::string data(kTotal, '\0');
    halvo::test::SeededStream(seed).fill(&data[0], data.size());
    for (const std::string version : {"1.0", "1.1", "2.0"}) {
        SCOPED_TRACE(version);
        const bool wrapped = version == "1.0";
        UdtLink link;
        ASSERT_TRUE(link.open());
        auto proto = makeVersion(version);
        proto->init(std::make_shared<P2PParams>(), std::make_shared<P2PClientInfo>(),
                    std::make_shared<P2PServerInfo>());
        proto->setHttpClient(link.http);

        const SendResult first = proto->send(data.data(), kRun);
        EXPECT_EQ(first.error, 0);
        EXPECT_GT(first.accepted, 0);
        EXPECT_LT(first.accepted, kRun);
        // The stream bytes that arrived; true when no request is incomplete.
        std::string bodies;
        int requests = 0;
        auto arrived = [&] {
            const std::string got = link.device.received();
            if (wrapped) return unwrapPosts(got, bodies, requests);
            bodies = got;
            return true;
        };
        ASSERT_TRUE(link.device.waitUntil([&] {
            arrived();
            return bodies.size() >= size_t(first.accepted);
        })) << bodies.size() << " of " << first.accepted << " accepted bytes arrived";
        EXPECT_EQ(bodies.size(), size_t(first.accepted));
        EXPECT_EQ(md5Of(bodies), md5Of(data.substr(0, size_t(first.accepted))));

        int32_t taken = first.accepted;
        int offers = 1;
        ASSERT_TRUE(halvo::test::eventually([&] {
            while (taken < kTotal) {
                const SendResult sent = proto->send(data.data() + taken, std::min(kRun, kTotal - taken));
                ++offers;
                if (sent.error != 0 && sent.error != UdtLink::kFull) {
                    ADD_FAILURE() << "send failed with " << sent.error;
                    return true;
                }
                if (sent.accepted <= 0) return false;
                taken += sent.accepted;
            }
            return true;
        }));
        ASSERT_EQ(taken, kTotal);
        EXPECT_GT(offers, 2);
        ASSERT_TRUE(link.device.waitUntil([&] { return arrived() && bodies.size() >= size_t(kTotal); }))
            << bodies.size() << " of " << kTotal << " bytes arrived";
        EXPECT_EQ(bodies.size(), size_t(kTotal));
        EXPECT_EQ(md5Of(bodies), md5Of(data));
        // One request per offer that started one: the first and the one
        // after its body was done.
        if (wrapped) {
            EXPECT_EQ(requests, 2);
        }
        EXPECT_TRUE(link.device.errors().empty());
    }
}

TEST(StunStream, WithoutTheWonLinkNothingIsSent) {
    for (const char* version : {"1.0", "1.1", "2.0"}) {
        SCOPED_TRACE(version);
        auto p = makeVersion(version);
        p->init(std::make_shared<P2PParams>(), std::make_shared<P2PClientInfo>(), std::make_shared<P2PServerInfo>());
        EXPECT_EQ(p->sendStreamRequest(), error::kUnavailable);
        EXPECT_EQ(p->sendStreamRequestAuth(), error::kUnavailable);
        EXPECT_EQ(p->send("x", 1).error, error::kUnavailable);
        EXPECT_EQ(kutil::errorCode(p->sendStreamHeaderStep()), error::kUnavailable);
        EXPECT_EQ(p->streamHeaderAtConnect(), std::string(version) == "1.0");
        EXPECT_EQ(p->name(), std::string("Stun") + version);
    }
}

}  // namespace
// The product's own Digest answer (no replacement set) and the parameters'
// stream URL, against the camera simulator's media road, which checks the
// answer against the scrambled password, computed for "POST" as the device
// does on this road (version 1.0 asks with GET): challenged once, then
// granted.
TEST(StunStream, TheDigestAnswerIsGrantedByTheCamera) {
    halvo::test::p2p::ScramblerForTests scrambler;
    ASSERT_TRUE(scrambler.ok);
    for (const char* version : {"1.0", "1.1", "2.0"}) {
        SCOPED_TRACE(version);
        halvo::test::p2p::MediaRoadCamera camera("digest", 200, "POST");
        ASSERT_TRUE(camera.ok);
        Driven d(version);
        d.params->strUserName = "admin";
        d.params->strPassword = "secret";
        d.params->iStreamType = 0;
        d.params->vecChannels = {1};
        d.proto->init(d.params, d.client, std::make_shared<P2PServerInfo>());
        d.proto->setSemaphore(d.wake);
        auto http = P2PHTTPClient::create(aio::HTTPClient::kTransportTCP, aio::signalRunnerOptions);
        http->setServer("127.0.0.1", camera.port);
        d.proto->setHttpClient(http);
        EXPECT_EQ(d.run(), 0);
        const auto requests = camera.requests(2);
        ASSERT_GE(requests.size(), 2u);
        EXPECT_EQ(requests[0].value("status", 0), 401);
        EXPECT_EQ(requests[1].value("status", 0), 200);
        EXPECT_EQ(requests[1].value("target", ""), d.params->streamUrl());
        EXPECT_EQ(requests[1].value("method", ""), std::string(version) == "1.0" ? "GET" : "POST");
    }
}


// A version whose first stream request (plain or authenticated) is refused
// by the transport with `code`, as UDT refuses a request its send buffer
// has no room for; later ones go out as the version sends them.
struct SendRefusal {
    bool plain = true;
    int32_t code = 0;
    int calls = 0;  // of the refused kind
};

template <class Version>
struct RefusingOnce : Version {
    explicit RefusingOnce(SendRefusal& r) : refusal(r) {}
    int32_t sendStreamRequest() override {
        return refusal.plain && refuse() ? refusal.code : Version::sendStreamRequest();
    }
    int32_t sendStreamRequestAuth() override {
        return !refusal.plain && refuse() ? refusal.code : Version::sendStreamRequestAuth();
    }
    bool refuse() { return ++refusal.calls == 1; }
    SendRefusal& refusal;
};

std::shared_ptr<StunStreamProtocol> makeRefusing(const std::string& version, SendRefusal& r) {
    if (version == "1.0") return std::make_shared<RefusingOnce<StunVer1_0Protocol>>(r);
    if (version == "1.1") return std::make_shared<RefusingOnce<StunVer1_1Protocol>>(r);
    return std::make_shared<RefusingOnce<StunVer2_0Protocol>>(r);
}

// A full send buffer is no failure: the same request goes out again after a
// pause, in its own stage, and the authenticated one still answers the
// challenge of the refused request. Any other send error ends the stream
// phase with its code. The camera challenges once, then grants.
TEST(StunStream, StreamRequestTheTransportCannotTakeYetIsSentAgain) {
    halvo::test::p2p::ScramblerForTests scrambler;
    ASSERT_TRUE(scrambler.ok);
    struct RefusalRow {
        const char* name;
        bool plain;
        int32_t code;
        int32_t result;
        const char* logLine;
    };
    const RefusalRow rows[] = {
        {"plainRequestWhileFull", true, aio::error::udt::kSendBufferFull, 0,
         "send stream header error, bur can retry\n"},
        {"authenticatedRequestWhileFull", false, aio::error::udt::kSendBufferFull, 0,
         "send stream header authenticate error, but can retry\n"},
        {"plainRequestRefused", true, error::kRequestRefused, error::kRequestRefused,
         "send stream header error: -600229, return error\n"},
        {"authenticatedRequestRefused", false, error::kRequestRefused, error::kRequestRefused,
         "send stream header authenticate error: -600229, return error\n"},
    };
    for (const auto& row : rows) {
        for (const char* version : {"1.0", "1.1", "2.0"}) {
            SCOPED_TRACE(std::string(row.name) + " " + version);
            halvo::test::p2p::MediaRoadCamera camera("digest", 200, "POST");
            ASSERT_TRUE(camera.ok);
            halvo::test::LogCapture log;
            SendRefusal refusal{row.plain, row.code};
            auto proto = makeRefusing(version, refusal);
            auto params = std::make_shared<P2PParams>();
            params->strUserName = "admin";
            params->strPassword = "secret";
            params->vecChannels = {1};
            proto->init(params, std::make_shared<P2PClientInfo>(), std::make_shared<P2PServerInfo>());
            // Waits run on this clock: nothing is sent again until it moves on.
            std::atomic<int64_t> clock{1000};
            proto->setClock([&clock] { return clock.load(); });
            halvo::test::p2p::ProtocolDriver driver(*proto);
            auto http = P2PHTTPClient::create(aio::HTTPClient::kTransportTCP, aio::signalRunnerOptions);
            http->setServer("127.0.0.1", camera.port);
            proto->setHttpClient(http);
            auto step = [&] { return proto->sendStreamHeaderStep(); };
            // Up to the refusal, one step at a time.
            int32_t status = error::kInProgress;
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (refusal.calls == 0 && status == error::kInProgress && std::chrono::steady_clock::now() < deadline) {
                status = kutil::errorCode(step());
                if (refusal.calls != 0) break;
                std::unique_lock<std::mutex> lock(driver.semaphore->mutex);
                driver.semaphore->cond.wait_until(lock, deadline, [&] { return proto->queuedMessages() > 0; });
            }
            ASSERT_EQ(refusal.calls, 1);
            if (row.result == 0) {
                const int32_t wantStage = row.plain ? StunProtocol::kGetStream : StunProtocol::kGetStreamAuth;
                EXPECT_EQ(status, error::kInProgress);
                EXPECT_EQ(proto->currentStage(), P2PProtocol::kWait);
                EXPECT_EQ(proto->pendingWaitTarget(), wantStage);
                EXPECT_EQ(kutil::errorCode(step()), error::kInProgress);
                EXPECT_EQ(refusal.calls, 1);
                clock += StunStreamProtocol::kStreamRetryMs;
                status = driver.run(step);
                EXPECT_EQ(refusal.calls, 2);
            }
            EXPECT_EQ(status, row.result) << proto->currentError();
            EXPECT_NE(log.take().find(row.logLine), std::string::npos);
            if (row.result != 0) continue;
            const auto requests = camera.requests(2);
            ASSERT_EQ(requests.size(), 2u);
            EXPECT_EQ(requests[0].value("status", 0), 401);
            EXPECT_EQ(requests[1].value("status", 0), 200);
            EXPECT_EQ(requests[1]["auth"]["ok"], true) << requests[1].dump();
        }
    }
}


// A device reply that comes in while the attempt asks nothing of the device
// (a punch round, the won link's stream phase aside) ends the attempt with
// its own code; in the stream stages it is left to the stream's answer.
TEST(StunStream, DeviceReplyOutsideTheExchangesEndsTheAttempt) {
    struct StrayRow {
        const char* name;
        int32_t stage;
        int32_t error;  // 0: the attempt goes on
    };
    const StrayRow rows[] = {
        {"punchRounds", StunProtocol::kPunchSend, error::kStrayReply},
        {"lowTtlRounds", StunProtocol::kPunchSendLowTtl, error::kStrayReply},
        {"ackRound", StunProtocol::kPunchSendAck, error::kStrayReply},
        {"wonAndConnecting", StunProtocol::kPunchSuccess, error::kStrayReply},
        {"stream", StunProtocol::kGetStream, 0},
        {"streamAuth", StunProtocol::kGetStreamAuth, 0},
    };
    for (const auto& row : rows) {
        for (const char* version : {"1.0", "1.1", "2.0"}) {
            SCOPED_TRACE(std::string(row.name) + " " + version);
            auto proto = makeVersion(version);
            proto->init(std::make_shared<P2PParams>(), std::make_shared<P2PClientInfo>(),
                        std::make_shared<P2PServerInfo>());
            proto->changeStage(row.stage);
            proto->changeStage(P2PProtocol::kWait);
            auto reply = std::make_shared<P2PProtocolHttpMsg>();
            reply->response = std::make_shared<gateway::HTTPResponse>(200, std::unordered_map<std::string, std::string>{});
            reply->body = std::make_shared<std::string>(R"({"error_code":0,"result":{"sid":"s","is_ready":1}})");
            proto->handleHttpMessage(reply);
            if (row.error != 0) {
                EXPECT_EQ(proto->currentStage(), P2PProtocol::kError);
                EXPECT_EQ(proto->currentError(), row.error);
            } else {
                EXPECT_NE(proto->currentStage(), P2PProtocol::kError);
                EXPECT_EQ(proto->currentError(), 0);
            }
        }
    }
}

// The peer-address, readiness and passthrough exchanges of each version,
// through the names of their device messages: bodies in the version's
// dialect, replies read into the attempt, refusals given back as their codes.
TEST(StunStream, ReadinessAndPassthroughExchangesOfEachVersion) {
    struct VersionRow {
        const char* version;
        const char* requestMember;
        const char* readyMember;
        const char* punchMember;
        const char* pubIpMember;
    };
    const VersionRow versions[] = {
        {"1.0", "\"requestP2P\"", "\"isP2pReady\"", "\"isPunchReady\"", "pubIp"},
        {"1.1", "\"request_p2p\"", "\"is_p2p_ready\"", "\"is_punch_ready\"", "pub_ip"},
        {"2.0", "\"request_p2p\"", "\"is_p2p_ready\"", "\"is_punch_ready\"", "pub_ip"},
    };
    struct ReplyRow {
        const char* name;
        const char* reply;  // %s: the version's public-address member
        int32_t result;
        int32_t peerReady;
        const char* peerPubIp;
    };
    const ReplyRow replies[] = {
        {"ready", R"({"error_code":0,"result":{"sid":"s2","is_ready":1,"isReady":1,"%s":"11.0.0.9"}})", 0, 1,
         "11.0.0.9"},
        {"not JSON", "<html>", error::kBadBody, 0, ""},
        {"no error code", R"({"result":{"sid":"s2"}})", error::kBadBody, 0, ""},
        {"refused", R"({"error_code":-40401})", -40401, 0, ""},
    };
    for (const VersionRow& v : versions) {
        SCOPED_TRACE(v.version);
        auto proto = makeVersion(v.version);
        proto->init(std::make_shared<P2PParams>(), std::make_shared<P2PClientInfo>(),
                    std::make_shared<P2PServerInfo>());
        auto var = proto->stunVar();
        ASSERT_TRUE(var);
        var->sid = "s1";
        auto body = std::make_shared<std::string>();
        EXPECT_EQ(proto->buildRequestP2P(body), nullptr);
        EXPECT_NE(body->find(v.requestMember), std::string::npos) << *body;
        body->clear();
        EXPECT_EQ(proto->buildIsP2pReady(body), nullptr);
        EXPECT_NE(body->find(v.readyMember), std::string::npos) << *body;
        body->clear();
        EXPECT_EQ(proto->buildIsPunchReady(body), nullptr);
        EXPECT_NE(body->find(v.punchMember), std::string::npos) << *body;
        for (const ReplyRow& r : replies) {
            SCOPED_TRACE(r.name);
            var->peerReady = 0;
            var->peerPubIp = "";
            char reply[256];
            std::snprintf(reply, sizeof reply, r.reply, v.pubIpMember);
            EXPECT_EQ(kutil::errorCode(proto->parseIsP2pReadyReply(reply)), r.result);
            EXPECT_EQ(var->peerReady, r.peerReady);
            EXPECT_EQ(var->peerPubIp, std::string(r.peerPubIp));
            if (r.result != 0) {
                EXPECT_EQ(kutil::errorCode(proto->parseIsPunchReadyReply(reply)), r.result);
            }
        }
    }
}

}  // namespace knet::p2p
