#pragma once

// Helpers of the datagram tests: a recorder of a client's datagrams, a plain
// UDP socket of the test's own, a socat echo peer, and a network namespace
// that the test thread works in for a while (with a rate-limited loopback,
// so that a small send buffer really fills up).

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "net/aio/client_callbacks.h"
#include "tests/support/child_process.h"
#include "tests/support/free_port.h"
#include "tests/support/network_namespace.h"
#include "tests/support/network_topology.h"

namespace halvo::test {

// How long a test waits for something that must happen: only a guard
// against hanging on a fault, never a timing check.
constexpr std::chrono::seconds kDatagramWaitLimit{60};

// One datagram as a client's onReceive saw it, with the sender the client
// named while the datagram was being delivered.
struct SeenDatagram {
    std::string bytes;
    std::string sender;
    int senderPort = -1;
};

// Records what a client's callbacks saw; they run on a runner thread and
// the test thread waits here.
class DatagramRecorder {
public:
    // Who sent the datagram being delivered; set before the client runs.
    std::function<std::pair<std::string, int>()> sender;
    // Called after each recorded datagram, on the runner thread.
    std::function<void(const std::string&)> onDatagram;

    knet::aio::ClientCallbacks callbacks() {
        knet::aio::ClientCallbacks cb;
        cb.onConnected = [this] {
            std::lock_guard<std::mutex> lock(mutex_);
            ++connected_;
            cond_.notify_all();
        };
        cb.onError = [this](int code) {
            std::lock_guard<std::mutex> lock(mutex_);
            errors_.push_back(code);
            cond_.notify_all();
        };
        cb.onReceive = [this](const char* data, int length) {
            SeenDatagram d{std::string(data, static_cast<size_t>(length)), {}, -1};
            if (sender) std::tie(d.sender, d.senderPort) = sender();
            {
                std::lock_guard<std::mutex> lock(mutex_);
                if (data[length] != '\0') ++unterminated_;
                datagrams_.push_back(d);
                cond_.notify_all();
            }
            if (onDatagram) onDatagram(d.bytes);
            return length;
        };
        return cb;
    }

    bool waitFor(const std::function<bool()>& done) {
        std::unique_lock<std::mutex> lock(mutex_);
        return cond_.wait_for(lock, kDatagramWaitLimit, done);
    }
    bool waitDatagrams(size_t n) {
        return waitFor([&] { return datagrams_.size() >= n || !errors_.empty(); }) && count() >= n;
    }
    bool waitError() {
        return waitFor([&] { return !errors_.empty(); });
    }

    size_t count() {
        std::lock_guard<std::mutex> lock(mutex_);
        return datagrams_.size();
    }
    std::vector<SeenDatagram> datagrams() {
        std::lock_guard<std::mutex> lock(mutex_);
        return datagrams_;
    }
    std::vector<int> errors() {
        std::lock_guard<std::mutex> lock(mutex_);
        return errors_;
    }
    int connected() {
        std::lock_guard<std::mutex> lock(mutex_);
        return connected_;
    }
    int unterminated() {
        std::lock_guard<std::mutex> lock(mutex_);
        return unterminated_;
    }

private:
    std::mutex mutex_;
    std::condition_variable cond_;
    std::vector<SeenDatagram> datagrams_;
    std::vector<int> errors_;
    int connected_ = 0;
    int unterminated_ = 0;
};

// Closes clients when the scope ends. A callback that runs on a runner holds
// its client, so a client can outlive the test's last reference by one
// callback; closed, it gets no further ones. Declared after the recorders
// and clients, it runs before the recorders go.
class CloseAtEnd {
public:
    template <class... Clients>
    explicit CloseAtEnd(const Clients&... clients) {
        (closers_.push_back([c = clients] {
            if (c) c->close();
        }),
         ...);
    }
    ~CloseAtEnd() {
        for (auto& close : closers_) close();
    }
    CloseAtEnd(const CloseAtEnd&) = delete;
    CloseAtEnd& operator=(const CloseAtEnd&) = delete;

private:
    std::vector<std::function<void()>> closers_;
};

// A UDP socket of the test's own, bound to an ephemeral port of `host`.
class PlainUdpSocket {
public:
    explicit PlainUdpSocket(const std::string& host = "127.0.0.1", int receiveBuffer = 0) {
        v6_ = host.find(':') != std::string::npos;
        fd_ = socket(v6_ ? AF_INET6 : AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (receiveBuffer > 0) {
            // Root may pass the system's ceiling: nothing is lost while the
            // test thread is slow to read.
            setsockopt(fd_, SOL_SOCKET, SO_RCVBUFFORCE, &receiveBuffer, sizeof receiveBuffer);
        }
        sockaddr_storage a = address(host, 0);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), length());
        socklen_t len = sizeof a;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(v6_ ? reinterpret_cast<sockaddr_in6*>(&a)->sin6_port
                          : reinterpret_cast<sockaddr_in*>(&a)->sin_port);
        host_ = host;
    }
    ~PlainUdpSocket() {
        if (fd_ >= 0) ::close(fd_);
    }
    PlainUdpSocket(const PlainUdpSocket&) = delete;
    PlainUdpSocket& operator=(const PlainUdpSocket&) = delete;

