#pragma once

// Helpers of the TCP tests: a recorder of a client's callbacks, an nginx
// peer, a listener that never accepts, deterministic byte streams with their
// MD5, a re-run of the current test inside a private mount namespace (for a
// hosts file of its own), and a socat sender whose bytes and end the test
// decides.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <openssl/evp.h>

#include "net/aio/client_callbacks.h"
#include "tests/support/child_process.h"
#include "tests/support/fresh_process.h"
#include "tests/support/free_port.h"
#include "tests/support/mount_namespace.h"
#include "tests/support/temp_dir.h"

namespace halvo::test {

// How long a test waits for something that must happen. Only a guard
// against hanging on a fault, never a timing check.
constexpr std::chrono::seconds kEventuallyLimit{60};

// Polls `done` until it holds or the limit passes.
inline bool eventually(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + kEventuallyLimit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Records what a client's callbacks saw. The callbacks run on a runner
// thread; the test thread waits on the recorder.
class Recorder {
public:
    // How many bytes onReceive consumes of each offer: all by default.
    std::function<int(const char*, int)> consume;
    // Called from onConnected, onError, onSent, before recording.
    std::function<void()> onConnected;
    std::function<void(int)> onError;
    std::function<void()> onSent;

    knet::aio::ClientCallbacks callbacks() {
        knet::aio::ClientCallbacks cb;
        // The test's own hook runs first, so that a test woken by the record
        // sees what its hook did. Each notifies under the lock: a test that
        // has seen the record may destroy the recorder while the runner
        // thread is still on its way out of the callback.
        cb.onConnected = [this] {
            if (onConnected) onConnected();
            {
                std::lock_guard<std::mutex> lock(mutex_);
                ++connected_;
                cond_.notify_all();
            }
        };
        cb.onError = [this](int code) {
            if (onError) onError(code);
            {
                std::lock_guard<std::mutex> lock(mutex_);
                errors_.push_back(code);
                cond_.notify_all();
            }
        };
        cb.onSent = [this] {
            if (onSent) onSent();
            {
                std::lock_guard<std::mutex> lock(mutex_);
                ++sent_;
                cond_.notify_all();
            }
        };
        cb.onReceive = [this](const char* data, int length) {
            const int taken = consume ? consume(data, length) : length;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                ++offers_;
                lastOffer_ = length;
                if (taken > 0) received_.append(data, static_cast<size_t>(taken));
                cond_.notify_all();
            }
            return taken;
        };
        return cb;
    }

    // Waits until `done` holds; `done` may use the accessors below.
    bool waitUntil(const std::function<bool()>& done) {
        const auto end = std::chrono::steady_clock::now() + kEventuallyLimit;
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::unique_lock<std::mutex> lock(mutex_);
            cond_.wait_for(lock, std::chrono::milliseconds(10));
        }
        return true;
    }
    bool waitConnected() {
        return waitUntil([this] { return connected() > 0 || !errors().empty(); }) && connected() > 0;
    }
    bool waitError() {
        return waitUntil([this] { return !errors().empty(); });
    }
    bool waitReceived(size_t bytes) {
        return waitUntil([&] { return received().size() >= bytes || !errors().empty(); }) &&
               received().size() >= bytes;
    }

    int connected() {
        std::lock_guard<std::mutex> lock(mutex_);
        return connected_;
    }
    int sent() {
        std::lock_guard<std::mutex> lock(mutex_);
        return sent_;
    }
    int offers() {
        std::lock_guard<std::mutex> lock(mutex_);
        return offers_;
    }
    int lastOffer() {
        std::lock_guard<std::mutex> lock(mutex_);
        return lastOffer_;
    }
    std::vector<int> errors() {
        std::lock_guard<std::mutex> lock(mutex_);
        return errors_;
    }
    std::string received() {
        std::lock_guard<std::mutex> lock(mutex_);
        return received_;
    }

private:
    std::mutex mutex_;
    std::condition_variable cond_;
    int connected_ = 0;
    int sent_ = 0;
    int offers_ = 0;
    int lastOffer_ = 0;
    std::vector<int> errors_;
    std::string received_;
};

