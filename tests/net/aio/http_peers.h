#pragma once

// Peers and recorders of the HTTP client tests: nginx on 127.0.0.1 with the
// echo module and an access log that names each request's connection, and
// a recorder of an HTTP client's callbacks.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "net/aio/http_client.h"
#include "tests/support/child_process.h"
#include "tests/support/free_port.h"
#include "tests/support/temp_dir.h"

namespace halvo::test {

// How long a test waits for what must happen: a guard against hanging on a
// fault, never a timing check.
constexpr std::chrono::seconds kHttpWaitLimit{60};

inline std::string readWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// nginx started as root on ports of 127.0.0.1. The caller writes the server
// blocks; every request is logged as
//   <connection> <request number on it> <method> <uri> <status> "<Host>" "<Cookie>"
//   "<Authorization>" "<X-Token>"
class HttpNginx {
public:
    static constexpr const char* kEchoModule = "/usr/lib/nginx/modules/ngx_http_echo_module.so";

    HttpNginx() { ports_ = {freePort(), freePort(), freePort()}; }
    ~HttpNginx() { process_.stop(); }

    // The access log's fields; set before start.
    std::string logFormat =
        "$connection $connection_requests $request_method $request_uri $status "
        "\"$http_host\" \"$http_cookie\" \"$http_authorization\" \"$http_x_token\"";

    // A server block on 127.0.0.1:`port` over TLS with the certificate chain
    // and key at the given paths, serving `root`, with `inside` (locations
    // and the like) in it.
    static std::string tlsServer(int port, const std::string& chainPath, const std::string& keyPath,
                                 const std::string& root, const std::string& inside = "") {
        return "  server { listen 127.0.0.1:" + std::to_string(port) + " ssl;\n    ssl_certificate " + chainPath +
               ";\n    ssl_certificate_key " + keyPath + ";\n    root " + root + ";\n" + inside + "  }\n";
    }

    // Free ports for the server blocks, and the document folder.
    int port(int i) const { return ports_[static_cast<size_t>(i)]; }
    std::string www() const { return dir_.file("www"); }
    std::string file(const std::string& name) const { return dir_.file(name); }

    // Starts nginx with `servers` inside its http block and waits for
    // `waitPorts` to accept connections. False when nginx could not bind
    // its ports: they were only free a moment ago, and another test's
    // server may have taken one since (renewPorts picks others to retry).
    bool start(const std::string& servers, const std::vector<int>& waitPorts) {
        const std::string d = dir_.path();
        runCommand({"mkdir", "-p", d + "/www", d + "/tmp"});
        std::ostringstream conf;
        conf << "user root;\nworker_processes 1;\n";
        if (std::ifstream(kEchoModule).good()) conf << "load_module " << kEchoModule << ";\n";
        conf << "error_log " << d << "/error.log;\npid " << d << "/nginx.pid;\n"
             << "events { worker_connections 1024; }\nhttp {\n"
             << "  log_format t '" << logFormat << "';\n"
             << "  access_log " << d << "/access.log t;\n"
             << "  keepalive_requests 1000000;\n  keepalive_timeout 120s;\n";
        for (const char* t : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"}) {
            conf << "  " << t << "_temp_path " << d << "/tmp;\n";
        }
        conf << servers << "}\n";
        std::ofstream(dir_.file("nginx.conf")) << conf.str();
        if (!process_.start({"nginx", "-p", d, "-c", dir_.file("nginx.conf"), "-g", "daemon off;"},
                            dir_.file("nginx.out"))) {
            return false;
        }
        // A port that answers may be another server's while this nginx is
        // still failing to bind it; nginx writes its pid file only once it
        // holds every listening socket.
        if (!waitForOwnPidFile()) return false;
        for (int p : waitPorts) {
            if (!waitForTcpPort(p)) return false;
        }
        return true;
    }

    // Stops nginx and picks new free ports, for another start.
    void renewPorts() {
        process_.stop();
        ports_ = {freePort(), freePort(), freePort()};
    }

    std::string errorLog() const {
        return readWhole(dir_.file("error.log")) + readWhole(dir_.file("nginx.out"));
    }

