#pragma once

// A HalvoAccountManager of the test's own over the simulated business cloud
// or management server: its data root and configuration store in a
// temporary folder, the user's keys in key files, an injected clock, and a
// recorder of its signals with deadline waits.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/account/halvo_account_manager.h"
#include "app/halvo_app_config_manager.h"
#include "net/aio/ssl_manager.h"
#include "net/gateway/base_response_interceptor.h"
#include "net/gateway/http_request.h"
#include "net/npm/npm_server_info.h"
#include "platform/secret_store/secret_store.h"
#include "tests/app/account/current_user_folder.h"
#include "tests/business/halvo/login_sim_fixture.h"
#include "tests/support/sqlcipher_cli.h"
#include "tests/support/temp_dir.h"

namespace halvo::test::accounts {

inline std::string databaseKey() {
    return platform::SecretStore::secret(platform::SecretStore::kDatabaseKey);
}

// Every signal of one manager, in order, as (name, first, second).
struct Signal {
    std::string name;
    int code = 0;
    int second = 0;
    bool operator==(const Signal& o) const { return name == o.name && code == o.code && second == o.second; }
};

class SignalLog {
public:
    void attach(HalvoAccountManager& m) {
        QObject::connect(&m, &HalvoAccountManager::signalLogin, [this](int c) { add({"login", c, 0}); });
        QObject::connect(&m, &HalvoAccountManager::signalLogout, [this](int c) { add({"logout", c, 0}); });
        QObject::connect(&m, &HalvoAccountManager::signalBroadCastRequest,
                         [this](int c, int s) { add({"broadcast", c, s}); });
        QObject::connect(&m, &HalvoAccountManager::signalGetCurrentUserFinish,
                         [this](bool r) { add({"currentUser", r ? 1 : 0, 0}); });
        QObject::connect(&m, &HalvoAccountManager::signalGetPrivateWebPagesDone,
                         [this](const std::list<std::string>& pages) {
                             add({"pages", static_cast<int>(pages.size()), 0});
                         });
    }
    void add(Signal s) {
        std::lock_guard<std::mutex> lock(mutex_);
        signals_.push_back(std::move(s));
        cond_.notify_all();
    }
    // Until `count` signals named `name` have come.
    bool wait(const std::string& name, size_t count = 1, int timeoutMs = 60000) {
        std::unique_lock<std::mutex> lock(mutex_);
        return cond_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return countLocked(name) >= count; });
    }
    std::vector<Signal> all() {
        std::lock_guard<std::mutex> lock(mutex_);
        return signals_;
    }
    std::vector<Signal> named(const std::string& name) {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<Signal> out;
        for (const Signal& s : signals_)
            if (s.name == name) out.push_back(s);
        return out;
    }

private:
    size_t countLocked(const std::string& name) const {
        size_t n = 0;
        for (const Signal& s : signals_) n += s.name == name;
        return n;
    }
    std::mutex mutex_;
    std::condition_variable cond_;
    std::vector<Signal> signals_;
};

class ManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::SecretStore::setBackend(platform::SecretStore::Backend::KeyFile);
        platform::SecretStore::setKeyFolder(keyFolder());
        config().openDatabases(root_.path());
        config().setDataRootPath(root_.path() + "/");
        TerminalInfo info;
        info.terminalId = "uuid-5d1c";
        info.clientModel = "halvo-desktop";
        config().setTerminalInfo(info);
    }
    void TearDown() override {
        manager_.reset();
        config().closeDatabases();
        config().setDataRootPath({});
    }
    static HalvoAppConfigManager& config() { return HalvoAppConfigManager::instance(); }

    // A manager over `sim`'s gateway (or none, for store-only tests), its
    // account store in `dataRoot` (the test's root by default).
    std::shared_ptr<HalvoAccountManager> makeManager(login::LoginSim* sim, const std::string& dataRoot = {}) {
        HalvoAccountManager::Environment env;
        env.dataRoot = dataRoot.empty() ? root_.path() : dataRoot;
        if (sim) env.platform = sim->platform();
        env.config = &config();
        env.clock = [this] { return now_.load(); };
        env.setServerInfo = [this](const knet::npm::NPMServerInfo& info) {
            std::lock_guard<std::mutex> lock(infoMutex_);
            serverInfos_.push_back(info);
        };
        manager_ = HalvoAccountManager::create(env);
        log_ = std::make_unique<SignalLog>();
        log_->attach(*manager_);
        return manager_;
    }
    // A manager for a server just started on a port of its own picking, with
    // a certificate of its own: a pin that an earlier server of the same test
    // left on that port belongs to that server, not to this one.
    std::shared_ptr<HalvoAccountManager> makeManagerForNewServer(login::LoginSim& sim,
                                                                 const std::string& dataRoot = {}) {
        auto m = makeManager(&sim, dataRoot);
        knet::aio::SSLManager::instance().pins().unpin(login::kHost, sim.port());
        return m;
    }
    halvo::test::CommandResult sqlcipher(const std::string& sql) const {
        return halvo::test::sqlcipher(root_.file("account.db"), sql, databaseKey());
    }
    std::vector<knet::npm::NPMServerInfo> serverInfos() {
        std::lock_guard<std::mutex> lock(infoMutex_);
        return serverInfos_;
    }

    halvo::test::TempDir root_;
    std::atomic<int64_t> now_{1700000000};
    std::shared_ptr<HalvoAccountManager> manager_;
    std::unique_ptr<SignalLog> log_;
    std::mutex infoMutex_;
    std::vector<knet::npm::NPMServerInfo> serverInfos_;
};

// Watches the cloud service's replies from behind the interceptors added
// before it (a service runs them in order, after the request's own
// handler): once it has seen the reply to `path`, all of those have run.
class ReplyWatch : public knet::gateway::BaseResponseInterceptor {
public:
    static constexpr const char* kName = "test reply watch";

    explicit ReplyWatch(std::string path) : path_(std::move(path)) {}
    int onResponse(std::shared_ptr<knet::gateway::Request> request, std::shared_ptr<knet::gateway::Response>,
                   std::shared_ptr<std::string>) override {
        const auto http = std::dynamic_pointer_cast<knet::gateway::HTTPRequest>(request);
        if (http && http->path.find(path_) != std::string::npos) seen.set(true);
        return 0;
    }
    login::Awaited<bool> seen;

private:
    const std::string path_;
};

// Holds the first reply to `path` until `go` exists; `reply` shapes it.
inline nlohmann::json heldFirstReply(const std::string& path, const std::string& go,
                                      nlohmann::json reply = nlohmann::json::object()) {
    reply["match"] = {{"path", path}};
    reply["times"] = 1;
    reply["hold_until"] = go;
    return nlohmann::json::array({reply});
}

}  // namespace halvo::test::accounts
