#pragma once

// Helpers of the UDT tests: the UDT peer under tests/sim/udt_server, random
// files with their md5sum, a running MD5 of a byte stream, and a pair of UDP
// sockets that were bound (and used) first and then handed over, as the
// peer-to-peer code hands over a punched socket.

#include <gtest/gtest.h>

#include <sys/statvfs.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "net/aio/runner_options.h"
#include "net/aio/udp_client.h"
#include "tests/net/aio/udp_peers.h"
#include "tests/support/test_paths.h"
#include "tests/support/child_process.h"
#include "tests/support/ready_file_process.h"
#include "tests/support/temp_dir.h"
#include "util/crypto/md5.h"
#include "util/string/hex.h"

namespace halvo::test {

// MD5 of bytes as they arrive.
class RunningMd5 {
public:
    RunningMd5() { kutil::crypto::md5Init(ctx_); }
    void add(const char* data, size_t n) {
        kutil::crypto::md5Update(ctx_, data, static_cast<unsigned>(n));
        bytes_ += n;
    }
    std::string hex() {
        unsigned char digest[16];
        kutil::crypto::md5Final(digest, ctx_);
        std::string out;
        kutil::string::bytesToHex(digest, 16, &out);
        return out;
    }
    uint64_t bytes() const { return bytes_; }

private:
    kutil::crypto::Md5Context ctx_;
    uint64_t bytes_ = 0;
};

// A deterministic byte stream from a seed.
class SeededStream {
public:
    explicit SeededStream(uint32_t seed) : rng_(seed) {}
    void fill(char* out, size_t n) {
        for (size_t i = 0; i < n; ++i) out[i] = static_cast<char>(rng_() >> 24);
    }

private:
    std::mt19937 rng_;
};

inline uint64_t freeBytesUnder(const std::string& dir) {
    struct statvfs s {};
    if (statvfs(dir.c_str(), &s) != 0) return 0;
    return static_cast<uint64_t>(s.f_bavail) * s.f_frsize;
}

// Writes `bytes` bytes of seeded content; false when it could not.
inline bool writeSeededFile(const std::string& path, uint64_t bytes, uint32_t seed) {
    std::ofstream out(path, std::ios::binary);
    SeededStream stream(seed);
    std::vector<char> block(1 << 20);
    for (uint64_t done = 0; done < bytes && out;) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(block.size(), bytes - done));
        stream.fill(block.data(), n);
        out.write(block.data(), static_cast<std::streamsize>(n));
        done += n;
    }
    return static_cast<bool>(out);
}

// md5sum's digest of the file, empty when it failed.
inline std::string md5sumOf(const std::string& path) {
    const CommandResult r = runCommand({"md5sum", path});
    return r.exitCode == 0 && r.out.size() >= 32 ? r.out.substr(0, 32) : std::string();
}

// The UDT peer of tests/sim/udt_server, started in a folder of its own.
class UdtServerSim : public ReadyFileProcess {
public:
    static std::string binary() { return binaryDir() + "/tests/sim/udt_server/udt_server_sim"; }

    // Starts it toward 127.0.0.1:peerPort with `args` (--mode ...) and
    // waits for its port.
    bool start(int peerPort, const std::vector<std::string>& args) {
        std::vector<std::string> all{"--peer-port", std::to_string(peerPort)};
        all.insert(all.end(), args.begin(), args.end());
        return ReadyFileProcess::start(binary(), all, "udt", kDatagramWaitLimit);
    }
    int waitExit() { return ReadyFileProcess::waitExit(kDatagramWaitLimit); }
};

// Two UDP sockets on 127.0.0.1, each first bound and used by a UDP client
// (one datagram each way, as a hole punch would), then taken back out of
// it. fd(i) is the socket that now waits for its next owner.
class HandedOverSockets {
public:
    bool prepare(const knet::aio::RunnerOptions& options) {
        PlainUdpSocket s0, s1;
        port_[0] = s0.port();
        port_[1] = s1.port();
        DatagramRecorder r0, r1;
        auto c0 = knet::aio::UDPClient::create(options);
        auto c1 = knet::aio::UDPClient::create(options);
        const CloseAtEnd closeAtEnd(c0, c1);
        c0->setCallbacks(r0.callbacks());
        c1->setCallbacks(r1.callbacks());
        if (c0->attachAndBind("127.0.0.1", port_[1], s0.release()) ||
            c1->attachAndBind("127.0.0.1", port_[0], s1.release())) {
            return false;
        }
        if (c0->send("punch", 5).failed() || c1->send("punch", 5).failed()) return false;
        if (!r0.waitDatagrams(1) || !r1.waitDatagrams(1)) return false;
        const auto d0 = c0->detachSocket();
        const auto d1 = c1->detachSocket();
        if (d0.failed() || d1.failed()) return false;
        fd_[0] = d0.count();
        fd_[1] = d1.count();
        // Closing the UDP clients (at the end of the scope) leaves the
        // sockets to their next owners.
        return true;
    }
    int fd(int i) const { return fd_[i]; }
    int port(int i) const { return port_[i]; }

private:
    int fd_[2] = {-1, -1};
    int port_[2] = {0, 0};
};

}  // namespace halvo::test
