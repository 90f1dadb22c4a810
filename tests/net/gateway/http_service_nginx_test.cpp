#include "net/gateway/http_service.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "net/aio/aio_error.h"
#include "net/aio/http_chunk_decoder.h"
#include "net/aio/http_client.h"
#include "net/aio/http_error.h"
#include "net/aio/ssl_manager.h"
#include "net/gateway/alter_domain_message.h"
#include "net/gateway/gateway_error.h"
#include "net/gateway/http_response.h"
#include "net/gateway/service_gateway.h"
#include "tests/net/aio/http_peers.h"
#include "tests/net/aio/tcp_peers.h"
#include "tests/net/gateway/gateway_test_support.h"
#include "tests/net/gateway/http_service_test_support.h"
#include "tests/support/child_process.h"
#include "tests/support/free_port.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_ca.h"
#include "tests/support/trusted_test_root.h"
#include "util/crypto/digest.h"

// The HTTP service behind a running gateway, against nginx (and a small
// Python peer that drops connections) on 127.0.0.1.

namespace {

using knet::gateway::HTTPResponse;
using knet::gateway::HTTPService;
using knet::gateway::ServiceGateway;
using halvo::test::HttpNginx;
using halvo::test::logField;
using namespace halvo::test::gateway;

constexpr char kService[] = "service.http";
constexpr char kBlocker[] = "service.blocker";

// Waits, for at most kPatience, until `done` holds.
template <typename Condition>
bool eventually(Condition done) {
    const auto end = std::chrono::steady_clock::now() + kPatience;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

int statusOf(const Completion& c) {
    auto response = std::dynamic_pointer_cast<HTTPResponse>(c.response);
    return response ? static_cast<int>(response->status) : -1;
}

// The connection numbers of the access log lines.
std::set<std::string> connectionsOf(const std::vector<std::string>& lines) {
    std::set<std::string> connections;
    for (const std::string& line : lines) connections.insert(logField(line, 0));
    return connections;
}

class HTTPServiceNginxTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!halvo::test::haveProgram("nginx")) GTEST_SKIP() << "nginx is not installed";
        gateway.start();
    }
    void TearDown() override { gateway.stop(); }

    // Registers `service` as "service.http" (and the blocker beside it).
    void registerService(std::shared_ptr<HTTPService> service) {
        gateway.registerService(kService, std::move(service));
        gateway.registerService(kBlocker, blocker);
    }

    // A server block on port(0) with the given locations.
    bool startNginx(const std::string& locations) {
        return nginx.start("  server { listen 127.0.0.1:" + std::to_string(nginx.port(0)) + ";\n" + locations +
                               "  }\n",
                           {nginx.port(0)});
    }
    std::string base() const { return "http://127.0.0.1"; }

    uint32_t get(const std::string& path, bool keepAlive = true) {
        auto request = keepAlive ? keepAliveRequest(path, base(), nginx.port(0))
                                 : httpRequest(path, base(), nginx.port(0));
        return gateway.sendRequest(kService, request, completions.handler());
    }

    // Holds the worker inside the blocker's handleRequest until `release`
    // opens; what is sent meanwhile is dispatched in one run.
    void holdWorker() {
        Gate started;
        blocker->blockOn("/hold", &started, &release);
        gateway.sendRequest(kBlocker, makeRequest("/hold"), completions.handler());
        EXPECT_TRUE(started.wait());
    }

    HttpNginx nginx;
    std::shared_ptr<EventLog> events = std::make_shared<EventLog>();
    std::shared_ptr<FakeService> blocker = std::make_shared<FakeService>("blocker", events);
    Completions completions;
    // Outlives the worker's wait on it.
    Gate release;
    ServiceGateway gateway;
};