// nginx on one or more "address:port" listen lines, answering every request
// with `body`.
class NginxPeer {
public:
    static constexpr const char* kBody = "hello from nginx\n";

    bool start(const std::vector<std::string>& listens) {
        std::ostringstream conf;
        const std::string d = dir_.path();
        conf << "user root;\nworker_processes 1;\nerror_log " << d << "/error.log;\npid " << d
             << "/nginx.pid;\nevents { worker_connections 256; }\nhttp {\n  access_log off;\n";
        for (const char* t : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"}) {
            conf << "  " << t << "_temp_path " << d << "/tmp;\n";
        }
        conf << "  server {\n";
        for (const auto& l : listens) conf << "    listen " << l << ";\n";
        conf << "    location / { return 200 \"" << "hello from nginx\\n" << "\"; }\n  }\n}\n";
        std::ofstream(dir_.file("nginx.conf")) << conf.str();
        return process_.start({"nginx", "-p", d, "-c", dir_.file("nginx.conf"), "-g", "daemon off;"},
                              dir_.file("nginx.out"));
    }
    std::string errorLog() {
        std::ifstream in(dir_.file("error.log"));
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

private:
    TempDir dir_;
    ChildProcess process_;
};

// A socket of the test's own that listens and never accepts: connections
// wait in its accept queue, and once that is full a connect to it is neither
// accepted nor refused, so it runs into the connect time-out.
class SilentListener {
public:
    SilentListener() = default;
    // On 127.0.0.1 at a port the kernel picks, with room for `backlog`
    // connections in its queue.
    explicit SilentListener(int backlog) { listenOn("127.0.0.1", 0, backlog); }
    ~SilentListener() {
        for (int f : fillers_) ::close(f);
        if (fd_ >= 0) ::close(fd_);
    }
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;

    // On `address`:`port` with its queue full. A queue of length 0 holds one
    // connection: once it stands, every further handshake is dropped. False
    // (errno may say why) when the socket or that connection failed.
    bool start(const std::string& address, int port) {
        if (!listenOn(address, port, 0)) return false;
        const int filler = connectFiller();
        if (filler < 0) return false;
        pollfd p{filler, POLLOUT, 0};
        int socketError = -1;
        socklen_t length = sizeof socketError;
        return ::poll(&p, 1, 10000) == 1 && ::getsockopt(filler, SOL_SOCKET, SO_ERROR, &socketError, &length) == 0 &&
               socketError == 0;
    }
    int port() const { return port_; }
    int fd() const { return fd_; }
    // Connects plain sockets until the accept queue is full.
    void fillBacklog(int connections) {
        for (int i = 0; i < connections; ++i) connectFiller();
        // Let the kernel finish the handshakes that fit.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }

private:
    bool listenOn(const std::string& address, int port, int backlog) {
        address_.sin_family = AF_INET;
        address_.sin_port = htons(static_cast<uint16_t>(port));
        if (::inet_pton(AF_INET, address.c_str(), &address_.sin_addr) != 1) return false;
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<const sockaddr*>(&address_), sizeof address_) != 0 ||
            ::listen(fd_, backlog) != 0) {
            return false;
        }
        socklen_t length = sizeof address_;
        if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&address_), &length) != 0) return false;
        port_ = ntohs(address_.sin_port);
        return true;
    }
    // A non-blocking socket connecting to the listener, closed with it; -1
    // when the connect failed at once.
    int connectFiller() {
        const int f = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        if (f < 0) return -1;
        fillers_.push_back(f);
        if (::connect(f, reinterpret_cast<const sockaddr*>(&address_), sizeof address_) != 0 && errno != EINPROGRESS) {
            return -1;
        }
        return f;
    }

    sockaddr_in address_{};  // where it listens, its port once bound
    int fd_ = -1;
    int port_ = 0;
    std::vector<int> fillers_;
};

// A deterministic byte stream (xorshift64*) and the MD5 of what it gave.
class StreamSource {
public:
    explicit StreamSource(uint64_t seed) : state_(seed ? seed : 1) { md5_ = EVP_MD_CTX_new(); EVP_DigestInit_ex(md5_, EVP_md5(), nullptr); }
    ~StreamSource() { EVP_MD_CTX_free(md5_); }

