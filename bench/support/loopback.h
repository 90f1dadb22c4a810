#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <deque>
#include <thread>

namespace halvo::bench {

// Binds `fd` to an ephemeral port of 127.0.0.1; the port, 0 when that fails.
inline int bindLoopback(int fd) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return 0;
    socklen_t length = sizeof a;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length) != 0) return 0;
    return ntohs(a.sin_port);
}

// A TCP port of 127.0.0.1 that was free a moment ago, for a peer that binds
// it itself; 0 when none could be had.
inline int freeLoopbackPort() {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 0;
    const int port = bindLoopback(fd);
    close(fd);
    return port;
}

// A listener on 127.0.0.1 for connection set-up rates, for the whole run.
// It keeps the last connections open a while: a peer that closes at once
// can end a connection before its connect is even reported.
// The anchor of the connection-rate benchmarks: `count` plain blocking
// connects to 127.0.0.1:`port`, each closed at once. False when one fails.
inline bool blockingConnects(int port, int count) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    for (int i = 0; i < count; ++i) {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return false;
        const bool up = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        close(fd);
        if (!up) return false;
    }
    return true;
}

class LoopbackAcceptor {
public:
    LoopbackAcceptor() {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        int on = 1;
        setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        port_ = bindLoopback(fd_);
        listen(fd_, 1024);
        thread_ = std::thread([this] {
            std::deque<int> open;
            for (;;) {
                int c = accept(fd_, nullptr, nullptr);
                if (c < 0) break;
                open.push_back(c);
                if (open.size() > 64) {
                    close(open.front());
                    open.pop_front();
                }
            }
            for (int c : open) close(c);
        });
    }
    ~LoopbackAcceptor() {
        shutdown(fd_, SHUT_RDWR);
        close(fd_);
        thread_.join();
    }
    LoopbackAcceptor(const LoopbackAcceptor&) = delete;
    LoopbackAcceptor& operator=(const LoopbackAcceptor&) = delete;
    int port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
    std::thread thread_;
};

}  // namespace halvo::bench
