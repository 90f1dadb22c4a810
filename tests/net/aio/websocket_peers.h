#pragma once

// Helpers of the WebSocket tests: a recorder of the client's callbacks,
// a reader of the (masked) frames the client sends, the Python websockets
// server of tests/peers and websocketd, both over TLS.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "net/aio/http_client.h"
#include "tests/net/aio/tls_peers.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace halvo::test {

// What a WebSocket client's callbacks saw; onData calls with no bytes (the
// end of the handshake answer) are counted apart.
class WsRecorder {
public:
    // Called after recording, on the runner thread.
    std::function<void(const std::string& message)> onMessage;

    knet::aio::HTTPClientCallbacks callbacks() {
        knet::aio::HTTPClientCallbacks cb;
        cb.onData = [this](const char* data, int length) {
            std::string message =
                data ? std::string(data, static_cast<size_t>(length)) : std::string();
            {
                std::lock_guard<std::mutex> lock(mutex_);
                if (length > 0) {
                    messages_.push_back(message);
                } else {
                    ++emptyData_;
                }
            }
            cond_.notify_all();
            if (length > 0 && onMessage) onMessage(message);
        };
        cb.onError = [this](int code) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                errors_.push_back(code);
            }
            cond_.notify_all();
        };
        cb.onConnected = [this] {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                ++connected_;
            }
            cond_.notify_all();
        };
        return cb;
    }

    // Waits until `done` holds (under the recorder's lock) or an error came.
    bool waitFor(const std::function<bool()>& done) {
        std::unique_lock<std::mutex> lock(mutex_);
        return cond_.wait_for(lock, std::chrono::seconds(60), [&] {
            return done() || !errors_.empty();
        }) && done();
    }
    bool waitMessages(size_t count) {
        return waitFor([&] { return messages_.size() >= count; });
    }
    bool waitConnected() {
        return waitFor([&] { return connected_ > 0; });
    }
    bool waitError() {
        std::unique_lock<std::mutex> lock(mutex_);
        return cond_.wait_for(lock, std::chrono::seconds(60), [&] { return !errors_.empty(); });
    }

    std::vector<std::string> messages() {
        std::lock_guard<std::mutex> lock(mutex_);
        return messages_;
    }
    std::vector<int> errors() {
        std::lock_guard<std::mutex> lock(mutex_);
        return errors_;
    }
    int emptyData() {
        std::lock_guard<std::mutex> lock(mutex_);
        return emptyData_;
    }

private:
    std::mutex mutex_;
    std::condition_variable cond_;
    std::vector<std::string> messages_;
    std::vector<int> errors_;
    int emptyData_ = 0;
    int connected_ = 0;
};

// One frame the client sent, unmasked.
struct ClientFrame {
    bool fin = false;
    int opcode = -1;
    bool masked = false;
    int lengthForm = 0;  // 7, 16 or 64: how the length was written
    std::string mask;
    std::string payload;
};

// Splits the bytes a client sent into frames; false when they do not end
// on a frame boundary.
inline bool readClientFrames(const std::string& bytes, std::vector<ClientFrame>& out) {
    size_t at = 0;
    while (at < bytes.size()) {
        if (bytes.size() - at < 2) return false;
        const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + at);
        ClientFrame f;
        f.fin = (p[0] & 0x80) != 0;
        f.opcode = p[0] & 0x0F;
        f.masked = (p[1] & 0x80) != 0;
        uint64_t length = p[1] & 0x7F;
        size_t header = 2;
        f.lengthForm = 7;
        if (length == 126) {
            header = 4;
            f.lengthForm = 16;
            if (bytes.size() - at < header) return false;
            length = (uint64_t(p[2]) << 8) | p[3];
        } else if (length == 127) {
            header = 10;
            f.lengthForm = 64;
            if (bytes.size() - at < header) return false;
            length = 0;
            for (int i = 0; i < 8; ++i) length = (length << 8) | p[2 + i];
        }
        if (f.masked) header += 4;
        if (bytes.size() - at < header + length) return false;
        if (f.masked) f.mask = bytes.substr(at + header - 4, 4);
        f.payload = bytes.substr(at + header, static_cast<size_t>(length));
        if (f.masked) {
            for (size_t i = 0; i < f.payload.size(); ++i) f.payload[i] ^= f.mask[i % 4];
        }
        out.push_back(f);
        at += header + static_cast<size_t>(length);
    }
    return true;
}

// The Python websockets server of tests/peers over TLS on 127.0.0.1. What
// it does depends on the request path (see the script); its log (the
// library's debug lines with the frames it receives, and its own "event"
// lines) is read back by the tests.
class PythonWsPeer {
public:
    static std::string script() {
        const char* source = std::getenv("HALVO_SOURCE_DIR");
        return std::string(source ? source : ".") + "/tests/peers/websocket_server.py";
    }
    static bool available() {
        return runCommand({"/usr/bin/python3", "-c", "import websockets"}).exitCode == 0;
    }

    bool start(const TestCertificate& cert, int port) {
        port_ = port;
        return process_.start(
                   {"/usr/bin/python3", script(), "--port", std::to_string(port), "--cert",
                    cert.chainPath, "--key", cert.keyPath, "--log", dir_.file("server.log")},
                   dir_.file("server.out")) &&
               waitListening(port);
    }
    std::string log() { return readText(dir_.file("server.log")); }
    std::string output() { return readText(dir_.file("server.out")); }
    int port() const { return port_; }

private:
    TempDir dir_;
    ChildProcess process_;
    int port_ = 0;
};

// websocketd over TLS on 127.0.0.1, running `argv` for each connection.
class WebsocketdPeer {
public:
    bool start(const TestCertificate& cert, int port, const std::vector<std::string>& argv) {
        port_ = port;
        std::vector<std::string> all = {
            "websocketd", "--port=" + std::to_string(port), "--address=127.0.0.1",
            "--ssl",      "--sslcert=" + cert.chainPath,    "--sslkey=" + cert.keyPath};
        all.insert(all.end(), argv.begin(), argv.end());
        return process_.start(all, dir_.file("websocketd.log")) && waitListening(port);
    }
    std::string log() { return readText(dir_.file("websocketd.log")); }
    int port() const { return port_; }

private:
    TempDir dir_;
    ChildProcess process_;
    int port_ = 0;
};

}  // namespace halvo::test
