// Data channels: a 500 MB multipart stream replayed by
// `socat -u FILE:... TCP-LISTEN:...`, received into a read ring and handed
// out part by part by the multipart handler, against
// `socat -u TCP:... /dev/null` reading the same sender (goal: >= 0.8x its
// throughput); and decrypting 200 MB of AES parts against
// `openssl enc -d -aes-128-cbc` on ciphertext of the same size, key and IV
// (goal: <= 1.3x its CPU time).
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/bench_ratio.h"
#include "bench/support/cpu_seconds.h"
#include "bench/support/loopback.h"
#include "bench/support/scratch_file.h"
#include "bench/support/socat_sender.h"
#include "media/transport/key_exchange.h"
#include "media/transport/multipart_handler.h"
#include "net/utils/aes_crypt.h"
#include "util/log/log.h"

// Measures the multipart handler twice: receiving plain parts from a loopback socket, judged by
// wall time, and decrypting parts read from a file, judged by CPU time. files() creates the inputs
// on first use, and replayer() serves the stream file to both receiving benchmarks.
// receiveMultipart() drives the handler for both of our benchmarks, and the count from its
// listener must equal the body bytes recorded when the files were made, or the benchmark is
// skipped. The listener's credentials and the key in files() come from the same constants, so they
// must change together.
extern char** environ;

