// A 64 MiB GBK log copied through its codec: copyTextFile against iconv on
// the same file. The log is made at run time from a fixed seed (Chinese and
// Latin lines) and read once before timing, so both read it from the page
// cache; both outputs must be equal byte for byte.

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include <QString>
#include <QTextCodec>

#include "bench/support/bench_ratio.h"
#include "bench/support/quiet_tool.h"
#include "bench/support/scratch_file.h"
#include "ui/widgets/widget_utils.h"

namespace {

// Builds a GBK log in a scratch folder, lets each benchmark write its own copy of it, then prints
// the ratio of their fastest times. main sets gSource, gOurs and gAnchor before the benchmarks
// run, and these paths are all the two sides share. The copies are compared after both have
// finished, so the comparison stays out of the timing, and it has to come before cleanUp unlinks
// them.
constexpr int64_t kLogBytes = int64_t(64) << 20;

std::string gSource;
std::string gOurs;
std::string gAnchor;

bool makeLog(const std::string& path) {
    const char* const lines[] = {
        "2026-12-19 08:00:01.123 [I] 设备上线 camera-7 通道 2 码流 主码流\n",
        "2026-12-19 08:00:02.456 [W] 录像下载完成：前门 channel 2, 1920x1080 @ 25 fps\n",
        "2026-12-19 08:00:03.789 [E] request timed out after 5000 ms, retrying (attempt 3 of 5)\n",
        "2026-12-19 08:00:04.012 [I] 告警：移动侦测 区域 4 灵敏度 80%\n",
    };
    QTextCodec* gbk = QTextCodec::codecForName("GBK");
    if (!gbk) return false;
    std::string encoded[4];
    // Encoded once here, so the loop below only picks and writes finished bytes.
    for (int i = 0; i < 4; ++i) encoded[i] = gbk->fromUnicode(QString::fromUtf8(lines[i])).toStdString();
    // The standard fixes the output of mt19937 for a given seed, and a plain remainder, unlike a
    // std distribution, does not vary between libraries, so each run picks the same lines.
    std::mt19937 random(20261219u);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    int64_t written = 0;
    // Stops after the line that reaches the target, so the file may exceed kLogBytes by less than
    // one line; a stream that has failed also ends the loop.
    while (out && written < kLogBytes) {
        const std::string& line = encoded[random() % 4];
        out << line;
        written += int64_t(line.size());
    }
    return bool(out);
}

std::string contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void BM_CopyTextFile(benchmark::State& state) {
    for (auto _ : state)
        if (!copyTextFile(QString::fromStdString(gSource), QString::fromStdString(gOurs), QStringLiteral("GBK")))
            state.SkipWithError("copyTextFile failed");
}
HALVO_ONE_PASS_BENCH(BM_CopyTextFile);

void BM_Iconv(benchmark::State& state) {
    for (auto _ : state)
        if (!halvo::bench::runQuietly({"iconv", "-f", "GBK", "-t", "GBK", "-o", gAnchor, gSource}))
            state.SkipWithError("iconv failed");
}
HALVO_ONE_PASS_BENCH(BM_Iconv);

}  // namespace

int main(int argc, char** argv) {
    // Room for the source and two copies of about the same size; without it the run ends with
    // status 0.
    const std::string dir = halvo::bench::scratchFolderWithRoom(3 * kLogBytes);
    if (dir.empty()) return 0;
    const std::string stem = dir + "/halvo-copy-text-" + std::to_string(getpid());
    gSource = stem + ".log";
    gOurs = stem + ".ours";
    gAnchor = stem + ".iconv";
    const auto cleanUp = [] {
        unlink(gSource.c_str());
        unlink(gOurs.c_str());
        unlink(gAnchor.c_str());
    };
    if (!makeLog(gSource)) {
        cleanUp();
        std::printf("could not write %s\n", gSource.c_str());
        halvo::bench::printFinalRatio(0);
        return 1;
    }
    halvo::bench::readOnce(gSource);

    halvo::bench::RatioReporter reporter;
    const bool ran = halvo::bench::runBenchmarks(argc, argv, reporter);
    // A file that can't be opened reads as empty, so two absent copies compare equal; the checks
    // on the times below are a separate condition.
    const bool same = contents(gOurs) == contents(gAnchor);
    cleanUp();
    if (!ran) return 1;
    const double ours = reporter.fastest("BM_CopyTextFile");
    const double anchor = reporter.fastest("BM_Iconv");
    if (!same || ours <= 0 || anchor <= 0) {
        if (!same) std::printf("outputs differ from iconv's\n");
        halvo::bench::printFinalRatio(0);
        return 1;
    }
    std::printf("copyTextFile %.1f ms, iconv %.1f ms\n", ours, anchor);
    // Below 1 means copyTextFile is faster: 50 ms against 100 ms prints 0.5.
    halvo::bench::printFinalRatio(ours / anchor);
    return 0;
}