    int fd() const { return fd_; }
    int port() const { return port_; }
    // Gives the descriptor away (to a client that adopts it).
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

    bool sendTo(int port, const std::string& data) {
        sockaddr_storage a = address(host_, port);
        return ::sendto(fd_, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&a),
                        length()) == static_cast<ssize_t>(data.size());
    }
    // The next datagram, or false when none came within the limit.
    bool receive(std::string& out, int* fromPort = nullptr,
                 std::chrono::milliseconds limit =
                     std::chrono::duration_cast<std::chrono::milliseconds>(kDatagramWaitLimit)) {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(limit.count())) != 1) return false;
        std::string buffer(65536, '\0');
        sockaddr_storage from{};
        socklen_t len = sizeof from;
        const ssize_t n = recvfrom(fd_, buffer.data(), buffer.size(), 0,
                                   reinterpret_cast<sockaddr*>(&from), &len);
        if (n < 0) return false;
        out.assign(buffer.data(), static_cast<size_t>(n));
        if (fromPort) {
            *fromPort = ntohs(v6_ ? reinterpret_cast<sockaddr_in6*>(&from)->sin6_port
                                  : reinterpret_cast<sockaddr_in*>(&from)->sin_port);
        }
        return true;
    }

private:
    sockaddr_storage address(const std::string& host, int port) const {
        sockaddr_storage a{};
        if (v6_) {
            auto* six = reinterpret_cast<sockaddr_in6*>(&a);
            six->sin6_family = AF_INET6;
            six->sin6_port = htons(static_cast<uint16_t>(port));
            inet_pton(AF_INET6, host.c_str(), &six->sin6_addr);
        } else {
            auto* four = reinterpret_cast<sockaddr_in*>(&a);
            four->sin_family = AF_INET;
            four->sin_port = htons(static_cast<uint16_t>(port));
            inet_pton(AF_INET, host.c_str(), &four->sin_addr);
        }
        return a;
    }
    socklen_t length() const { return v6_ ? sizeof(sockaddr_in6) : sizeof(sockaddr_in); }

    int fd_ = -1;
    int port_ = 0;
    bool v6_ = false;
    std::string host_;
};

inline bool waitUdpBound(int port) {
    return waitForUdpPort(port,
                          static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                               kDatagramWaitLimit)
                                               .count()));
}

// socat echoing every datagram back to its sender, one `cat` per datagram.
// The 65536-byte block size and pipes to cat (a socket pair would cut a
// large datagram into pieces) keep every datagram whole on its way through.
// Each child has read its one datagram before cat has answered; by default
// it then gives cat half a second and ends without the answer, which a
// loaded machine easily exceeds. `-t` lets it wait as long as a test does;
// a child still ends as soon as cat does.
class SocatEcho {
public:
    bool start(int port) {
        port_ = port;
        return haveProgram("socat") &&
               process_.start(
                   {"socat", "-b", "65536", "-t", std::to_string(kDatagramWaitLimit.count()),
                    "UDP4-RECVFROM:" + std::to_string(port) + ",bind=127.0.0.1,rcvbuf=4194304,fork",
                    "EXEC:cat,pipes"}) &&
               waitUdpBound(port);
    }
    int port() const { return port_; }

private:
    ChildProcess process_;
    int port_ = 0;
};

// The calling thread works in a fresh network namespace while the object
// lives: sockets it opens and processes it starts are there. Its loopback is
// up and rate-limited by a token bucket, so that datagrams wait in the queue
// discipline and a small socket send buffer fills up (on a plain loopback
// it never does).
class ThreadInNetworkNamespace {
public:
    ThreadInNetworkNamespace() : ns_("udp") {
        if (!ns_.ok()) {
            why_ = ns_.why();
            return;
        }
        if (!ns_.ip({"link", "set", "lo", "up"})) {
            why_ = "loopback not up: " + ns_.lastError();
            return;
        }
        const CommandResult tc =
            runCommand({"tc", "-n", ns_.name(), "qdisc", "add", "dev", "lo", "root", "tbf", "rate",
                        "400mbit", "burst", "160kb", "latency", "200ms"});
        if (tc.exitCode != 0) {
            why_ = "no token bucket on the loopback: " + tc.err;
            return;
        }
        entered_ = std::make_unique<EnterNamespace>(ns_.name());
        if (!entered_->ok()) why_ = "cannot enter the namespace";
    }
    ThreadInNetworkNamespace(const ThreadInNetworkNamespace&) = delete;
    ThreadInNetworkNamespace& operator=(const ThreadInNetworkNamespace&) = delete;

    bool ok() const { return entered_ && entered_->ok(); }
    const std::string& why() const { return why_; }

private:
    NetworkNamespace ns_;
    std::string why_;
    std::unique_ptr<EnterNamespace> entered_;
};

}  // namespace halvo::test
