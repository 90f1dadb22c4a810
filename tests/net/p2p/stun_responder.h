#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/free_port.h"

namespace knet::p2p::test {

// A STUN server whose answers follow a script: which of tests I, I2, II
// and III it answers, and which mapped address it reports. It listens on
// 127.0.0.1 and 127.0.0.2, each on two ports, like a real server, and
// answers a change request from the socket the flags name.
class StunResponder {
public:
    struct Script {
        bool answerI = true;
        bool answerI2 = true;
        bool answerII = true;
        bool answerIII = true;
        // Host order; 0: the request's source address.
        uint32_t mappedIp = 0;
        // Added to the source port in the answer to test I2.
        int i2PortShift = 0;
        // Test I is answered a second time, with another mapped port.
        bool repeatI = false;
        // The first test I request gets an answer with another transaction
        // ID, or an empty datagram, instead of its own.
        bool foreignIdFirst = false;
        bool emptyFirst = false;
    };

    explicit StunResponder(Script script) : script_(script) {}
    ~StunResponder() { stop(); }

    bool start() {
        for (int attempt = 0; attempt < 10 && !bound(); ++attempt) {
            closeAll();
            port_ = halvo::test::freePort(true);
            otherPort_ = halvo::test::freePort(true);
            if (port_ == otherPort_) continue;
            const char* hosts[] = {"127.0.0.1", "127.0.0.1", "127.0.0.2", "127.0.0.2"};
            const int ports[] = {port_, otherPort_, port_, otherPort_};
            for (int i = 0; i < 4; ++i) fds_[i] = openSocket(hosts[i], ports[i]);
        }
        if (!bound()) return false;
        stopFd_ = eventfd(0, 0);
        thread_ = std::thread([this] { run(); });
        return true;
    }

    void stop() {
        if (thread_.joinable()) {
            const uint64_t one = 1;
            (void)!write(stopFd_, &one, sizeof one);
            thread_.join();
        }
        closeAll();
        if (stopFd_ >= 0) close(stopFd_);
        stopFd_ = -1;
    }

    int port() const { return port_; }
    int otherPort() const { return otherPort_; }
    // Requests seen per test: I, I2, II, III.
    int requests(int test) const { return seen_[test].load(); }

private:
    bool bound() const { return fds_[0] >= 0 && fds_[1] >= 0 && fds_[2] >= 0 && fds_[3] >= 0; }

    void closeAll() {
        for (int& fd : fds_) {
            if (fd >= 0) close(fd);
            fd = -1;
        }
    }

    static int openSocket(const char* host, int port) {
        const int fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        inet_pton(AF_INET, host, &a.sin_addr);
        if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            close(fd);
            return -1;
        }
        return fd;
    }

    static void put16(std::vector<uint8_t>& b, int v) {
        b.push_back(static_cast<uint8_t>(v >> 8));
        b.push_back(static_cast<uint8_t>(v));
    }
    static void putAddress(std::vector<uint8_t>& b, int type, uint32_t ip, int port) {
        put16(b, type);
        put16(b, 8);
        b.push_back(0);
        b.push_back(1);
        put16(b, port);
        put16(b, static_cast<int>(ip >> 16));
        put16(b, static_cast<int>(ip & 0xFFFF));
    }

    void answer(int from, const uint8_t* request, const sockaddr_in& to, int portShift, bool foreignId = false) {
        std::vector<uint8_t> b;
        put16(b, 0x0101);
        put16(b, 36);
        b.insert(b.end(), request + 4, request + 20);
        if (foreignId) b[4] ^= 0xFF;
        const uint32_t mapped = script_.mappedIp ? script_.mappedIp : ntohl(to.sin_addr.s_addr);
        putAddress(b, 0x0001, mapped, ntohs(to.sin_port) + portShift);
        putAddress(b, 0x0004, from < 2 ? 0x7F000001 : 0x7F000002, from % 2 ? otherPort_ : port_);
        putAddress(b, 0x0005, 0x7F000002, otherPort_);
        sendto(fds_[from], b.data(), b.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    }

    void handle(int at, const uint8_t* data, ssize_t n, const sockaddr_in& from) {
        if (n != 28) return;
        const uint8_t flags = data[27];
        if (flags == 0 && at == 0) {
            const int seen = seen_[0]++;
            if (!script_.answerI) return;
            if (seen == 0 && script_.emptyFirst) {
                sendto(fds_[0], data, 0, 0, reinterpret_cast<const sockaddr*>(&from), sizeof from);
                return;
            }
            if (seen == 0 && script_.foreignIdFirst) {
                answer(0, data, from, 0, true);
                return;
            }
            answer(0, data, from, 0);
            if (script_.repeatI) answer(0, data, from, 7);
        } else if (flags == 0 && at == 3) {
            seen_[1]++;
            if (script_.answerI2) answer(3, data, from, script_.i2PortShift);
        } else if (flags == 6 && at == 0) {
            seen_[2]++;
            if (script_.answerII) answer(3, data, from, 0);
        } else if (flags == 2 && at == 0) {
            seen_[3]++;
            if (script_.answerIII) answer(1, data, from, 0);
        }
    }

    void run() {
        pollfd fds[5];
        for (int i = 0; i < 4; ++i) fds[i] = {fds_[i], POLLIN, 0};
        fds[4] = {stopFd_, POLLIN, 0};
        for (;;) {
            if (poll(fds, 5, -1) < 0) continue;
            if (fds[4].revents) return;
            for (int i = 0; i < 4; ++i) {
                if (!(fds[i].revents & POLLIN)) continue;
                uint8_t data[2048];
                sockaddr_in from{};
                socklen_t len = sizeof from;
                const ssize_t n = recvfrom(fds_[i], data, sizeof data, 0, reinterpret_cast<sockaddr*>(&from), &len);
                if (n > 0) handle(i, data, n, from);
            }
        }
    }

    Script script_;
    int fds_[4] = {-1, -1, -1, -1};
    int stopFd_ = -1;
    int port_ = 0;
    int otherPort_ = 0;
    std::atomic<int> seen_[4] = {};
    std::thread thread_;
};

}  // namespace knet::p2p::test