    // The access log's lines, once at least `count` are there (nginx writes
    // a line after it has answered).
    std::vector<std::string> accessLines(size_t count) const {
        const auto end = std::chrono::steady_clock::now() + kHttpWaitLimit;
        for (;;) {
            std::vector<std::string> lines;
            std::istringstream in(readWhole(dir_.file("access.log")));
            for (std::string line; std::getline(in, line);)
                lines.push_back(line);
            if (lines.size() >= count || std::chrono::steady_clock::now() > end) return lines;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

private:
    bool waitForOwnPidFile() {
        const std::string own = std::to_string(process_.pid());
        const auto end = std::chrono::steady_clock::now() + kHttpWaitLimit;
        while (std::chrono::steady_clock::now() < end) {
            std::string pid = readWhole(dir_.file("nginx.pid"));
            while (!pid.empty() && (pid.back() == '\n' || pid.back() == '\r')) pid.pop_back();
            if (pid == own) return true;
            if (!process_.running()) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

    TempDir dir_;
    ChildProcess process_;
    std::vector<int> ports_;
};

// One field of an access log line (0 connection, 1 request number, 2
// method, 3 uri, 4 status, 5.. the quoted values with their quotes).
inline std::string logField(const std::string& line, size_t index) {
    std::istringstream in(line);
    std::string field;
    for (size_t i = 0; i <= index && in >> field; ++i) {
        if (i == index) return field;
    }
    return std::string();
}

// Records what an HTTP client's callbacks saw; they run on a runner thread.
// The callbacks share the record, so one that is still running when the
// test lets the recorder go finds it alive.
class HttpRecorder {
    struct State {
        std::mutex mutex;
        std::condition_variable cond;
        std::string data;
        int dataCalls = 0;
        int connected = 0;
        std::vector<int> errors;
        std::function<void(const char*, int)> onData;
        std::function<void(int)> onError;
    };
    // First, so that the hook references below can be bound to it.
    std::shared_ptr<State> state_ = std::make_shared<State>();

public:
    // Called after recording, on the runner thread. Set before the
    // callbacks are handed out.
    std::function<void(const char* data, int length)>& onData = state_->onData;
    std::function<void(int code)>& onError = state_->onError;

    knet::aio::HTTPClientCallbacks callbacks() {
        std::shared_ptr<State> state = state_;
        knet::aio::HTTPClientCallbacks cb;
        cb.onData = [state](const char* data, int length) {
            if (state->onData) state->onData(data, length);
            {
                std::lock_guard<std::mutex> lock(state->mutex);
                if (data) state->data.append(data, static_cast<size_t>(length));
                ++state->dataCalls;
            }
            state->cond.notify_all();
        };
        cb.onError = [state](int code) {
            if (state->onError) state->onError(code);
            {
                std::lock_guard<std::mutex> lock(state->mutex);
                state->errors.push_back(code);
            }
            state->cond.notify_all();
        };
        cb.onConnected = [state] {
            {
                std::lock_guard<std::mutex> lock(state->mutex);
                ++state->connected;
            }
            state->cond.notify_all();
        };
        return cb;
    }

    // Waits until `calls` onData calls or an error came; false on the limit.
    bool waitData(int calls = 1) {
        std::unique_lock<std::mutex> lock(state_->mutex);
        return state_->cond.wait_for(lock, kHttpWaitLimit, [&] {
            return state_->dataCalls >= calls || !state_->errors.empty();
        });
    }
    bool waitError() {
        std::unique_lock<std::mutex> lock(state_->mutex);
        return state_->cond.wait_for(lock, kHttpWaitLimit, [&] { return !state_->errors.empty(); });
    }

    std::string data() {
        std::lock_guard<std::mutex> lock(state_->mutex);
        return state_->data;
    }
    int dataCalls() {
        std::lock_guard<std::mutex> lock(state_->mutex);
        return state_->dataCalls;
    }
    std::vector<int> errors() {
        std::lock_guard<std::mutex> lock(state_->mutex);
        return state_->errors;
    }
    int connected() {
        std::lock_guard<std::mutex> lock(state_->mutex);
        return state_->connected;
    }
    void clear() {
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->data.clear();
        state_->dataCalls = 0;
    }
};

}  // namespace halvo::test
