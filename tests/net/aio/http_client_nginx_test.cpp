// The HTTP client against nginx on 127.0.0.1: sized, chunked and large
// bodies, keep-alive reuse, redirects, the Host header and HTTPS.

#include <gtest/gtest.h>

#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "net/aio/http_client.h"
#include "net/aio/http_error.h"
#include "net/aio/ssl_manager.h"
#include "tests/net/aio/http_peers.h"
#include "tests/support/child_process.h"
#include "tests/support/fixed_seed.h"
#include "tests/support/test_ca.h"
#include "util/container/system_buffer.h"
#include "util/crypto/md5.h"
#include "util/string/hex.h"

namespace {

using knet::aio::HTTPClient;
namespace http = knet::aio::http;
using halvo::test::HttpNginx;
using halvo::test::HttpRecorder;
using halvo::test::logField;

const knet::aio::RunnerOptions kSignal{"signal", 64};

std::string md5Hex(const std::string& bytes) {
    kutil::crypto::Md5Context ctx;
    kutil::crypto::md5Init(ctx);
    kutil::crypto::md5Update(ctx, bytes.data(), static_cast<unsigned>(bytes.size()));
    unsigned char digest[16];
    kutil::crypto::md5Final(digest, ctx);
    std::string hex;
    kutil::string::toHex(digest, sizeof digest, &hex);
    return hex;
}

std::string md5sumOf(const std::string& path) {
    const auto r = halvo::test::runCommand({"md5sum", path});
    return r.exitCode == 0 ? r.out.substr(0, 32) : std::string();
}

// Random bytes from a fixed, printed seed into `path`.
std::string writeRandomFile(const std::string& path, size_t size) {
    const uint32_t seed = halvo::test::testSeed();
    std::mt19937_64 rng(seed);
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>(rng());
    std::ofstream(path, std::ios::binary) << bytes;
    return "seed " + std::to_string(seed);
}

class HttpNginxTest : public testing::Test {
protected:
    void SetUp() override {
        if (!halvo::test::haveProgram("nginx")) GTEST_SKIP() << "no nginx";
    }

    // A client on plain TCP to nginx's port `i`, with the recorder's callbacks.
    std::shared_ptr<HTTPClient> connect(int port, HttpRecorder& recorder, bool keepAlive = true) {
        auto client = HTTPClient::create(HTTPClient::kTransportTCP, kSignal);
        EXPECT_EQ(client->setCallbacks(recorder.callbacks(), false), nullptr);
        EXPECT_EQ(client->setServer("127.0.0.1", port), nullptr);
        if (keepAlive) client->setHeader("Connection", "keep-alive");
        return client;
    }

