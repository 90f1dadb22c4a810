// HTTP client against nginx on 127.0.0.1, each figure beside its anchor in
// the same run:
//  - p50 latency of 10,000 keep-alive POSTs of a device-shaped JSON body on
//    one connection, against `wrk -t1 -c1` (a Lua script makes the POST) and
//    against one curl run that reuses its connection for 10,000 POSTs. Ours
//    is measured twice: each POST sent from the previous answer's callback
//    (on the runner thread, as wrk sends from its own loop), and sent from a
//    caller thread that waits for the answer (two thread hand-overs more,
//    as a worker thread of the program sees it);
//  - requests per second over 64 keep-alive connections, against
//    `wrk -t2 -c64`;
//  - a 300 MB GET into a body buffer, against `curl -o /dev/null`: wall time
//    and CPU time.
// Every ratio is ours/anchor of a time (latency, time per request, time or
// CPU per GB): below 1 means ours is faster.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/bench_ratio.h"
#include "bench/support/cpu_seconds.h"
#include "net/aio/http_client.h"
#include "util/container/system_buffer.h"
#include "util/log/log.h"

// POSIX leaves this declaration to the program. Both posix_spawnp calls below pass it on, so wrk,
// curl and nginx run with the benchmark's own environment.
extern char** environ;

namespace {

using knet::aio::HTTPClient;
using Clock = std::chrono::steady_clock;

constexpr int kPosts = 10000;
// Answers sent but left out of the samples. Our latency runs and curl's each make 500 + 10,000 =
// 10,500 requests, and their percentiles rest on the last 10,000.
constexpr int kWarmUp = 500;
constexpr int kConnections = 64;
constexpr int kLoadSeconds = 3;
constexpr int64_t kDownloadBytes = 300 * 1000 * 1000;

// What a device configuration request looks like.
const std::string kDeviceBody =
    R"({"method":"get","device_info":{"name":["basic_info","network_info"]},)"
    R"("system":{"name":["clock_status","ntp","timezone"]},"video":{"table":["main","minor"]},)"
    R"("audio_config":{"name":["speaker","microphone"]},"motion_detection":{"name":["motion_det"]},)"
    R"("image":{"name":["common","switch"]},"network":{"name":["wan","lan"]},"channel":1,"seq":42})";
// Pasted between single quotes into an nginx `return` directive, so it must hold no single quote,
// and no dollar sign, which nginx would read as a variable.
const std::string kDeviceReply =
    R"({"error_code":0,"device_info":{"basic_info":{"dev_name":"cam-1","model":"C2","sw_version":"1.0.3"}}})";

// The defaults describe a failed start: run() returns them untouched when the pipe or the spawn
// fails, and callers see exitCode -1.
struct Spawned {
    int exitCode = -1;
    std::string out;
    double cpuSeconds = 0;
    double wallSeconds = 0;
};

// Runs argv to its end and collects its standard output and CPU time.
Spawned run(const std::vector<std::string>& argv) {
    Spawned r;
    int pipeFds[2];
    // Close-on-exec keeps both pipe ends out of the child. The copy that adddup2 puts on
    // descriptor 1 loses the flag, so the child's standard output is its only hold on the pipe.
    if (pipe2(pipeFds, O_CLOEXEC) != 0) return r;
    std::vector<char*> args;
    // The pointers refer to the caller's strings, which outlive the spawn. The const_cast only
    // satisfies the signature of posix_spawnp.
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, pipeFds[1], 1);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const auto start = Clock::now();
    const int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    // The parent must drop its write end before it reads; otherwise read() would never report end
    // of file, even after the child has exited.
    close(pipeFds[1]);
    char buf[65536];
    // Drains the pipe before waiting for the child. Waiting first could block both sides: curl's
    // 10,500 timing lines of about 9 bytes come to some 94 KB, more than the usual 64 KiB a Linux
    // pipe holds.
    for (ssize_t n; rc == 0 && (n = read(pipeFds[0], buf, sizeof buf)) > 0;)
        r.out.append(buf, size_t(n));
    close(pipeFds[0]);
    if (rc != 0) return r;
    int status = 0;
    rusage usage{};
    // wait4 reports the usage of this one child, where RUSAGE_CHILDREN would add up all children
    // reaped so far. A call interrupted by a signal returns a negative value and is repeated.
    while (wait4(pid, &status, 0, &usage) < 0) {
    }
    // Runs from just before the spawn until the child is reaped, so process start and exit are
    // part of the figure.
    r.wallSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    r.cpuSeconds = halvo::bench::usageSeconds(usage);
    // A child ended by a signal has no exit status and is reported as -1, the same as a failed
    // start.
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

// Draws ports from 20000 to 49999 and takes the first whose hex form does not appear in the
// kernel's IPv4 socket table. Port 20000 is looked up as ":4E20"; a hit in the local or the remote
// column rejects it. After 100 rejected draws the result is 0, which the Nginx constructor treats
// as failure.
int freePort() {
    for (int attempt = 0; attempt < 100; ++attempt) {
        const int port = 20000 + static_cast<int>(std::random_device{}() % 30000);
        std::ifstream in("/proc/net/tcp");
        char hex[8];
        std::snprintf(hex, sizeof hex, ":%04X", port);
        std::stringstream s;
        s << in.rdbuf();
        if (s.str().find(hex) == std::string::npos) return port;
    }
    return 0;
}

// nginx with the device endpoint and a 300 MB file, for the whole run.
class Nginx {
public:
    // Every early return leaves pid_ at -1, so a failed setup shows up as ok() == false and the
    // benchmarks skip themselves.
    Nginx() {
        // Must be a writable array: mkdtemp replaces the X characters in place, and dir_ is then
        // copied from the same buffer.
        char pattern[] = "/tmp/halvo-http-bench-XXXXXX";
        dir_ = mkdtemp(pattern) ? pattern : "";
        port_ = freePort();
        if (dir_.empty() || port_ == 0) return;
        run({"mkdir", "-p", dir_ + "/www", dir_ + "/tmp"});
        if (!makeFile(dir_ + "/www/big.bin")) return;
        // The temporary stream is destroyed at the end of the statement, which flushes the script
        // to disk. Lua's [[ ]] string takes the JSON without escapes, as long as the body never
        // contains "]]".
        std::ofstream(dir_ + "/post.lua")
            << "wrk.method = \"POST\"\nwrk.body = [[" << kDeviceBody
            << "]]\nwrk.headers[\"Content-Type\"] = \"application/json\"\n";
        std::ofstream conf(dir_ + "/nginx.conf");
        // The high keepalive_requests stops nginx from closing a connection after a number of
        // requests; reconnects would otherwise end up among the latency samples. Access logging is
        // off so that no log write is paid per request.
        conf << "user root;\nworker_processes 2;\nerror_log " << dir_ << "/error.log;\npid " << dir_
             << "/nginx.pid;\nevents { worker_connections 1024; }\nhttp {\n  access_log off;\n"
             << "  keepalive_requests 100000000;\n  keepalive_timeout 300s;\n  sendfile on;\n";
        // Moves nginx's temporary directories from their built-in places into dir_, so the
        // destructor's single rm covers them as well.
        for (const char* t : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"}) {
            conf << "  " << t << "_temp_path " << dir_ << "/tmp;\n";
        }
        // The exact-match location answers from the configuration without touching a file, so the
        // POST tests measure the exchange and not the disk. Other paths, such as /big.bin, are
        // served from the www directory.
        conf << "  server { listen 127.0.0.1:" << port_ << ";\n    root " << dir_ << "/www;\n"
             << "    location = /device { default_type application/json; return 200 '"
             << kDeviceReply << "'; }\n  }\n}\n";
        // nginx reads this file as soon as it starts, so the buffered tail has to be on disk
        // before the spawn.
        conf.close();
        // With "daemon off" the spawned process stays the nginx master. In daemon mode it would
        // fork and exit, and pid_ would name a process that is gone when the destructor signals
        // it.
        std::vector<std::string> argv = {"nginx", "-p",         dir_, "-c", dir_ + "/nginx.conf",
                                         "-g",    "daemon off;"};
        std::vector<char*> args;
        for (const auto& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        // On failure the pid's value is not specified, so it is set back to the -1 that ok() and
        // the destructor test for.
        if (posix_spawnp(&pid_, "nginx", nullptr, nullptr, args.data(), environ) != 0) pid_ = -1;
        // Polls for at most 2000 x 5 ms = 10 s, plus the time of the checks, and stops as soon as
        // the port listens. Running out is not reported here; ok() then returns false.
        for (int i = 0; i < 2000 && !listening(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // nginx is stopped and reaped before its directory is deleted, so the server is not still
    // using files in the tree while rm walks it.
    ~Nginx() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            int status = 0;
            waitpid(pid_, &status, 0);
        }
        if (!dir_.empty()) run({"rm", "-rf", dir_});
    }
    // Reads the socket table again on each call, so a server that died between two benchmarks is
    // noticed by the next one.
    bool ok() { return pid_ > 0 && listening(); }
    int port() const { return port_; }
    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }
    std::string file(const std::string& name) const { return dir_ + "/" + name; }

private:
    bool listening() {
        std::ifstream in("/proc/net/tcp");
        std::stringstream s;
        s << in.rdbuf();
        char text[32];
        std::snprintf(text, sizeof text, "0100007F:%04X 00000000:0000 0A", port_);
        return s.str().find(text) != std::string::npos;
    }
    static bool makeFile(const std::string& path) {
        std::ofstream out(path, std::ios::binary);
        // The fixed seed gives the same file content on every run.
        std::mt19937_64 rng(20261219u);
        std::vector<uint64_t> block(1 << 17);
        for (int64_t written = 0; written < kDownloadBytes;) {
            for (auto& w : block)
                w = rng();
            // A block is 2^17 words of 8 bytes, 1 MiB. The size is no multiple of that: after 286
            // full blocks (299,892,736 bytes) the last write is cut to 107,264 bytes.
            const int64_t n =
                std::min<int64_t>(kDownloadBytes - written, int64_t(block.size() * 8));
            out.write(reinterpret_cast<const char*>(block.data()), n);
            written += n;
        }
        // A failed write leaves the stream in an error state that later writes do not clear, so
        // one test at the end covers the whole loop.
        return static_cast<bool>(out);
    }

    std::string dir_;
    int port_ = 0;
    pid_t pid_ = -1;
};

// Starts the server on the first call and stops it at program exit. Each benchmark calls this
// before its loop, so writing the 300 MB file and waiting for the port are not part of a reported
// time.
Nginx& nginx() {
    static Nginx n;
    return n;
}

// Takes the vector by value because it sorts it, and picks a sample by a rounded-down index
// without interpolation. For 10,000 samples p = 0.5 gives 4999.5, index 4999, and p = 0.99 gives
// 9899.01, index 9899. An empty vector gives 0.
double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[static_cast<size_t>(p * static_cast<double>(v.size() - 1))];
}

// Waits for one answer per request.
struct Answers {
    std::mutex m;
    std::condition_variable c;
    int64_t count = 0;
    int error = 0;
    void add() {
        {
            std::lock_guard<std::mutex> lock(m);
            ++count;
        }
        c.notify_one();
    }
    // The error stays set, so the current wait and all later waits on this object return false.
    // Code 0 stands for no error.
    void fail(int code) {
        {
            std::lock_guard<std::mutex> lock(m);
            error = code;
        }
        c.notify_one();
    }
    // `n` is a running total since construction, not a number of further answers. An answer that
    // arrives before the wait begins is therefore not missed. Returns false after 60 s without
    // enough answers, and also when an error was recorded although the count was reached.
    bool waitFor(int64_t n) {
        std::unique_lock<std::mutex> lock(m);
        return c.wait_for(lock, std::chrono::seconds(60), [&] {
            return count >= n || error != 0;
        }) && error == 0;
    }
};

// Shared by the latency and the load benchmarks so that they differ only in runner options and
// callbacks. The keep-alive header asks the server to hold the connection open between POSTs.
std::shared_ptr<HTTPClient> deviceClient(const knet::aio::RunnerOptions& options,
                                         const knet::aio::HTTPClientCallbacks& cb) {
    auto client = HTTPClient::create(HTTPClient::kTransportTCP, options);
    client->setCallbacks(cb, false);
    client->setServer("127.0.0.1", nginx().port());
    client->setHeader("Connection", "keep-alive");
    client->setHeader("Content-Type", "application/json");
    return client;
}

// ---- p50 latency on one connection ----

// The caller's thread sends each POST and waits for its answer, as a worker
// thread of the program does.
void BM_HttpPostLatency(benchmark::State& state) {
    if (!nginx().ok()) return state.SkipWithError("nginx did not start");
    for (auto _ : state) {
        // Declared before the client and so destroyed after it, since the callbacks hold a
        // reference to it.
        Answers answers;
        knet::aio::HTTPClientCallbacks cb;
        cb.onData = [&](const char*, int) { answers.add(); };
        cb.onError = [&](int code) { answers.fail(code); };
        auto client = deviceClient({"bench-latency", 64}, cb);
        std::vector<double> latencies;
        latencies.reserve(kPosts);
        // One request is in flight at a time: the next is sent only when the total has reached i +
        // 1. Recording starts with i = 500, and i = 10,499 is the last.
        for (int i = 0; i < kWarmUp + kPosts; ++i) {
            const auto start = Clock::now();
            client->sendRequest("POST", "/device", kDeviceBody.data(),
                                static_cast<int64_t>(kDeviceBody.size()));
            if (!answers.waitFor(i + 1)) return state.SkipWithError("a POST failed");
            if (i >= kWarmUp)
                latencies.push_back(std::chrono::duration<double>(Clock::now() - start).count());
        }
        // The iteration's reported time is the median of one POST in seconds, not the length of
        // the loop. The library accepts this because once() selects manual time.
        state.SetIterationTime(percentile(latencies, 0.5));
        state.counters["p99_us"] = percentile(latencies, 0.99) * 1e6;
    }
}

// The next POST goes out from the answer's callback, on the runner thread,
// as wrk sends from its own loop.
void BM_HttpPostLatencyInLoop(benchmark::State& state) {
    if (!nginx().ok()) return state.SkipWithError("nginx did not start");
    for (auto _ : state) {
        Answers answers;
        std::vector<double> latencies;
        latencies.reserve(kPosts);
        Clock::time_point sentAt;
        // The callback needs the client, but the callbacks are handed over while the client is
        // being set up, so it captures a cell that is filled in afterwards. The cell holds a weak
        // pointer because a shared one would make the client own itself through its callback and
        // never be freed.
        auto owned = std::make_shared<std::weak_ptr<HTTPClient>>();
        knet::aio::HTTPClientCallbacks cb;
        int n = 0;
        cb.onData = [&, owned](const char*, int) {
            // Taken first, so that storing the sample and preparing the next POST do not count
            // towards this latency.
            const auto now = Clock::now();
            // `n` is still the number of earlier answers here: the 501st answer sees 500 and is
            // the first one recorded.
            if (n >= kWarmUp)
                latencies.push_back(std::chrono::duration<double>(now - sentAt).count());
            // The 10,500th answer ends the chain. It is the only one that calls add(), which is
            // why the main thread waits for a count of 1.
            if (++n == kWarmUp + kPosts) return answers.add();
            sentAt = Clock::now();
            if (auto c = owned->lock()) {
                c->sendRequest("POST", "/device", kDeviceBody.data(),
                               static_cast<int64_t>(kDeviceBody.size()));
            }
        };
        cb.onError = [&](int code) { answers.fail(code); };
        auto client = deviceClient({"bench-latency", 64}, cb);
        *owned = client;
        {
            // Setting sentAt and sending the first POST happen under the transport's mutex as one
            // step. After this the callback is what updates sentAt.
            std::lock_guard<std::recursive_mutex> lock(client->transport()->mutex());
            sentAt = Clock::now();
            client->sendRequest("POST", "/device", kDeviceBody.data(),
                                static_cast<int64_t>(kDeviceBody.size()));
        }
        if (!answers.waitFor(1)) return state.SkipWithError("a POST failed");
        // Taken before reading the samples that the runner thread wrote. Being declared after the
        // client, the lock is released before this function's client reference goes away.
        std::lock_guard<std::recursive_mutex> lock(client->transport()->mutex());
        state.SetIterationTime(percentile(latencies, 0.5));
        state.counters["p99_us"] = percentile(latencies, 0.99) * 1e6;
    }
}

// Returns the latency in seconds, or 0 when the label is missing or the unit is not one of the
// three known here. The caller treats 0 as a failed run.
double parseWrkLatency(const std::string& out, const char* label) {
    // "    50%   45.00us" in the latency distribution.
    const size_t at = out.find(std::string(label) + " ");
    if (at == std::string::npos) return 0;
    // Continues just behind the label; the extraction skips the padding and reads up to the next
    // blank, giving for example "45.00us".
    std::istringstream in(out.substr(at + std::strlen(label)));
    std::string value;
    in >> value;
    double number = std::strtod(value.c_str(), nullptr);
    // The two-letter units must be tested before the plain "s", which both of them contain.
    // "45.00us" becomes 0.000045 and "1.20ms" becomes 0.0012.
    if (value.find("us") != std::string::npos) return number / 1e6;
    if (value.find("ms") != std::string::npos) return number / 1e3;
    if (value.find('s') != std::string::npos) return number;
    return 0;
}

void BM_WrkPostLatency(benchmark::State& state) {
    if (!nginx().ok()) return state.SkipWithError("nginx did not start");
    for (auto _ : state) {
        const Spawned r =
            run({"wrk", "-t1", "-c1", "-d" + std::to_string(kLoadSeconds) + "s", "--latency", "-s",
                 nginx().file("post.lua"), nginx().url("/device")});
        const double p50 = parseWrkLatency(r.out, "50%");
        if (r.exitCode != 0 || p50 <= 0) return state.SkipWithError("wrk failed");
        state.SetIterationTime(p50);
    }
}

// One curl that sends 10,000 POSTs over its one connection, timing each.
void BM_CurlPostLatency(benchmark::State& state) {
    if (!nginx().ok()) return state.SkipWithError("nginx did not start");
    {
        // Both streams live in a scope of their own, so the files are flushed and closed before
        // curl opens them. Keeping the body in a file avoids quoting the JSON inside curl's
        // configuration syntax.
        std::ofstream body(nginx().file("body.json"));
        body << kDeviceBody;
        std::ofstream cfg(nginx().file("curl.cfg"));
        cfg << "silent\nwrite-out = \"%{time_total}\\n\"\nheader = \"Content-Type: "
               "application/json\"\n"
            << "data-binary = \"@" << nginx().file("body.json") << "\"\n";
        // One url and output pair per POST, all in one configuration, so that a single curl
        // process makes all transfers and can reuse its connection. The write-out text is printed
        // once per transfer.
        for (int i = 0; i < kWarmUp + kPosts; ++i) {
            cfg << "url = \"" << nginx().url("/device") << "\"\noutput = \"/dev/null\"\n";
        }
    }
    for (auto _ : state) {
        const Spawned r = run({"curl", "-K", nginx().file("curl.cfg")});
        std::vector<double> latencies;
        std::istringstream in(r.out);
        int i = 0;
        for (std::string line; std::getline(in, line); ++i) {
            if (i >= kWarmUp) latencies.push_back(std::strtod(line.c_str(), nullptr));
        }
        // Each transfer must have printed its line: 10,500 lines leave exactly 10,000 samples
        // after the warm-up. A shorter output would otherwise shift the median unnoticed.
        if (r.exitCode != 0 || latencies.size() != static_cast<size_t>(kPosts)) {
            return state.SkipWithError("curl failed");
        }
        state.SetIterationTime(percentile(latencies, 0.5));
    }
}

// ---- 64 connections ----

// Each client sends its next POST from its answer's callback, as wrk does:
// the time reported is the time per request.
void BM_HttpPost64Connections(benchmark::State& state) {
    if (!nginx().ok()) return state.SkipWithError("nginx did not start");
    for (auto _ : state) {
        // The callbacks of different clients may run on different runner threads, so the shared
        // counters are atomic. Relaxed order is enough for the tally, because no other data is
        // published through it.
        std::atomic<int64_t> answered{0};
        std::atomic<bool> running{true};
        std::atomic<int> failed{0};
        std::vector<std::shared_ptr<HTTPClient>> clients(kConnections);
        for (int i = 0; i < kConnections; ++i) {
            knet::aio::HTTPClientCallbacks cb;
            auto owned = std::make_shared<std::weak_ptr<HTTPClient>>();
            cb.onData = [&, owned](const char*, int) {
                answered.fetch_add(1, std::memory_order_relaxed);
                if (!running.load(std::memory_order_relaxed)) return;
                if (auto c = owned->lock()) {
                    c->sendRequest("POST", "/device", kDeviceBody.data(),
                                   static_cast<int64_t>(kDeviceBody.size()));
                }
            };
            cb.onError = [&](int) { ++failed; };
            // Two runner threads, as wrk runs two threads.
            clients[static_cast<size_t>(i)] = deviceClient({"bench-load", kConnections / 2}, cb);
            *owned = clients[static_cast<size_t>(i)];
        }
        // One POST per client starts its chain, and each answer then sends one more. This keeps
        // one request in flight per connection, 64 in all.
        for (auto& c : clients) {
            c->sendRequest("POST", "/device", kDeviceBody.data(),
                           static_cast<int64_t>(kDeviceBody.size()));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(300));  // connections up, warm
        // Only answers after the settling time count, so the total is the difference of two
        // readings.
        const int64_t before = answered.load();
        const auto start = Clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(kLoadSeconds));
        const int64_t done = answered.load() - before;
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        // Once the flag is false, answers no longer trigger new POSTs. The client references are
        // then dropped while the counters captured by the callbacks are still in scope.
        running = false;
        clients.clear();
        if (failed.load() != 0 || done <= 0) return state.SkipWithError("requests failed");
        // Wall time divided by the answers of all connections together, not the latency of one
        // request. 60,000 answers in 3 s give 50 us per request, or 20,000 requests per second.
        state.SetIterationTime(seconds / static_cast<double>(done));
        state.counters["requests_per_s"] = static_cast<double>(done) / seconds;
    }
}

