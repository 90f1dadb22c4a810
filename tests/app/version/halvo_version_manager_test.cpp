// The version manager against the simulated consumer cloud (the query) and
// nginx over HTTPS with the tests' CA (the installer and its signature):
// what is asked, what is kept, what is stored, and which installer runs.

#include "app/version/halvo_version_manager.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <string>

#include <nlohmann/json.hpp>

#include "app/system_services.h"
#include "business/transfer/transfer_error.h"
#include "tests/app/main_window/app_config_fixture.h"
#include "tests/app/version/version_test_support.h"
#include "tests/business/transfer/facade_kinds.h"
#include "tests/business/transfer/transfer_nginx.h"
#include "tests/support/fixed_seed.h"
#include "tests/support/sqlcipher_cli.h"
#include "util/file/file_functions.h"
#include "util/sql/key_registry.h"

namespace {

using halvo::test::kVersionDeadlineMs;
using halvo::test::newestAnswer;
using halvo::test::RoadVersionManager;
using halvo::test::gui::waitUntil;
using json = nlohmann::json;
namespace verr = kapp::version::error;

// The manager's signals as a GUI receiver sees them (connected by
// signature text, so they arrive queued from the worker threads).
class VersionSignals : public QObject {
    Q_OBJECT
public:
    std::vector<int> newest;
    std::vector<int> progress;
    std::vector<std::pair<int, int>> finishes;

public Q_SLOTS:
    void onNewest(int error) { newest.push_back(error); }
    void onProgress(int percent) { progress.push_back(percent); }
    void onFinish(int error, int realError) { finishes.emplace_back(error, realError); }
};


// A manager answered by a cloud of the test's own.
struct Answered {
    std::unique_ptr<halvo::test::p2p::ConsumerCloudRoad> road;
    std::shared_ptr<RoadVersionManager> manager;
    VersionSignals signals;

