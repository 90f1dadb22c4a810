/*
 * Runs the client's usage statistics from the collection of hardware data to the requests that
 * reach a simulated service. HalvoDataStatistics reads the system through an Environment of
 * replaceable functions, keeps its findings in the configuration manager and hands events to a
 * DataStatisticsInterface, which caches them and uploads them in batches. setUp() ties these
 * together and also records and uploads earlier crash reports. The configuration manager is one
 * instance for the process, so the fixture opens and closes it around each test. The last tests
 * cover the service's endpoint: how its text is parsed and when anything is sent.
 */
#include "app/statistics/halvo_data_statistics.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "app/halvo_app_config_manager.h"
#include "app/statistics/crash_records.h"
#include "app/statistics/statistics_start_up.h"
#include "net/statistics/crash_file_upload_net_service.h"
#include "net/statistics/data_statistics_cache_sql.h"
#include "net/statistics/data_statistics_interface.h"
#include "net/statistics/data_statistics_net_service.h"
#include "platform/secret_store/secret_store.h"
#include "tests/app/crash/crash_folder.h"
#include "tests/net/statistics/statistics_test_support.h"
#include "tests/support/child_process.h"
#include "tests/support/fresh_process.h"
#include "tests/support/gui/gui_session.h"
#include "tests/support/log_capture.h"
#include "tests/support/simulator.h"
#include "tests/support/temp_dir.h"
#include "util/crypto/digest.h"

namespace {

using knet::statistics::DataEventRecord;
using knet::statistics::DataStatisticsCache;
using knet::statistics::DataStatisticsInterface;
using platform::SecretStore;

const std::string& keyFolder() {
    // A function-local static gives the whole process one key folder, which outlives the data root
    // of each single test.
    static halvo::test::TempDir folder;
    return folder.path();
}

class HalvoStatisticsTest : public ::testing::Test {
protected:
    void SetUp() override {
        SecretStore::setBackend(SecretStore::Backend::KeyFile);
        SecretStore::setKeyFolder(keyFolder());
        config().openDatabases(root_.path());
        // The data root and the crash folder both end in a slash, because file names are appended
        // to them directly.
        config().setDataRootPath(root_.file("data") + "/");
        crash_ = root_.file("crash") + "/";
        ASSERT_EQ(mkdir(crash_.c_str(), 0700), 0);
        config().setCrashFolder(crash_);
        TerminalInfo terminal;
        terminal.appVersion = "4.2.0.63";
        terminal.osName = "Debian GNU/Linux 12";
        terminal.terminalId = "guid-setup";
        config().setTerminalInfo(terminal);
    }
    // The manager outlives the test, so its databases are closed and its paths cleared before
    // root_ is destroyed; the next test would otherwise start with this one's folders.
    void TearDown() override {
        config().closeDatabases();
        config().setDataRootPath({});
        config().setCrashFolder({});
    }
    static HalvoAppConfigManager& config() { return HalvoAppConfigManager::instance(); }

    // An environment that counts its hardware queries.
    HalvoDataStatistics::Environment environment(std::vector<std::string> gpus = {"GPU A", "GPU B"}) {
        HalvoDataStatistics::Environment env;
        // The function holds `this` for the counter, so an Environment must not be used after its
        // fixture is gone. The adapter names are copied into it.
        env.hardware = [this, gpus](HardwareInfo& info, int) {
            ++hardwareQueries_;
            info.cpuName = "Test CPU @ 3.0GHz";
            info.computerModel = "Box 9, Maker";
            info.gpuNames = gpus;
            info.gpuCount = static_cast<int>(gpus.size());
            return 0;
        };
        env.totalMemoryMB = [] { return 8192; };
        // Offline unless a test replaces this function, so setUp() leaves crash reports in their
        // folder.
        env.internetConnected = [] { return false; };
        // 120 dpi against the base of 96 is 1.25, the "125%" that the hardware events below
        // expect.
        env.screenDpi = [] { return std::make_pair(120.0, 120.0); };
        env.screenSize = [] { return std::make_pair(1920, 1080); };
        return env;
    }
    std::vector<DataEventRecord> cached(DataStatisticsInterface& stats) {
        DataStatisticsCache::Records out;
        stats.cache()->fetchAllRecords(out);
        return out;
    }

