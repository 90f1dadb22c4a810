#pragma once

// The device side of the punch (tests/sim/p2p_device), started in a folder
// of its own: it answers punch datagrams on its UDP port, then serves the
// stream over UDT on the same socket.

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_paths.h"

namespace halvo::test::p2p {

class P2pDeviceSim {
public:
    static std::string binary() { return binaryDir() + "/tests/sim/p2p_device/p2p_device_sim"; }

    // Starts it with `args` (--sid ... are the caller's) and waits for its
    // port; `wrap` turns the argument vector into the one to run (another
    // namespace's, for instance).
    bool start(const std::vector<std::string>& args,
               const std::function<std::vector<std::string>(const std::vector<std::string>&)>& wrap = {}) {
        std::vector<std::string> argv{binary(), "--ready-file", dir_.file("ready"), "--log", dir_.file("log.jsonl")};
        argv.insert(argv.end(), args.begin(), args.end());
        if (access(argv[0].c_str(), X_OK) != 0) {
            why_ = "no simulator at " + argv[0];
            return false;
        }
        if (wrap) argv = wrap(argv);
        if (!process_.start(argv, dir_.file("out.txt"))) {
            why_ = "cannot start " + argv[0];
            return false;
        }
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < end) {
            std::ifstream ready(dir_.file("ready"));
            std::string line;
            if (std::getline(ready, line) && line.rfind("udp=", 0) == 0) {
                port_ = std::atoi(line.c_str() + 4);
                return port_ > 0;
            }
            if (!process_.running()) {
                why_ = "the simulator ended: " + output();
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        why_ = "the simulator never got ready: " + output();
        return false;
    }
    void stop() { process_.stop(); }
    const std::string& why() const { return why_; }
    int port() const { return port_; }
    std::string folder(const std::string& name) { return dir_.file(name); }
    // The log's lines.
    std::vector<std::string> log() const {
        std::ifstream in(dir_.file("log.jsonl"));
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    // The log lines whose event is `event`.
    std::vector<std::string> events(const std::string& event) const {
        std::vector<std::string> out;
        for (const auto& line : log()) {
            if (line.find("{\"event\": \"" + event + "\"") == 0) out.push_back(line);
        }
        return out;
    }
    std::string output() const {
        std::ifstream in(dir_.file("out.txt"));
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

private:
    TempDir dir_;
    ChildProcess process_;
    int port_ = 0;
    std::string why_;
};

}  // namespace halvo::test::p2p
