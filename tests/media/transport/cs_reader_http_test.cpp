// The cloud-storage HTTPS reader against nginx with TLS on 127.0.0.1:
// ranges (past 2 GiB too), connection reuse and renewal, statuses, chunked
// bodies, "Connection: close", and a server whose certificate names
// another host.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "media/transport/cs_reader_http.h"
#include "net/aio/ssl_manager.h"
#include "tests/net/aio/http_peers.h"
#include "tests/support/child_process.h"
#include "tests/support/free_port.h"
#include "tests/support/log_capture.h"
#include "tests/support/test_ca.h"
#include "tests/support/trusted_test_root.h"
#include "util/container/system_buffer.h"

namespace {

using halvo::test::HttpNginx;
using halvo::test::logField;
using kmedia::transport::CSReaderHTTP;

// The host the servers listen on; the test CA is registered for it.
constexpr const char* kHost = "127.0.0.1";

// SetUp and the certificate test both issue from this CA, so the refused certificate differs from
// the accepted one in its name, not its issuer. A null result fails SetUp.
halvo::test::TestCA* readerCA() { return halvo::test::trustedTestRoot(kHost); }

// Codes pile up over a whole test and are never cleared, so a caller tells a new error by
// comparing the count before and after.
struct ErrorRecorder : kmedia::transport::CSReader::Callback {
    void OnReaderError(int32_t code) override {
        {
            std::lock_guard<std::mutex> lock(mutex);
            codes.push_back(code);
        }
        wake->notifyAll();
    }
    // Returns a copy and leaves the recorded codes in place, so a second call returns them again.
    std::vector<int32_t> take() {
        std::lock_guard<std::mutex> lock(mutex);
        return codes;
    }
    // SetUp also hangs this on the buffer's onWrite, so arriving bytes and errors wake the same
    // wait in transfer().
    std::shared_ptr<kutil::threads::Semaphore> wake = std::make_shared<kutil::threads::Semaphore>();
    std::mutex mutex;
    std::vector<int32_t> codes;
};

class CSReaderHTTPTest : public testing::Test {
protected:
    void SetUp() override {
        // A skip or a failed assertion here keeps the test body from running, so the bodies can
        // use cert, buffer and reader without checking them.
        if (!halvo::test::haveProgram("nginx")) GTEST_SKIP() << "no nginx";
        ASSERT_NE(readerCA(), nullptr);
        cert = readerCA()->issue(kHost, {{}, {kHost}});
        ASSERT_TRUE(cert.ok);
        // The order matters: the range test picks fields by position, 0 for the connection number,
        // 1 for the Range header ("-" when none was sent) and 2 for the status.
        nginx.logFormat = "$connection $http_range $status $request_uri";
        buffer = std::shared_ptr<kutil::container::SystemBuffer>(kutil::container::SystemBuffer::create());
        // 4 MiB is far more than the largest body asked for (30000 bytes), which matters because
        // transfer() takes nothing out while it waits.
        ASSERT_TRUE(buffer->allocate(4 << 20));
        buffer->onWrite = errors.wake;
        reader = std::make_shared<CSReaderHTTP>(nullptr);
        // The lambda reads the member at each call, so a test moves the reader's time just by
        // adding to clock.
        reader->setClock([this] { return clock; });
    }

    // Gives the configuration text of one TLS server; texts can be joined to run several servers
    // in one nginx.
    std::string server(int port, const std::string& locations = "") const {
        return nginx.tlsServer(port, cert.chainPath, cert.keyPath, nginx.www(), locations);
    }
    std::string url(int port, const std::string& path) const {
        return "https://127.0.0.1:" + std::to_string(port) + path;
    }
    void writeFile(const std::string& name, size_t size) {
        std::string bytes(size, '\0');
        // The cast keeps the low eight bits: byte 0 is 3, byte 36 is 255 and byte 37 is 262 - 256
        // = 6.
        for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 7 + 3);
        std::ofstream(nginx.www() + "/" + name, std::ios::binary) << bytes;
    }
    // Opens and reads; waits for the whole range or an error.
    bool transfer(const std::string& address, int64_t start, int64_t size) {
        {
            // The hold ends with this block, so Open and Read run without it.
            auto hold = reader->LockBuffer();
            buffer->reset();
        }
        if (!reader->Open(address, start, size, &errors)) return false;
        if (reader->Read(buffer) != 0) return false;
        const size_t before = errors.take().size();
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < end) {
            // Checked before the errors, so a transfer that has finished counts as a success.
            if (reader->IsFinished()) return true;
            if (errors.take().size() > before) return false;
            std::unique_lock<std::mutex> lock(errors.wake->mutex);
            // There is no predicate, so a notification sent between the checks above and this wait
            // would be missed; the 20 ms cap bounds that delay, and a spurious wake only loops
            // once more.
            errors.wake->cond.wait_for(lock, std::chrono::milliseconds(20));
        }
        // Running out of time gives the same false as an error, so a test that expects an error
        // must also look at the codes.
        return false;
    }
    // Copies the bytes without consuming them; the buffer is emptied only by the reset at the
    // start of transfer().
    std::string received() {
        auto hold = reader->LockBuffer();
        std::string out(static_cast<size_t>(buffer->readableSize()), '\0');
        buffer->peek(0, buffer->readableSize(), out.data());
        return out;
    }

    HttpNginx nginx;
    halvo::test::TestCertificate cert;
    std::shared_ptr<kutil::container::SystemBuffer> buffer;
    std::shared_ptr<CSReaderHTTP> reader;
    ErrorRecorder errors;
    int64_t clock = 1000000;
};