TEST_F(HTTPServiceNginxTest, TwoKeepAliveRequestsShareOneConnection) {
    ASSERT_TRUE(startNginx("    location / { return 200 \"kept\"; }\n")) << nginx.errorLog();
    registerService(std::make_shared<HTTPService>());
    const uint32_t first = get("/one");
    ASSERT_TRUE(completions.waitFor(1));
    const uint32_t second = get("/two");
    ASSERT_TRUE(completions.waitFor(2));
    for (uint32_t id : {first, second}) {
        ASSERT_EQ(completions.of(id).size(), 1u);
        const Completion c = completions.of(id)[0];
        EXPECT_EQ(c.error.code, 0);
        EXPECT_EQ(statusOf(c), 200);
        ASSERT_NE(c.body, nullptr);
        EXPECT_EQ(*c.body, "kept");
        EXPECT_EQ(c.thread.rfind("AIO-signal", 0), 0u) << "answered on the client's runner: " << c.thread;
    }
    const auto lines = nginx.accessLines(2);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(logField(lines[0], 0), logField(lines[1], 0)) << lines[0] << "\n" << lines[1];
    EXPECT_EQ(logField(lines[1], 1), "2") << "the second request on that connection";
}

TEST_F(HTTPServiceNginxTest, RequestsWithoutKeepAliveEachOpenAConnection) {
    ASSERT_TRUE(startNginx("    location / { return 200 \"x\"; }\n")) << nginx.errorLog();
    registerService(std::make_shared<HTTPService>());
    get("/one", false);
    ASSERT_TRUE(completions.waitFor(1));
    get("/two", false);
    ASSERT_TRUE(completions.waitFor(2));
    const auto lines = nginx.accessLines(2);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(logField(lines[0], 0), logField(lines[1], 0));
}

TEST_F(HTTPServiceNginxTest, SixtyParallelRequestsUseAtMostFiftyConnections) {
    ASSERT_TRUE(startNginx("    location / { return 200 \"p\"; }\n")) << nginx.errorLog();
    registerService(std::make_shared<HTTPService>());
    std::vector<uint32_t> ids;
    holdWorker();
    for (int i = 0; i < 60; ++i) ids.push_back(get("/p" + std::to_string(i)));
    release.open();
    ASSERT_TRUE(completions.waitFor(61));
    for (uint32_t id : ids) {
        ASSERT_EQ(completions.of(id).size(), 1u);
        EXPECT_EQ(completions.of(id)[0].error.code, 0);
        EXPECT_EQ(statusOf(completions.of(id)[0]), 200);
    }
    // How many go out before the first answers are back depends on nginx's
    // speed; the bound does not.
    const auto lines = nginx.accessLines(60);
    ASSERT_EQ(lines.size(), 60u);
    EXPECT_LE(connectionsOf(lines).size(), 50u);
}

TEST_F(HTTPServiceNginxTest, CancelledRunningRequestIsNeverAnswered) {
    if (!std::ifstream(HttpNginx::kEchoModule).good()) GTEST_SKIP() << "no echo module for a slow reply";
    ASSERT_TRUE(startNginx("    location /slow { echo_sleep 0.5; echo \"late\"; }\n"
                           "    location / { return 200 \"after\"; }\n"))
        << nginx.errorLog();
    registerService(std::make_shared<HTTPService>());
    halvo::test::LogCapture capture;
    const uint32_t slow = get("/slow");
    // The blocker's request is dispatched after the slow one, so once it
    // arrives the slow request is running.
    Gate started;
    blocker->blockOn("/mark", &started, &release);
    gateway.sendRequest(kBlocker, makeRequest("/mark"), completions.handler());
    ASSERT_TRUE(started.wait());
    release.open();
    gateway.cancelRequestById(kService, slow);
    ASSERT_TRUE(eventually([&] { return capture.take().find("{HS}readable drop callback") != std::string::npos; }));
    // The next request finds a working service and nothing more arrives for
    // the cancelled one.
    const uint32_t after = get("/after");
    ASSERT_TRUE(eventually([&] { return !completions.of(after).empty(); }));
    EXPECT_TRUE(completions.of(slow).empty());
    EXPECT_EQ(*completions.of(after)[0].body, "after");
    const auto lines = nginx.accessLines(2);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(logField(lines[0], 0), logField(lines[1], 0)) << "the cancelled exchange's connection was dropped";
}

