#pragma once

// The simulated push server for the push-service tests: started with a
// certificate for localhost from the registered test CA, its control port
// driven one JSON line at a time, its log read back as JSON entries. Also
// the settings every test starts from and a recorder of the service's
// listeners that waits with a deadline.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "business/halvo/push_settings.h"
#include "tests/net/aio/tls_peers.h"
#include "tests/support/simulator.h"

namespace halvo::test::push {

constexpr const char* kAccessKey = "3b9f1c2e-7a4d-4e8b-9c1f-5d6e7f8a9b0c";
constexpr const char* kSigningKey = "e4d3c2b1-a0f9-4e8d-8c7b-6a5f4e3d2c1b";
// Long enough that no test ever sees a second pass of the reconnect job
// unless it asks for one.
constexpr int64_t kNeverMs = 3600 * 1000;

inline kbusiness::message::PushSettings settingsFor(int port) {
    kbusiness::message::PushSettings s;
    s.serverUrl = "https://localhost";
    s.port = port;
    s.accessKey = kAccessKey;
    s.signingKey = kSigningKey;
    s.readTimeoutMs = 60000;
    s.reconnectPeriodMs = kNeverMs;
    s.packageName = "com.quorvex.halvo.test";
    return s;
}

class PushPeer {
public:
    ~PushPeer() {
        if (control_ >= 0) ::close(control_);
    }

    // `plan`: one fault per connection, the last repeating (push_server.py).
    bool start(const std::vector<std::string>& args = {}) {
        const TestCertificate& cert = localhostCertificate();
        if (!cert.ok) return fail("no localhost certificate");
        std::vector<std::string> argv = {"--cert", cert.chainPath, "--key", cert.keyPath,
                                         "--access-key", kAccessKey, "--signing-key", kSigningKey};
        argv.insert(argv.end(), args.begin(), args.end());
        if (!sim_.start(argv)) return fail("push server: " + sim_.error());
        return true;
    }
    int port() const { return sim_.port("push"); }
    // The plain control port, for a peer that sends frames of its own.
    int controlPort() const { return sim_.port("control"); }

    // Sends one command and returns the answer (null when there is none).
    nlohmann::json control(const nlohmann::json& command) {
        if (control_ < 0 && !connectControl()) return nullptr;
        const std::string line = command.dump() + "\n";
        if (::send(control_, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size())) {
            return nullptr;
        }
        std::string answer;
        char c = 0;
        while (::recv(control_, &c, 1, 0) == 1 && c != '\n') answer += c;
        return nlohmann::json::parse(answer, nullptr, false);
    }
    bool sendFrames(const std::vector<std::string>& frames) {
        lastAnswer_ = control({{"frames", frames}});
        return lastAnswer_.is_object() && lastAnswer_.value("ok", false);
    }

    std::vector<nlohmann::json> entries(const std::string& event = "") const {
        std::vector<nlohmann::json> out;
        for (const std::string& line : sim_.logLines()) {
            nlohmann::json e = nlohmann::json::parse(line, nullptr, false);
            if (e.is_object() && (event.empty() || e.value("event", "") == event)) out.push_back(e);
        }
        return out;
    }
    // Until the log holds `count` entries of `event`; false when the wait
    // ran out (a guard against hanging, not a timing check).
    bool waitEntries(const std::string& event, size_t count) const {
        return eventually([&] { return entries(event).size() >= count; });
    }
    std::string log() const {
        std::string all = "control answer: " + lastAnswer_.dump() + "\n";
        for (const std::string& line : sim_.logLines()) all += line + "\n";
        return all + sim_.output();
    }
    const std::string& error() const { return error_; }

private:
    bool connectControl() {
        control_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(sim_.port("control")));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (control_ < 0 || ::connect(control_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            return fail("control port");
        }
        return true;
    }
    bool fail(const std::string& why) {
        error_ = why;
        return false;
    }

    Simulator sim_{Simulator::Kind::Push};
    int control_ = -1;
    nlohmann::json lastAnswer_;
    std::string error_;
};

// Values handed over by callbacks on other threads, in order, with a wait.
template <class T>
class Arrivals {
public:
    void add(T value) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            values_.push_back(std::move(value));
        }
        cond_.notify_all();
    }
    bool waitCount(size_t count) {
        std::unique_lock<std::mutex> lock(mutex_);
        return cond_.wait_for(lock, kEventuallyLimit, [&] { return values_.size() >= count; });
    }
    std::vector<T> values() {
        std::lock_guard<std::mutex> lock(mutex_);
        return values_;
    }

private:
    std::mutex mutex_;
    std::condition_variable cond_;
    std::vector<T> values_;
};

}  // namespace halvo::test::push
