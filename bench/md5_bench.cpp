// MD5 of a 1 GiB file: kutil::file::md5OfFile and the streaming MD5 calls
// over large reads, against md5sum on the same file. The file is made at
// run time (from a fixed seed) and read once before timing, so all three
// read it from the page cache.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "util/crypto/md5.h"
#include "util/file/file_digest.h"
#include "util/string/hex.h"
#include "bench/support/bench_ratio.h"

// main picks a directory, writes the file, warms the page cache and then runs three benchmarks
// that find the file through gFile and leave their digests in gDigests. Timings alone do not make
// a result: the first two digests are compared with the md5sum one before a ratio is printed. The
// file is removed straight after the run, ahead of the checks, so their early returns leave
// nothing on disk.
extern char** environ;

namespace {

constexpr int64_t kFileBytes = int64_t(1) << 30;
constexpr size_t kBlockBytes = 1 << 20;

std::string gFile;
// A slot stays empty until its benchmark stores a digest, and main leaves empty slots out of the
// comparison.
std::string gDigests[3];  // md5OfFile, streaming, md5sum

bool makeFile(const std::string& path) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    std::mt19937_64 rng(20261219u);
    std::vector<uint64_t> block(kBlockBytes / 8);
    for (auto& w : block) w = rng();
    bool ok = true;
    // 1 GiB in blocks of 1 MiB makes 1024 writes; the first failed one ends the loop.
    for (int64_t written = 0; ok && written < kFileBytes; written += kBlockBytes) {
        // Vary every block a little so the content never repeats.
        for (size_t i = 0; i < block.size(); i += 509) block[i] ^= rng();
        // A short write counts as a failure too, so a full disk cannot pass for a complete file.
        ok = write(fd, block.data(), kBlockBytes) == ssize_t(kBlockBytes);
    }
    // close comes first in the condition so that the descriptor is released even after a failed
    // write.
    return close(fd) == 0 && ok;
}

// Reads the file once so that every contender finds it in the page cache.
void warmUp(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    std::vector<char> buf(kBlockBytes);
    while (read(fd, buf.data(), buf.size()) > 0) {
    }
    close(fd);
}

// Runs md5sum with its standard output on a pipe and keeps the first 32 characters, the hex digest
// printed ahead of the file name. An empty string stands for every failure.
std::string md5sumOf(const std::string& path) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return {};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    const char* argv[] = {"md5sum", path.c_str(), nullptr};
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, "md5sum", &fa, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&fa);
    // The parent has to drop its own write end, or the read loop below would never see end of
    // file.
    close(out[1]);
    std::string text;
    char buf[256];
    for (ssize_t n; rc == 0 && (n = read(out[0], buf, sizeof buf)) > 0;)
        text.append(buf, size_t(n));
    close(out[0]);
    int status = 0;
    // Without a successful spawn pid may still be -1, and waitpid would then wait for any child.
    if (rc == 0) waitpid(pid, &status, 0);
    if (rc != 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
    return text.substr(0, 32);
}

void BM_Md5OfFile(benchmark::State& state) {
    for (auto _ : state) {
        if (!kutil::file::md5OfFile(gFile, &gDigests[0])) state.SkipWithError("md5OfFile failed");
    }
    state.SetBytesProcessed(state.iterations() * kFileBytes);
}

void BM_Md5Streaming(benchmark::State& state) {
    std::vector<char> buf(kBlockBytes);
    for (auto _ : state) {
        const int fd = open(gFile.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            state.SkipWithError("open failed");
            break;
        }
        kutil::crypto::Md5Context ctx;
        kutil::crypto::md5Init(ctx);
        // One read returns at most 1 MiB, so the cast to unsigned loses nothing.
        for (ssize_t n; (n = read(fd, buf.data(), buf.size())) > 0;)
            kutil::crypto::md5Update(ctx, buf.data(), unsigned(n));
        close(fd);
        unsigned char digest[16];
        kutil::crypto::md5Final(digest, ctx);
        kutil::string::bytesToHex(digest, 16, &gDigests[1]);
    }
    state.SetBytesProcessed(state.iterations() * kFileBytes);
}

void BM_Md5sum(benchmark::State& state) {
    for (auto _ : state) {
        gDigests[2] = md5sumOf(gFile);
        if (gDigests[2].empty()) state.SkipWithError("md5sum failed");
    }
    state.SetBytesProcessed(state.iterations() * kFileBytes);
}

// Compared by the fastest repetition; md5sum runs as a child, so real time.
HALVO_ONE_PASS_BENCH(BM_Md5OfFile);
HALVO_ONE_PASS_BENCH(BM_Md5Streaming);
HALVO_ONE_PASS_BENCH(BM_Md5sum);

}  // namespace

int main(int argc, char** argv) {

    const char* tmp = std::getenv("TMPDIR");
    // An unset and an empty TMPDIR both fall back to /tmp.
    const std::string dir = tmp && *tmp ? tmp : "/tmp";
    struct statvfs fs;
    // f_bavail counts blocks of f_frsize bytes. The 1.2 factor leaves a fifth of the file size as
    // headroom, and too little space is a skip with exit code 0, not a failure.
    if (statvfs(dir.c_str(), &fs) != 0 ||
        double(fs.f_bavail) * fs.f_frsize < 1.2 * double(kFileBytes)) {
        std::printf("skipped: less than 1.2 GiB free in %s\n", dir.c_str());
        std::printf("ratio ours/anchor: n/a\n");
        return 0;
    }
    // The process id keeps the files of simultaneous runs apart.
    gFile = dir + "/halvo-md5-bench-" + std::to_string(getpid());
    if (!makeFile(gFile)) {
        unlink(gFile.c_str());
        std::printf("could not write %s\nratio ours/anchor: n/a\n", gFile.c_str());
        return 1;
    }
    warmUp(gFile);

    halvo::bench::RatioReporter reporter;
    const bool ran = halvo::bench::runBenchmarks(argc, argv, reporter);
    unlink(gFile.c_str());
    if (!ran) return 1;

    for (int i = 0; i < 2; ++i) {
        if (!gDigests[i].empty() && !gDigests[2].empty() && gDigests[i] != gDigests[2]) {
            std::printf("digest mismatch: %s against md5sum %s\nratio ours/anchor: n/a\n",
                        gDigests[i].c_str(), gDigests[2].c_str());
            return 1;
        }
    }
    const double anchor = reporter.fastest("BM_Md5sum");
    const double file = reporter.fastest("BM_Md5OfFile");
    const double streaming = reporter.fastest("BM_Md5Streaming");
    // Only the md5OfFile ratio is the final one, so a missing streaming time just drops its line
    // below.
    if (anchor <= 0 || file <= 0) {
        halvo::bench::printFinalRatio(0);
        return 1;
    }
    if (streaming > 0) std::printf("streaming API ours/anchor: %.3f\n", streaming / anchor);
    std::printf("md5OfFile ours/anchor: %.3f\n", file / anchor);
    halvo::bench::printFinalRatio(file / anchor);
    return 0;
}