TEST_F(HTTPServiceNginxTest, ServerErrorReachesTheHandlerAsAResponse) {
    ASSERT_TRUE(startNginx("    location / { return 500 \"oops\"; }\n")) << nginx.errorLog();
    registerService(std::make_shared<HTTPService>());
    const uint32_t id = get("/fail");
    ASSERT_TRUE(completions.waitFor(1));
    const Completion c = completions.of(id).at(0);
    EXPECT_EQ(c.error.code, 0) << "a status is not a transport error";
    EXPECT_EQ(statusOf(c), 500);
    ASSERT_NE(c.body, nullptr);
    EXPECT_EQ(*c.body, "oops");
    EXPECT_EQ(nginx.accessLines(1).size(), 1u) << "never sent again for a status";
}

TEST_F(HTTPServiceNginxTest, DefaultDomainServesRequestsWithoutAHost) {
    ASSERT_TRUE(startNginx("    location / { return 200 \"d\"; }\n")) << nginx.errorLog();
    registerService(std::make_shared<HTTPService>(base(), nginx.port(0)));
    const uint32_t id = gateway.sendRequest(kService, httpRequest("/default"), completions.handler());
    ASSERT_TRUE(completions.waitFor(1));
    EXPECT_EQ(statusOf(completions.of(id).at(0)), 200);
}

TEST_F(HTTPServiceNginxTest, RefusedConnectionGivesTheTransportsCode) {
    registerService(std::make_shared<HTTPService>());
    const int closed = halvo::test::freePort();
    const uint32_t id =
        gateway.sendRequest(kService, httpRequest("/nobody", base(), closed), completions.handler());
    ASSERT_TRUE(completions.waitFor(1));
    EXPECT_EQ(completions.of(id).at(0).error.code, knet::aio::error::kConnectFailed);
}

TEST_F(HTTPServiceNginxTest, ConnectionClosedWithoutAReplyIsAnsweredOnceAndNotResent) {
    // 444: nginx reads the request, logs it and closes without a word.
    ASSERT_TRUE(startNginx("    location /drop { return 444; }\n"
                           "    location / { return 200 \"x\"; }\n"))
        << nginx.errorLog();
    registerService(std::make_shared<HTTPService>());
    const uint32_t dropped = get("/drop");
    ASSERT_TRUE(completions.waitFor(1));
    const Completion c = completions.of(dropped).at(0);
    EXPECT_EQ(c.error.code, knet::aio::error::kPeerClosed);
    EXPECT_EQ(c.response, nullptr);
    // Sent after the first has ended, so nginx logs the two in this order.
    const uint32_t probe = get("/probe");
    ASSERT_TRUE(completions.waitFor(2));
    EXPECT_EQ(completions.of(dropped).size(), 1u);
    EXPECT_EQ(statusOf(completions.of(probe).at(0)), 200);
    const auto lines = nginx.accessLines(2);
    ASSERT_EQ(lines.size(), 2u) << "the dropped request went out once";
    EXPECT_EQ(logField(lines[0], 3), "/drop");
    EXPECT_EQ(logField(lines[0], 4), "444");
    EXPECT_EQ(logField(lines[1], 3), "/probe");
    EXPECT_NE(logField(lines[0], 0), logField(lines[1], 0)) << "the closed connection was not kept";
}

// ---- Redirects ----