// All rows share one reader, and each expects the connection the row before it left behind, so
// their order is part of the test.
TEST_F(CSReaderHTTPTest, RangesAndConnectionReuse) {
    ASSERT_TRUE(nginx.start(server(nginx.port(0)) + server(nginx.port(1)), {nginx.port(0), nginx.port(1)}))
        << nginx.errorLog();
    writeFile("seg.bin", 4000);
    // 2^31 is one more than a signed 32-bit offset can hold. Seeking there before writing leaves a
    // gap that reads as zeros, so only the tail is really written.
    const int64_t far = int64_t(1) << 31;
    const std::string tail = "data past two gibibytes";
    {
        std::ofstream out(nginx.www() + "/big.bin", std::ios::binary);
        out.seekp(far);
        out << tail;
    }
    struct Row {
        const char* name;
        std::string file;
        int64_t start;
        int64_t size;
        const char* range;  // as logged
        size_t bytes;
        int64_t advance;  // clock step before the open
        int port;         // index of the server
        bool newConnection;
    };
    // The last byte asked for is start + size - 1: 0 + 100 - 1 = 99, and 100 + (INT64_MAX - 99) -
    // 1 is exactly INT64_MAX, while one more no longer fits. The clock steps pin the idle limit
    // from both sides: after 58000 the connection is still reused, after 58001 it is replaced.
    const std::vector<Row> rows = {
        {"whole file", "/seg.bin", 0, -1, "-", 4000, 0, 0, true},
        {"first hundred", "/seg.bin", 0, 100, "bytes=0-99", 100, 0, 0, false},
        // An index's size may reach past the 64-bit range: such an end lies
        // past the end of any file, so the range is open-ended.
        {"an end at the top of the range", "/seg.bin", 100, INT64_MAX - 99, "bytes=100-9223372036854775807", 3900, 0,
         0, false},
        {"an end past the range", "/seg.bin", 100, INT64_MAX - 98, "bytes=100-", 3900, 0, 0, false},
        {"a size of the whole range", "/seg.bin", 3000, INT64_MAX, "bytes=3000-", 1000, 0, 0, false},
        {"open-ended", "/seg.bin", 500, -1, "bytes=500-", 3500, 57000, 0, false},
        {"past 2 GiB", "/big.bin", far, -1, "bytes=2147483648-", tail.size(), 58000, 0, false},
        {"idle too long", "/seg.bin", 0, 10, "bytes=0-9", 10, 58001, 0, true},
        {"another server", "/seg.bin", 10, 10, "bytes=10-19", 10, 0, 1, true},
    };
    halvo::test::LogCapture log;
    std::string lastConnection;
    for (size_t i = 0; i < rows.size(); ++i) {
        const Row& r = rows[i];
        SCOPED_TRACE(r.name);
        clock += r.advance;
        log.take();
        ASSERT_TRUE(transfer(url(nginx.port(r.port), r.file), r.start, r.size)) << ::testing::PrintToString(errors.take());
        const std::string got = received();
        EXPECT_EQ(got.size(), r.bytes);
        if (r.file == "/big.bin") { EXPECT_EQ(got, tail); }
        // Each row makes one request, so line i belongs to row i and a retry would show up as an
        // extra line.
        const auto lines = nginx.accessLines(i + 1);
        ASSERT_EQ(lines.size(), i + 1);
        EXPECT_EQ(logField(lines[i], 1), r.range);
        // Only the whole-file row, with start 0 and size -1, sends no range and so gets a plain
        // 200.
        EXPECT_EQ(logField(lines[i], 2), r.start > 0 || r.size > 0 ? "206" : "200");
        const std::string connection = logField(lines[i], 0);
        // lastConnection starts empty, so the first row counts as a new connection.
        EXPECT_EQ(connection != lastConnection, r.newConnection);
        // Only a connection that is replaced is closed; the first has none.
        EXPECT_EQ(log.take().find("HTTPReader close Client") != std::string::npos, r.newConnection && i > 0);
        lastConnection = connection;
    }
    EXPECT_TRUE(errors.take().empty());
}