    HttpNginx nginx;
};

TEST_F(HttpNginxTest, SizedBodyArrivesWholeInOneCall) {
    ASSERT_TRUE(nginx.start("  server { listen 127.0.0.1:" + std::to_string(nginx.port(0)) +
                                "; root " + nginx.www() + "; }\n",
                            {nginx.port(0)}))
        << nginx.errorLog();
    SCOPED_TRACE(writeRandomFile(nginx.www() + "/blob.bin", 300000));
    HttpRecorder recorder;
    auto client = connect(nginx.port(0), recorder);
    ASSERT_EQ(client->sendRequest("GET", "/blob.bin", nullptr, 0), nullptr);
    ASSERT_TRUE(recorder.waitData());
    EXPECT_TRUE(recorder.errors().empty());
    EXPECT_EQ(recorder.dataCalls(), 1);
    EXPECT_EQ(recorder.data().size(), 300000u);
    EXPECT_EQ(md5Hex(recorder.data()), md5sumOf(nginx.www() + "/blob.bin"));
    EXPECT_EQ(client->getStatusCode() & 0xffffffff, 200);
    EXPECT_EQ(client->getHeader("Content-Length"), "300000");
}

TEST_F(HttpNginxTest, ChunkedBodiesFromTheEchoModule) {
    if (!std::ifstream(HttpNginx::kEchoModule).good()) GTEST_SKIP() << "no nginx echo module";
    struct Row {
        const char* path;
        const char* location;  // nginx directives
        std::string body;
    };
    const std::vector<Row> rows = {
        {"/one", "echo -n hello;", "hello"},
        {"/lines", "echo first; echo_flush; echo second; echo_flush; echo third;",
         "first\nsecond\nthird\n"},
        {"/repeated", "echo_duplicate 20000 \"0123456789\";",
         [] {
             std::string s;
             for (int i = 0; i < 20000; ++i)
                 s += "0123456789";
             return s;
         }()},
        {"/empty", "echo -n \"\";", ""},
    };
    std::string servers = "  server { listen 127.0.0.1:" + std::to_string(nginx.port(0)) + ";\n";
    for (const Row& r : rows)
        servers += std::string("    location = ") + r.path + " { " + r.location + " }\n";
    servers += "  }\n";
    ASSERT_TRUE(nginx.start(servers, {nginx.port(0)})) << nginx.errorLog();
    HttpRecorder recorder;
    auto client = connect(nginx.port(0), recorder);
    for (const Row& r : rows) {
        SCOPED_TRACE(r.path);
        recorder.clear();
        ASSERT_EQ(client->sendRequest("GET", r.path, nullptr, 0), nullptr);
        ASSERT_TRUE(recorder.waitData());
        EXPECT_TRUE(client->isChunked()) << r.path;
        EXPECT_EQ(recorder.dataCalls(), 1);
        EXPECT_EQ(recorder.data(), r.body);
    }
    EXPECT_TRUE(recorder.errors().empty());
    // All of it over one connection.
    const auto lines = nginx.accessLines(rows.size());
    ASSERT_EQ(lines.size(), rows.size());
    for (const auto& line : lines)
        EXPECT_EQ(logField(line, 0), logField(lines[0], 0)) << line;
}

TEST_F(HttpNginxTest, KeepAliveCarriesTwoRequestsOnOneConnection) {
    ASSERT_TRUE(nginx.start("  server { listen 127.0.0.1:" + std::to_string(nginx.port(0)) +
                                "; location / { return 200 \"answer $request_uri\"; } }\n",
                            {nginx.port(0)}))
        << nginx.errorLog();
    HttpRecorder recorder;
    auto client = connect(nginx.port(0), recorder);
    ASSERT_EQ(client->sendRequest("GET", "/first", nullptr, 0), nullptr);
    ASSERT_TRUE(recorder.waitData(1));
    ASSERT_EQ(client->sendRequest("POST", "/second", "body", 4), nullptr);
    ASSERT_TRUE(recorder.waitData(2));
    EXPECT_EQ(recorder.data(), "answer /firstanswer /second");
    EXPECT_TRUE(recorder.errors().empty());
    EXPECT_EQ(recorder.connected(), 1);

    const auto lines = nginx.accessLines(2);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(logField(lines[0], 0), logField(lines[1], 0)) << lines[0] << "\n" << lines[1];
    EXPECT_EQ(logField(lines[0], 1), "1");
    EXPECT_EQ(logField(lines[1], 1), "2");
    // The Host header names the port, which is not the default.
    EXPECT_EQ(logField(lines[0], 5), "\"127.0.0.1:" + std::to_string(nginx.port(0)) + "\"");
}

TEST_F(HttpNginxTest, WithoutKeepAliveTheClientEndsTheConnection) {
    ASSERT_TRUE(nginx.start("  server { listen 127.0.0.1:" + std::to_string(nginx.port(0)) +
                                "; location / { return 200 \"once\"; } }\n",
                            {nginx.port(0)}))
        << nginx.errorLog();
    HttpRecorder recorder;
    auto client = connect(nginx.port(0), recorder, false);
    ASSERT_EQ(client->sendRequest("GET", "/", nullptr, 0), nullptr);
    ASSERT_TRUE(recorder.waitData());
    EXPECT_EQ(recorder.data(), "once");
    // The connection is gone: a further request cannot be written.
    EXPECT_NE(client->sendRequest("GET", "/", nullptr, 0), nullptr);
    EXPECT_TRUE(recorder.errors().empty());
}

TEST_F(HttpNginxTest, FollowsA302OnTheSameConnection) {
    ASSERT_TRUE(nginx.start("  server { listen 127.0.0.1:" + std::to_string(nginx.port(0)) +
                                ";\n    location = /old { return 302 /new; }\n"
                                "    location = /new { return 200 \"new place\"; } }\n",
                            {nginx.port(0)}))
        << nginx.errorLog();
    HttpRecorder recorder;
    auto client = connect(nginx.port(0), recorder);
    ASSERT_EQ(client->sendRequest("GET", "/old", nullptr, 0), nullptr);
    ASSERT_TRUE(recorder.waitData());
    EXPECT_EQ(recorder.data(), "new place");
    EXPECT_EQ(recorder.dataCalls(), 1);
    EXPECT_EQ(client->getStatusCode(), 200);
    const auto lines = nginx.accessLines(2);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(logField(lines[0], 3), "/old");
    EXPECT_EQ(logField(lines[0], 4), "302");
    EXPECT_EQ(logField(lines[1], 3), "/new");
    EXPECT_EQ(logField(lines[0], 0), logField(lines[1], 0));
}

TEST_F(HttpNginxTest, RedirectLoopStopsAtTheBound) {
    ASSERT_TRUE(nginx.start("  server { listen 127.0.0.1:" + std::to_string(nginx.port(0)) +
                                "; location = /loop { return 302 /loop; } }\n",
                            {nginx.port(0)}))
        << nginx.errorLog();
    HttpRecorder recorder;
    auto client = connect(nginx.port(0), recorder);
    ASSERT_EQ(client->sendRequest("GET", "/loop", nullptr, 0), nullptr);
    ASSERT_TRUE(recorder.waitError());
    EXPECT_EQ(recorder.errors(), std::vector<int>{http::kRedirectFailed});
    EXPECT_EQ(recorder.dataCalls(), 0);
    // The request and the ten redirects it was allowed, nothing more.
    const auto lines = nginx.accessLines(1 + HTTPClient::kMaxRedirects);
    EXPECT_EQ(lines.size(), static_cast<size_t>(1 + HTTPClient::kMaxRedirects));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // nothing else arrives meanwhile
    EXPECT_EQ(nginx.accessLines(0).size(), static_cast<size_t>(1 + HTTPClient::kMaxRedirects));
}

TEST_F(HttpNginxTest, RedirectToAnotherOriginLeavesCredentialsBehind) {
    const std::string other = "127.0.0.1:" + std::to_string(nginx.port(1));
    ASSERT_TRUE(nginx.start("  server { listen 127.0.0.1:" + std::to_string(nginx.port(0)) +
                                "; location = /away { return 302 http://" + other +
                                "/landed?x=1; } }\n"
                                "  server { listen " +
                                other + "; location / { return 200 \"landed\"; } }\n",
                            {nginx.port(0), nginx.port(1)}))
        << nginx.errorLog();
    HttpRecorder recorder;
    auto client = connect(nginx.port(0), recorder);
    client->setHeader("Cookie", "session=abc");
    client->setHeader("Authorization", "Bearer xyz");
    client->setHeader("X-Token", "tok");
    ASSERT_EQ(client->sendRequest("GET", "/away", nullptr, 0), nullptr);
    ASSERT_TRUE(recorder.waitData());
    EXPECT_EQ(recorder.data(), "landed");
    EXPECT_TRUE(recorder.errors().empty());
    // The redirect's own connection is not the caller's: a caller that
    // sends on every connection would send its request again, to B.
    EXPECT_EQ(recorder.connected(), 1);
    const auto lines = nginx.accessLines(2);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(logField(lines[0], 3), "/away");
    EXPECT_EQ(logField(lines[0], 6), "\"session=abc\"");
    EXPECT_EQ(logField(lines[1], 3), "/landed?x=1");
    EXPECT_EQ(logField(lines[1], 5), "\"" + other + "\"");
    EXPECT_EQ(logField(lines[1], 6), "\"-\"");
    EXPECT_EQ(logField(lines[1], 7), "\"-\"");
    EXPECT_EQ(logField(lines[1], 8), "\"-\"");
}

// A server that ends every connection makes each redirect a new one. The
// credentials go on only when that one reaches the port the caller's went
// to, whatever the caller's "Host" names (a device's Host without its port).
TEST_F(HttpNginxTest, RedirectOverANewConnectionKeepsCredentialsOnlyForTheSamePeer) {
    nginx.logFormat += " $server_port";
    const std::string first = std::to_string(nginx.port(0));
    const std::string other = std::to_string(nginx.port(1));
    ASSERT_TRUE(nginx.start("  server { listen 127.0.0.1:" + first +
                                "; keepalive_timeout 0; absolute_redirect off;\n"
                                "    location = /rel { return 302 /landed; }\n"
                                "    location = /abs { return 302 http://127.0.0.1:" +
                                other +
                                "/landed; }\n"
                                "    location = /landed { return 200 \"landed\"; } }\n"
                                "  server { listen 127.0.0.1:" +
                                other + "; location / { return 200 \"landed\"; } }\n",
                            {nginx.port(0), nginx.port(1)}))
        << nginx.errorLog();
    struct Row {
        const char* name;
        std::string host;  // the caller's "Host"; empty: the client's own
        const char* path;
        std::string landedPort;
        bool credentialsKept;
    };
    const Row rows[] = {
        {"relative, Host of another port", "127.0.0.1:" + other, "/rel", other, false},
        {"absolute to the Host's port", "127.0.0.1:" + other, "/abs", other, false},
        {"relative, Host of the connection", "", "/rel", first, true},
    };
    size_t logged = 0;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        HttpRecorder recorder;
        auto client = connect(nginx.port(0), recorder);
        if (!r.host.empty()) client->setHeader("Host", r.host);
        client->setHeader("Cookie", "session=abc");
        // No space in it: the log's fields are split at spaces.
        client->setHeader("Authorization", "Digest,username=u,response=d1");
        client->setHeader("X-Token", "tok");
        ASSERT_EQ(client->sendRequest("GET", r.path, nullptr, 0), nullptr);
        ASSERT_TRUE(recorder.waitData());
        EXPECT_EQ(recorder.data(), "landed");
        EXPECT_TRUE(recorder.errors().empty());
        logged += 2;
        const auto lines = nginx.accessLines(logged);
        ASSERT_EQ(lines.size(), logged);
        const std::string& landed = lines[logged - 1];
        EXPECT_EQ(logField(landed, 3), "/landed");
        EXPECT_EQ(logField(landed, 9), r.landedPort);
        EXPECT_EQ(logField(landed, 6), r.credentialsKept ? "\"session=abc\"" : "\"-\"");
        EXPECT_EQ(logField(landed, 8), r.credentialsKept ? "\"tok\"" : "\"-\"");
        EXPECT_EQ(logField(landed, 7),
                  r.credentialsKept ? "\"Digest,username=u,response=d1\"" : "\"-\"");
    }
}