// Origin A redirects to origin B, another nginx, which keeps the connection.
// The next request for A must go to A: over B's connection it would hand A's
// credentials to B.
TEST_F(HTTPServiceNginxTest, ConnectionRedirectedToAnotherOriginIsNotKeptForTheFirst) {
    HttpNginx other;
    const std::string otherPort = std::to_string(other.port(0));
    ASSERT_TRUE(other.start("  server { listen 127.0.0.1:" + otherPort +
                                ";\n    location / { return 200 \"b\"; }\n  }\n",
                            {other.port(0)}))
        << other.errorLog();
    ASSERT_TRUE(startNginx("    location /moved { return 302 http://127.0.0.1:" + otherPort +
                           "/landed; }\n    location / { return 200 \"a\"; }\n"))
        << nginx.errorLog();
    registerService(std::make_shared<HTTPService>());
    constexpr char kToken[] = "Bearer a-only-5ecret";
    std::vector<uint32_t> ids;
    for (const char* path : {"/moved", "/again"}) {
        auto request = keepAliveRequest(path, base(), nginx.port(0));
        request->setHeader("Authorization", kToken);
        request->setHeader("Cookie", "a-session=1");
        ids.push_back(gateway.sendRequest(kService, request, completions.handler()));
        ASSERT_TRUE(completions.waitFor(ids.size()));
    }
    const std::vector<std::string> bodies = {"b", "a"};
    for (size_t i = 0; i < ids.size(); ++i) {
        const Completion c = completions.of(ids[i]).at(0);
        EXPECT_EQ(c.error.code, 0);
        EXPECT_EQ(statusOf(c), 200);
        ASSERT_NE(c.body, nullptr);
        EXPECT_EQ(*c.body, bodies[i]) << "request " << i;
    }
    // Both answers are in, so both servers have logged what reached them.
    const auto atA = nginx.accessLines(2);
    const auto atB = other.accessLines(1);
    EXPECT_EQ(atB.size(), 1u) << "only the redirected request reached B";
    for (const std::string& line : atB) {
        EXPECT_EQ(line.find("5ecret"), std::string::npos) << line;
        EXPECT_EQ(line.find("a-session"), std::string::npos) << line;
    }
    ASSERT_EQ(atA.size(), 2u);
    EXPECT_EQ(logField(atA[0], 3), "/moved");
    EXPECT_EQ(logField(atA[1], 3), "/again");
    EXPECT_NE(atA[1].find(kToken), std::string::npos) << atA[1];
}

// ---- A server that ends each connection after one answer ----

// Logs each request's path on a line of its own, then: "/truncated" gets a
// head announcing 100 bytes and 10 of them, "/silent" nothing, and
// "/<close|bare>/<bytes>" a head without Content-Length or chunking (with
// "Connection: close" for "close") and that many seeded bytes, in writes of
// growing size with short pauses so that they arrive in many reads (its log
// line also holds the MD5 of the body); every one ends the connection.
constexpr char kClosingPeer[] = R"(
import hashlib, os, random, socket, sys, threading, time
log = sys.argv[1]
lock = threading.Lock()
server = socket.socket()
server.bind(('127.0.0.1', 0))
server.listen(64)
with open(log + '.port.part', 'w') as f:
    f.write(str(server.getsockname()[1]))
os.rename(log + '.port.part', log + '.port')
def body_until_end(conn, path):
    _, kind, size = path.split('/')
    body = random.Random(int(size)).randbytes(int(size))
    with lock, open(log, 'a') as f:
        f.write('%s %s\n' % (path, hashlib.md5(body).hexdigest()))
    head = b'HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n'
    if kind == 'close':
        head += b'Connection: close\r\n'
    conn.sendall(head + b'\r\n')
    at, step = 0, 4093
    while at < len(body):
        conn.sendall(body[at:at + step])
        at += step
        step = step * 2
        time.sleep(0.02)
def serve(conn):
    data = b''
    while b'\r\n\r\n' not in data:
        chunk = conn.recv(4096)
        if not chunk:
            conn.close()
            return
        data += chunk
    path = data.split(b'\r\n', 1)[0].split(b' ')[1].decode()
    if path.startswith(('/close/', '/bare/')):
        body_until_end(conn, path)
    else:
        with lock, open(log, 'a') as f:
            f.write(path + '\n')
    if path.startswith('/truncated'):
        conn.sendall(b'HTTP/1.1 200 OK\r\nContent-Length: 100\r\nConnection: keep-alive\r\n\r\n0123456789')
    conn.shutdown(socket.SHUT_RDWR)
    conn.close()
while True:
    conn, _ = server.accept()
    threading.Thread(target=serve, args=(conn,), daemon=True).start()
)";