    // A later record replaces an earlier one of the same name, so the size of the result counts
    // names, not records.
    static std::map<std::string, DataEventRecord> byName(const std::vector<DataEventRecord>& records) {
        std::map<std::string, DataEventRecord> out;
        for (const DataEventRecord& record : records) out[record.name] = record;
        return out;
    }

    halvo::test::TempDir root_;
    std::string crash_;
    int hardwareQueries_ = 0;
    std::shared_ptr<halvo::test::statistics::FakeClock> clock_ =
        std::make_shared<halvo::test::statistics::FakeClock>();
};

// Only exact steps have a scale: 96, 120, 144 and 192 give 100, 125, 150 and 200, and 168 gives 0.
// The last two rows show that the first value decides: 96/97 is still 100, while 119.9/120 is 0.
TEST_F(HalvoStatisticsTest, ScaleOfTheScreensLogicalDpi) {
    DataStatisticsInterface stats(clock_);
    HalvoDataStatistics statistics(stats, config(), environment());
    const struct {
        double x, y;
        int scale;
    } rows[] = {{96, 96, 100}, {120, 120, 125}, {144, 144, 150}, {192, 192, 200}, {168, 168, 0}, {96, 97, 100},
                {119.9, 120, 0}};
    for (const auto& row : rows) EXPECT_EQ(statistics.scaleFor(row.x, row.y), row.scale) << row.x << "/" << row.y;
}

// The parameters always name at least one adapter and at most eight. A count below 1 gives one
// adapter called "Unknown", even though a GPU0 name is stored, and 1000000 gives GPU0 to GPU7.
// Within the count, an adapter with no stored name is sent as "Unknown", as GPU1 is in the row
// with two.
TEST_F(HalvoStatisticsTest, HardwareParametersFromTheStoredRecord) {
    DataStatisticsInterface stats(clock_);
    HalvoDataStatistics statistics(stats, config(), environment());
    struct Row {
        const char* name;
        int count;  // -1: the key is absent
        std::map<std::string, std::string> expected;
    };
    const Row rows[] = {
        {"absent count", -1, {{"GPUNum", "1"}, {"GPU0", "Unknown"}, {"Scale", "125%"}}},
        {"no adapter", 0, {{"GPUNum", "1"}, {"GPU0", "Unknown"}, {"Scale", "125%"}}},
        {"two adapters", 2, {{"GPUNum", "2"}, {"GPU0", "GPU A"}, {"GPU1", "Unknown"}, {"Scale", "125%"}}},
        {"a count past what is ever stored", 1000000,
         {{"GPUNum", "8"}, {"GPU0", "GPU A"}, {"GPU1", "Unknown"}, {"GPU2", "Unknown"}, {"GPU3", "Unknown"},
          {"GPU4", "Unknown"}, {"GPU5", "Unknown"}, {"GPU6", "Unknown"}, {"GPU7", "Unknown"}, {"Scale", "125%"}}},
    };
    config().setHardwareText("GPU0", "GPU A");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A stored count stays for the following rows, so the row that needs the key absent has to
        // come first.
        if (row.count >= 0) config().setGpuCount(row.count);
        EXPECT_EQ(statistics.hardwareParams(125), row.expected);
    }
}

// Only the unit is taken off: "8192MB" is sent as "8192", while "Unknown" has no unit and passes
// unchanged.
TEST_F(HalvoStatisticsTest, BasicInformationTakesRamWithoutItsUnit) {
    DataStatisticsInterface stats(clock_);
    HalvoDataStatistics statistics(stats, config(), environment());
    const std::pair<const char*, const char*> rows[] = {{"8192MB", "8192"}, {"Unknown", "Unknown"}, {"16303MB", "16303"}};
    for (const auto& [stored, sent] : rows) {
        config().setRam(stored);
        EXPECT_EQ(statistics.basicInfo(1920, 1080).ram, sent) << stored;
    }
    const knet::statistics::DataBasicInfo info = statistics.basicInfo(1920, 1080);
    // The source stays "windows" although the terminal set up by the fixture names a Debian
    // system.
    EXPECT_EQ(info.source, "windows");
    EXPECT_EQ(info.resolution, "1920*1080");
    EXPECT_EQ(info.appName, HalvoDataStatistics::kApplicationId);
    EXPECT_EQ(info.appVersion, "4.2.0.63");
}

