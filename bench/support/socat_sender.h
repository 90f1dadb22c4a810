#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/loopback.h"

extern char** environ;

namespace halvo::bench {

// socat serving `bytes` zeros, or a file's bytes, to every TCP connection
// on a port of 127.0.0.1: the sender a user would otherwise point a stream
// at. It is stopped with the object.
class SocatSender {
public:
    explicit SocatSender(uint64_t bytes) : SocatSender("OPEN:/dev/zero,readbytes=" + std::to_string(bytes), false) {}
    // The file at `path`, which holds no comma (socat would read one as an option).
    explicit SocatSender(const std::string& path) : SocatSender("OPEN:" + path, true) {}
    ~SocatSender() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        int status = 0;
        while (waitpid(pid_, &status, 0) < 0) {
        }
    }
    SocatSender(const SocatSender&) = delete;
    SocatSender& operator=(const SocatSender&) = delete;

    bool ok() const { return pid_ > 0 && isListening(port_); }
    int port() const { return port_; }

    // Whether something listens on TCP `port` of this host's IPv4 side.
    static bool isListening(int port) {
        std::ifstream in("/proc/net/tcp");
        std::string line;
        std::getline(in, line);
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state;
            fields >> slot >> local >> remote >> state;
            const size_t colon = local.rfind(':');
            if (colon != std::string::npos && state == "0A" &&
                std::stoi(local.substr(colon + 1), nullptr, 16) == port) {
                return true;
            }
        }
        return false;
    }

private:
    // socat sending from its address `from`. One opened for each connection
    // (`perConnection`) is named after the listener, so that each forked
    // child opens its own (a file read from its start); otherwise it is
    // opened once, before the listener.
    SocatSender(const std::string& from, bool perConnection) : port_(freeLoopbackPort()) {
        const std::string listen = "TCP4-LISTEN:" + std::to_string(port_) + ",bind=127.0.0.1,reuseaddr,fork";
        std::vector<std::string> argv = perConnection ? std::vector<std::string>{"socat", "-U", listen, from}
                                                      : std::vector<std::string>{"socat", "-u", from, listen};
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        if (port_ == 0 || posix_spawnp(&pid_, "socat", nullptr, nullptr, args.data(), environ) != 0) {
            pid_ = -1;
        }
        for (int i = 0; i < 1000 && pid_ > 0 && !isListening(port_); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    int port_;
    pid_t pid_ = -1;
};

}  // namespace halvo::bench