// The gateway and the HTTP service in front of a small Python peer, started
// with its request log and the path of a file it may watch. The peer binds a
// port of the kernel's choosing and names it in "<log>.port": a port picked
// here and bound there later could be taken meanwhile by a parallel test,
// whose server would then answer in the peer's place.
class PythonPeerTest : public HTTPServiceNginxTest {
protected:
    void SetUp() override {
        if (!std::ifstream("/usr/bin/python3").good()) GTEST_SKIP() << "no /usr/bin/python3";
        gateway.start();
    }
    void startPeer(const char* script) {
        std::ofstream(dir.file("peer.py")) << script;
        ASSERT_TRUE(peer.start({"/usr/bin/python3", dir.file("peer.py"), dir.file("requests.log"),
                                dir.file("go")},
                               dir.file("peer.out")));
        ASSERT_TRUE(eventually([&] {
            std::ifstream in(dir.file("requests.log.port"));
            return static_cast<bool>(in >> port);
        })) << "the peer named no port";
        ASSERT_TRUE(halvo::test::waitForTcpPort(port));
    }
    std::vector<std::string> requestsSeen() {
        std::vector<std::string> lines;
        std::ifstream in(dir.file("requests.log"));
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

    halvo::test::TempDir dir;
    halvo::test::ChildProcess peer;
    int port = 0;
};

class ClosingPeerTest : public PythonPeerTest {
protected:
    void SetUp() override {
        PythonPeerTest::SetUp();
        if (IsSkipped()) return;
        startPeer(kClosingPeer);
    }
};

class DroppingPeerTest : public ClosingPeerTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(DroppingPeerTest, DroppedConnectionGivesThePeerClosedCodeAndIsNotResent) {
    registerService(std::make_shared<HTTPService>());
    const std::string path = GetParam();
    const uint32_t id =
        gateway.sendRequest(kService, keepAliveRequest(path, base(), port), completions.handler());
    ASSERT_TRUE(completions.waitFor(1));
    const Completion c = completions.of(id).at(0);
    EXPECT_EQ(c.error.code, knet::aio::error::kPeerClosed);
    EXPECT_EQ(c.response, nullptr);
    EXPECT_EQ(c.body, nullptr);
    // A later request is a fresh exchange, so every earlier one has ended.
    const uint32_t probe =
        gateway.sendRequest(kService, httpRequest("/probe", base(), port), completions.handler());
    ASSERT_TRUE(completions.waitFor(2));
    EXPECT_EQ(completions.of(id).size(), 1u);
    EXPECT_EQ(completions.of(probe).size(), 1u);
    EXPECT_EQ(requestsSeen(), (std::vector<std::string>{path, "/probe"})) << "sent once, never again";
}

INSTANTIATE_TEST_SUITE_P(Drops, DroppingPeerTest, ::testing::Values("/truncated", "/silent"),
                         [](const auto& info) { return std::string(info.param + 1); });

// The handler gets the whole body once the peer ends the connection, never
// a first part as a success; past the client's bound of collected bodies it
// gets that bound's code.
TEST_F(ClosingPeerTest, BodyEndedByTheConnectionReachesTheHandlerWhole) {
    registerService(std::make_shared<HTTPService>());
    constexpr int64_t kBound = knet::aio::HTTPChunkDecoder::kMaxBodyBytes;
    struct Row {
        std::string path;
        int code;
    };
    const Row rows[] = {
        {"/close/3145728", 0},
        {"/bare/3145728", 0},
        {"/close/" + std::to_string(kBound + 1), knet::aio::http::kChunkBuffer},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path);
        const size_t before = completions.size();
        const uint32_t id = gateway.sendRequest(kService, keepAliveRequest(row.path, base(), port),
                                                completions.handler());
        ASSERT_TRUE(completions.waitFor(before + 1));
        ASSERT_EQ(completions.of(id).size(), 1u);
        const Completion c = completions.of(id)[0];
        EXPECT_EQ(c.error.code, row.code);
        if (row.code != 0) {
            EXPECT_EQ(c.response, nullptr);
            continue;
        }
        EXPECT_EQ(statusOf(c), 200);
        ASSERT_NE(c.body, nullptr);
        std::string md5;
        kutil::crypto::md5Hex(*c.body, &md5);
        const std::vector<std::string> seen = requestsSeen();
        ASSERT_FALSE(seen.empty());
        EXPECT_EQ(row.path + " " + md5, seen.back()) << c.body->size() << " bytes";
    }
}

