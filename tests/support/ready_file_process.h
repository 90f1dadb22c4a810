#pragma once

// A C++ simulator under tests/sim run in a folder of its own. Started with
// --ready-file and --log in that folder, it writes "<key>=<port>" to the
// ready file once it listens, and one JSON object per line,
// {"event": NAME, ...}, to its log; its standard output and error go to
// out.txt there.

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

namespace halvo::test {

class ReadyFileProcess {
public:
    using Wrap = std::function<std::vector<std::string>(const std::vector<std::string>&)>;

    // Runs `binary` with the folder's --ready-file and --log, then `args`,
    // and waits up to `limit` for the port named `key`; `wrap` turns the
    // argument vector into the one to run (inside a namespace, say).
    bool start(const std::string& binary, const std::vector<std::string>& args, const std::string& key,
               std::chrono::milliseconds limit, const Wrap& wrap = {}) {
        std::vector<std::string> argv{binary, "--ready-file", dir_.file("ready"), "--log", dir_.file("log.jsonl")};
        argv.insert(argv.end(), args.begin(), args.end());
        if (access(binary.c_str(), X_OK) != 0) {
            why_ = "no simulator at " + binary;
            return false;
        }
        if (wrap) argv = wrap(argv);
        if (!process_.start(argv, dir_.file("out.txt"))) {
            why_ = "cannot start " + binary;
            return false;
        }
        const std::string prefix = key + "=";
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            std::ifstream ready(dir_.file("ready"));
            std::string line;
            if (std::getline(ready, line) && line.rfind(prefix, 0) == 0) {
                port_ = std::atoi(line.c_str() + prefix.size());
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
    // Waits up to `limit` for it to end by itself; its exit code, or -1
    // when it did not.
    int waitExit(std::chrono::milliseconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (process_.running()) {
            if (std::chrono::steady_clock::now() > end) return -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return process_.stop();
    }

    // Why start failed.
    const std::string& why() const { return why_; }
    int port() const { return port_; }
    // A path in its folder.
    std::string folder(const std::string& name) const { return dir_.file(name); }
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

}  // namespace halvo::test