void BM_WrkPost64Connections(benchmark::State& state) {
    if (!nginx().ok()) return state.SkipWithError("nginx did not start");
    for (auto _ : state) {
        const Spawned r = run({"wrk", "-t2", "-c" + std::to_string(kConnections),
                               "-d" + std::to_string(kLoadSeconds) + "s", "-s",
                               nginx().file("post.lua"), nginx().url("/device")});
        const size_t at = r.out.find("Requests/sec:");
        // 13 is the length of "Requests/sec:"; strtod skips the blanks that follow. A missing
        // label gives 0 and is reported as a failure below.
        const double rps =
            at == std::string::npos ? 0 : std::strtod(r.out.c_str() + at + 13, nullptr);
        if (r.exitCode != 0 || rps <= 0) return state.SkipWithError("wrk failed");
        // The inverse of the rate is the time per request, the same quantity that our
        // 64-connection benchmark reports.
        state.SetIterationTime(1.0 / rps);
        state.counters["requests_per_s"] = rps;
    }
}

// ---- 300 MB GET ----

struct Download {
    double wall = 0;
    double cpu = 0;
    // Stays 0 unless the download finished, so comparing it with kDownloadBytes also catches
    // errors and timeouts.
    int64_t bytes = 0;
};

Download httpDownload() {
    Download d;
    auto buffer =
        std::shared_ptr<kutil::container::SystemBuffer>(kutil::container::SystemBuffer::create());
    // 4 MiB for a 300 MB body: the callback has to empty the buffer as data arrives.
    if (!buffer->allocate(4 << 20)) return d;
    Answers finished;
    int64_t received = 0;
    knet::aio::HTTPClientCallbacks cb;
    cb.onData = [&](const char* data, int) {
        // The callback is called in two ways. A non-null pointer carries the response head; a null
        // one means that body bytes are waiting in the buffer. These are counted and consumed
        // without being copied out, the counterpart of curl writing to /dev/null.
        if (data) return;  // the head
        const int32_t n = buffer->readableSize();
        buffer->consume(n);
        received += n;
        if (received >= kDownloadBytes) finished.add();
    };
    cb.onError = [&](int code) { finished.fail(code); };
    auto client = HTTPClient::create(HTTPClient::kTransportTCP, {"bench-download", 200});
    client->setCallbacks(cb, false);
    client->setBodyBuffer(buffer);
    client->setHeader("Connection", "keep-alive");
    // Counts the CPU time of all threads in this process, the runner included. nginx is a process
    // of its own and is not in it. The client object exists before the readings; sending the
    // request falls inside them.
    const double cpu0 = halvo::bench::cpuSeconds(RUSAGE_SELF);
    const auto start = Clock::now();
    client->setServer("127.0.0.1", nginx().port());
    client->sendRequest("GET", "/big.bin", nullptr, 0);
    if (!finished.waitFor(1)) return d;
    d.wall = std::chrono::duration<double>(Clock::now() - start).count();
    d.cpu = halvo::bench::cpuSeconds(RUSAGE_SELF) - cpu0;
    // `received` is written by the callback, so the transport's mutex is taken before it is read.
    // The lock is declared last and is released before the client.
    std::lock_guard<std::recursive_mutex> lock(client->transport()->mutex());
    d.bytes = received;
    return d;
}