// ---- A server that holds its answers ----

// Answers nothing, on any connection, until the go file exists; then every
// request, held or new, gets a kept-alive 200. Each request's line in the
// log is "<connection number> <path>".
constexpr char kHoldingPeer[] = R"(
import os, socket, sys, threading, time
log, go = sys.argv[1], sys.argv[2]
lock = threading.Lock()
released = threading.Event()
def watch():
    while not os.path.exists(go):
        time.sleep(0.005)
    released.set()
threading.Thread(target=watch, daemon=True).start()
server = socket.socket()
server.bind(('127.0.0.1', 0))
server.listen(128)
with open(log + '.port.part', 'w') as f:
    f.write(str(server.getsockname()[1]))
os.rename(log + '.port.part', log + '.port')
def serve(conn, number):
    data = b''
    while True:
        while b'\r\n\r\n' not in data:
            chunk = conn.recv(4096)
            if not chunk:
                conn.close()
                return
            data += chunk
        head, data = data.split(b'\r\n\r\n', 1)
        path = head.split(b'\r\n', 1)[0].split(b' ')[1].decode()
        with lock, open(log, 'a') as f:
            f.write('%d %s\n' % (number, path))
        released.wait()
        conn.sendall(b'HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: keep-alive\r\n\r\nok')
number = 0
while True:
    conn, _ = server.accept()
    number += 1
    threading.Thread(target=serve, args=(conn, number), daemon=True).start()
)";

class HoldingPeerTest : public PythonPeerTest {
protected:
    void SetUp() override {
        PythonPeerTest::SetUp();
        if (IsSkipped()) return;
        startPeer(kHoldingPeer);
    }
};

// Fifty requests take every context and wait at the peer; the ten behind
// them wait in the service until answers bring contexts back, then go out
// on those kept connections.
TEST_F(HoldingPeerTest, FiftyFirstRequestWaitsForAContextAndThenCompletes) {
    registerService(std::make_shared<HTTPService>());
    halvo::test::LogCapture capture;
    std::string log;
    holdWorker();
    std::vector<uint32_t> ids;
    for (int i = 0; i < 60; ++i) {
        ids.push_back(gateway.sendRequest(
            kService, keepAliveRequest("/p" + std::to_string(i), base(), port), completions.handler()));
    }
    release.open();
    // Nothing is answered yet, so every context is busy once ten wait.
    ASSERT_TRUE(eventually([&] {
        log += capture.take();
        return log.find("{HS}enqueue request, total[10]") != std::string::npos;
    })) << log;
    ASSERT_TRUE(eventually([&] { return requestsSeen().size() == 50; }));
    EXPECT_EQ(occurrences(log, "{HS}enqueue request, total["), 10u);
    EXPECT_EQ(completions.size(), 1u) << "only the worker's blocker is answered";

    std::ofstream(dir.file("go")) << "go";
    ASSERT_TRUE(completions.waitFor(61));
    for (uint32_t id : ids) {
        ASSERT_EQ(completions.of(id).size(), 1u);
        EXPECT_EQ(completions.of(id)[0].error.code, 0);
        EXPECT_EQ(statusOf(completions.of(id)[0]), 200);
    }
    log += capture.take();
    EXPECT_EQ(occurrences(log, "{HS}dequeue request, current["), 10u);
    const std::vector<std::string> seen = requestsSeen();
    ASSERT_EQ(seen.size(), 60u);
    EXPECT_EQ(connectionsOf(seen).size(), 50u) << "the ten went out on kept connections";
}