TEST_F(CSReaderHTTPTest, StatusesAndBodies) {
    // The chunked case depends on an optional nginx module; without its file both the location and
    // the row are left out.
    const bool echo = std::ifstream(HttpNginx::kEchoModule).good();
    std::string locations =
        "    location = /s401 { return 401; }\n    location = /s403 { return 403; }\n"
        "    location = /s404 { return 404; }\n    location = /s502 { return 502; }\n"
        "    location = /s503 { return 503; }\n    location = /s301 { return 301 /seg.bin; }\n"
        "    location = /s418 { return 418; }\n"
        "    location = /closing { keepalive_timeout 0; }\n";
    if (echo) locations += "    location = /chunked { echo_duplicate 3000 \"0123456789\"; }\n";
    ASSERT_TRUE(nginx.start(server(nginx.port(0), locations), {nginx.port(0)})) << nginx.errorLog();
    writeFile("seg.bin", 4000);
    writeFile("closing", 2000);
    struct Row {
        const char* path;
        int32_t error;  // 0: the transfer completes
        size_t bytes;
        bool peerCloses;
    };
    // 403, 404 and 503 have codes of their own, while 401 and 418 share the client error. The
    // redirect points at a file that exists, so following it would deliver 4000 bytes instead of
    // an error. "/seg.bin" comes after "/closing" to show that PeerCloses() goes back to false
    // with the next reply.
    std::vector<Row> rows = {
        {"/s401", kmedia::transport::kCSClientError, 0, false},
        {"/s403", kmedia::transport::kCSForbidden, 0, false},
        {"/s404", kmedia::transport::kCSNotFound, 0, false},
        {"/s418", kmedia::transport::kCSClientError, 0, false},
        {"/s502", kmedia::transport::kCSServerError, 0, false},
        {"/s503", kmedia::transport::kCSUnavailable, 0, false},
        {"/s301", kmedia::transport::kCSRedirected, 0, false},
        {"/closing", 0, 2000, true},
        {"/seg.bin", 0, 4000, false},
    };
    if (echo) rows.push_back({"/chunked", 0, 30000, false});
    for (const Row& r : rows) {
        SCOPED_TRACE(r.path);
        const size_t before = errors.take().size();
        const bool done = transfer(url(nginx.port(0), r.path), 0, -1);
        EXPECT_EQ(done, r.error == 0);
        if (r.error != 0) {
            // Exactly one more code: a failed transfer is reported once, and a timeout, which adds
            // none, fails here.
            ASSERT_EQ(errors.take().size(), before + 1);
            EXPECT_EQ(errors.take().back(), r.error);
            // The error page never reaches the media buffer.
            EXPECT_EQ(received().size(), 0u);
            reader->Close();
        } else {
            EXPECT_EQ(received().size(), r.bytes);
            EXPECT_EQ(reader->PeerCloses(), r.peerCloses);
        }
    }
}

TEST_F(CSReaderHTTPTest, ACertificateForAnotherNameIsRefused) {
    if (!halvo::test::haveProgram("openssl")) GTEST_SKIP() << "no openssl";
    auto other = readerCA()->issue("other.halvo.test", {{"other.halvo.test"}, {}});
    ASSERT_TRUE(other.ok);
    const int port = halvo::test::freePort();
    halvo::test::ChildProcess server;
    halvo::test::TempDir dir;
    // With -www the server answers a request with a status page, so a reader that accepted the
    // certificate would receive bytes and fail the checks below.
    ASSERT_TRUE(server.start({"openssl", "s_server", "-quiet", "-accept", "127.0.0.1:" + std::to_string(port), "-cert",
                              other.certPath, "-key", other.keyPath, "-www"},
                             dir.file("s_server.log")));
    ASSERT_TRUE(halvo::test::waitForTcpPort(port));
    EXPECT_FALSE(transfer(url(port, "/seg.bin"), 0, -1));
    const auto codes = errors.take();
    ASSERT_EQ(codes.size(), 1u);
    EXPECT_LT(codes[0], 0);
    EXPECT_EQ(received().size(), 0u);
    server.stop();
}

// SetUp has built the reader but nothing has opened it; no server is started.
TEST_F(CSReaderHTTPTest, ReadWithoutAnOpenFails) {
    EXPECT_EQ(reader->Read(buffer), kmedia::transport::kCSReadFailed);
    EXPECT_FALSE(reader->IsFinished());
}

}  // namespace