void BM_HttpGet300MB(benchmark::State& state) {
    if (!nginx().ok()) return state.SkipWithError("nginx did not start");
    for (auto _ : state) {
        const Download d = httpDownload();
        if (d.bytes != kDownloadBytes) return state.SkipWithError("download incomplete");
        state.SetIterationTime(d.wall);
        // The MB figure is 300 divided by the seconds: 0.25 s gives 1200 MB/s. CPU is scaled from
        // 0.3 GB to 1 GB, so 0.06 s becomes 0.2 s per GB.
        state.counters["MB_per_s"] = kDownloadBytes / 1e6 / d.wall;
        state.counters["cpu_s_per_GB"] = d.cpu / (kDownloadBytes / 1e9);
    }
}

void BM_CurlGet300MB(benchmark::State& state) {
    if (!nginx().ok()) return state.SkipWithError("nginx did not start");
    for (auto _ : state) {
        const Spawned r = run(
            {"curl", "-s", "-o", "/dev/null", "-w", "%{size_download}", nginx().url("/big.bin")});
        // curl prints the number of bytes it received, so a short body is refused even if the exit
        // code is 0.
        if (r.exitCode != 0 || std::strtoll(r.out.c_str(), nullptr, 10) != kDownloadBytes) {
            return state.SkipWithError("curl failed");
        }
        state.SetIterationTime(r.wallSeconds);
        state.counters["MB_per_s"] = kDownloadBytes / 1e6 / r.wallSeconds;
        state.counters["cpu_s_per_GB"] = r.cpuSeconds / (kDownloadBytes / 1e9);
    }
}