// ---- HTTPS ----

// The pattern this file's test CA is registered for, once per process.
constexpr const char* kHttpsPattern = "*.gateway.halvo.test";

halvo::test::TestCA* httpsCA() { return halvo::test::trustedTestRoot(kHttpsPattern); }

class HTTPServiceHttpsTest : public HTTPServiceNginxTest {
protected:
    void SetUp() override {
        HTTPServiceNginxTest::SetUp();
        if (IsSkipped()) return;
        if (!knet::aio::HTTPClient::create(knet::aio::HTTPClient::kTransportSSL,
                                           knet::gateway::HTTPClientContext::kRunnerOptions)
                 ->transport()) {
            GTEST_SKIP() << "this build has no TLS transport";
        }
        ASSERT_NE(httpsCA(), nullptr);
        cert = httpsCA()->issue("web.gateway.halvo.test", {{"web.gateway.halvo.test"}, {"127.0.0.1"}});
        ASSERT_TRUE(cert.ok);
        ASSERT_TRUE(nginx.start("  server { listen 127.0.0.1:" + std::to_string(nginx.port(0)) +
                                    " ssl;\n    ssl_certificate " + cert.chainPath +
                                    ";\n    ssl_certificate_key " + cert.keyPath +
                                    ";\n    location / { return 200 \"secure\"; }\n  }\n",
                                {nginx.port(0)}))
            << nginx.errorLog();
    }

    halvo::test::TestCertificate cert;
};

TEST_F(HTTPServiceHttpsTest, KeptTlsConnectionToAnAddressLiteralServesTwoRequests) {
    // An address literal: the scheme says TLS, the certificate name picks the roots.
    registerService(std::make_shared<HTTPService>("https://127.0.0.1", nginx.port(0), kHttpsPattern));
    std::vector<uint32_t> ids;
    for (const char* path : {"/a", "/b"}) {
        ids.push_back(gateway.sendRequest(kService, keepAliveRequest(path), completions.handler()));
        ASSERT_TRUE(completions.waitFor(ids.size()));
    }
    for (uint32_t id : ids) {
        const Completion c = completions.of(id).at(0);
        EXPECT_EQ(c.error.code, 0);
        EXPECT_EQ(statusOf(c), 200);
        ASSERT_NE(c.body, nullptr);
        EXPECT_EQ(*c.body, "secure");
    }
    const auto lines = nginx.accessLines(2);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(logField(lines[0], 0), logField(lines[1], 0));
}

TEST_F(HTTPServiceHttpsTest, UpperCaseSchemeStillSpeaksTls) {
    registerService(std::make_shared<HTTPService>("HTTPS://127.0.0.1", nginx.port(0), kHttpsPattern));
    const uint32_t id = gateway.sendRequest(kService, httpRequest("/u"), completions.handler());
    ASSERT_TRUE(completions.waitFor(1));
    EXPECT_EQ(completions.of(id).at(0).error.code, 0);
    EXPECT_EQ(statusOf(completions.of(id).at(0)), 200);
}

TEST_F(HTTPServiceHttpsTest, CertificateNameFromADomainChangeAppliesToNewConnections) {
    // Without a certificate name nothing vouches for 127.0.0.1.
    auto service = std::make_shared<HTTPService>("https://127.0.0.1", nginx.port(0));
    registerService(service);
    const uint32_t refused = gateway.sendRequest(kService, httpRequest("/r"), completions.handler());
    ASSERT_TRUE(completions.waitFor(1));
    EXPECT_LT(completions.of(refused).at(0).error.code, 0);
    EXPECT_EQ(completions.of(refused).at(0).response, nullptr);

    auto message = std::make_shared<knet::gateway::AlterDomainMessage>();
    message->sslCN = kHttpsPattern;
    gateway.postServiceConfig(kService, message);
    // Sent at once: the refusal's hand-back may have woken the worker, which
    // then meets this request after its inbox run, and must still apply the
    // new name first.
    const uint32_t accepted = gateway.sendRequest(kService, httpRequest("/ok"), completions.handler());
    ASSERT_TRUE(completions.waitFor(2));
    EXPECT_EQ(completions.of(accepted).at(0).error.code, 0);
    EXPECT_EQ(statusOf(completions.of(accepted).at(0)), 200);
}

