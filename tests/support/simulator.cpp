/*
 * Runs a Python simulator as a child process and talks to it through files in a temporary folder.
 * start() launches the script for the chosen kind and polls for the ready file, whose name=port
 * lines fill the map that port() looks in. The log and the printed output are read afresh from
 * disk on each call, so they can be followed while the process runs and still read after it has
 * stopped.
 */
#include "tests/support/simulator.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/support/test_paths.h"

namespace halvo::test {
namespace {

const char* kPython = "/usr/bin/python3";

// A file that cannot be opened reads as empty text, so a log not yet created simply has no lines.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

bool fileExists(const std::string& path) {
    std::ifstream in(path);
    return in.good();
}

}  // namespace

// The paths are built from dir_, which works because dir_ is declared before them; members are
// initialised in declaration order, not in the order listed here.
Simulator::Simulator(Kind kind)
    : kind_(kind),
      logPath_(dir_.file("requests.jsonl")),
      readyPath_(dir_.file("ready")),
      outputPath_(dir_.file("output.txt")) {}

Simulator::~Simulator() { stop(); }

std::string Simulator::simDir() { return sourceDir() + "/tests/sim"; }

std::string Simulator::script(Kind kind) {
    switch (kind) {
        case Kind::Camera:
            return simDir() + "/camera/sim_camera.py";
        case Kind::Rtsp:
            return simDir() + "/rtsp/sim_rtsp.py";
        case Kind::Push:
            return simDir() + "/server/push_server.py";
        case Kind::Relay:
            return simDir() + "/relay/sim_relay.py";
        default:
            return simDir() + "/server/sim_server.py";
    }
}

bool Simulator::start(const std::vector<std::string>& args, int timeoutMs) {
    error_.clear();
    ports_.clear();
    if (running()) {
        error_ = "already running";
        return false;
    }
    // A ready file left by an earlier run would end the wait at once and hand out that run's
    // ports.
    std::remove(readyPath_.c_str());
    std::vector<std::string> argv = {kPython, script(kind_), "--port", "0", "--log", logPath_,
                                     "--ready-file", readyPath_};
    argv.insert(argv.end(), args.begin(), args.end());
    if (!process_.start(argv, outputPath_)) {
        error_ = "could not start " + std::string(kPython);
        return false;
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        // The first sight of the file decides, with no second read, so it has to be complete when
        // it appears.
        if (fileExists(readyPath_)) {
            if (readReadyFile()) return true;
            error_ = "unreadable ready file: " + readFile(readyPath_);
            stop();
            return false;
        }
        if (!process_.running()) {
            error_ = "simulator exited: " + output();
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    error_ = "simulator did not get ready: " + output();
    stop();
    return false;
}

// "http=8080" stores 8080 under "http". Lines without '=' are skipped, a value that std::stoi
// rejects fails the whole file, and so does a file that names no port.
bool Simulator::readReadyFile() {
    std::istringstream in(readFile(readyPath_));
    std::string line;
    while (std::getline(in, line)) {
        auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        try {
            ports_[line.substr(0, eq)] = std::stoi(line.substr(eq + 1));
        } catch (const std::exception&) {
            return false;
        }
    }
    return !ports_.empty();
}

void Simulator::stop() { process_.stop(); }

bool Simulator::running() { return process_.running(); }

int Simulator::port(const std::string& name) const {
    auto it = ports_.find(name);
    return it == ports_.end() ? -1 : it->second;
}

std::vector<std::string> Simulator::logLines() const {
    std::vector<std::string> lines;
    std::string text = readFile(logPath_);
    size_t start = 0;
    while (true) {
        // Only text up to a newline counts: "{a}\n\n{b}\n{c" gives {a} and {b}, leaving out the
        // blank line and the unfinished {c.
        size_t end = text.find('\n', start);
        if (end == std::string::npos) break;  // a line still being written
        if (end > start) lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// The log is read at least once, even with a timeout of 0. Running out of time is no error here,
// so callers must check the size before indexing.
std::vector<std::string> Simulator::waitForLogLines(size_t count, int timeoutMs) const {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (true) {
        auto lines = logLines();
        if (lines.size() >= count || std::chrono::steady_clock::now() >= deadline) return lines;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

std::string Simulator::output() const { return readFile(outputPath_); }

}  // namespace halvo::test