// A body larger than 4 GiB through the body buffer: every count is 64-bit.
// The file is sparse, so it takes no disk space; its last bytes are marked.
TEST_F(HttpNginxTest, BodyBufferDownloadPastFourGibibytes) {
    constexpr int64_t kSize = (int64_t(4) << 30) + 4099;
    const std::string tail = "the end of a long file";
    ASSERT_TRUE(nginx.start("  server { listen 127.0.0.1:" + std::to_string(nginx.port(0)) +
                                "; root " + nginx.www() + "; }\n",
                            {nginx.port(0)}))
        << nginx.errorLog();
    const std::string path = nginx.www() + "/huge.bin";
    {
        std::ofstream out(path, std::ios::binary);
        out.seekp(kSize - static_cast<int64_t>(tail.size()));
        out << tail;
    }
    if (!std::ifstream(path).good()) GTEST_SKIP() << "cannot make a sparse file";

    auto buffer =
        std::shared_ptr<kutil::container::SystemBuffer>(kutil::container::SystemBuffer::create());
    ASSERT_TRUE(buffer->allocate(4 << 20));
    int64_t bodyBytes = 0;
    std::string last;
    std::string head;
    HttpRecorder recorder;
    // Drained on the runner thread, inside the commit signal.
    recorder.onData = [&](const char* data, int length) {
        if (data) {
            head.assign(data, static_cast<size_t>(length));
            return;
        }
        const int32_t n = buffer->readableSize();
        // Keep the last bytes seen; the rest is only counted.
        const int32_t keep = n < 64 ? n : 64;
        std::string piece(static_cast<size_t>(keep), '\0');
        buffer->peek(n - keep, keep, piece.data());
        buffer->consume(n);
        bodyBytes += n;
        last += piece;
        if (last.size() > 64) last.erase(0, last.size() - 64);
    };
    auto client = HTTPClient::create(HTTPClient::kTransportTCP, kSignal);
    ASSERT_EQ(client->setCallbacks(recorder.callbacks(), false), nullptr);
    ASSERT_EQ(client->setBodyBuffer(buffer), nullptr);
    ASSERT_EQ(client->setServer("127.0.0.1", nginx.port(0)), nullptr);
    client->setHeader("Connection", "keep-alive");
    ASSERT_EQ(client->sendRequest("GET", "/huge.bin", nullptr, 0), nullptr);
    const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    for (;;) {
        {
            std::unique_lock<std::recursive_mutex> lock(client->transport()->mutex());
            if (bodyBytes >= kSize) break;
        }
        if (!recorder.errors().empty() || std::chrono::steady_clock::now() > end) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::unique_lock<std::recursive_mutex> lock(client->transport()->mutex());
    EXPECT_TRUE(recorder.errors().empty());
    EXPECT_NE(head.find("Content-Length: " + std::to_string(kSize)), std::string::npos) << head;
    EXPECT_EQ(bodyBytes, kSize);
    EXPECT_EQ(last.substr(last.size() - tail.size()), tail);
}

// ---- HTTPS ----

// The pattern this file's test CA is registered for; the store keeps it for
// the life of the process, so it is registered once.
constexpr const char* kHttpsPattern = "*.http-client.halvo.test";

halvo::test::TestCA* httpsCA() {
    static halvo::test::TestCA* ca = [] {
        auto* made = new halvo::test::TestCA("Halvo HTTP Test Root");
        if (!made->ok() ||
            !knet::aio::SSLManager::instance().addRootCAs(kHttpsPattern, {made->certPem()})) {
            delete made;
            return static_cast<halvo::test::TestCA*>(nullptr);
        }
        return made;
    }();
    return ca;
}

class HttpsNginxTest : public HttpNginxTest {
protected:
    void SetUp() override {
        HttpNginxTest::SetUp();
        if (IsSkipped()) return;
        ASSERT_NE(httpsCA(), nullptr);
        cert = httpsCA()->issue("web.http-client.halvo.test",
                                {{"web.http-client.halvo.test"}, {"127.0.0.1"}});
        ASSERT_TRUE(cert.ok);
    }

    std::string tlsServer(int port, const std::string& body) const {
        return nginx.tlsServer(port, cert.chainPath, cert.keyPath, nginx.www(), body);
    }

    std::shared_ptr<HTTPClient> connectTls(int port, HttpRecorder& recorder) {
        auto client = HTTPClient::create(HTTPClient::kTransportSSL, kSignal);
        EXPECT_EQ(client->setCallbacks(recorder.callbacks(), false), nullptr);
        EXPECT_EQ(client->setServerWithCN("127.0.0.1", port, kHttpsPattern), nullptr);
        client->setHeader("Connection", "keep-alive");
        return client;
    }

    halvo::test::TestCertificate cert;
};

TEST_F(HttpsNginxTest, OneMebibyteOverTls) {
    ASSERT_TRUE(nginx.start(tlsServer(nginx.port(0), ""), {nginx.port(0)})) << nginx.errorLog();
    SCOPED_TRACE(writeRandomFile(nginx.www() + "/mib.bin", 1 << 20));
    HttpRecorder recorder;
    auto client = connectTls(nginx.port(0), recorder);
    ASSERT_EQ(client->sendRequest("GET", "/mib.bin", nullptr, 0), nullptr);
    ASSERT_TRUE(recorder.waitData());
    EXPECT_TRUE(recorder.errors().empty());
    EXPECT_EQ(recorder.data().size(), size_t(1) << 20);
    EXPECT_EQ(md5Hex(recorder.data()), md5sumOf(nginx.www() + "/mib.bin"));
    // The Host header of https leaves out 443 only.
    const auto lines = nginx.accessLines(1);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(logField(lines[0], 5), "\"127.0.0.1:" + std::to_string(nginx.port(0)) + "\"");
}

TEST_F(HttpsNginxTest, RedirectFromHttpsToHttpIsRefused) {
    const std::string plain = "127.0.0.1:" + std::to_string(nginx.port(1));
    ASSERT_TRUE(
        nginx.start(tlsServer(nginx.port(0),
                              "    location = /down { return 302 http://" + plain + "/plain; }\n") +
                        "  server { listen " + plain + "; location / { return 200 \"plain\"; } }\n",
                    {nginx.port(0), nginx.port(1)}))
        << nginx.errorLog();
    HttpRecorder recorder;
    auto client = connectTls(nginx.port(0), recorder);
    client->setHeader("Cookie", "session=secret");
    ASSERT_EQ(client->sendRequest("GET", "/down", nullptr, 0), nullptr);
    ASSERT_TRUE(recorder.waitError());
    EXPECT_EQ(recorder.errors(), std::vector<int>{http::kRedirectFailed});
    EXPECT_EQ(recorder.dataCalls(), 0);
    const auto lines = nginx.accessLines(1);
    ASSERT_EQ(lines.size(), 1u) << "the plain server saw nothing";
    EXPECT_EQ(logField(lines[0], 3), "/down");
}

}  // namespace