    void fill(char* out, size_t n) {
        size_t i = 0;
        while (i + 8 <= n) {
            const uint64_t v = next();
            std::memcpy(out + i, &v, 8);
            i += 8;
        }
        if (i < n) {
            const uint64_t v = next();
            std::memcpy(out + i, &v, n - i);
        }
        EVP_DigestUpdate(md5_, out, n);
    }
    std::string md5Hex() { return finish(md5_); }

    static std::string finish(EVP_MD_CTX* ctx) {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int len = 0;
        EVP_DigestFinal_ex(ctx, digest, &len);
        static const char* hex = "0123456789abcdef";
        std::string out;
        for (unsigned int k = 0; k < len; ++k) {
            out += hex[digest[k] >> 4];
            out += hex[digest[k] & 15];
        }
        return out;
    }

private:
    uint64_t next() {
        state_ ^= state_ >> 12;
        state_ ^= state_ << 25;
        state_ ^= state_ >> 27;
        return state_ * 0x2545F4914F6CDD1DULL;
    }
    uint64_t state_;
    EVP_MD_CTX* md5_;
};

// MD5 of bytes as they arrive.
class StreamDigest {
public:
    StreamDigest() { ctx_ = EVP_MD_CTX_new(); EVP_DigestInit_ex(ctx_, EVP_md5(), nullptr); }
    ~StreamDigest() { EVP_MD_CTX_free(ctx_); }
    void add(const char* data, size_t n) {
        EVP_DigestUpdate(ctx_, data, n);
        bytes_ += n;
    }
    std::string hex() { return StreamSource::finish(ctx_); }
    uint64_t bytes() const { return bytes_; }

private:
    EVP_MD_CTX* ctx_;
    uint64_t bytes_ = 0;
};

// The file's text, empty when it cannot be read.
inline std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Re-running the current test in a private mount namespace: the parent
// calls rerunInMountNamespace, the child (which sees inMountNamespace())
// does the work.
inline bool inMountNamespace() { return std::getenv("HALVO_TCP_MOUNT_NS") != nullptr; }

// Opens a test that needs a mount namespace of its own: in the parent it
// re-runs the test there and ends it with the child's verdict; in the child
// it falls through to the test's body.
#define HALVO_RUN_IN_MOUNT_NAMESPACE()                                                       \
    if (!::halvo::test::inMountNamespace()) {                                                \
        const ::halvo::test::Rerun rerun = ::halvo::test::rerunInMountNamespace();          \
        if (!rerun.ran) GTEST_SKIP() << "no mount namespace: " << rerun.why;                 \
        if (rerun.output.find("[  SKIPPED ] 1 test") != std::string::npos) {                 \
            GTEST_SKIP() << rerun.output;                                                    \
        }                                                                                    \
        EXPECT_EQ(rerun.exitCode, 0) << rerun.output;                                        \
        return;                                                                              \
    }

struct Rerun {
    bool ran = false;
    std::string why;  // why it did not run
    int exitCode = -1;
    std::string output;
};

inline Rerun rerunInMountNamespace() {
    Rerun r;
    const std::string exe = testProgram();
    if (exe.empty() || !haveProgram("unshare")) {
        r.why = "no unshare";
        return r;
    }
    // Without root (or CAP_SYS_ADMIN) no mount namespace can be made: the
    // test is skipped, not failed.
    const NamespaceRun probe = runInMountNamespace([] { return 0; });
    if (!probe.available) {
        r.why = probe.why;
        return r;
    }
    const auto* info = testing::UnitTest::GetInstance()->current_test_info();
    const std::string filter = std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();
    CommandResult c = runCommand({"unshare", "-m", "--propagation", "private", "env", "HALVO_TCP_MOUNT_NS=1", exe,
                                  filter});
    r.ran = true;
    r.exitCode = c.exitCode;
    r.output = c.out + c.err;
    return r;
}

// Inside the namespace: `path` replaces /etc/hosts for this process.
inline bool bindOverHosts(const std::string& path) {
    return mount(path.c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr) == 0;
}

// Bytes free under `dir`.
inline uint64_t freeBytes(const std::string& dir) {
    struct statvfs s {};
    if (statvfs(dir.c_str(), &s) != 0) return 0;
    return static_cast<uint64_t>(s.f_bavail) * s.f_frsize;
}