// ---- Exchanges that fail ----

// Where the failing exchange goes: a server that takes the connection and
// never says a word, the plain server spoken to in TLS, or a TLS server whose
// certificate no registered root vouches for.
enum class FailingPeer { Silent, PlainServer, UnknownIssuer };

struct FailureCase {
    const char* name;
    FailingPeer peer;
    int64_t timeoutMs;
    int32_t code;
};

class ExchangeFailureTest : public HTTPServiceHttpsTest, public ::testing::WithParamInterface<FailureCase> {};

// Each reaches its handler once, with the transport's code, on the client's
// runner and with neither response nor body, and the next request is
// served as usual.
TEST_P(ExchangeFailureTest, IsAnsweredOnceWithItsCode) {
    const FailureCase& c = GetParam();
    halvo::test::SilentListener silent(8);
    ASSERT_GT(silent.port(), 0);
    halvo::test::TestCA stranger("Unregistered Gateway Root");
    ASSERT_TRUE(stranger.ok()) << stranger.error();
    const halvo::test::TestCertificate strangers =
        stranger.issue("web.gateway.halvo.test", {{"web.gateway.halvo.test"}, {"127.0.0.1"}});
    ASSERT_TRUE(strangers.ok);
    HttpNginx other;
    ASSERT_TRUE(other.start("  server { listen 127.0.0.1:" + std::to_string(other.port(0)) +
                                ";\n    location / { return 200 \"plain\"; }\n  }\n" +
                                HttpNginx::tlsServer(other.port(1), strangers.chainPath, strangers.keyPath,
                                                     other.www(), "    location / { return 200 \"x\"; }\n"),
                            {other.port(0), other.port(1)}))
        << other.errorLog();
    registerService(std::make_shared<HTTPService>("https://127.0.0.1", nginx.port(0), kHttpsPattern));

    std::shared_ptr<knet::gateway::HTTPRequest> request;
    switch (c.peer) {
        case FailingPeer::Silent:
            request = httpRequest("/silent", "http://127.0.0.1", silent.port());
            break;
        case FailingPeer::PlainServer:
            request = httpRequest("/plain", "https://127.0.0.1", other.port(0));
            break;
        case FailingPeer::UnknownIssuer:
            request = httpRequest("/stranger", "https://127.0.0.1", other.port(1));
            break;
    }
    request->timeoutMs = c.timeoutMs;
    const uint32_t failed = gateway.sendRequest(kService, request, completions.handler());
    ASSERT_TRUE(completions.waitFor(1));
    const Completion f = completions.of(failed).at(0);
    EXPECT_EQ(f.error.code, c.code);
    EXPECT_EQ(f.response, nullptr);
    EXPECT_EQ(f.body, nullptr);
    EXPECT_EQ(f.thread.rfind("AIO-signal", 0), 0u) << "answered on the client's runner: " << f.thread;

    const uint32_t probe = gateway.sendRequest(kService, httpRequest("/probe"), completions.handler());
    ASSERT_TRUE(completions.waitFor(2));
    EXPECT_EQ(statusOf(completions.of(probe).at(0)), 200);
    EXPECT_EQ(completions.of(failed).size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Failures, ExchangeFailureTest,
    ::testing::Values(FailureCase{"SilentServerEndsAtTheRequestsTimeout", FailingPeer::Silent, 300,
                                  knet::aio::error::kTimeout},
                      FailureCase{"PlainServerFailsTheHandshake", FailingPeer::PlainServer, 10000,
                                  knet::aio::error::kHandshakeFailed},
                      FailureCase{"CertificateOfAnUnknownIssuerFailsTheHandshake", FailingPeer::UnknownIssuer,
                                  10000, knet::aio::error::kHandshakeFailed}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

}  // namespace