// The mark that the hardware is known lives in the configuration, not in the object. The second
// object, with a different adapter list, therefore asks nothing, and the three calls together make
// one query.
TEST_F(HalvoStatisticsTest, HardwareIsCollectedOncePerInstallation) {
    DataStatisticsInterface stats(clock_);
    HalvoDataStatistics first(stats, config(), environment());
    first.collectHardwareInfo();
    first.collectHardwareInfo();
    HalvoDataStatistics second(stats, config(), environment({"Other"}));
    second.collectHardwareInfo();
    EXPECT_EQ(hardwareQueries_, 1);
    EXPECT_EQ(config().isGotHardwareInfo(), 1);
    EXPECT_EQ(config().cpuType(), "Test CPU @ 3.0GHz");
    EXPECT_EQ(config().motherboard(), "Box 9, Maker");
    EXPECT_EQ(config().ram(), "8192MB");
    EXPECT_EQ(config().gpuCount(), 2);
    EXPECT_EQ(config().hardwareText("GPU1"), "GPU B");
}

// What the system layer could not tell is stored as "Unknown", and the
// adapter list then holds the one adapter "Unknown".
TEST_F(HalvoStatisticsTest, HardwareTheSystemCannotTellIsStoredAsUnknown) {
    struct Row {
        const char* name;
        int result;  // of the hardware query
        std::string cpu, model, gpuCount, gpu0;
    };
    const Row rows[] = {
        {"the query fails", -1, "Unknown", "Unknown", "1", "Unknown"},
        {"names left empty", 0, "Unknown", "Unknown", "2", "GPU A"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The earlier row has set this flag in the shared configuration; without the reset the
        // collection would be skipped and the old values compared.
        config().setGotHardwareInfo(0);
        HalvoDataStatistics::Environment env = environment();
        // The names are filled in even when the result is -1, to show that the output of a failed
        // query is ignored: that row expects one "Unknown" adapter, not the two listed here. With
        // result 0, only the empty texts become "Unknown".
        env.hardware = [&row](HardwareInfo& info, int) {
            info.cpuName.clear();
            info.computerModel.clear();
            info.gpuNames = {"GPU A", "GPU B"};
            return row.result;
        };
        DataStatisticsInterface stats(clock_);
        HalvoDataStatistics statistics(stats, config(), env);
        statistics.collectHardwareInfo();
        EXPECT_EQ(config().isGotHardwareInfo(), 1);
        EXPECT_EQ(config().cpuType(), row.cpu);
        EXPECT_EQ(config().motherboard(), row.model);
        EXPECT_EQ(std::to_string(config().gpuCount()), row.gpuCount);
        EXPECT_EQ(config().hardwareText("GPU0"), row.gpu0);
        // The event parameters are built from what was just stored, so they must agree with the
        // configuration.
        const auto params = statistics.hardwareParams(100);
        EXPECT_EQ(params.at("GPUNum"), row.gpuCount);
        EXPECT_EQ(params.at("GPU0"), row.gpu0);
    }
}

TEST_F(HalvoStatisticsTest, SetUpRecordsEarlierCrashesThenLaunchAndHardwareWithOnePvi) {
    std::ofstream(crash_ + "crash_x64_4.2.0.63_2026-12-20 10-00-01.dmp") << "HalvoClient crash report 1\n";
    {
        // The inner block ends the first start before the second opens a cache under the same data
        // root.
        DataStatisticsInterface stats(clock_);
        HalvoDataStatistics statistics(stats, config(), environment());
        statistics.setAccessKeys("0123456789abcdef0123456789abcdef", "fedcba9876543210fedcba9876543210");
        statistics.setUp();
        const auto records = byName(cached(stats));
        ASSERT_EQ(records.size(), 3u);
        const DataEventRecord& crash = records.at(halvo::statistics::kCrashEventName);
        const DataEventRecord& launch = records.at("HalvoClient.Launch");
        const DataEventRecord& hardware = records.at("HalvoClient.Hardware");
        EXPECT_EQ(crash.path, "crash_x64_4.2.0.63_2026-12-20 10-00-01.dmp");
        EXPECT_EQ(crash.category, "exception");
        EXPECT_EQ(launch.category, "exception");
        EXPECT_EQ(launch.path, "HalvoClient");
        EXPECT_EQ(hardware.path, "HalvoClient");
        // The launch and hardware events belong to one page view and share its id; the crash came
        // from an earlier run and has another.
        EXPECT_EQ(hardware.pvi, launch.pvi);
        EXPECT_NE(crash.pvi, launch.pvi);
        EXPECT_EQ(nlohmann::json::parse(hardware.params),
                  (nlohmann::json{{"GPUNum", "2"}, {"GPU0", "GPU A"}, {"GPU1", "GPU B"}, {"Scale", "125%"}}));
        // Offline: the report waits in the folder for a start that can send it.
        EXPECT_EQ(halvo::test::namesIn(crash_).size(), 1u);
    }
    // The next start records the same report no more.
    DataStatisticsInterface stats(clock_);
    HalvoDataStatistics statistics(stats, config(), environment());
    statistics.setUp();
    int crashes = 0;
    // Counted over the full list, because byName() would merge a second crash record into the
    // first and hide it. Each comparison adds 0 or 1.
    for (const DataEventRecord& record : cached(stats)) crashes += record.name == halvo::statistics::kCrashEventName;
    EXPECT_EQ(crashes, 1);  // the first start's record, still cached
}

TEST_F(HalvoStatisticsTest, TrackingCallsConvertQtParameters) {
    DataStatisticsInterface stats(clock_);
    halvo::test::statistics::CacheFolder cache;
    // The cache is opened directly instead of through setUp(), so no launch or hardware records
    // mix with the three tracked here.
    stats.initialize({}, "guid", cache.path(), "", true, false, "", "");
    HalvoDataStatistics statistics(stats, config(), environment());
    const HalvoDataStatistics::Params points = {{QString::fromUtf8("MonitorPointsNum"), "12"},
                                                {QString::fromUtf8("名"), "\xe4\xb8\xad"}};
    statistics.trackEvent("HalvoClient.DevTree.LoadFinish", &points, "HalvoClient/PreviewWidget");
    statistics.trackEvent("HalvoClient.Close", nullptr, "HalvoClient");
    statistics.trackPageViewEvent("Page", nullptr, "HalvoClient/AccountLoginDialog");
    const std::vector<DataEventRecord> records = cached(stats);
    ASSERT_EQ(records.size(), 3u);
    // The parameters are stored as UTF-8 JSON: the bytes on the expected side are those of the key
    // and value given above.
    EXPECT_EQ(nlohmann::json::parse(records[0].params),
              (nlohmann::json{{"MonitorPointsNum", "12"}, {"\xe5\x90\x8d", "\xe4\xb8\xad"}}));
    // A null pointer leaves the text empty, which is different from an empty JSON object.
    EXPECT_TRUE(records[1].params.empty());
    EXPECT_EQ(records[2].path, "HalvoClient/AccountLoginDialog");
    EXPECT_FALSE(records[2].pvi.empty());
}

// On an X server at 120 dpi, the screen's own logical DPI gives "125%".
// The process's server runs at 96 dpi, so the test runs again in a fresh
// process whose server is started at 120.
class HalvoStatisticsX11 : public HalvoStatisticsTest {};

TEST_F(HalvoStatisticsX11, HardwareEventScaleOfAScreenAt120Dpi) {
    // Without the variable, the test starts itself again with it set and judges that run; the
    // child finds it set and goes on below, so there is no further nesting.
    if (!getenv("HALVO_GUI_X11_DPI")) {
        const halvo::test::CommandResult run = halvo::test::rerunCurrentTest({"HALVO_GUI_X11_DPI=120"});
        EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
        // The exit code alone is not enough, as a run that skipped the test or matched none would
        // also end with 0.
        EXPECT_NE(run.out.find("[  PASSED  ] 1 test"), std::string::npos) << run.out;
        return;
    }
    HALVO_REQUIRE_X11();
    // Only the two screen functions are cleared; the hardware, memory and network answers remain
    // the fixed ones.
    HalvoDataStatistics::Environment env = environment();
    env.screenDpi = nullptr;  // the screen's own
    env.screenSize = nullptr;
    DataStatisticsInterface stats(clock_);
    HalvoDataStatistics statistics(stats, config(), env);
    statistics.setUp();
    const auto records = byName(cached(stats));
    ASSERT_EQ(records.count("HalvoClient.Hardware"), 1u);
    EXPECT_EQ(nlohmann::json::parse(records.at("HalvoClient.Hardware").params).value("Scale", ""), "125%");
    // The resolution, too, comes from the real X server once the function is cleared.
    EXPECT_EQ(stats.basicInfoJson().value("reso", ""),
              std::to_string(halvo::test::gui::kX11Width) + "*" + std::to_string(halvo::test::gui::kX11Height));
}

// A real crash, then the next start against the simulated statistics
// service: one record, one upload, the report gone and its backup kept; a
// third start records and sends nothing.
TEST_F(HalvoStatisticsTest, TheNextStartRecordsAndUploadsARealCrash) {
    const std::string backup = root_.file("crashBackup") + "/";
    const std::string work = root_.file("work") + "/";
    ASSERT_EQ(mkdir(backup.c_str(), 0700), 0);
    ASSERT_EQ(mkdir(work.c_str(), 0700), 0);
    // The crash is real, so it happens in a child process; the time limit kills a probe that hangs
    // instead of crashing.
    const halvo::test::CommandResult probe = halvo::test::runCommand(
        {"timeout", "-s", "KILL", "10", HALVO_CRASH_BACKUP_PROBE, "null-write", crash_, backup, "Canary", work});
    // 128 plus the signal number is the usual exit code of a process ended by a signal, here 139.
    // It shows that the probe died of the bad write and did not leave in some other way.
    ASSERT_EQ(probe.exitCode, 128 + SIGSEGV) << probe.err;
    const std::vector<std::string> reports = halvo::test::namesIn(crash_);
    ASSERT_EQ(reports.size(), 1u);
    // Read from the backup copy, which has the report's name; the upload is later compared with
    // these bytes by digest and size.
    const std::string report = halvo::test::crash::readFile(backup + reports[0]);

    halvo::test::TestCA* ca = halvo::test::statistics::localStatisticsCA();
    ASSERT_NE(ca, nullptr);
    const halvo::test::TestCertificate cert = ca->issue("127.0.0.1", halvo::test::LeafNames{{}, {"127.0.0.1"}});
    ASSERT_TRUE(cert.ok);
    const char keyId[] = "00112233445566778899aabbccddeeff";
    const char secret[] = "ffeeddccbbaa99887766554433221100";
    const std::string scenario = root_.file("scenario.json");
    // The simulated service gets the same key pair that each start signs with; its "sig_ok"
    // answers below depend on that.
    std::ofstream(scenario) << nlohmann::json{{"statistics", {{"access_key_id", keyId}, {"signing_secret", secret}}}}.dump();
    halvo::test::Simulator server(halvo::test::Simulator::Kind::Server);
    ASSERT_TRUE(server.start({"--scenario", scenario, "--cert", cert.chainPath, "--key", cert.keyPath})) << server.error();

    // Runs one complete start: set up, let both uploads end, shut down, then reopen the cache and
    // count the crash records still in it. A record that the service accepted in a batch has left
    // the cache and is not in the returned number, so the service's log has to be counted as well.
    auto start = [&] {
        auto stats = std::make_unique<DataStatisticsInterface>(clock_);
        // The endpoint and the key pair must be in place before setUp(), since the uploads begin
        // there.
        stats->setEndpoint("127.0.0.1", server.port("https"));
        HalvoDataStatistics::Environment env = environment();
        env.internetConnected = [] { return true; };
        auto statistics = std::make_unique<HalvoDataStatistics>(*stats, config(), env);
        statistics->setAccessKeys(keyId, secret);
        statistics->setUp();
        EXPECT_NE(statistics->crashUpload(), nullptr);
        // An ASSERT macro cannot be used in a lambda that returns a value, so the null check is
        // repeated by hand to keep the call from crashing the test.
        if (statistics->crashUpload()) { EXPECT_TRUE(statistics->crashUpload()->waitFinished(120000)); }
        // The batch upload runs beside the crash upload: a stop while its
        // request is out would leave the server's copy and the cached rows
        // both, so it is let finish, and the rows are read once it has
        // stopped and a batch it accepted has left the cache.
        const auto upload = stats->netService();
        EXPECT_TRUE(halvo::test::statistics::eventually(
            [&] { return upload->state() == knet::statistics::DataStatisticsNetService::kIdle && upload->turns() == 0; },
            120000));
        // This object was built on *stats, so it has to go first; dropping both also frees the
        // cache for the reader below.
        statistics.reset();
        stats.reset();
        // The reader opens the cache without setUp(), so it adds no launch or crash records of its
        // own.
        DataStatisticsInterface reader(clock_);
        reader.openCache(config().dataRootPath());
        const std::vector<DataEventRecord> rows = cached(reader);
        int crashes = 0;
        for (const DataEventRecord& record : rows) {
            if (record.name != halvo::statistics::kCrashEventName) continue;
            ++crashes;
            EXPECT_EQ(record.path, reports[0]);
            EXPECT_EQ(record.category, "exception");
            EXPECT_EQ(nlohmann::json::parse(record.params), (nlohmann::json{{"exty", "WinCrash"}, {"swed", "x64"}}));
        }
        // Emptied so that the next start's count covers only records which that start made.
        reader.cache()->clearAll();
        return crashes;
    };
    // Crash records the batch upload already sent (it starts at once).
    auto uploadedCrashRecords = [&] {
        int count = 0;
        for (const std::string& line : server.logLines()) {
            const nlohmann::json entry = nlohmann::json::parse(line);
            if (entry["path"] != "/api/data/appStatistics/uploadBasicData") continue;
            // With exceptions turned off, a body that is not JSON gives a discarded value, which
            // is no object and is skipped by the next line.
            const nlohmann::json body = nlohmann::json::parse(entry["body"].get<std::string>(), nullptr, false);
            if (!body.is_object() || !body.contains("el")) continue;
            for (const nlohmann::json& record : body["el"]) {
                if (record.value("eid", "") != halvo::statistics::kCrashEventName) continue;
                ++count;
                EXPECT_EQ(record.value("path", ""), reports[0]);
            }
        }
        return count;
    };
    // Returns the whole log entries, not just a number, because the signature, headers and split
    // form fields are checked afterwards.
    auto crashUploads = [&] {
        std::vector<nlohmann::json> out;
        for (const std::string& line : server.logLines()) {
            nlohmann::json entry = nlohmann::json::parse(line);
            if (entry["path"] == knet::statistics::CrashFileUploadNetService::kPath) out.push_back(entry);
        }
        return out;
    };

    EXPECT_EQ(start() + uploadedCrashRecords(), 1);
    // The service's log keeps growing over both starts, so the count is remembered here and must
    // be the same after the second.
    const int uploadedFirst = uploadedCrashRecords();
    const std::vector<nlohmann::json> uploads = crashUploads();
    ASSERT_EQ(uploads.size(), 1u) << server.output();
    EXPECT_EQ(uploads[0]["sig_ok"], true);
    EXPECT_FALSE(uploads[0]["headers"].contains("Accept-Encoding"));
    std::string digest;
    kutil::crypto::md5Hex(report, &digest);
    // The log holds two readings of the same upload, one per parser, and both must find the form
    // well made. The file is sent under the MD5 digest of its content, not under its name on disk.
    for (const char* parser : {"email", "werkzeug"}) {
        const nlohmann::json& split = uploads[0]["crash"][parser];
        EXPECT_EQ(split["filename"], digest) << parser;
        EXPECT_EQ(split["size"], report.size()) << parser;
    }
    // The report leaves the crash folder after its upload, while the backup folder keeps its copy
    // under the same name.
    EXPECT_TRUE(halvo::test::namesIn(crash_).empty());
    EXPECT_EQ(halvo::test::namesIn(backup), reports);

    // Nothing is left to record, nothing more appears in the batches, and the number of file
    // uploads stays at one.
    EXPECT_EQ(start(), 0);
    EXPECT_EQ(uploadedCrashRecords(), uploadedFirst);
    EXPECT_EQ(crashUploads().size(), 1u);
}

// An accepted origin is https in either case, a host, an optional port from 1 to 65535 (443 when
// absent) and at most one closing slash. IPv6 brackets are needed in the text but dropped from the
// host. The port 4294967739 is 2 to the power of 32 plus 443, so a parser that wraps at 32 bits
// would wrongly read it as 443.
TEST(StatisticsEndpoint, OnlyAnHttpsOriginNamesTheService) {
    struct Row {
        const char* origin;
        bool accepted;
        const char* host;
        int port;
    };
    const Row rows[] = {
        {"https://stats.example.test", true, "stats.example.test", 443},
        {"https://stats.example.test/", true, "stats.example.test", 443},
        {"HTTPS://127.0.0.1:8443", true, "127.0.0.1", 8443},
        {"https://[::1]:1", true, "::1", 1},
        {"https://[::1]", true, "::1", 443},
        {"https://h:65535", true, "h", 65535},
        {"", false, "", 0},
        {"https://", false, "", 0},
        {"http://stats.example.test", false, "", 0},
        {"stats.example.test", false, "", 0},
        {"stats.example.test:443", false, "", 0},
        {"https://stats.example.test/api", false, "", 0},
        {"https://stats.example.test//", false, "", 0},
        {"https://stats.example.test?x=1", false, "", 0},
        {"https://stats.example.test#top", false, "", 0},
        {"https://user:pw@stats.example.test", false, "", 0},
        {"https://stats.example.test:", false, "", 0},
        {"https://stats.example.test:0", false, "", 0},
        {"https://stats.example.test:65536", false, "", 0},
        {"https://stats.example.test:4294967739", false, "", 0},
        {"https://stats.example.test:-1", false, "", 0},
        {"https://stats.example.test:+443", false, "", 0},
        {"https://stats.example.test:44x", false, "", 0},
        {"https://:443", false, "", 0},
        {"https://stats example.test", false, "", 0},
        {" https://stats.example.test", false, "", 0},
        {"https://[::1", false, "", 0},
        {"https://[]:443", false, "", 0},
        {"https://[::1]x", false, "", 0},
        {"https://[::1]:0", false, "", 0},
        {"https://[fe80::1%eth0]", false, "", 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.origin);
        // These start values show that a refused origin leaves both outputs untouched, so a
        // caller's earlier settings survive.
        std::string host = "kept";
        int port = -7;
        EXPECT_EQ(parseStatisticsEndpoint(row.origin, &host, &port), row.accepted);
        EXPECT_EQ(host, row.accepted ? row.host : "kept");
        EXPECT_EQ(port, row.accepted ? row.port : -7);
    }
}

// The start-up reads the endpoint and the key pair that the deployment
// texts set: a well-formed https origin with the key pair gets the launch
// records to the service in one batch; without either, or with an origin
// that is refused, nothing reaches the service.
TEST_F(HalvoStatisticsTest, TheStartUpSendsOnlyToTheDeploymentsEndpoint) {
    const char keyId[] = "8899aabbccddeeff0011223344556677";
    const char secret[] = "7766554433221100ffeeddccbbaa9988";
    halvo::test::TempDir serverDir;
    // One service runs for all the rows, and its request log is never cleared between them.
    const std::unique_ptr<halvo::test::Simulator> server =
        halvo::test::statistics::startStatisticsServer(serverDir, keyId, secret, nlohmann::json::array());
    ASSERT_NE(server, nullptr);
    const std::string port = std::to_string(server->port("https"));
    auto batchUploads = [&] {
        std::vector<nlohmann::json> out;
        for (const nlohmann::json& entry : halvo::test::statistics::requestLog(*server))
            if (entry.value("path", "") == "/api/data/appStatistics/uploadBasicData") out.push_back(entry);
        return out;
    };
    // Each level is checked before it is read, so a malformed body gives false instead of an
    // exception that would end the test.
    auto carriesLaunch = [](const nlohmann::json& entry) {
        const nlohmann::json body = nlohmann::json::parse(entry.value("body", ""), nullptr, false);
        if (!body.is_object() || !body.contains("el") || !body["el"].is_array()) return false;
        for (const nlohmann::json& record : body["el"])
            if (record.is_object() && record.value("eid", "") == "HalvoClient.Launch") return true;
        return false;
    };

    // `refused` and an empty `host` are separate facts. An empty endpoint is simply not set and is
    // not reported, while a bad one is reported; both leave the host empty. Without the key pair
    // the host is still handed over, but nothing is sent.
    struct Row {
        const char* name;
        std::string endpoint;
        bool keys;
        bool refused;  // the start-up says it turned the endpoint down
        const char* host;  // what the interface was given
        bool sends;
    };
    const Row rows[] = {
        {"no endpoint", "", true, false, "", false},
        {"another scheme", "http://127.0.0.1:" + port, true, true, "", false},
        {"a path", "https://127.0.0.1:" + port + "/api/data", true, true, "", false},
        {"a port out of range", "https://127.0.0.1:99999", true, true, "", false},
        {"user-info", "https://user:pw@127.0.0.1:" + port, true, true, "", false},
        {"no key pair", "https://127.0.0.1:" + port, false, false, "127.0.0.1", false},
        {"an https origin and the key pair", "https://127.0.0.1:" + port, true, false, "127.0.0.1", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // All three texts are written for each row, empty ones included, because the configuration
        // would otherwise keep the values of the row before.
        ASSERT_EQ(config().setDeploymentText("statistics/endpoint", row.endpoint), 0);
        ASSERT_EQ(config().setDeploymentText("statistics/accessKeyId", row.keys ? keyId : ""), 0);
        ASSERT_EQ(config().setDeploymentText("statistics/signingSecret", row.keys ? secret : ""), 0);
        // A cache of its own: the start finds it empty, so the one batch
        // below holds this start's records only.
        halvo::test::TempDir dataRoot;
        config().setDataRootPath(dataRoot.path() + "/");
        // Taken before the start, so the batches of this row are the difference from the earlier
        // rows.
        const size_t before = batchUploads().size();
        // Capturing begins before the start-up call, which is where a refusal is logged.
        halvo::test::LogCapture log;
        {
            DataStatisticsInterface stats(clock_);
            HalvoDataStatistics::Environment env = environment();
            // Reported as online, so a row that sends nothing does so because of its endpoint or
            // keys, not for want of a network.
            env.internetConnected = [] { return true; };
            HalvoDataStatistics statistics(stats, config(), env);
            startApplicationStatistics(config(), stats, statistics);
            // A turn asked for now ends idle: at once where nothing can be
            // sent, after the batch where it can.
            const auto upload = stats.netService();
            upload->triggerUpload();
            EXPECT_TRUE(halvo::test::statistics::eventually(
                [&] { return upload->state() == knet::statistics::DataStatisticsNetService::kIdle && upload->turns() == 0; },
                60000));
            // Only the sending row can wait for a request to appear. For the others, the idle
            // state reached above is the point after which no batch is expected.
            if (row.sends) {
                EXPECT_TRUE(halvo::test::statistics::eventually([&] { return batchUploads().size() > before; }, 60000))
                    << server->output();
            }
            // The crash upload object exists even in rows that may not send, and its wait must end
            // there too.
            ASSERT_NE(statistics.crashUpload(), nullptr);
            EXPECT_TRUE(statistics.crashUpload()->waitFinished(60000));
            EXPECT_EQ(stats.uploadSettings().host, row.host);
            // The port means something only when a host was handed over, so it is not checked in
            // the refused rows.
            if (*row.host) {
                EXPECT_EQ(stats.uploadSettings().port, server->port("https"));
            }
        }
        const std::vector<nlohmann::json> uploads = batchUploads();
        // The exact number matters: a sending start uses one batch for its records, and the other
        // rows add none.
        ASSERT_EQ(uploads.size(), before + (row.sends ? 1 : 0)) << server->output();
        if (row.sends) {
            // The last log entry is this row's batch, as the count above has just shown.
            EXPECT_EQ(uploads.back()["sig_ok"], true);
            EXPECT_TRUE(carriesLaunch(uploads.back())) << uploads.back().dump();
        }
        const std::string lines = log.take();
        EXPECT_EQ(lines.find("refused") != std::string::npos, row.refused) << lines;
        // The name and password of a refused origin must not reach the log, not even in the line
        // that reports the refusal.
        EXPECT_EQ(lines.find("user:pw"), std::string::npos) << lines;
    }
}

}  // namespace