    ~Answered() {
        manager.reset();
        if (road) road->stop();
    }
    // Starts the cloud answering `newest` (or following `rules`), asks once
    // and waits for the answer.
    void ask(const json& newest, const std::string& publicKey, const json& rules = json::array()) {
        road = halvo::test::startVersionCloud(newest, rules);
        ASSERT_FALSE(::testing::Test::HasFatalFailure());
        HalvoVersionManager::Settings settings;
        settings.appPackageName = "com.quorvex.halvo.test";
        settings.installerPublicKeyPem = publicKey;
        manager = std::make_shared<RoadVersionManager>(road->gateway, settings);
        ASSERT_TRUE(manager->connectNewestVersion(&signals, SLOT(onNewest(int))));
        ASSERT_TRUE(manager->connectTransferProgress(&signals, SLOT(onProgress(int))));
        ASSERT_TRUE(manager->connectTransferFinish(&signals, SLOT(onFinish(int, int))));
        manager->checkNewestVersion();
        ASSERT_TRUE(waitUntil([&] { return !signals.newest.empty(); }, kVersionDeadlineMs));
    }
    // The last request the cloud logged at "/".
    json lastQuery() const {
        json last;
        for (const std::string& line : road->server.logLines()) {
            json e = json::parse(line, nullptr, false);
            if (e.is_object() && e.value("path", "") == "/") last = json::parse(e.value("body", "null"), nullptr, false);
        }
        return last;
    }
};

class VersionQuery : public ::testing::Test {
protected:
    halvo::test::AppConfigFolder config;
};

TEST_F(VersionQuery, AsksWithTheBuildsFactsAndKeepsTheAnswer) {
    Answered a;
    a.ask(newestAnswer(64, "https://cdn.halvo.test/HalvoClient-2.0.64.exe", "00112233445566778899aabbccddeeff"), {});
    ASSERT_FALSE(HasFatalFailure());
    const json params = a.lastQuery()["params"];
    EXPECT_EQ(params, json({{"appPackageName", "com.quorvex.halvo.test"},
                            {"currentVersionCode", 63},
                            {"platform", "WINDOWS"},
                            {"platformVersion", getOsVersion()}}));
    EXPECT_EQ(a.signals.newest, std::vector<int>{0});
    const auto info = a.manager->newestVersion();
    EXPECT_EQ(info.versionCode, 64);
    EXPECT_EQ(info.appUrl, "https://cdn.halvo.test/HalvoClient-2.0.64.exe");
    EXPECT_EQ(info.md5, "00112233445566778899aabbccddeeff");
    EXPECT_EQ(info.size, 67108864);
    EXPECT_EQ(a.manager->currentVersionCode(), 63);
}

TEST_F(VersionQuery, FailedAnswersLeaveNoOffer) {
    const struct {
        const char* name;
        json rule;
        int code;
    } cases[] = {
        {"cloud failure", {{"reply", {{"error_code", -20571}}}}, -20571},
        {"positive cloud code", {{"reply", {{"error_code", 3}}}}, 3},
        {"not JSON", {{"fault", "non_json"}}, -10100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        json rule = c.rule;
        rule["match"] = {{"path", "/"}};
        Answered a;
        a.ask(nullptr, {}, json::array({rule}));
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_EQ(a.signals.newest, std::vector<int>{c.code});
        EXPECT_EQ(a.manager->newestVersion().versionCode, 0);
        EXPECT_TRUE(a.manager->newestVersion().appUrl.empty());
        std::string path;
        EXPECT_EQ(a.manager->checkDownloadedInstaller(&path), InstallerNoRecord);
    }
}

// The installer: a script that writes its working folder into a marker,
// padded to 64 MiB, with its signature beside it under nginx's root.
class VersionDownload : public ::testing::Test {
protected:
    static constexpr size_t kInstallerBytes = 64u << 20;

    void SetUp() override {
        if (!halvo::test::haveProgram("nginx")) GTEST_SKIP() << "nginx is not installed";
        ASSERT_TRUE(halvo::test::facadeKinds().started);
        ASSERT_TRUE(key.ok() && otherKey.ok());
        ASSERT_TRUE(halvo::test::trustCloudBeforeNginx());
        installer.start(key, marker(), kInstallerBytes);
        ASSERT_FALSE(HasFatalFailure());
        served = installer.served;
        md5 = installer.md5;
        url = installer.url;
    }
    void TearDown() override {
        auto& manager = kbusiness::transfer::TransferManager::instance();
        manager.cancelKind(kbusiness::transfer::kHttpDownloadKind);
        EXPECT_TRUE(halvo::test::waitIdle(*halvo::test::facadeKinds().download));
    }

    std::string marker() const { return work.file("marker"); }
    std::string root() const { return config.path() + "/"; }
    std::string local() const { return root() + "HalvoClient-2.0.64.exe"; }
    // Downloads the newest installer and waits for its finish.
    void download(Answered& a) {
        ASSERT_EQ(a.manager->startDownload(a.manager->newestVersion().appUrl), 0);
        ASSERT_TRUE(waitUntil([&] { return !a.signals.finishes.empty(); }, kVersionDeadlineMs));
    }
    std::string stored(const std::string& key) const {
        const std::string column = key == "appVersionDownload/versionCode" ? "IntValue" : "StringValue";
        // The key the store was opened with: the process keeps the first one
        // registered, whichever test's key folder it came from.
        const std::string db = config.path() + "/appconfig.db";
        const auto r = halvo::test::sqlcipher(
            db, "PRAGMA key=\"" + kutil::sql::KeyRegistry::instance().keySpecFor(db) + "\";\nSELECT " + column +
                    " FROM KeyValue WHERE Key = '" + key + "';");
        EXPECT_EQ(r.exitCode, 0) << r.err;
        return r.out;
    }

    halvo::test::AppConfigFolder config;
    halvo::test::TempDir work;
    halvo::test::SigningKey key, otherKey;
    halvo::test::ServedInstaller installer;
    halvo::test::TransferNginx& nginx = installer.nginx;
    std::string served, md5, url;
};

TEST_F(VersionDownload, SignedInstallerIsRecordedAndStartsInItsFolder) {
    Answered a;
    a.ask(newestAnswer(64, url, md5), key.publicPem());
    ASSERT_FALSE(HasFatalFailure());
    download(a);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(a.signals.finishes, (std::vector<std::pair<int, int>>{{0, 0}}));
    ASSERT_FALSE(a.signals.progress.empty());
    for (size_t i = 1; i < a.signals.progress.size(); ++i) {
        EXPECT_LE(a.signals.progress[i - 1], a.signals.progress[i]);
    }
    EXPECT_LE(a.signals.progress.back(), 100);
    EXPECT_EQ(a.manager->installerPath(), local());

    EXPECT_EQ(stored("appVersionDownload/versionCode"), "64\n");
    EXPECT_EQ(stored("appVersionDownload/versionFilename"), local() + "\n");
    EXPECT_EQ(stored("appVersionDownload/versionFileMD5"), md5 + "\n");
    EXPECT_EQ(stored("appVersionDownload/versionName"), "");  // never written

    std::string path;
    ASSERT_EQ(a.manager->checkDownloadedInstaller(&path), InstallerReady);
    EXPECT_EQ(path, local());
    struct stat before {};
    ASSERT_EQ(::stat(local().c_str(), &before), 0);
    EXPECT_EQ(before.st_mode & 0111, 0u) << "executable before its check";
    ASSERT_EQ(a.manager->startInstaller(), 0);
    ASSERT_TRUE(waitUntil([&] { return halvo::test::readWhole(marker()) == config.path() + "\n"; },
                          kVersionDeadlineMs))
        << halvo::test::readWhole(marker());
}

// A CDN's link may carry a query or a fragment: the signature is fetched
// from the installer's path with ".sig" on it, the query kept behind it.
// nginx ignores the query of a static file, so a ".sig" put after the
// query would bring the installer itself as its signature.
TEST_F(VersionDownload, TheSignatureOfALinkWithAQueryIsFetchedBesideTheInstaller) {
    const struct {
        const char* name;
        const char* tail;
        // The signature's request target in nginx's log, up to any fragment
        // (which the server does not need to be sent).
        const char* signatureTarget;
    } cases[] = {
        {"version query", "?v=64", "/rel/HalvoClient-2.0.64.exe.sig?v=64"},
        {"presigned query", "?Expires=1&Signature=abc", "/rel/HalvoClient-2.0.64.exe.sig?Expires=1&Signature=abc"},
        {"query and fragment", "?v=64#notes", "/rel/HalvoClient-2.0.64.exe.sig?v=64"},
    };
    size_t requests = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Answered a;
        a.ask(newestAnswer(64, url + c.tail, md5), key.publicPem());
        ASSERT_FALSE(HasFatalFailure());
        download(a);
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_EQ(a.signals.finishes, (std::vector<std::pair<int, int>>{{0, 0}}));
        EXPECT_EQ(a.manager->installerPath(), local());
        std::string path;
        EXPECT_EQ(a.manager->checkDownloadedInstaller(&path), InstallerReady);
        // The installer's request and then the signature's.
        requests += 2;
        const std::vector<std::string> lines = nginx.nginx().accessLines(requests);
        ASSERT_EQ(lines.size(), requests);
        const std::string request = std::string(" 200 GET ") + c.signatureTarget;
        const size_t at = lines.back().find(request);
        ASSERT_NE(at, std::string::npos) << lines.back();
        EXPECT_TRUE(std::string(" #").find(lines.back()[at + request.size()]) != std::string::npos) << lines.back();
    }
}

TEST_F(VersionDownload, DamagedOrUnsignedInstallerNeverRuns) {
    Answered first;
    first.ask(newestAnswer(64, url, md5), key.publicPem());
    ASSERT_FALSE(HasFatalFailure());
    download(first);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(first.signals.finishes, (std::vector<std::pair<int, int>>{{0, 0}}));
    const std::string good = halvo::test::readWhole(local());
    const std::string goodSignature = halvo::test::readWhole(local() + ".sig");

    const struct {
        const char* name;
        bool flipByte;
        bool otherSignature;
        bool noKey;
        bool upperCaseMd5;
        InstallerCheckResult result;
    } cases[] = {
        {"one flipped byte", true, false, false, false, InstallerMismatch},
        {"right MD5, signed by another key", false, true, false, false, InstallerMismatch},
        {"no key held", false, false, true, false, InstallerMismatch},
        {"MD5 in capitals", false, false, false, true, InstallerReady},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string bytes = good;
        if (c.flipByte) bytes[bytes.size() / 2] ^= 0x01;
        halvo::test::writeFile(local(), bytes);
        halvo::test::writeFile(local() + ".sig", goodSignature);
        if (c.otherSignature) {
            ASSERT_TRUE(otherKey.sign(local(), local() + ".sig"));
        }
        std::string recorded = md5;
        if (c.upperCaseMd5) {
            for (char& ch : recorded) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
            ASSERT_EQ(config.config().saveDownloadedVersion(64, {}, local(), recorded), 0);
        }
        Answered a;
        a.ask(newestAnswer(64, url, md5), c.noKey ? std::string() : key.publicPem());
        ASSERT_FALSE(HasFatalFailure());
        std::string path;
        EXPECT_EQ(a.manager->checkDownloadedInstaller(&path), c.result);
        EXPECT_EQ(path, local());
        if (c.result != InstallerReady) {
            EXPECT_EQ(a.manager->startInstaller(), verr::kInstallerNotReady);
            struct stat st {};
            ASSERT_EQ(::stat(local().c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 0111, 0u);
        }
        ASSERT_EQ(config.config().saveDownloadedVersion(64, {}, local(), md5), 0);
    }
    EXPECT_FALSE(kutil::file::exists(marker()));

    // The damaged file goes with its signature when the user agrees.
    halvo::test::writeFile(local(), "damaged");
    EXPECT_TRUE(first.manager->deleteDownloadedInstaller());
    EXPECT_FALSE(kutil::file::exists(local()));
    EXPECT_FALSE(kutil::file::exists(local() + ".sig"));
    std::string path;
    EXPECT_EQ(first.manager->checkDownloadedInstaller(&path), InstallerMissing);
}

TEST_F(VersionDownload, RecordsOfOtherVersionsAndUrlsOfOtherKinds) {
    Answered a;
    a.ask(newestAnswer(65, url, md5), key.publicPem());
    ASSERT_FALSE(HasFatalFailure());
    // A complete, signed installer of an older version is not offered.
    ASSERT_EQ(halvo::test::runCommand({"cp", served, local()}).exitCode, 0);
    ASSERT_EQ(halvo::test::runCommand({"cp", served + ".sig", local() + ".sig"}).exitCode, 0);
    ASSERT_EQ(config.config().saveDownloadedVersion(64, {}, local(), md5), 0);
    std::string path;
    EXPECT_EQ(a.manager->checkDownloadedInstaller(&path), InstallerNoRecord);
    EXPECT_TRUE(path.empty());
    EXPECT_EQ(a.manager->startInstaller(), verr::kInstallerNotReady);

    EXPECT_EQ(a.manager->startDownload(nginx.httpUrl("/rel/HalvoClient-2.0.64.exe")), verr::kInsecureUrl);
    EXPECT_TRUE(a.manager->installerPath().empty());

    // A path that climbs lands as its cleaned last segment in the data root.
    ASSERT_EQ(a.manager->startDownload("https://127.0.0.1:" + std::to_string(nginx.nginx().port(1)) +
                                       "/a/../../evil?x=1"),
              0);
    EXPECT_EQ(a.manager->installerPath(), root() + "evil");
    ASSERT_TRUE(waitUntil([&] { return !a.signals.finishes.empty(); }, kVersionDeadlineMs));
    EXPECT_FALSE(kutil::file::exists(config.path() + "/../evil"));
}

// The installer lands in the data root beside the client's own files: a
// name from the server never replaces or removes one of them, and such a
// download fails without a request. Each name is served signed, so that a
// download of it would succeed.
TEST_F(VersionDownload, NamesOfTheClientsOwnOrOtherFilesAreRefused) {
    ASSERT_EQ(config.config().setDeploymentText("update/installerPublicKey", key.publicPem()), 0);
    const std::string storedKey = stored("update/installerPublicKey");
    ASSERT_EQ(storedKey, key.publicPem() + "\n");
    const struct {
        const char* name;
        const char* served;  // the file name in the URL
        const char* present;  // a file of the data root before the download
    } cases[] = {
        {"the configuration store with the installer key", "appconfig.db", "appconfig.db"},
        {"an unrelated file", "notes.txt", "notes.txt"},
        {"an unrelated file where the signature would go", "readme", "readme.sig"},
        {"a database companion", "lumds.db-wal", nullptr},
        {"a database in capitals", "ACCOUNT.DB", nullptr},
        {"the log folder", "log", nullptr},
    };
    const std::string folder = nginx.nginx().www() + "/x/";
    ASSERT_EQ(halvo::test::runCommand({"mkdir", "-p", folder}).exitCode, 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string servedFile = folder + c.served;
        halvo::test::writeFile(servedFile, std::string("the server's bytes of ") + c.served);
        ASSERT_TRUE(key.sign(servedFile, servedFile + ".sig"));
        if (c.present && std::string(c.present) != "appconfig.db") {
            halvo::test::writeFile(root() + c.present, std::string("the user's ") + c.present);
        }
        const std::string present = c.present ? halvo::test::readWhole(root() + c.present) : std::string();
        Answered a;
        a.ask(newestAnswer(64, nginx.httpsUrl(std::string("/x/") + c.served), md5), key.publicPem());
        ASSERT_FALSE(HasFatalFailure());
        download(a);
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_EQ(a.signals.finishes, (std::vector<std::pair<int, int>>{
                                          {kbusiness::transfer::error::kCannotCreateFile,
                                           kbusiness::transfer::error::kCannotCreateFile}}));
        EXPECT_TRUE(a.manager->installerPath().empty());
        if (c.present) {
            // Compared whole but not printed: the store's bytes are no text.
            EXPECT_TRUE(halvo::test::readWhole(root() + c.present) == present) << c.present << " changed";
        } else {
            struct stat st {};
            EXPECT_NE(::lstat((root() + c.served).c_str(), &st), 0);
        }
        const std::string signature = std::string(c.served) + kapp::version::kSignatureSuffix;
        if (!c.present || signature != c.present) {
            EXPECT_FALSE(kutil::file::exists(root() + signature));
        }
        EXPECT_EQ(stored("update/installerPublicKey"), storedKey);
        EXPECT_EQ(stored("appVersionDownload/versionFilename"), "");
    }

    // An ordinary name still lands in the data root, and once recorded it
    // may be fetched again.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        Answered a;
        a.ask(newestAnswer(64, url, md5), key.publicPem());
        ASSERT_FALSE(HasFatalFailure());
        download(a);
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_EQ(a.signals.finishes, (std::vector<std::pair<int, int>>{{0, 0}}));
        EXPECT_EQ(stored("appVersionDownload/versionFilename"), local() + "\n");
        std::string path;
        EXPECT_EQ(a.manager->checkDownloadedInstaller(&path), InstallerReady);
    }
    // nginx logs in the order it answers: the refused names came earlier.
    for (const std::string& line : nginx.nginx().accessLines(4)) {
        EXPECT_EQ(line.find("/x/"), std::string::npos) << line;
    }

    // A record that names the store is no installer to delete.
    ASSERT_EQ(config.config().saveDownloadedVersion(64, {}, root() + "appconfig.db", md5), 0);
    const std::string store = halvo::test::readWhole(root() + "appconfig.db");
    Answered a;
    a.ask(newestAnswer(64, url, md5), key.publicPem());
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_FALSE(a.manager->deleteDownloadedInstaller());
    EXPECT_TRUE(halvo::test::readWhole(root() + "appconfig.db") == store) << "appconfig.db changed";
}

// A signature that cannot be fetched takes the installer with it: nothing
// is left that a later download would have to refuse.
TEST_F(VersionDownload, AnInstallerWithoutItsSignatureIsRemoved) {
    ASSERT_EQ(::unlink((served + ".sig").c_str()), 0);
    Answered a;
    a.ask(newestAnswer(64, url, md5), key.publicPem());
    ASSERT_FALSE(HasFatalFailure());
    download(a);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(a.signals.finishes.size(), 1u);
    EXPECT_NE(a.signals.finishes[0].first, 0);
    EXPECT_FALSE(kutil::file::exists(local()));
    EXPECT_FALSE(kutil::file::exists(local() + ".sig"));

    ASSERT_TRUE(key.sign(served, served + ".sig"));
    Answered again;
    again.ask(newestAnswer(64, url, md5), key.publicPem());
    ASSERT_FALSE(HasFatalFailure());
    download(again);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(again.signals.finishes, (std::vector<std::pair<int, int>>{{0, 0}}));
}

TEST_F(VersionDownload, FinishAfterCancelReachesNoWindow) {
    Answered a;
    a.ask(newestAnswer(64, url, md5), key.publicPem());
    ASSERT_FALSE(HasFatalFailure());
    // A second receiver stands for what the manager itself sees.
    std::vector<int> seen;
    QObject observer;
    QObject::connect(a.manager.get(), &VersionManager::signalTransferFinish, &observer,
                     [&](int error, int) { seen.push_back(error); });
    ASSERT_EQ(a.manager->startDownload(url), 0);
    ASSERT_TRUE(a.manager->disconnectTransferFinish(&a.signals, SLOT(onFinish(int, int))));
    EXPECT_TRUE(a.manager->cancelDownload());
    ASSERT_TRUE(waitUntil([&] { return !seen.empty(); }, kVersionDeadlineMs));
    EXPECT_TRUE(a.signals.finishes.empty());
    int code = 0;
    std::string name, file, digest;
    config.config().readDownloadedVersion(&code, &name, &file, &digest);
    // Recorded exactly when the download was complete before the cancel.
    EXPECT_EQ(code == 64, seen.front() == 0);
}

// Starting anew while a download runs leaves the first one unheard: only
// the second one's end is signalled and recorded.
TEST_F(VersionDownload, CallbacksOfAnotherTransferDoNothing) {
    const std::string older = nginx.nginx().www() + "/rel/HalvoClient-2.0.63.exe";
    ASSERT_EQ(halvo::test::runCommand({"cp", served, older}).exitCode, 0);
    ASSERT_EQ(halvo::test::runCommand({"cp", served + ".sig", older + ".sig"}).exitCode, 0);
    Answered a;
    a.ask(newestAnswer(64, url, md5), key.publicPem());
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(a.manager->startDownload(nginx.httpsUrl("/rel/HalvoClient-2.0.63.exe")), 0);
    ASSERT_EQ(a.manager->startDownload(url), 0);
    ASSERT_TRUE(waitUntil([&] { return !a.signals.finishes.empty(); }, kVersionDeadlineMs));
    // Both transfers are over and every signal they caused has arrived.
    EXPECT_TRUE(halvo::test::waitIdle(*halvo::test::facadeKinds().download));
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(a.signals.finishes, (std::vector<std::pair<int, int>>{{0, 0}}));
    EXPECT_EQ(stored("appVersionDownload/versionFilename"), local() + "\n");
    std::string path;
    EXPECT_EQ(a.manager->checkDownloadedInstaller(&path), InstallerReady);
}

// A download started anew under the same file name (a newer answer, say)
// stops the one it replaces: the 64 MiB installer still arriving must not
// land over the small one that was fetched, signed and recorded since.
TEST_F(VersionDownload, AReplacedDownloadNeverLandsOverTheNewInstaller) {
    const std::string folder = nginx.nginx().www() + "/new";
    ASSERT_EQ(halvo::test::runCommand({"mkdir", "-p", folder}).exitCode, 0);
    const std::string newer = folder + "/" + halvo::test::ServedInstaller::kFileName;
    halvo::test::writeFile(newer, "#!/bin/sh\nexit 0\n");
    ASSERT_TRUE(key.sign(newer, newer + ".sig"));
    const std::string newerMd5 = halvo::test::runCommand({"md5sum", newer}).out.substr(0, 32);
    Answered a;
    a.ask(newestAnswer(65, nginx.httpsUrl(std::string("/new/") + halvo::test::ServedInstaller::kFileName), newerMd5),
          key.publicPem());
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(a.manager->startDownload(url), 0);
    ASSERT_EQ(a.manager->startDownload(a.manager->newestVersion().appUrl), 0);
    ASSERT_TRUE(waitUntil([&] { return !a.signals.finishes.empty(); }, kVersionDeadlineMs));
    EXPECT_EQ(a.signals.finishes, (std::vector<std::pair<int, int>>{{0, 0}}));
    // Every transfer is over, the replaced one included.
    ASSERT_TRUE(halvo::test::waitIdle(*halvo::test::facadeKinds().download));
    EXPECT_TRUE(halvo::test::readWhole(local()) == halvo::test::readWhole(newer)) << "the replaced download landed";
    std::string path;
    EXPECT_EQ(a.manager->checkDownloadedInstaller(&path), InstallerReady);
}

// Holds the engine thread where it passes until let go, or until the
// deadline; shared, so that a thread still held after a failed test finds it.
struct EngineGate {
    std::mutex mutex;
    std::condition_variable cond;
    bool reached = false;  // guarded by mutex
    bool open = false;     // guarded by mutex

