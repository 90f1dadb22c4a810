#pragma once

// Peers of the CoAP tests: Debian's coap-server-notls on 127.0.0.1, the AES
// relay of tests/sim/coap_aes_relay in front of it, and a recorder of the
// client's callback.

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "net/aio/coap_client.h"
#include "tests/net/aio/udp_peers.h"
#include "tests/support/child_process.h"
#include "tests/support/free_port.h"
#include "tests/support/ready_file_process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_paths.h"

namespace halvo::test {

// coap-server-notls on 127.0.0.1 at a free port. With `dynamic`, a POST to an
// unknown path creates it and every POST echoes its payload (-d, -e);
// without, such a POST gets 4.04.
class CoapServer {
public:
    bool start(bool dynamic) {
        if (!haveProgram("coap-server-notls")) return false;
        port_ = startOnOwnPort(
            process_,
            [&](int port) {
                std::vector<std::string> argv{"coap-server-notls", "-A", "127.0.0.1", "-p", std::to_string(port)};
                if (dynamic) argv.insert(argv.end(), {"-d", "64", "-e"});
                return process_.start(argv, dir_.file("server.log"));
            },
            true);
        return port_ > 0;
    }
    int port() const { return port_; }

private:
    TempDir dir_;
    ChildProcess process_;
    int port_ = 0;
};

// The AES relay, started toward `upstreamPort` with the cipher and faults of
// `args`.
class CoapRelay : public ReadyFileProcess {
public:
    static std::string script() { return sourceDir() + "/tests/sim/coap_aes_relay/relay.py"; }

    bool start(int upstreamPort, const std::vector<std::string>& args) {
        std::vector<std::string> rest{"--upstream-port", std::to_string(upstreamPort)};
        rest.insert(rest.end(), args.begin(), args.end());
        return ReadyFileProcess::start("/usr/bin/python3", rest, "coap", kDatagramWaitLimit,
                                       [](std::vector<std::string> argv) {
                                           argv.insert(argv.begin() + 1, script());
                                           return argv;
                                       });
    }
    // Waits until the log holds `n` lines of `event`.
    bool waitEvents(const std::string& event, size_t n) const {
        const auto end = std::chrono::steady_clock::now() + kDatagramWaitLimit;
        while (events(event).size() < n) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }
};

// One call of a CoAP client's callback.
struct CoapAnswer {
    int error = 1;
    std::string payload;
    bool hadData = false;
    int code = -1;
};

// Records the callback's calls and waits for the request thread to end.
class CoapRecorder {
public:
    knet::aio::CoAPClient::ResponseCallback callback() {
        return [this](int error, const char* data, int length, int code) {
            std::lock_guard<std::mutex> lock(mutex_);
            CoapAnswer a;
            a.error = error;
            a.hadData = data != nullptr;
            if (data) a.payload.assign(data, static_cast<size_t>(length));
            a.code = code;
            answers_.push_back(a);
            cond_.notify_all();
        };
    }
    // The same for an owner that takes no answer code (left at -1).
    knet::aio::CoAPClient::PayloadCallback payloadCallback() {
        return [answer = callback()](int error, const char* data, int length) {
            answer(error, data, length, -1);
        };
    }
    // The first answer; waits until the request has ended altogether.
    CoapAnswer wait(const knet::aio::CoAPClient& client) {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            cond_.wait_for(lock, kDatagramWaitLimit, [&] { return !answers_.empty(); });
        }
        const auto end = std::chrono::steady_clock::now() + kDatagramWaitLimit;
        while (client.isSending() && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        std::lock_guard<std::mutex> lock(mutex_);
        return answers_.empty() ? CoapAnswer{} : answers_.front();
    }
    size_t calls() {
        std::lock_guard<std::mutex> lock(mutex_);
        return answers_.size();
    }

private:
    std::mutex mutex_;
    std::condition_variable cond_;
    std::vector<CoapAnswer> answers_;
};

}  // namespace halvo::test
