// The cloud-storage HTTPS reader fetching 300 MB of 1 MB segments as exact
// ranges over one kept-alive TLS connection from nginx on 127.0.0.1,
// against `curl --cacert ca.pem -r a-b` for the same ranges in one run
// that keeps its connection. Ratio ours/anchor of the wall time (below 1
// means ours is faster); the goal is ours >= 0.9 x curl's throughput.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>

#include "bench/support/bench_ratio.h"
#include "bench/support/curl_config.h"
#include "media/transport/cs_reader_http.h"
#include "net/aio/ssl_manager.h"
#include "tests/net/aio/http_peers.h"
#include "tests/support/child_process.h"
#include "tests/support/test_ca.h"
#include "util/container/system_buffer.h"
#include "util/log/log.h"

namespace {

// Serves one file from nginx over TLS and has CSReaderHTTP and curl fetch it as the same
// consecutive ranges. The server, its certificate and its port live in peer(), which both
// benchmarks call before their timed loops. Our side opens the segments one after another on one
// reader and empties the shared buffer by polling, while curl gets the whole list in a config
// file. Equal byte counts on both sides let main turn times into throughput.
constexpr int64_t kSegment = 1000 * 1000;
constexpr int kSegments = 300;

struct Peer {
    halvo::test::TestCA ca{"Halvo Cloud Reader Bench Root"};
    halvo::test::TestCertificate cert;
    halvo::test::HttpNginx nginx;
    bool ok = false;

    Peer() {
        if (!ca.ok()) return;
        cert = ca.issue("127.0.0.1", {{}, {"127.0.0.1"}});
        if (!cert.ok || !knet::aio::SSLManager::instance().addRootCAs("127.0.0.1", {ca.certPem()})) return;
        nginx.logFormat = "$status";
        const std::string conf = "  server { listen 127.0.0.1:" + std::to_string(nginx.port(0)) +
                                 " ssl;\n    ssl_certificate " + cert.chainPath + ";\n    ssl_certificate_key " +
                                 cert.keyPath + ";\n    root " + nginx.www() + ";\n  }\n";
        if (!nginx.start(conf, {nginx.port(0)})) return;
        // The segments' bytes come from a sparse file: the disk is not measured.
        ok = halvo::test::runCommand({"truncate", "-s", std::to_string(kSegment * kSegments),
                                      nginx.www() + "/events.bin"})
                 .exitCode == 0;
    }
    std::string url() const { return "https://127.0.0.1:" + std::to_string(nginx.port(0)) + "/events.bin"; }
};

// Built on the first call and kept, so both benchmarks use the same server and certificate.
Peer& peer() {
    static Peer p;
    return p;
}

// The mutex lets the error be reported from a thread other than the polling one. take() leaves the
// code in place, and zero means no error so far.
struct NoErrors : kmedia::transport::CSReader::Callback {
    void OnReaderError(int32_t code) override {
        std::lock_guard<std::mutex> lock(mutex);
        error = code;
    }
    int32_t take() {
        std::lock_guard<std::mutex> lock(mutex);
        return error;
    }
    std::mutex mutex;
    int32_t error = 0;
};

void BM_OursSegments(benchmark::State& state) {
    if (!peer().ok) return state.SkipWithError("no nginx with TLS");
    auto buffer = std::shared_ptr<kutil::container::SystemBuffer>(kutil::container::SystemBuffer::create());
    // 5 MiB is 5,242,880 bytes, so a whole 1,000,000-byte segment fits even before any of it is
    // consumed.
    buffer->allocate(5 << 20);
    auto wake = std::make_shared<kutil::threads::Semaphore>();
    buffer->onWrite = wake;
    for (auto _ : state) {
        // One reader serves all segments of a pass, and making it inside the loop puts the
        // connection's set-up into the measured time.
        auto reader = std::make_shared<kmedia::transport::CSReaderHTTP>(nullptr);
        NoErrors errors;
        int64_t received = 0;
        for (int i = 0; i < kSegments; ++i) {
            {
                // Leftover state is cleared under the reader's lock; the inner scope releases it
                // before Open and Read.
                auto hold = reader->LockBuffer();
                buffer->reset();
            }
            if (!reader->Open(peer().url(), i * kSegment, kSegment, &errors) || reader->Read(buffer) != 0) {
                return state.SkipWithError("open or read failed");
            }
            for (;;) {
                int32_t n;
                {
                    auto hold = reader->LockBuffer();
                    n = buffer->readableSize();
                    buffer->consume(n);
                }
                received += n;
                // While bytes keep coming, the loop goes straight back for more; the finished and
                // error checks run only after an empty take.
                if (n > 0) continue;
                if (reader->IsFinished()) break;
                if (errors.take() != 0) return state.SkipWithError("transfer failed");
                std::unique_lock<std::mutex> lock(wake->mutex);
                // The wait has no predicate, so a wake-up sent just before it begins is missed;
                // the 1 ms limit bounds that delay, and a spurious wake-up merely polls again.
                wake->cond.wait_for(lock, std::chrono::milliseconds(1));
            }
        }
        if (received != kSegment * kSegments) return state.SkipWithError("short read");
    }
    state.SetBytesProcessed(state.iterations() * kSegment * kSegments);
}

void BM_CurlRanges(benchmark::State& state) {
    if (!peer().ok || !halvo::test::haveProgram("curl")) return state.SkipWithError("no curl or nginx");
    const std::string config = peer().nginx.file("ranges.curl");
    {
        // This scope closes the stream, so the config is flushed before curl reads it.
        std::ofstream out(config);
        for (int i = 0; i < kSegments; ++i) {
            // In a curl config, "next" starts a fresh set of options, so the certificate and
            // output are repeated for each range. Range ends are inclusive, hence the -1 below:
            // segment 1 is 1000000-1999999.
            if (i) out << "next\n";
            out << "url = " << halvo::bench::curlQuoted(peer().url()) << "\n"
                << "range = \"" << i * kSegment << "-" << (i + 1) * kSegment - 1 << "\"\n"
                << "cacert = " << halvo::bench::curlQuoted(peer().ca.certPath()) << "\n"
                << "output = \"/dev/null\"\nsilent\n";
        }
    }
    for (auto _ : state) {
        if (halvo::test::runCommand({"curl", "-K", config}).exitCode != 0) return state.SkipWithError("curl failed");
    }
    state.SetBytesProcessed(state.iterations() * kSegment * kSegments);
}

HALVO_ONE_PASS_BENCH(BM_OursSegments);
HALVO_ONE_PASS_BENCH(BM_CurlRanges);

}  // namespace

int main(int argc, char** argv) {
    kutil::Log::setLevel(kutil::Log::Error);
    halvo::bench::RatioReporter reporter;
    if (!halvo::bench::runBenchmarks(argc, argv, reporter)) return 1;
    const double ours = reporter.fastest("BM_OursSegments");
    const double curl = reporter.fastest("BM_CurlRanges");
    // Both sides move the same bytes, so the throughput ratio is the inverse of the time ratio:
    // 1000 ms for ours and 900 ms for curl give 0.900.
    if (ours > 0 && curl > 0) std::printf("throughput ours/curl: %.3f (goal >= 0.9)\n", curl / ours);
    return halvo::bench::printRatios(
               reporter, {{"300 MB of 1 MB ranges over one TLS connection vs curl -r", "BM_OursSegments",
                           "BM_CurlRanges"}}) > 0
               ? 0
               : 1;
}
