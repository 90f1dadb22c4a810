// The self-update's download and checks of a large installer from nginx
// over HTTPS: the version manager downloads it with its signature through
// the transfer engine, then checks its MD5 and its signature; the anchor is
// what a user would run by hand:
//   curl -so f URL && md5sum f && openssl dgst -sha256 -verify pub.pem -signature f.sig f
// The goal is a ratio <= 1.1. HALVO_VERSION_BENCH_MB sets the size
// (default 256).

#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>

#include "app/version/halvo_version_manager.h"
#include "bench/support/ratio_main.h"
#include "business/transfer/http_download_start.h"
#include "business/transfer/transfer_manager.h"
#include "tests/app/main_window/app_config_fixture.h"
#include "tests/app/version/version_test_support.h"
#include "tests/business/transfer/transfer_nginx.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;

int64_t installerBytes() {
    const char* mb = std::getenv("HALVO_VERSION_BENCH_MB");
    const int64_t n = mb ? std::atoll(mb) : 256;
    return (n > 0 ? n : 256) << 20;
}

struct Peer {
    halvo::test::TransferNginx nginx;
    halvo::test::SigningKey key;
    std::string md5;
    bool ok = false;
};

Peer& peer() {
    static Peer* made = [] {
        auto* p = new Peer;
        if (!p->key.ok() || !p->nginx.start()) {
            std::fprintf(stderr, "nginx or openssl did not start: %s\n", p->nginx.nginx().errorLog().c_str());
            return p;
        }
        const std::string file = p->nginx.nginx().www() + "/setup.bin";
        // Random bytes, so the digests see real content.
        halvo::test::runCommand({"sh", "-c", "head -c " + std::to_string(installerBytes()) + " /dev/urandom > '" +
                                                 file + "'"});
        p->ok = p->key.sign(file, file + ".sig");
        p->md5 = halvo::test::runCommand({"md5sum", file}).out.substr(0, 32);
        return p;
    }();
    return *made;
}

class LocalVersionManager : public HalvoVersionManager {
public:
    explicit LocalVersionManager(Settings settings) : HalvoVersionManager(std::move(settings)) {}
    using VersionManager::onNewestVersion;
};

// Download, record and checks by the version manager; seconds, or -1.
double ours() {
    static const bool started = kbusiness::transfer::TransferManager::instance().start(
        {kbusiness::transfer::makeHttpDownloadRegistration(
            [] { return std::shared_ptr<kbusiness::transfer::TransferAESDecryptor>(); })});
    if (!started) return -1;
    halvo::test::AppConfigFolder config;
    HalvoVersionManager::Settings settings;
    settings.installerPublicKeyPem = peer().key.publicPem();
    auto manager = std::make_shared<LocalVersionManager>(settings);
    kbusiness::appUpdate::NewestVersionInfo info;
    info.versionCode = 64;
    info.appUrl = peer().nginx.httpsUrl("/setup.bin");
    info.md5 = peer().md5;
    manager->onNewestVersion(0, info);

    std::mutex mutex;
    std::condition_variable cond;
    bool finished = false;
    int error = -1;
    QObject::connect(manager.get(), &VersionManager::signalTransferFinish, [&](int code, int) {
        std::lock_guard<std::mutex> lock(mutex);
        finished = true;
        error = code;
        cond.notify_all();
    });
    const auto start = Clock::now();
    if (manager->startDownload(info.appUrl) != 0) return -1;
    {
        std::unique_lock<std::mutex> lock(mutex);
        if (!cond.wait_for(lock, std::chrono::minutes(20), [&] { return finished; }) || error != 0) return -1;
    }
    std::string path;
    const bool ready = manager->checkDownloadedInstaller(&path) == InstallerReady;
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return ready ? seconds : -1;
}

void BM_OursDownloadAndCheck(benchmark::State& state) {
    if (!halvo::test::haveProgram("nginx") || !peer().ok) return state.SkipWithError("no nginx or openssl");
    for (auto _ : state) {
        const double seconds = ours();
        if (seconds < 0) return state.SkipWithError("the download or its check failed");
        state.SetIterationTime(seconds);
    }
}

void BM_CurlMd5sumOpenssl(benchmark::State& state) {
    if (!halvo::test::haveProgram("curl") || !peer().ok) return state.SkipWithError("no curl, nginx or openssl");
    halvo::test::TempDir dir;
    const std::string f = dir.file("f");
    // The signature lies beside the file, as the command line expects it.
    halvo::test::runCommand({"cp", peer().nginx.nginx().www() + "/setup.bin.sig", f + ".sig"});
    // The certificate of the tests' CA is not at hand for curl; skipping its
    // check saves one handshake's verification, nothing per byte.
    const std::string script = "curl -k -so '" + f + "' '" + peer().nginx.httpsUrl("/setup.bin") +
                               "' && md5sum '" + f + "' >/dev/null && openssl dgst -sha256 -verify '" +
                               peer().key.publicPath() + "' -signature '" + f + ".sig' '" + f + "' >/dev/null";
    for (auto _ : state) {
        const auto start = Clock::now();
        const auto r = halvo::test::runCommand({"sh", "-c", script});
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        if (r.exitCode != 0) return state.SkipWithError("the command line failed");
        state.SetIterationTime(seconds);
    }
}

void once(benchmark::internal::Benchmark* b) {
    b->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
    halvo::bench::repeatForFastest(b, 3);
}

BENCHMARK(BM_OursDownloadAndCheck)->Apply(once);
BENCHMARK(BM_CurlMd5sumOpenssl)->Apply(once);

}  // namespace

int main(int argc, char** argv) {
    const int rc = halvo::bench::runRatioMain(
        argc, argv,
        {{"installer download, MD5 and signature check: version manager vs curl, md5sum, openssl dgst",
          "BM_OursDownloadAndCheck", "BM_CurlMd5sumOpenssl"}},
        [](double ours, double anchor) {
            std::printf("installer of %lld MiB: ours %.1f ms, command line %.1f ms (goal: ratio <= 1.1)\n",
                        static_cast<long long>(installerBytes() >> 20), ours, anchor);
        });
    kbusiness::transfer::TransferManager::instance().stop();
    return rc;
}
