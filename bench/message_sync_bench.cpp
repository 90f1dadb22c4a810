// One project of 10,000 unread alarm logs synchronised from the simulated
// business cloud over HTTPS into a fresh message.db:
//  - ours: MessageSyncHelper::syncProjects, 100 pages of 100 asked one
//    after the other, each stored under a savepoint of the pass's one
//    transaction;
//  - anchor: one curl run posting the same 100 page bodies in sequence over
//    a kept connection, then one sqlcipher run inserting the 10,000 rows in
//    one transaction into a keyed file with the same table.
// The ratio is ours/anchor of the whole time; the goal is <= 1.3.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "bench/support/curl_config.h"
#include "bench/support/ratio_main.h"
#include "bench/support/simulated_server.h"
#include "business/halvo/alarm_log_requests.h"
#include "business/halvo/message_database.h"
#include "business/halvo/message_sync_helper.h"
#include "business/halvo/platform_request.h"
#include "net/gateway/service_gateway.h"
#include "net/gateway/smb_cloud_service.h"
#include "net/gateway/smb_cloud_token_msg.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"
#include "util/sql/key_registry.h"
#include "util/sql/sqlite_encrypted.h"

namespace {

namespace msg = kbusiness::HalvoBusiness::message;
using Clock = std::chrono::steady_clock;
using json = nlohmann::json;

constexpr int kLogs = 10000;
constexpr int kPageSize = msg::MessageSyncHelper::kPageSize;
constexpr int64_t kBaseTime = 1700000000000;
constexpr const char* kPattern = "*.msg-bench.halvo.test";
constexpr const char* kCookie = "SIMSESSION=msg-bench-cookie";
const std::string kKey(32, '\x3a');

json logRow(int i) {
    return {{"logId", 1 + i},
            {"logTime", kBaseTime + int64_t(i) * 1000},
            {"msgType", 1},
            {"msgSubType", 2},
            {"readMark", 0},
            {"videoMark", 1},
            {"screenWarningMark", 0},
            {"projectId", "p1"},
            {"devId", "dev-" + std::to_string(i % 50)},
            {"alarmName", "移动侦测报警"},
            {"alarmObj", "Camera " + std::to_string(i % 50) + " 门口"},
            {"triggerSourceType", "IPC"},
            {"alarmContent", "motion at gate " + std::to_string(i)}};
}

std::string writeScenario() {
    static halvo::test::TempDir dir;
    json logs = json::array();
    for (int i = 0; i < kLogs; ++i) logs.push_back(logRow(i));
    std::ofstream(dir.file("scenario.json")) << json{{"business", {{"alarm_log", {{"logs", logs}}}}}}.dump();
    return dir.file("scenario.json");
}

halvo::bench::SimulatedServer& cloud() {
    static halvo::bench::SimulatedServer s("Halvo Message Bench Root", kPattern, "api.msg-bench.halvo.test",
                                           {"--scenario", writeScenario(), "--cookie", kCookie});
    return s;
}

msg::AlarmLogQuery pageQuery(int page) {
    msg::AlarmLogQuery q;
    q.projectId = "p1";
    q.start = int64_t(page) * kPageSize;
    q.limit = kPageSize;
    q.readMark = 0;
    return q;
}

void BM_OursSync(benchmark::State& state) {
    if (!cloud().ok()) return state.SkipWithError("the simulated cloud did not start");
    auto gateway = std::make_shared<knet::gateway::ServiceGateway>();
    if (!gateway->start()) return state.SkipWithError("no gateway");
    gateway->registerService(kbusiness::HalvoBusiness::kPlatformService,
                             knet::gateway::SMBCloudService::create("https://127.0.0.1", cloud().port(), kPattern));
    gateway->postServiceConfig(kbusiness::HalvoBusiness::kPlatformService,
                               std::make_shared<knet::gateway::SMBCloudTokenMsg>(kCookie));
    static int run = 0;  // across repeats: every run starts from an empty folder
    for (auto _ : state) {
        const std::string folder = cloud().file("ours-" + std::to_string(run++));
        halvo::test::runCommand({"mkdir", "-p", folder});
        kutil::sql::SQLiteEncrypted::setKey(folder + "/" + msg::MessageDatabase::kFileName, kKey);
        const auto start = Clock::now();
        auto db = std::make_shared<msg::MessageDatabase>();
        db->open(folder);
        auto helper = msg::MessageSyncHelper::create(db, gateway);
        helper->setProjectList({"p1"});
        helper->syncProjects();
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        if (db->getUnreadCount("p1", "") != kLogs) return state.SkipWithError("not every log was stored");
        state.SetIterationTime(seconds);
    }
    gateway->stop();
}

std::string writeCurlConfig(const std::string& outFolder) {
    const std::string path = cloud().file("pages.curl");
    std::ofstream out(path);
    const std::string url =
        "https://127.0.0.1:" + std::to_string(cloud().port()) + msg::kQueryAlarmLogPath;
    for (int page = 0; page < kLogs / kPageSize; ++page) {
        if (page > 0) out << "next\n";
        out << "url = " << halvo::bench::curlQuoted(url) << "\ncacert = " << halvo::bench::curlQuoted(cloud().caPath())
            << "\nhttp1.1\nsilent\noutput = " << halvo::bench::curlQuoted(outFolder + "/page" + std::to_string(page))
            << "\nwrite-out = \"%{http_code}\\n\"\n"
            << "data-binary = " << halvo::bench::curlQuoted(msg::alarmLogQueryBody(pageQuery(page))) << "\n"
            << "header = " << halvo::bench::curlQuoted("Content-Type: application/json; charset=UTF-8") << "\n"
            << "header = " << halvo::bench::curlQuoted(std::string("Cookie: ") + kCookie) << "\n";
    }
    return path;
}

std::string quoted(const std::string& text) {
    std::string q = "'";
    for (char c : text) q += c == '\'' ? std::string("''") : std::string(1, c);
    return q + "'";
}

// The rows the pages hold, as one transaction of inserts.
std::string writeInsertScript() {
    const std::string path = cloud().file("insert.sql");
    std::ofstream out(path);
    out << "PRAGMA key = \"" << kutil::sql::KeyRegistry::keySpec(kKey) << "\";\n"
        << msg::MessageDatabase::kCreateTableSql << ";\nBEGIN;\n";
    for (int i = 0; i < kLogs; ++i) {
        const json r = logRow(i);
        out << "INSERT OR IGNORE INTO AlertMessage (LogID, LogTime, DeviceTime, MessageType, MessageSubType, "
               "ReadMark, ScreenWarningMark, LinkageVideoMark, DeviceType, IconID, DeviceID, ProjectID, "
               "EnterpriseID, DeviceName, MessageContent, Resources, ExtendedData) VALUES ("
            << r["logId"].get<int64_t>() << "," << r["logTime"].get<int64_t>() << ",-1,1,2,0,0,1,0,0,"
            << quoted(r["devId"]) << ",'p1',''," << quoted(r["alarmObj"]) << "," << quoted(r["alarmContent"])
            << ",''," << quoted(R"({"baseUrl":"","cloudStorageStatus":0,"names":[]})") << ");\n";
    }
    out << "COMMIT;\n";
    return path;
}

void BM_CurlAndSqlcipher(benchmark::State& state) {
    if (!cloud().ok()) return state.SkipWithError("the simulated cloud did not start");
    if (!halvo::test::haveProgram("curl") || !halvo::test::haveProgram("sqlcipher"))
        return state.SkipWithError("no curl or sqlcipher");
    const std::string pages = cloud().file("pages");
    halvo::test::runCommand({"mkdir", "-p", pages});
    const std::string config = writeCurlConfig(pages);
    std::ifstream scriptFile(writeInsertScript());
    std::stringstream script;
    script << scriptFile.rdbuf();
    static int run = 0;  // across repeats: every run starts from an empty folder
    for (auto _ : state) {
        const std::string file = cloud().file("anchor-" + std::to_string(run++) + ".db");
        const auto start = Clock::now();
        const halvo::test::CommandResult fetched = halvo::test::runCommand({"curl", "-K", config});
        const halvo::test::CommandResult stored = halvo::test::runCommand({"sqlcipher", file}, script.str());
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        if (fetched.exitCode != 0 || halvo::bench::curlOkCount(fetched.out) != size_t(kLogs / kPageSize))
            return state.SkipWithError("curl pages failed");
        if (stored.exitCode != 0) return state.SkipWithError("sqlcipher failed");
        state.SetIterationTime(seconds);
    }
}

void once(benchmark::internal::Benchmark* b) {
    b->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
    halvo::bench::repeatForFastest(b, 3);
}

BENCHMARK(BM_OursSync)->Apply(once);
BENCHMARK(BM_CurlAndSqlcipher)->Apply(once);

}  // namespace

int main(int argc, char** argv) {
    return halvo::bench::runRatioMain(
        argc, argv,
        {{"10,000 unread logs of one project: a synchronisation pass vs curl pages and one sqlcipher transaction",
          "BM_OursSync", "BM_CurlAndSqlcipher"}},
        [](double ours, double anchor) {
            std::printf("logs/s ours %.0f, anchor %.0f (goal: ratio <= 1.3)\n", kLogs * 1000.0 / ours,
                        kLogs * 1000.0 / anchor);
        });
}
