// Rebuilding 256 stored devices (16 recorders of 64 channels and 240
// cameras) from deviceInfo.db into the device cache, against sqlcipher
// selecting the same rows of the same keyed file to /dev/null.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/support/bench_ratio.h"
#include "business/device/channel_info.h"
#include "business/halvo/halvo_device_info_sqlite.h"
#include "util/log/log.h"
#include "util/sql/sqlite_encrypted.h"
#include "util/string/hex.h"

// Times a full load of the device cache against a spawned sqlcipher process that runs a SELECT
// script on the same file. main() seeds the database and the script once, runs both benchmarks,
// deletes the files and then prints the ratio of the two fastest times. Both benchmarks only read,
// so they can share one database, but each depends on seed() having succeeded first.
extern char** environ;

namespace {

using namespace kbusiness::HalvoBusiness;
using kbusiness::device::DeviceInfoSQLite;

constexpr int kRecorders = 16;
constexpr int kChannels = 64;
constexpr int kDevices = 256;
// These 32 bytes key the store and, written as hex, the sqlcipher script. Both must come from this
// constant, or the anchor cannot read the file.
const std::string kRawKey(32, '\x3c');

// The static initialiser runs once, so every path built from it lies in the same directory. If
// mkdtemp fails, the files go straight into /tmp.
const std::string& folder() {
    static std::string dir = [] {
        char pattern[] = "/tmp/halvo-store-bench-XXXXXX";
        const char* d = mkdtemp(pattern);
        return std::string(d ? d : "/tmp");
    }();
    return dir;
}

std::string dbPath() { return DeviceInfoSQLite::databasePath(folder()); }
std::string scriptPath() { return folder() + "/select.sql"; }

// The store the benchmarks read: written once through the save path.
bool seed() {
    // The key is registered for the path before the first open. BM_LoadAllDevices opens the same
    // path without naming a key, so it relies on this call too.
    kutil::sql::SQLiteEncrypted::setKey(dbPath(), kRawKey);
    HalvoDeviceInfoSQLite store;
    if (store.open(folder()) != 0) return false;
    DeviceCache cache(kDevices);
    for (int i = 0; i < kDevices; ++i) {
        // Indices 0 to 15 become recorders nvr-0 to nvr-15, and the rest become cameras ipc-16 to
        // ipc-255.
        const bool recorder = i < kRecorders;
        const std::string id = (recorder ? "nvr-" : "ipc-") + std::to_string(i);
        auto device = std::make_shared<HalvoDeviceInfo>(id, "", -1, recorder ? 1 : 0);
        device->setAlias("device " + std::to_string(i));
        device->setPassword("password");
        auto spec = std::make_shared<kbusiness::device::DeviceModuleSpec>();
        spec->maxChannelNum = recorder ? kChannels : 1;
        device->setMainModuleSpec(spec);
        device->getCapabilityCache().ptzCapability.store(std::make_shared<kbusiness::device::PTZCapability>());
        device->setAudioCapabilityObject(std::make_shared<kbusiness::device::IPCAudioCapability>(), -1);
        if (recorder) {
            // The loop below dereferences channelAt(c) directly, so the channel table must hold
            // entries 0 to 63 by then.
            device->initChannels();
            for (int c = 0; c < kChannels; ++c) {
                device->setChannelChildId(c, id + "-cam" + std::to_string(c));
                auto channel = device->getChannelTable().channelAt(c);
                channel->setName("channel " + std::to_string(c + 1));
                channel->setModuleSpec(std::make_shared<kbusiness::device::DeviceModuleSpec>());
            }
        }
        cache.put(id, device);
    }
    if (!store.updateAllDevices(cache)) return false;
    std::string hex;
    kutil::string::toHex(kRawKey.data(), static_cast<int>(kRawKey.size()), &hex);
    // The key line comes first because sqlcipher needs the key before it reads any page. The
    // temporary stream closes at the end of this statement, so the script is complete on disk
    // before a child reads it.
    std::ofstream(scriptPath()) << "PRAGMA key=\"x'" << hex << "'\";\n"
                                << "SELECT * FROM DeviceInfoTable;\nSELECT * FROM ChannelInfoTable;\n";
    return true;
}

void BM_LoadAllDevices(benchmark::State& state) {
    for (auto _ : state) {
        HalvoDeviceInfoSQLite store;
        DeviceCache cache(kDevices);
        // The store and cache are new in each pass, so opening the file is part of the measured
        // time. The size check turns a partial load into an error.
        if (store.open(folder()) != 0 || !store.loadAllDevices(cache) || cache.size() != kDevices) {
            state.SkipWithError("load failed");
            break;
        }
        benchmark::DoNotOptimize(cache.size());
    }
}

void BM_SqlcipherSelect(benchmark::State& state) {
    const std::string db = dbPath();
    const char* argv[] = {"sqlcipher", db.c_str(), nullptr};
    for (auto _ : state) {
        // Opened again for each pass: the child shares this descriptor's offset and leaves it at
        // the end of the script.
        const int in = ::open(scriptPath().c_str(), O_RDONLY);
        const int out = ::open("/dev/null", O_WRONLY);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, in, 0);
        posix_spawn_file_actions_adddup2(&fa, out, 1);
        pid_t pid = -1;
        const int rc = posix_spawnp(&pid, "sqlcipher", &fa, nullptr, const_cast<char**>(argv), environ);
        posix_spawn_file_actions_destroy(&fa);
        ::close(in);
        ::close(out);
        int status = 0;
        // When the spawn fails, the short circuit skips waitpid, which with pid still -1 would
        // wait for any child.
        if (rc != 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("sqlcipher failed");
            break;
        }
    }
}

BENCHMARK(BM_LoadAllDevices)->Unit(benchmark::kMillisecond)->Apply([](auto* b) {
    halvo::bench::repeatForFastest(b, 5);
});
BENCHMARK(BM_SqlcipherSelect)->Unit(benchmark::kMillisecond)->Apply([](auto* b) {
    halvo::bench::repeatForFastest(b, 5);
});

}  // namespace

int main(int argc, char** argv) {
    // The load writes one debug trace per device and two per channel; they
    // measure the terminal, not the store, so only warnings and errors print.
    kutil::Log::setLevel(kutil::Log::Warning);
    if (!seed()) {
        std::fprintf(stderr, "could not write the store\n");
        return 1;
    }
    halvo::bench::RatioReporter reporter;
    const bool ran = halvo::bench::runBenchmarks(argc, argv, reporter);
    // Cleanup comes before the check of `ran`, so a failed run is tidied too. Both files go first
    // because rmdir removes only an empty directory.
    std::remove(scriptPath().c_str());
    std::remove(dbPath().c_str());
    ::rmdir(folder().c_str());
    if (!ran) return 1;
    const double ours = reporter.fastest("BM_LoadAllDevices");
    const double anchor = reporter.fastest("BM_SqlcipherSelect");
    std::printf("%d devices (%d recorders of %d channels): loadAllDevices %.2f ms, sqlcipher select %.2f ms\n",
                kDevices, kRecorders, kChannels, ours, anchor);
    // Below 1 means the load beat sqlcipher: 4 ms against 8 ms gives 0.5. A missing anchor time
    // gives 0 instead of a division by zero, and the exit code below then reports failure.
    halvo::bench::printFinalRatio(anchor > 0 ? ours / anchor : 0);
    return ours > 0 && anchor > 0 ? 0 : 1;
}
