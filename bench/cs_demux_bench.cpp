// Parsing and decrypting 500 MiB of cloud-storage data units (each payload
// AES-128-CBC encrypted, made at run time by tests/sim/csgen.py from an
// ffmpeg clip) with CSDemux into elementary-stream queues that a consumer
// empties, against `openssl enc -d -aes-128-cbc -nopad` decrypting the same
// file to /dev/null. The file is read once before timing, so both read it
// from the page cache.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench/support/bench_ratio.h"
#include "bench/support/file_feed.h"
#include "bench/support/quiet_tool.h"
#include "bench/support/scratch_file.h"
#include "media/demux/cs_demux.h"
#include "util/container/es_buffer_queue.h"
#include "util/container/ref_count_mem_pool.h"
#include "util/container/system_buffer.h"
#include "util/log/log.h"
#include "tests/support/test_paths.h"

extern char** environ;

namespace {

constexpr int64_t kTargetBytes = int64_t(500) << 20;
constexpr int32_t kRingBytes = 385024;  // the engine's source buffer
constexpr int32_t kReadBytes = 64 << 10;
const char kKey[] = "00112233445566778899aabbccddeeff";
const char kIv[] = "0f0e0d0c0b0a09080706050403020100";

std::string gFile;
int64_t gFileBytes = 0;
int64_t gFrames = 0;

std::string csgenPath() {
    return halvo::test::sourceDir() + "/tests/sim/csgen.py";
}

// A 10-second 540p clip as H.264 and AAC (no picture larger than the
// engine's source buffer), made into units once and
// written again and again up to the target size.
bool makeFile(const std::string& dir) {
    const std::string video = dir + "/cs-bench.h264";
    const std::string audio = dir + "/cs-bench.aac";
    bool ok = halvo::bench::runQuietly({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=s=960x540:r=25",
                                        "-t", "10", "-vf", "noise=alls=20:allf=t+u", "-c:v", "libx264", "-preset",
                                        "ultrafast", "-b:v", "6M", "-maxrate", "6M", "-bufsize", "1M", "-g", "25", "-bf", "0", video}) &&
              halvo::bench::runQuietly({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=f=440:r=48000", "-t",
                                        "10", "-c:a", "aac", "-f", "adts", audio});
    if (ok) {
        ok = halvo::bench::runQuietly({"/usr/bin/python3", csgenPath(), "--video", video, "--audio", audio, "--acodec",
                                       "aac", "--encryption", "2", "--key", kKey, "--iv", kIv, "--align", "1", "--out",
                                       gFile, "--repeat", "1"});
    }
    const int64_t once = ok ? halvo::bench::fileSize(gFile) : -1;
    if (once > 0) {
        ok = halvo::bench::runQuietly({"/usr/bin/python3", csgenPath(), "--video", video, "--audio", audio,
                                       "--acodec", "aac", "--encryption", "2", "--key", kKey, "--iv", kIv, "--align",
                                       "1", "--out", gFile, "--repeat",
                                       std::to_string((kTargetBytes + once - 1) / once)});
    }
    unlink(video.c_str());
    unlink(audio.c_str());
    gFileBytes = halvo::bench::fileSize(gFile);
    return ok && gFileBytes > 0;
}

void drain(kutil::container::ESBufferQueue& q, int64_t& frames) {
    while (q.size() > 0) {
        if (q.front()->value.frameType() == 0) ++frames;
        q.dropFront();
    }
}

// Reads the file into the parser's ring and takes every frame as a
// decoder would: answers the media frames seen, -1 on failure.
int64_t parseFile(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    auto input = std::make_shared<kutil::container::SystemBuffer>();
    input->allocate(kRingBytes);
    auto pool = std::make_shared<kutil::RefCountMemPool>(16u << 20, true, 0);
    kutil::container::ESBufferQueue video(1024, pool, true);
    kutil::container::ESBufferQueue audio(1024, pool, true);
    kmedia::demux::CSDemux demux;
    demux.setInput(input);
    demux.setOutputQueues(&audio, &video);
    demux.setDecryptKey(kKey, kIv);
    int64_t frames = 0;
    bool ended = false;
    while (true) {
        const int32_t r = demux.parse();
        drain(video, frames);
        drain(audio, frames);
        if (r == kmedia::demux::CSDemux::kDrained) break;
        if (r == kmedia::demux::CSDemux::kNeedData) {
            if (ended) {
                demux.setDraining(true);
            } else if (!halvo::bench::refillFromFile(fd, input.get(), kReadBytes)) {
                ended = true;
            }
        } else if (r < 0 || r == kmedia::demux::CSDemux::kNoKey) {
            frames = -1;
            break;
        }
    }
    close(fd);
    return frames;
}

void BM_CSDemux(benchmark::State& state) {
    for (auto _ : state) {
        gFrames = parseFile(gFile);
        if (gFrames <= 0) state.SkipWithError("parse failed");
    }
    state.SetBytesProcessed(state.iterations() * gFileBytes);
}

void BM_OpensslDecrypt(benchmark::State& state) {
    for (auto _ : state) {
        if (!halvo::bench::runQuietly({"openssl", "enc", "-d", "-aes-128-cbc", "-nopad", "-K", kKey, "-iv", kIv, "-in",
                                       gFile, "-out", "/dev/null"})) {
            state.SkipWithError("openssl failed");
        }
    }
    state.SetBytesProcessed(state.iterations() * gFileBytes);
}

HALVO_ONE_PASS_BENCH(BM_CSDemux);
HALVO_ONE_PASS_BENCH(BM_OpensslDecrypt);

}  // namespace

int main(int argc, char** argv) {
    kutil::Log::setLevel(kutil::Log::Error);
    const std::string dir = halvo::bench::scratchFolderWithRoom(kTargetBytes);
    if (dir.empty()) return 0;
    gFile = dir + "/halvo-cs-bench-" + std::to_string(getpid()) + ".bin";
    if (!makeFile(dir)) {
        unlink(gFile.c_str());
        std::printf("could not make %s with ffmpeg and csgen\n", gFile.c_str());
        halvo::bench::printFinalRatio(0);
        return 1;
    }
    halvo::bench::readOnce(gFile);
    halvo::bench::RatioReporter reporter;
    const bool ran = halvo::bench::runBenchmarks(argc, argv, reporter);
    unlink(gFile.c_str());
    if (!ran) return 1;
    std::printf("file: %lld MiB, %lld frames\n", static_cast<long long>(gFileBytes >> 20),
                static_cast<long long>(gFrames));
    return halvo::bench::printRatios(reporter, {{"parse and decrypt of 500 MiB of units", "BM_CSDemux",
                                                 "BM_OpensslDecrypt"}}) > 0
               ? 0
               : 1;
}
