#pragma once

// The cloud-storage reader of a download against nginx with TLS on
// 127.0.0.1: two servers (one whose /closing answers "Connection: close"),
// a transfer whose stage only lends its pool's connections, and a reader on
// that stage, with a read that waits for its whole range or an error.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "business/transfer/http_download_request.h"
#include "business/transfer/http_transfer.h"
#include "business/transfer/transfer_cs_http_reader.h"
#include "business/transfer/transfer_engine.h"
#include "net/aio/ssl_manager.h"
#include "tests/net/aio/http_peers.h"
#include "tests/support/child_process.h"
#include "tests/support/test_ca.h"
#include "tests/support/trusted_test_root.h"
#include "util/container/system_buffer.h"

namespace halvo::test::transfer_reader {

using halvo::test::HttpNginx;
using kbusiness::transfer::HttpTransfer;
using kbusiness::transfer::HttpTransferProcess;
using kbusiness::transfer::TransferCSHttpReader;
using kbusiness::transfer::TransferEngine;

// The name the servers are reached by; its own trust pattern, apart from
// the 127.0.0.1 one the other transfer tests of this process register.
inline constexpr const char* kHost = "localhost";
inline const char kKind[] = "transfer.cloudVideoDownload";

inline halvo::test::TestCA* readerCA() { return halvo::test::trustedTestRoot(kHost); }

// A stage that only lends its transfer's connections to a reader.
class LendingStage : public HttpTransferProcess {
public:
    // Told once the transfer has given the stage its hooks and started it:
    // the hooks are set after the stage is made, on the engine's thread.
    std::function<void()> onStart;
    void start() override {
        if (onStart) onStart();
    }
    void stop() override {
        HttpTransferProcess::stop();
        finish(knet::gateway::Error(-600601), knet::gateway::Error(-600601), std::string());
    }
};

struct ErrorRecorder : kmedia::transport::CSReader::Callback {
    void OnReaderError(int32_t code) override {
        {
            std::lock_guard<std::mutex> lock(mutex);
            codes.push_back(code);
        }
        wake->notifyAll();
    }
    size_t count() {
        std::lock_guard<std::mutex> lock(mutex);
        return codes.size();
    }
    std::shared_ptr<kutil::threads::Semaphore> wake = std::make_shared<kutil::threads::Semaphore>();
    std::mutex mutex;
    std::vector<int32_t> codes;
};

class TransferCSHttpReaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!halvo::test::haveProgram("nginx")) GTEST_SKIP() << "no nginx";
        ASSERT_NE(readerCA(), nullptr);
        cert = readerCA()->issue(kHost, {{kHost}, {}});
        ASSERT_TRUE(cert.ok);
        nginx.logFormat = "$connection $http_range $status $request_uri";
        const std::string locations =
            "    location = /closing { keepalive_timeout 0; }\n"
            "    location = /slow.bin { limit_rate_after 64k; limit_rate 512k; }\n";
        ASSERT_TRUE(
            nginx.start(server(nginx.port(0), locations) + server(nginx.port(1)), {nginx.port(0), nginx.port(1)}))
            << nginx.errorLog();
        std::string bytes(4000, '\0');
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + 3);
        std::ofstream(nginx.www() + "/seg.bin", std::ios::binary) << bytes;
        std::ofstream(nginx.www() + "/closing", std::ios::binary) << bytes;
        std::ofstream(nginx.www() + "/slow.bin", std::ios::binary) << std::string(kSlowBytes, 'x');
        buffer = std::shared_ptr<kutil::container::SystemBuffer>(kutil::container::SystemBuffer::create());
        ASSERT_TRUE(buffer->allocate(4 << 20));
        buffer->onWrite = errors.wake;

        auto staged = std::make_shared<std::promise<std::shared_ptr<LendingStage>>>();
        auto stageFuture = staged->get_future();
        transfer = std::make_shared<HttpTransfer>(
            [staged] {
                auto made = std::make_shared<LendingStage>();
                made->onStart = [staged, weak = std::weak_ptr<LendingStage>(made)] { staged->set_value(weak.lock()); };
                return made;
            },
            1);
        engine.registerTransfer(kKind, transfer);
        engine.start();
        auto request = std::make_shared<kbusiness::transfer::HttpDownloadRequest>();
        request->url = url(nginx.port(0), "/seg.bin");
        requestId = engine.submit(kKind, request, {});
        ASSERT_EQ(stageFuture.wait_for(std::chrono::seconds(60)), std::future_status::ready);
        stage = stageFuture.get();
        reader = std::make_shared<TransferCSHttpReader>(nullptr, kbusiness::transfer::makeTransferReaderCallbacks(stage));
    }
    void TearDown() override {
        if (reader) reader->Close();
        reader.reset();
        stage.reset();
        engine.stop();
    }

    std::string server(int port, const std::string& locations = "") const {
        return nginx.tlsServer(port, cert.chainPath, cert.keyPath, nginx.www(), locations);
    }
    std::string url(int port, const std::string& path) const {
        return std::string("https://") + kHost + ":" + std::to_string(port) + path;
    }
    // Opens and reads; waits for the whole range or an error.
    bool read(const std::string& address, int64_t start, int64_t size) {
        {
            auto hold = reader->LockBuffer();
            buffer->reset();
        }
        if (!reader->Open(address, start, size, &errors)) return false;
        if (reader->Read(buffer) != 0) return false;
        const size_t before = errors.count();
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < end) {
            if (reader->IsFinished()) return true;
            if (errors.count() > before) return false;
            std::unique_lock<std::mutex> lock(errors.wake->mutex);
            errors.wake->cond.wait_for(lock, std::chrono::milliseconds(20));
        }
        return false;
    }
    size_t received() {
        auto hold = reader->LockBuffer();
        return static_cast<size_t>(buffer->readableSize());
    }
    // The engine has run everything posted before this.
    void settle() {
        auto done = std::make_shared<std::promise<void>>();
        auto f = done->get_future();
        engine.post([done](std::shared_ptr<kutil::container::Message>) { done->set_value(); });
        ASSERT_EQ(f.wait_for(std::chrono::seconds(60)), std::future_status::ready);
        // A retired stage's inbox is read by nobody.
        if (stage && !stage->isFinished()) {
            auto again = std::make_shared<std::promise<void>>();
            auto g = again->get_future();
            stage->post([again] { again->set_value(); });
            ASSERT_EQ(g.wait_for(std::chrono::seconds(60)), std::future_status::ready);
        }
    }

    // /slow.bin: its first 64 KiB at once, the rest at 512 KiB/s.
    static constexpr int32_t kSlowBytes = 256 << 10;
    HttpNginx nginx;
    halvo::test::TestCertificate cert;
    std::shared_ptr<kutil::container::SystemBuffer> buffer;
    TransferEngine engine;
    std::shared_ptr<HttpTransfer> transfer;
    uint32_t requestId = 0;
    std::shared_ptr<LendingStage> stage;
    std::shared_ptr<TransferCSHttpReader> reader;
    ErrorRecorder errors;
};

}  // namespace halvo::test::transfer_reader
