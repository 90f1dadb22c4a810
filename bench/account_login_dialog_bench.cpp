// The operator's sign-in to a management server, end to end, against the
// simulated platform (HTTPS, version-2 login), 20 logins each:
//  - ours: Return in the login dialog until the dialog ends with result 4
//    (the module spec and the login through the account manager, the reply
//    queued back to the dialog);
//  - anchor: one curl run per login posting the same module-spec request
//    and login body over one kept connection.
// The ratio is ours/anchor of the median time per login; the goal is <= 1.3.
// Runs offscreen.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench/support/bench_ratio.h"
#include "bench/support/curl_config.h"
#include "bench/support/ratio_main.h"
#include "bench/support/simulated_server.h"
#include "business/halvo/account_requests.h"
#include "business/halvo/halvo_protocol_spec.h"
#include "net/gateway/gateway_endpoints.h"
#include "net/gateway/smb_service_gate_way_context.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

// Qt after the network layers, which name a member "signals".
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QTest>

#include "app/account/halvo_account_manager.h"
#include "app/account/login/account_login_dialog.h"
#include "app/halvo_app_config_manager.h"
#include "platform/secret_store/secret_store.h"
#include "ui/widgets/lum_password_line_edit.h"
#include "ui/widgets/lum_sanity_check_edit.h"

namespace {

namespace account = kbusiness::HalvoBusiness::account;
using Clock = std::chrono::steady_clock;

constexpr int kLogins = 20;
constexpr const char* kUser = "operator";
constexpr const char* kPassword = "bench-Secret-1";
constexpr const char* kClientModel = "halvo-desktop";
constexpr const char* kTerminal = "uuid-bench";
constexpr const char* kModuleSpecPath = "/korrin/protocol/v1/getModuleSpec";

std::string scenarioPath() {
    static halvo::test::TempDir dir;
    const std::string path = dir.file("scenario.json");
    std::ofstream(path) << nlohmann::json{{"business", {{"platform", {{"mode", "v2"}}}}}}.dump();
    return path;
}

halvo::bench::SimulatedServer& platform() {
    static halvo::bench::SimulatedServer server("Halvo Dialog Bench Root", "*.dialog-bench.halvo.test",
                                                "platform.dialog-bench.halvo.test", {"--scenario", scenarioPath()});
    return server;
}

bool waitFor(const std::function<bool()>& done, int timeoutMs) {
    const auto until = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (Clock::now() > until) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

void BM_OursDialogLogin(benchmark::State& state) {
    if (!platform().ok()) return state.SkipWithError("the simulated platform did not start");
    static halvo::test::TempDir root;
    static halvo::test::TempDir keys;
    platform::SecretStore::setBackend(platform::SecretStore::Backend::KeyFile);
    platform::SecretStore::setKeyFolder(keys.path());
    HalvoAppConfigManager& config = HalvoAppConfigManager::instance();
    config.openDatabases(root.path());
    config.setDataRootPath(root.path() + "/");
    TerminalInfo info;
    info.terminalId = kTerminal;
    info.clientModel = kClientModel;
    config.setTerminalInfo(info);
    config.setServerAddress("127.0.0.1", platform().port());
    config.setLastLoginCloud(0);

    kbusiness::gateway::SMBServiceGateWayContext context(kbusiness::gateway::defaultGatewayEndpoints());
    kbusiness::HalvoBusiness::HalvoProtocolSpec spec;
    HalvoAccountManager::Environment env;
    env.dataRoot = root.path();
    env.platform = account::Platform{&context, &spec};
    env.config = &config;
    env.setServerInfo = [](const knet::npm::NPMServerInfo&) {};
    auto manager = HalvoAccountManager::create(env);

    for (auto _ : state) {
        std::vector<double> seconds;
        for (int i = 0; i < kLogins + 1; ++i) {
            AccountLoginDialog dialog(nullptr, 0, manager);
            dialog.open();
            if (!waitFor([&] { return dialog.isVisible(); }, 10000))
                return state.SkipWithError("the dialog did not show");
            QTest::keyClicks(dialog.findChild<QComboBox*>(QStringLiteral("comboAccount"))->lineEdit(),
                             QString::fromLatin1(kUser));
            QTest::keyClicks(dialog.findChild<LumSanityCheckEdit*>(QStringLiteral("passwordCheckEidt"))->lineEdit(),
                             QString::fromLatin1(kPassword));
            const auto start = Clock::now();
            QTest::keyClick(&dialog, Qt::Key_Return);
            if (!waitFor([&] { return !dialog.isVisible(); }, 30000) ||
                dialog.result() != AccountLoginDialog::ResultServer)
                return state.SkipWithError("the login did not end with 4");
            // The first login pins the server and warms the connection pool.
            if (i > 0) seconds.push_back(std::chrono::duration<double>(Clock::now() - start).count());
        }
        state.SetIterationTime(halvo::bench::medianOf(seconds));
    }
    manager.reset();
    config.closeDatabases();
}

std::string writeCurlConfig() {
    const std::string path = platform().file("login.curl");
    std::ofstream out(path);
    const auto quoted = halvo::bench::curlQuoted;
    const std::string base = "https://127.0.0.1:" + std::to_string(platform().port());
    const std::string loginBody = nlohmann::json{{"appType", kClientModel},
                                                 {"password", kPassword},
                                                 {"terminalUUID", kTerminal},
                                                 {"username", kUser}}
                                      .dump();
    bool first = true;
    for (const auto& [target, body] : {std::make_pair(std::string(kModuleSpecPath), std::string()),
                                       std::make_pair(std::string(account::kLoginPathV2), loginBody)}) {
        if (!first) out << "next\n";
        first = false;
        out << "url = " << quoted(base + target) << "\ncacert = " << quoted(platform().caPath())
            << "\nhttp1.1\nsilent\nrequest = \"POST\"\noutput = \"/dev/null\"\n"
            << "write-out = \"%{http_code}\\n\"\n"
            << "header = \"Content-Type: application/json; charset=UTF-8\"\n";
        if (!body.empty()) out << "data-binary = " << quoted(body) << "\n";
    }
    return path;
}

void BM_CurlLogin(benchmark::State& state) {
    if (!platform().ok()) return state.SkipWithError("the simulated platform did not start");
    const std::string config = writeCurlConfig();
    for (auto _ : state) {
        std::vector<double> seconds;
        for (int i = 0; i < kLogins; ++i) {
            const auto start = Clock::now();
            const halvo::test::CommandResult r = halvo::test::runCommand({"curl", "-K", config});
            seconds.push_back(std::chrono::duration<double>(Clock::now() - start).count());
            if (r.exitCode != 0 || halvo::bench::curlOkCount(r.out) != 2u)
                return state.SkipWithError("curl login failed");
        }
        state.SetIterationTime(halvo::bench::medianOf(seconds));
    }
}

void once(benchmark::internal::Benchmark* b) { b->UseManualTime()->Iterations(1)->Unit(benchmark::kMicrosecond); }

BENCHMARK(BM_OursDialogLogin)->Apply(once);
BENCHMARK(BM_CurlLogin)->Apply(once);

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    return halvo::bench::runRatioMain(
        argc, argv,
        {{"median time from Return to a management-server login vs curl (goal <= 1.3)", "BM_OursDialogLogin",
          "BM_CurlLogin"}});
}
