// The version manager while transfer-engine threads report downloads and
// answers arrive on another thread, and the caller's thread reads, starts
// and cancels: run under ThreadSanitizer by the sanitizer pass.

#include "app/version/halvo_version_manager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <random>
#include <string>
#include <thread>

#include "tests/app/main_window/app_config_fixture.h"
#include "tests/app/version/version_test_support.h"
#include "tests/business/transfer/facade_kinds.h"
#include "tests/business/transfer/transfer_nginx.h"
#include "tests/support/fixed_seed.h"

namespace {

// Answers arrive from the test rather than a cloud.
class LocalVersionManager : public HalvoVersionManager {
public:
    explicit LocalVersionManager(Settings settings) : HalvoVersionManager(std::move(settings)) {}
    using VersionManager::onNewestVersion;
};

// Each round starts a download, reads, perhaps cancels, then waits for the finish, while a second
// thread keeps replacing the newest answer.
TEST(VersionManagerThreads, TransfersReportWhileTheCallerStartsAndCancels) {
    if (!halvo::test::haveProgram("nginx")) GTEST_SKIP() << "nginx is not installed";
    ASSERT_TRUE(halvo::test::facadeKinds().started);
    halvo::test::AppConfigFolder config;
    halvo::test::SigningKey key;
    ASSERT_TRUE(key.ok());
    halvo::test::TransferNginx nginx;
    ASSERT_TRUE(nginx.start()) << nginx.nginx().errorLog();
    const std::string served = nginx.nginx().www() + "/setup.bin";
    halvo::test::writeFile(served, halvo::test::randomBytes(4u << 20, 1));
    // Signed only once the bytes are written, and placed at the installer's own path plus ".sig",
    // where the manager fetches it.
    ASSERT_TRUE(key.sign(served, served + ".sig"));
    // md5sum prints the 32 hex digits first and the file name after them, so the cut keeps the
    // digest alone.
    const std::string md5 = halvo::test::runCommand({"md5sum", served}).out.substr(0, 32);
    const std::string url = nginx.httpsUrl("/setup.bin");

    HalvoVersionManager::Settings settings;
    settings.installerPublicKeyPem = key.publicPem();
    auto manager = std::make_shared<LocalVersionManager>(settings);
    std::atomic<int> finishes{0}, progress{0};
    // With no receiver object given, Qt runs these lambdas directly on the emitting thread, hence
    // the atomic counters.
    QObject::connect(manager.get(), &VersionManager::signalTransferFinish, [&](int, int) { ++finishes; });
    QObject::connect(manager.get(), &VersionManager::signalTransferProgress, [&](int) { ++progress; });

    std::atomic<bool> stop{false};
    std::thread answers([&] {
        kbusiness::appUpdate::NewestVersionInfo info;
        info.appUrl = url;
        info.md5 = md5;
        for (int i = 0; !stop; ++i) {
            // Alternates 64 and 65, so the offered version changes under a running download while
            // URL and MD5 stay the same.
            info.versionCode = 64 + (i % 2);
            manager->onNewestVersion(0, info);
            std::this_thread::yield();
        }
    });
    std::mt19937 random(halvo::test::testSeed());
    constexpr int kRounds = 20;
    for (int round = 0; round < kRounds; ++round) {
        // Starts only after the last round's finish: a download replaced while running signals
        // none, and the count below would fall short.
        ASSERT_EQ(manager->startDownload(url), 0);
        // From 0 to 199 reads, so the cancel meets the transfer at varying points.
        const int reads = static_cast<int>(random() % 200);
        for (int i = 0; i < reads; ++i) {
            (void)manager->newestVersion();
            (void)manager->installerPath();
        }
        std::string path;
        (void)manager->checkDownloadedInstaller(&path);
        if (random() % 2) manager->cancelDownload();
        // The counter is never reset: round 0 waits for 1 finish, round 19 for 20. A cancelled
        // download must signal its finish too.
        const int expected = round + 1;
        const auto end = std::chrono::steady_clock::now() + halvo::test::kTransferDeadline;
        while (finishes < expected && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        ASSERT_GE(finishes.load(), expected) << "round " << round;
    }
    stop = true;
    answers.join();
    EXPECT_TRUE(halvo::test::waitIdle(*halvo::test::facadeKinds().download));
    // Summed over all rounds, as a round cancelled early may report no progress.
    EXPECT_GT(progress.load(), 0);
}

}  // namespace