// CPU per GB as the reported time.
void BM_HttpGet300MBCpu(benchmark::State& state) {
    if (!nginx().ok()) return state.SkipWithError("nginx did not start");
    for (auto _ : state) {
        const Download d = httpDownload();
        if (d.bytes != kDownloadBytes) return state.SkipWithError("download incomplete");
        // CPU time goes in as the iteration time so that the ratio table can compare it like any
        // other time. 0.06 s for the 0.3 GB file is reported as 0.2 s, shown as 200 ms.
        state.SetIterationTime(d.cpu / (kDownloadBytes / 1e9));
    }
}

void BM_CurlGet300MBCpu(benchmark::State& state) {
    if (!nginx().ok()) return state.SkipWithError("nginx did not start");
    for (auto _ : state) {
        const Spawned r = run({"curl", "-s", "-o", "/dev/null", nginx().url("/big.bin")});
        if (r.exitCode != 0) return state.SkipWithError("curl failed");
        state.SetIterationTime(r.cpuSeconds / (kDownloadBytes / 1e9));
    }
}

// Manual time makes the library use the value given to SetIterationTime. The iteration count is
// fixed at 1 because the library would otherwise rerun these long bodies until it had gathered its
// minimum time.
void once(benchmark::internal::Benchmark* b, int repetitions, benchmark::TimeUnit unit) {
    b->UseManualTime()->Iterations(1)->Unit(unit);
    halvo::bench::repeatForFastest(b, repetitions);
}