namespace {

using kmedia::transport::MultipartHandler;
using kmedia::transport::NetDeviceDataHandler;
using kmedia::transport::NetDeviceDataParser;

constexpr int64_t kStreamBytes = 500ll * 1000 * 1000;
constexpr int64_t kCipherBytes = 200ll * 1000 * 1000;
constexpr int32_t kBody = 65536;
const std::string kExchange = "cipher=AES_128_CBC username=admin padding=PKCS7_16 algorithm=MD5 nonce=b3nch";
const std::string kPassword = "bench-pw";

// Takes every byte and counts them, as a session whose consumers keep up.
struct CountingListener : NetDeviceDataHandler::StatusListener {
    // Sum of the bytes from onStreamData and onPartData, whichever way the handler delivers them;
    // receiveMultipart() returns it.
    int64_t bytes = 0;
    int onJsonMessage(int, const std::string&) override { return 0; }
    NetDeviceDataHandler::Result onStreamData(int, const uint8_t*, int n, int) override {
        bytes += n;
        return NetDeviceDataHandler::Result::ofValue(n);
    }
    int onPartData(int, NetDeviceDataParser& parser) override {
        // The callback's context pointer is null and ignored, since the lambda reaches the counter
        // through its capture.
        return parser.copyToCallback(nullptr, [this](void*, const uint8_t*, int n) {
            bytes += n;
            return NetDeviceDataHandler::Result::ofValue(n);
        });
    }
    int deliverToSession(int, const uint8_t*, int, bool) override { return 0; }
    void onStreamSequence(int, int64_t) override {}
    void onWindowSize(int, int) override {}
    void onDataError(int, int) override {}
    void onTeardownReply() override {}
    void onSwitchDataReady() override {}
    void onConnectReply() override {}
    void onNewStream(int, const std::string&) override {}
    void getCredentials(std::string& u, std::string& p, std::string& k) override {
        // Must match the username in kExchange, from which files() derives the IV.
        u = "admin";
        p = kPassword;
        k = kExchange;
    }
    void getClientInfo(std::string&, std::string&) override {}
    int sessionIdForChannel(int c) override { return c; }
};

// The boundary must match the one given to setBoundary(). The length covers the body alone, which
// for an encrypted part is the ciphertext, padding included; the caller writes the CRLF that
// follows the body.
std::string partHead(int32_t length, bool encrypted) {
    return "--bnd\r\nX-Session-Id: 1\r\nContent-Type: video/mp2t\r\n" + std::string(encrypted ? "X-If-Encrypt: 1\r\n" : "") +
           "Content-Length: " + std::to_string(length) + "\r\n\r\n";
}

struct Files {
    std::string stream, plain, cipher, parts;
    int64_t streamBody = 0, partsPlain = 0;
    // The raw bytes feed AESCrypt; the hex forms below are for openssl's -K and -iv options.
    unsigned char key[16], iv[16];
    std::string keyHex, ivHex;
};

std::string hex(const unsigned char* b, int n) {
    static const char* d = "0123456789abcdef";
    std::string s;
    // High four bits first: 0xa5 gives index 10, then 5, so "a5".
    for (int i = 0; i < n; ++i) s += {d[b[i] >> 4], d[b[i] & 15]};
    return s;
}

// Runs once and keeps its result, a null for lack of room included, so callers have to test the
// pointer.
Files* files() {
    static Files* f = [] {
        // The parts and ciphertext files take a little over 200 MB each; the third share leaves
        // space for part heads, padding and the overshoot of the last part.
        const std::string dir = halvo::bench::scratchFolderWithRoom(kStreamBytes + 3 * kCipherBytes);
        if (dir.empty()) return static_cast<Files*>(nullptr);
        auto* out = new Files;
        out->stream = dir + "/halvo_data_channel_stream.bin";
        std::string body(kBody, '\0');
        // The cast keeps the low byte, so the body begins 7, 138, 13 (269 - 256).
        for (int i = 0; i < kBody; ++i) body[i] = static_cast<char>(i * 131 + 7);
        {
            std::ofstream s(out->stream, std::ios::binary);
            int64_t written = 0;
            const std::string head = partHead(kBody, false);
            // written includes heads and line ends, while streamBody counts bodies alone, as the
            // listener does. A 75-byte head, 65,536 bytes of body and a CRLF make 65,613 bytes per
            // part, so the loop writes 7,621 parts holding 499,449,856 body bytes.
            while (written < kStreamBytes) {
                s << head << body << "\r\n";
                written += static_cast<int64_t>(head.size() + body.size() + 2);
                out->streamBody += kBody;
            }
            s << "--bnd--\r\n";
        }
        kmedia::transport::KeyExchangeValues v;
        kmedia::transport::readKeyExchange(kExchange, &v);
        // The key joins nonce and password, the IV username and nonce. An MD5 digest has 16 bytes,
        // exactly an AES-128 key or one block. The handler gets the same inputs through
        // getCredentials(), so another order here would give a key that doesn't fit the parts.
        kmedia::transport::md5Joined(v.nonce, kPassword, out->key);
        kmedia::transport::md5Joined(v.username, v.nonce, out->iv);
        out->keyHex = hex(out->key, 16);
        out->ivHex = hex(out->iv, 16);
        // The parts: 300 kB plaintexts (a part must fit the 385024-byte read
        // ring), each its own CBC message under the key.
        knet::utils::AESCrypt::Param p;
        p.setKey(out->key, 16);
        p.setIv(out->iv, 16);
        p.mode = knet::utils::AESCrypt::ModeCBC;
        const int32_t chunk = 300000;
        // The spare 32 bytes hold the padding: 300,000 is a multiple of 16, so PKCS#7 adds a full
        // block and the ciphertext is 300,016 bytes.
        std::vector<char> plain(chunk), enc(chunk + 32);
        for (int32_t i = 0; i < chunk; ++i) plain[i] = static_cast<char>(i * 7 + 1);
        out->parts = dir + "/halvo_data_channel_parts.bin";
        out->cipher = dir + "/halvo_data_channel_cipher.bin";
        std::ofstream parts(out->parts, std::ios::binary), cipher(out->cipher, std::ios::binary);
        // Rounds up to whole parts: 667 of them, or 200,100,000 plaintext bytes, which is what
        // partsPlain ends at.
        for (int64_t done = 0; done < kCipherBytes; done += chunk) {
            const int n = knet::utils::AESCrypt::encrypt(p, plain.data(), chunk, enc.data());
            parts << partHead(n, true);
            parts.write(enc.data(), n);
            parts << "\r\n";
            cipher.write(enc.data(), n);  // the anchor's input: the same ciphertext bytes
            out->partsPlain += chunk;
        }
        parts << "--bnd--\r\n";
        return out;
    }();
    return f;
}

// Starts a program found through PATH with its standard output discarded, and returns its pid or
// -1. The argument pointers refer to the caller's strings, which outlive the call. The caller has
// to wait for the child.
pid_t spawn(const std::vector<std::string>& argv, const std::string& in = {}) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    if (!in.empty()) posix_spawn_file_actions_addopen(&fa, 0, in.c_str(), O_RDONLY, 0);
    pid_t pid = -1;
    if (posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    return pid;
}

// socat replaying the stream file to every connection, each from its start.
struct Replayer {
    int port = halvo::bench::freeLoopbackPort();
    pid_t pid = -1;
    explicit Replayer(const std::string& file) {
        // -U copies from the second address to the first, so the file goes out through the socket.
        // With fork, a child handles each connection and the listener stays up for further passes.
        pid = spawn({"socat", "-U", "-t", "60",
                     "TCP4-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr,fork", "FILE:" + file});
        // Polls for up to about 5 seconds (1000 x 5 ms), because a connection made before socat
        // listens would be refused. A failed spawn skips the wait.
        for (int i = 0; i < 1000 && pid > 0 && !halvo::bench::SocatSender::isListening(port); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    ~Replayer() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            int s;
            waitpid(pid, &s, 0);
        }
    }
};

// Null when files() has no files; a failed spawn instead shows as a pid of -1, so the benchmarks
// test both.
Replayer* replayer() {
    static Replayer* r = files() ? new Replayer(files()->stream) : nullptr;
    return r;
}

// Runs the multipart handler over bytes from `fd` until the end boundary;
// the bytes handed out.
int64_t receiveMultipart(int fd) {
    CountingListener listener;
    MultipartHandler handler("client", &listener, false);
    std::shared_ptr<kutil::container::SystemBuffer> ring(kutil::container::SystemBuffer::create());
    // Has to hold a whole encrypted part: 300,016 bytes of ciphertext plus its head fit in
    // 385,024.
    ring->allocate(385024);
    handler.setReadBuffer(ring);
    handler.setBoundary("bnd");
    for (;;) {
        const int32_t room = ring->contiguousWritable();
        // With no room the read is skipped, since a zero-length read would return 0 and look like
        // the end of input; process() then gets a chance to consume what is there.
        if (room > 0) {
            const ssize_t n = ::read(fd, ring->writePointer(), static_cast<size_t>(room));
            // End of input and a read error both end the loop with the count so far, which is why
            // callers compare it with the expected total.
            if (n <= 0) break;
            ring->commitWrite(static_cast<int32_t>(n));
        }
        // -3 is the one result that asks for another round; an error therefore ends the loop just
        // as the end boundary does.
        if (handler.process() != -3) break;
    }
    return listener.bytes;
}

void BM_MultipartReceive(benchmark::State& state) {
    if (!replayer() || replayer()->pid <= 0) {
        state.SkipWithError("no stream or socat");
        return;
    }
    for (auto _ : state) {
        // The clock covers connecting, receiving and closing; the anchor's likewise runs from
        // before its connection until its process has ended.
        const auto start = std::chrono::steady_clock::now();
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(replayer()->port));
        if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            state.SkipWithError("connect failed");
            ::close(fd);
            return;
        }
        const int64_t got = receiveMultipart(fd);
        ::close(fd);
        // Checked before the time is recorded, so a partial transfer can't pass as a fast one.
        if (got != files()->streamBody) {
            state.SkipWithError("stream not received whole");
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
}

void BM_SocatReceive(benchmark::State& state) {
    if (!replayer() || replayer()->pid <= 0) {
        state.SkipWithError("no stream or socat");
        return;
    }
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        // -u copies from the socket to /dev/null and ends when the sender closes. The time
        // includes starting the process.
        pid_t pid = spawn({"socat", "-u", "TCP:127.0.0.1:" + std::to_string(replayer()->port), "OPEN:/dev/null"});
        int status = 0;
        if (pid < 0 || waitpid(pid, &status, 0) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("socat reader failed");
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
}

// CPU seconds: the parts file is read into the ring and decrypted on this thread.
void BM_DecryptParts(benchmark::State& state) {
    if (!files()) {
        state.SkipWithError("no parts");
        return;
    }
    for (auto _ : state) {
        int fd = ::open(files()->parts.c_str(), O_RDONLY);
        // Taken after the open, so the difference covers reading the file into the ring, parsing
        // and decrypting. Time spent blocked on the disk is not CPU time and doesn't count.
        const double before = halvo::bench::threadCpuSeconds();
        const int64_t got = receiveMultipart(fd);
        const double spent = halvo::bench::threadCpuSeconds() - before;
        ::close(fd);
        if (got != files()->partsPlain) {
            state.SkipWithError("parts not decrypted whole");
            return;
        }
        state.SetIterationTime(spent);
    }
}

void BM_OpensslDecrypt(benchmark::State& state) {
    if (!files()) {
        state.SkipWithError("no ciphertext");
        return;
    }
    for (auto _ : state) {
        // Without -out, openssl writes the plaintext to standard output, which spawn() sends to
        // /dev/null.
        pid_t pid = spawn({"openssl", "enc", "-d", "-aes-128-cbc", "-K", files()->keyHex, "-iv", files()->ivHex, "-in",
                           files()->cipher});
        int status = 0;
        rusage usage{};
        // wait4 reports the usage of this child alone, so earlier socat and openssl runs don't add
        // to it.
        if (pid < 0 || wait4(pid, &status, 0, &usage) < 0 || !WIFEXITED(status)) {
            state.SkipWithError("openssl failed");
            return;
        }
        // openssl takes the parts' ciphertexts as one CBC message: the same
        // blocks, the last padding checked, chaining across part borders.
        state.SetIterationTime(halvo::bench::usageSeconds(usage));
    }
}

// Manual time makes the value passed to SetIterationTime the result, which lets the decrypt pair
// report CPU seconds and the receive pair wall time. A pass that isn't skipped must therefore set
// it.
#define ONE_PASS(fn) \
    BENCHMARK(fn)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond)->Apply([](auto* b) { \
        halvo::bench::repeatForFastest(b, 3);                                                        \
    })
ONE_PASS(BM_MultipartReceive);
ONE_PASS(BM_SocatReceive);
ONE_PASS(BM_DecryptParts);
ONE_PASS(BM_OpensslDecrypt);

}  // namespace