// Joined when the test leaves. Declared before the client it feeds, so that
// a test that fails early ends the client first, and the writer with it.
struct JoinedThread {
    ~JoinedThread() {
        if (thread.joinable()) thread.join();
    }
    std::thread thread;
};

// Bytes generated from a seed, with their MD5.
struct SeededBytes {
    SeededBytes(uint32_t seed, size_t length) : bytes(length) {
        StreamSource source(seed);
        source.fill(bytes.data(), bytes.size());
        md5 = source.md5Hex();
    }
    std::vector<char> bytes;
    std::string md5;
};

// The largest offer so far.
inline void noteOffer(std::atomic<size_t>& largest, int length) {
    const size_t n = static_cast<size_t>(length);
    size_t seen = largest.load();
    while (n > seen && !largest.compare_exchange_weak(seen, n)) {
    }
}

// socat serving one connection on 127.0.0.1 with what the test writes into a
// FIFO, and closing it when the test closes the FIFO: the test decides when
// the bytes go and when the stream ends.
class FifoSender {
public:
    ~FifoSender() { finish(); }

    // With a certificate chain and its key the connection speaks TLS (the
    // client is not asked for a certificate), and the end of the stream is
    // TLS's own close before the connection's.
    bool start(const std::string& tlsChain = {}, const std::string& tlsKey = {}) {
        // A write into the FIFO after socat went away must fail, not end
        // the test process.
        signal(SIGPIPE, SIG_IGN);
        fifo_ = dir_.file("stream");
        if (mkfifo(fifo_.c_str(), 0600) != 0) return false;
        port_ = startOnOwnPort(process_, [&](int port) {
            std::string listen = "TCP4-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1";
            if (!tlsChain.empty()) {
                listen = "OPENSSL-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,cert=" + tlsChain +
                         ",key=" + tlsKey + ",verify=0";
            }
            // With -U socat reads its second address and writes the first;
            // it opens the FIFO only once it has accepted the connection.
            return process_.start({"socat", "-U", listen, "OPEN:" + fifo_});
        });
        return port_ > 0;
    }
    int port() const { return port_; }

    // Writes all of `data` (blocking while the connection is full), then
    // ends the stream. False when socat never opened the FIFO or went away.
    bool sendThenClose(const char* data, size_t length) {
        size_t offset = 0;
        return sendFrom([&](char* out, size_t room) {
            const size_t n = std::min(room, length - offset);
            std::memcpy(out, data + offset, n);
            offset += n;
            return n;
        });
    }

    // As sendThenClose, with the bytes made piece by piece by `produce`
    // (which fills at most `room` bytes and returns 0 at the end), so a
    // large stream never sits in memory whole.
    bool sendFrom(const std::function<size_t(char* out, size_t room)>& produce) {
        if (!waitServing()) return false;
        std::vector<char> piece(1 << 20);
        for (;;) {
            const size_t length = produce(piece.data(), piece.size());
            if (length == 0) break;
            for (size_t done = 0; done < length;) {
                const ssize_t n = write(fd_, piece.data() + done, length - done);
                if (n <= 0) {
                    finish();
                    return false;
                }
                done += static_cast<size_t>(n);
            }
        }
        finish();
        return true;
    }

    // Waits until socat serves the connection: it opens the FIFO only once
    // it has accepted it and, over TLS, finished its handshake. A client
    // reports itself connected while its last handshake message may still
    // wait in its own output; a test that stops the client's runner must
    // wait for this first, or the peer never starts sending. False when
    // socat went away or never opened the FIFO.
    bool waitServing() {
        if (fd_ >= 0) return true;
        // Non-blocking until socat reads the FIFO, so a test that failed
        // before connecting does not hang here.
        if (!eventually([&] {
                fd_ = open(fifo_.c_str(), O_WRONLY | O_NONBLOCK);
                return fd_ >= 0 || !process_.running();
            }) ||
            fd_ < 0) {
            return false;
        }
        fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
        return true;
    }

private:
    void finish() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

    TempDir dir_;
    ChildProcess process_;
    std::string fifo_;
    int port_ = 0;
    int fd_ = -1;
};

}  // namespace halvo::test