// Apply expects a function of the benchmark alone; the lambda supplies the repetitions and the
// unit.
BENCHMARK(BM_HttpPostLatency)->Apply([](auto* b) { once(b, 3, benchmark::kMicrosecond); });
BENCHMARK(BM_HttpPostLatencyInLoop)->Apply([](auto* b) { once(b, 3, benchmark::kMicrosecond); });
BENCHMARK(BM_WrkPostLatency)->Apply([](auto* b) { once(b, 3, benchmark::kMicrosecond); });
BENCHMARK(BM_CurlPostLatency)->Apply([](auto* b) { once(b, 3, benchmark::kMicrosecond); });
BENCHMARK(BM_HttpPost64Connections)->Apply([](auto* b) { once(b, 3, benchmark::kMicrosecond); });
BENCHMARK(BM_WrkPost64Connections)->Apply([](auto* b) { once(b, 3, benchmark::kMicrosecond); });
BENCHMARK(BM_HttpGet300MB)->Apply([](auto* b) { once(b, 5, benchmark::kMillisecond); });
BENCHMARK(BM_CurlGet300MB)->Apply([](auto* b) { once(b, 5, benchmark::kMillisecond); });
BENCHMARK(BM_HttpGet300MBCpu)->Apply([](auto* b) { once(b, 5, benchmark::kMillisecond); });
BENCHMARK(BM_CurlGet300MBCpu)->Apply([](auto* b) { once(b, 5, benchmark::kMillisecond); });

}  // namespace