    void pass() {
        std::unique_lock<std::mutex> lock(mutex);
        reached = true;
        cond.wait_for(lock, std::chrono::milliseconds(kVersionDeadlineMs), [&] { return open; });
    }
    bool wasReached() {
        std::lock_guard<std::mutex> lock(mutex);
        return reached;
    }
    void release() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            open = true;
        }
        cond.notify_all();
    }
};

// A check answered while the installer is on its way names another version
// (or none): the file is recorded as the version it was fetched for, and is
// the one to install once that version is offered again.
TEST_F(VersionDownload, AnAnswerDuringTheDownloadDoesNotChangeWhatTheFileIsRecordedAs) {
    const struct {
        const char* name;
        json during;  // the rule for the answer that comes during the download
    } cases[] = {
        {"a newer version",
         {{"patch", {{"result.versionCode", 65}, {"result.md5", "ffeeddccbbaa99887766554433221100"}}}}},
        {"a failed check", {{"reply", {{"error_code", -20571}}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        json rule = c.during;
        rule["match"] = {{"path", "/"}};
        rule["skip"] = 1;
        rule["times"] = 1;
        Answered a;
        a.ask(newestAnswer(64, url, md5), key.publicPem(), json::array({rule}));
        ASSERT_FALSE(HasFatalFailure());
        auto gate = std::make_shared<EngineGate>();
        a.manager->beforeSignatureFinish = [gate] { gate->pass(); };
        const std::shared_ptr<void> letGo(nullptr, [gate](void*) { gate->release(); });
        ASSERT_EQ(a.manager->startDownload(url), 0);
        ASSERT_TRUE(waitUntil([&] { return gate->wasReached(); }, kVersionDeadlineMs));
        a.manager->checkNewestVersion();
        ASSERT_TRUE(waitUntil([&] { return a.signals.newest.size() == 2; }, kVersionDeadlineMs));
        ASSERT_NE(a.manager->newestVersion().versionCode, 64);
        gate->release();
        ASSERT_TRUE(waitUntil([&] { return !a.signals.finishes.empty(); }, kVersionDeadlineMs));
        EXPECT_EQ(a.signals.finishes, (std::vector<std::pair<int, int>>{{0, 0}}));
        EXPECT_EQ(stored("appVersionDownload/versionCode"), "64\n");
        EXPECT_EQ(stored("appVersionDownload/versionFileMD5"), md5 + "\n");
        std::string path;
        EXPECT_EQ(a.manager->checkDownloadedInstaller(&path), InstallerNoRecord);
        a.manager->checkNewestVersion();
        ASSERT_TRUE(waitUntil([&] { return a.signals.newest.size() == 3; }, kVersionDeadlineMs));
        ASSERT_EQ(a.manager->newestVersion().versionCode, 64);
        EXPECT_EQ(a.manager->checkDownloadedInstaller(&path), InstallerReady);
        EXPECT_EQ(path, local());
    }
}

TEST_F(VersionDownload, CallbacksOfAGoneManagerDoNothing) {
    {
        Answered a;
        a.ask(newestAnswer(64, url, md5), key.publicPem());
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_EQ(a.manager->startDownload(url), 0);
    }
    EXPECT_TRUE(halvo::test::waitIdle(*halvo::test::facadeKinds().download));
    int code = 0;
    std::string name, file, digest;
    config.config().readDownloadedVersion(&code, &name, &file, &digest);
    EXPECT_EQ(code, 0);
}

}  // namespace

#include "halvo_version_manager_test.moc"