int main(int argc, char** argv) {
    kutil::Log::setLevel(kutil::Log::Error);
    halvo::bench::RatioReporter reporter;
    if (!halvo::bench::runBenchmarks(argc, argv, reporter)) return 1;
    const double ours = reporter.fastest("BM_MultipartReceive"), anchor = reporter.fastest("BM_SocatReceive");
    // Throughput is the inverse of time for the same stream, so the anchor's time goes on top: 500
    // ms for ours and 450 ms for socat give 0.900. The decrypt goal is stated in CPU time, so the
    // ratio after it is not inverted.
    if (ours > 0 && anchor > 0) std::printf("500 MB multipart receive throughput, ours/socat: %.3f (goal >= 0.8)\n", anchor / ours);
    const double dec = reporter.fastest("BM_DecryptParts"), ssl = reporter.fastest("BM_OpensslDecrypt");
    if (dec > 0 && ssl > 0) std::printf("200 MB decrypt CPU time, ours/openssl: %.3f (goal <= 1.3)\n", dec / ssl);
    // The reporter already holds the times, so the inputs can go before the final ratios are
    // printed.
    if (files()) {
        std::remove(files()->stream.c_str());
        std::remove(files()->parts.c_str());
        std::remove(files()->cipher.c_str());
    }
    // Ratios of times: below 1 means ours is faster.
    return halvo::bench::printRatios(reporter, {{"500 MB multipart receive time", "BM_MultipartReceive", "BM_SocatReceive"},
                                                {"200 MB decrypt CPU time", "BM_DecryptParts", "BM_OpensslDecrypt"}}) > 0
               ? 0
               : 1;
}