int main(int argc, char** argv) {
    // Per-request log lines would measure the console, not the client.
    kutil::Log::setLevel(getenv("BENCH_DEBUG") ? 0 : kutil::Log::Error);
    halvo::bench::RatioReporter reporter;
    if (!halvo::bench::runBenchmarks(argc, argv, reporter)) return 1;
    const std::string m;  // the reporter keys runs by function name
    const double ours64 = reporter.fastest("BM_HttpPost64Connections" + m);
    const double wrk64 = reporter.fastest("BM_WrkPost64Connections" + m);
    // Both values must be positive before dividing; a benchmark that was filtered out or skipped
    // should not yield a line here.
    if (ours64 > 0 && wrk64 > 0) {
        // Times per request are inverse to rates, so the quotient is turned round: with ours at 50
        // us and wrk at 30 us, 30 / 50 = 0.6 of wrk's requests per second.
        std::printf("64 connections, requests/s ours/wrk: %.3f (goal >= 0.5)\n", wrk64 / ours64);
    }
    const double oursGet = reporter.fastest("BM_HttpGet300MB" + m);
    const double curlGet = reporter.fastest("BM_CurlGet300MB" + m);
    if (oursGet > 0 && curlGet > 0) {
        // Both sides move the same number of bytes, so curl's time over ours is the ratio of the
        // MB/s. The goal of 0.8 here and the 1.25 in the table below are the same limit, since 1 /
        // 0.8 = 1.25.
        std::printf("300 MB GET, MB/s ours/curl: %.3f (goal >= 0.8)\n", curlGet / oursGet);
    }
    const int printed = halvo::bench::printRatios(
        reporter,
        {{"p50 latency, 10,000 keep-alive POSTs sent from the callback vs wrk -t1 -c1 (goal <= "
          "1.5)",
          "BM_HttpPostLatencyInLoop" + m, "BM_WrkPostLatency" + m},
         {"p50 latency, 10,000 keep-alive POSTs sent from the callback vs curl (goal < 1)",
          "BM_HttpPostLatencyInLoop" + m, "BM_CurlPostLatency" + m},
         {"p50 latency, 10,000 keep-alive POSTs sent from a caller thread vs wrk -t1 -c1",
          "BM_HttpPostLatency" + m, "BM_WrkPostLatency" + m},
         {"p50 latency, 10,000 keep-alive POSTs sent from a caller thread vs curl",
          "BM_HttpPostLatency" + m, "BM_CurlPostLatency" + m},
         {"time per request, 64 connections vs wrk -t2 -c64 (goal <= 2)",
          "BM_HttpPost64Connections" + m, "BM_WrkPost64Connections" + m},
         {"300 MB GET time vs curl (goal <= 1.25)", "BM_HttpGet300MB" + m, "BM_CurlGet300MB" + m},
         {"300 MB GET CPU per GB vs curl", "BM_HttpGet300MBCpu" + m, "BM_CurlGet300MBCpu" + m}});
    // A run that printed no ratio at all ends with a failure status, so a script can tell it from
    // a real measurement.
    return printed > 0 ? 0 : 1;
}
