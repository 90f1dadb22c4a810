/*
 * Finds ports for test peers and tells when a peer is ready on one. Readiness is judged in two
 * ways: by connecting, or by reading the kernel's socket tables under /proc/net, which does not
 * disturb the peer. The table checks share one row scanner, and those about a given process also
 * match socket inodes with its open descriptors. startOnOwnPort ties these together: pick a port,
 * launch, wait until the process itself holds the port, else stop it and try another.
 */
#include "tests/support/free_port.h"

#include "tests/support/child_process.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace halvo::test {

int freePort(bool udp) {
    int fd = socket(AF_INET, udp ? SOCK_DGRAM : SOCK_STREAM, 0);
    if (fd < 0) return -1;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    int port = -1;
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        socklen_t len = sizeof addr;
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) port = ntohs(addr.sin_port);
    }
    // Closing frees the port for the peer, but from here on another process can take it too;
    // startOnOwnPort copes with that by checking the owner.
    close(fd);
    return port;
}

namespace {

// Tries `addr` until a connect succeeds or the time is up.
bool waitForConnect(const sockaddr* addr, socklen_t length, int timeoutMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        // Each try gets a new socket, since one whose connect failed cannot be relied on for
        // another. The successful connection is closed at once, and the peer sees it as a client
        // that came and went.
        int fd = socket(addr->sa_family, SOCK_STREAM, 0);
        bool ok = fd >= 0 && connect(fd, addr, length) == 0;
        if (fd >= 0) close(fd);
        if (ok) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

}  // namespace

bool waitForTcpPort(int port, int timeoutMs) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    return waitForConnect(reinterpret_cast<const sockaddr*>(&addr), sizeof addr, timeoutMs);
}

bool waitForTcpPort6(int port, int timeoutMs) {
    sockaddr_in6 addr{};
    addr.sin6_family = AF_INET6;
    addr.sin6_addr = in6addr_loopback;
    addr.sin6_port = htons(static_cast<uint16_t>(port));
    return waitForConnect(reinterpret_cast<const sockaddr*>(&addr), sizeof addr, timeoutMs);
}

namespace {

// One socket of a /proc/net table: its local port, state and inode.
struct SocketRow {
    int port = -1;
    std::string state;
    std::string inode;
};

// Calls `row` for each socket of the tables, IPv4 and IPv6 alike, until it
// answers true; true when one did.
bool anySocketRow(std::initializer_list<const char*> tables, const std::function<bool(const SocketRow&)>& row) {
    for (const char* table : tables) {
        // A table that cannot be opened yields no lines and so counts as empty; the other tables
        // are still read.
        std::ifstream in(table);
        std::string line;
        std::getline(in, line);  // the column names
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, queues, timer, retransmits, uid, timeouts;
            SocketRow r;
            fields >> slot >> local >> remote >> r.state >> queues >> timer >> retransmits >> uid >> timeouts >> r.inode;
            const size_t colon = local.rfind(':');
            if (colon == std::string::npos) continue;
            // The local address is written as hex address, colon, hex port: "0100007F:1F90" gives
            // 0x1F90, port 8080. Searching for the last colon finds the port.
            r.port = static_cast<int>(std::strtol(local.c_str() + colon + 1, nullptr, 16));
            if (row(r)) return true;
        }
    }
    return false;
}

// Polls `done` until it holds (true) or the time is up or `alive` fails.
bool pollUntil(const std::function<bool()>& done, int timeoutMs, const std::function<bool()>& alive = {}) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // The condition is tested before the deadline and `alive`, so it is checked at least once,
    // even with a timeout of 0.
    while (!done()) {
        if ((alive && !alive()) || std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

constexpr const char* kListen = "0A";  // the state of a listening socket in the tables

}  // namespace

bool isListening(int port) {
    return anySocketRow({"/proc/net/tcp", "/proc/net/tcp6"},
                        [port](const SocketRow& r) { return r.port == port && r.state == kListen; });
}

namespace {

// Whether the process `pid` holds one of the sockets of `tables` on `port`
// that `state` accepts (any state when empty).
bool holdsSocket(pid_t pid, int port, std::initializer_list<const char*> tables, const char* state) {
    std::vector<std::string> sockets;
    anySocketRow(tables, [&](const SocketRow& r) {
        if (r.port == port && (!*state || r.state == state)) sockets.push_back("socket:[" + r.inode + "]");
        // Answering false keeps the scan going, so all matching sockets are collected rather than
        // the first.
        return false;
    });
    if (sockets.empty()) return false;
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    DIR* dir = opendir(fds.c_str());
    // Fails when the process has gone or its descriptors may not be read; both count as not
    // holding the socket.
    if (!dir) return false;
    bool found = false;
    while (dirent* entry = readdir(dir)) {
        char target[64] = {};
        const std::string link = fds + "/" + entry->d_name;
        // A descriptor that is a socket links to "socket:[inode]", the form collected above.
        // readlink adds no terminator, so the string is built from its length; "." and ".." are no
        // links and are skipped.
        const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
        if (n <= 0) continue;
        if (std::find(sockets.begin(), sockets.end(), std::string(target, static_cast<size_t>(n))) != sockets.end()) {
            found = true;
            break;
        }
    }
    closedir(dir);
    return found;
}

}  // namespace

// Only descriptors of `pid` itself count: a socket held just by a child of that process is not
// found.
bool listensOnTcp(pid_t pid, int port) { return holdsSocket(pid, port, {"/proc/net/tcp", "/proc/net/tcp6"}, kListen); }

bool bindsUdp(pid_t pid, int port) { return holdsSocket(pid, port, {"/proc/net/udp", "/proc/net/udp6"}, ""); }

bool waitForOwnTcpPort(pid_t pid, int port, const std::function<bool()>& alive, int timeoutMs) {
    return pollUntil([&] { return listensOnTcp(pid, port); }, timeoutMs, alive);
}

int startOnOwnPort(ChildProcess& process, const std::function<bool(int port)>& launch, bool udp, int attempts) {
    const auto alive = [&process] { return process.running(); };
    for (int attempt = 0; attempt < attempts; ++attempt) {
        const int port = freePort(udp);
        // A failed launch ends the search at once; only a process that started but did not get its
        // port leads to another try.
        if (port < 0 || !launch(port)) return -1;
        const pid_t pid = process.pid();
        // A process that exits ends the wait early through `alive`. One that keeps running without
        // the port uses up the full timeout, 20 seconds by default for each try.
        if (udp ? waitForOwnUdpPort(pid, port, alive) : waitForOwnTcpPort(pid, port, alive)) return port;
        // The old process must be gone before the next launch reuses the same object.
        process.stop();
    }
    return -1;
}

bool isUdpBound(int port) {
    // UDP has no listening state, so a matching local port is enough here.
    return anySocketRow({"/proc/net/udp", "/proc/net/udp6"}, [port](const SocketRow& r) { return r.port == port; });
}

bool waitForUdpPort(int port, int timeoutMs) {
    return pollUntil([port] { return isUdpBound(port); }, timeoutMs);
}

bool waitForOwnUdpPort(pid_t pid, int port, const std::function<bool()>& alive, int timeoutMs) {
    return pollUntil([&] { return bindsUdp(pid, port); }, timeoutMs, alive);
}

}  // namespace halvo::test
