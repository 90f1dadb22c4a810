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

    // Free ports for the server blocks, and the document folder.
    int port(int i) const { return ports_[static_cast<size_t>(i)]; }
    std::string www() const { return dir_.file("www"); }
    std::string file(const std::string& name) const { return dir_.file(name); }

    // Starts nginx with `servers` inside its http block and waits for
    // `waitPorts` to accept connections.
    bool start(const std::string& servers, const std::vector<int>& waitPorts) {
        const std::string d = dir_.path();
        runCommand({"mkdir", "-p", d + "/www", d + "/tmp"});
        std::ostringstream conf;
        conf << "user root;\nworker_processes 1;\n";
        if (std::ifstream(kEchoModule).good()) conf << "load_module " << kEchoModule << ";\n";
        conf << "error_log " << d << "/error.log;\npid " << d << "/nginx.pid;\n"
             << "events { worker_connections 1024; }\nhttp {\n"
             << "  log_format t '$connection $connection_requests $request_method $request_uri $status "
                "\"$http_host\" \"$http_cookie\" \"$http_authorization\" \"$http_x_token\"';\n"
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
        for (int p : waitPorts) {
            if (!waitForTcpPort(p)) return false;
        }
        return true;
    }

    std::string errorLog() const { return readWhole(dir_.file("error.log")) + readWhole(dir_.file("nginx.out")); }

    // The access log's lines, once at least `count` are there (nginx writes
    // a line after it has answered).
    std::vector<std::string> accessLines(size_t count) const {
        const auto end = std::chrono::steady_clock::now() + kHttpWaitLimit;
        for (;;) {
            std::vector<std::string> lines;
            std::istringstream in(readWhole(dir_.file("access.log")));
            for (std::string line; std::getline(in, line);) lines.push_back(line);
            if (lines.size() >= count || std::chrono::steady_clock::now() > end) return lines;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

private:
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
class HttpRecorder {
public:
    // Called after recording, on the runner thread.
    std::function<void(const char* data, int length)> onData;
    std::function<void(int code)> onError;

    knet::aio::HTTPClientCallbacks callbacks() {
        knet::aio::HTTPClientCallbacks cb;
        cb.onData = [this](const char* data, int length) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                if (data) data_.append(data, static_cast<size_t>(length));
                ++dataCalls_;
            }
            cond_.notify_all();
            if (onData) onData(data, length);
        };
        cb.onError = [this](int code) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                errors_.push_back(code);
            }
            cond_.notify_all();
            if (onError) onError(code);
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

    // Waits until `calls` onData calls or an error came; false on the limit.
    bool waitData(int calls = 1) {
        std::unique_lock<std::mutex> lock(mutex_);
        return cond_.wait_for(lock, kHttpWaitLimit,
                              [&] { return dataCalls_ >= calls || !errors_.empty(); });
    }
    bool waitError() {
        std::unique_lock<std::mutex> lock(mutex_);
        return cond_.wait_for(lock, kHttpWaitLimit, [&] { return !errors_.empty(); });
    }

    std::string data() {
        std::lock_guard<std::mutex> lock(mutex_);
        return data_;
    }
    int dataCalls() {
        std::lock_guard<std::mutex> lock(mutex_);
        return dataCalls_;
    }
    std::vector<int> errors() {
        std::lock_guard<std::mutex> lock(mutex_);
        return errors_;
    }
    int connected() {
        std::lock_guard<std::mutex> lock(mutex_);
        return connected_;
    }
    void clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        data_.clear();
        dataCalls_ = 0;
    }

private:
    std::mutex mutex_;
    std::condition_variable cond_;
    std::string data_;
    int dataCalls_ = 0;
    int connected_ = 0;
    std::vector<int> errors_;
};

}  // namespace halvo::test
