#pragma once

// The simulated business cloud or management server for the sign-in tests:
// its "business.platform" section set by the test, an RSA key made with
// `openssl genpkey`, a self-signed certificate (or one from a test CA that
// the TLS store trusts for 127.0.0.1, for the business cloud), and a
// gateway context of the test's own pointed at it. `LoginCalls` records a
// login callback's calls and waits for the last one with a deadline.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "business/halvo/account_requests.h"
#include "business/halvo/halvo_protocol_spec.h"
#include "net/aio/ssl_manager.h"
#include "net/gateway/gateway_endpoints.h"
#include "net/gateway/smb_service_gate_way_context.h"
#include "tests/support/child_process.h"
#include "tests/support/simulator.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_ca.h"
#include "tests/support/trusted_test_root.h"

namespace halvo::test::login {

namespace account = kbusiness::HalvoBusiness::account;
using Call = std::pair<int, std::string>;
using Calls = std::vector<Call>;

constexpr const char* kHost = "127.0.0.1";
constexpr const char* kPassword = "pw-Secret-4711";
constexpr const char* kUser = "operator";

inline account::LoginParams loginParams() { return {kUser, kPassword, "halvo-desktop", "uuid-5d1c"}; }

// The CA whose leaves the business cloud's connection to 127.0.0.1 trusts.
inline TestCA* cloudCA() { return trustedTestRoot(kHost); }

// What one login callback reported, in order.
class LoginCalls {
public:
    account::LoginCallback callback() {
        return [this](int code, const std::string& value) {
            std::lock_guard<std::mutex> lock(mutex_);
            calls_.emplace_back(code, value);
            cond_.notify_all();
        };
    }
    // Until a call that ends a login (anything but stages 1 and 2) has come.
    bool waitEnd(int timeoutMs = 60000) {
        std::unique_lock<std::mutex> lock(mutex_);
        return cond_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
            return !calls_.empty() && calls_.back().first != account::kCloudLoginAccepted &&
                   calls_.back().first != account::kCloudBizToken;
        });
    }
    Calls calls() {
        std::lock_guard<std::mutex> lock(mutex_);
        return calls_;
    }

private:
    std::mutex mutex_;
    std::condition_variable cond_;
    Calls calls_;
};

// One value a callback hands over, with a wait for it.
template <class T>
class Awaited {
public:
    void set(T value) {
        std::lock_guard<std::mutex> lock(mutex_);
        values_.push_back(std::move(value));
        cond_.notify_all();
    }
    bool wait(int timeoutMs = 60000) {
        std::unique_lock<std::mutex> lock(mutex_);
        return cond_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return !values_.empty(); });
    }
    T value() {
        std::lock_guard<std::mutex> lock(mutex_);
        return values_.empty() ? T() : values_.front();
    }
    size_t count() {
        std::lock_guard<std::mutex> lock(mutex_);
        return values_.size();
    }

private:
    std::mutex mutex_;
    std::condition_variable cond_;
    std::vector<T> values_;
};

class LoginSim {
public:
    LoginSim() = default;
    ~LoginSim() { stop(); }

    // Makes the platform's key and a self-signed certificate.
    bool prepare() {
        keyPath_ = dir_.file("platform-key.pem");
        if (runCommand({"openssl", "genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048", "-out",
                        keyPath_})
                .exitCode != 0) {
            return fail("openssl genpkey");
        }
        if (runCommand({"openssl", "pkey", "-in", keyPath_, "-pubout", "-out", dir_.file("platform-pub.pem")})
                .exitCode != 0) {
            return fail("openssl pkey");
        }
        return makeSelfSigned("first");
    }

    // A new self-signed certificate under `name`; later starts use it.
    bool makeSelfSigned(const std::string& name) {
        certPath_ = dir_.file(name + "-cert.pem");
        certKeyPath_ = dir_.file(name + "-key.pem");
        const CommandResult r = runCommand({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                                            "ec_paramgen_curve:P-256", "-nodes", "-keyout", certKeyPath_, "-out",
                                            certPath_, "-days", "2", "-subj", "/CN=" + name + ".mgmt.example",
                                            "-addext", "subjectAltName=IP:127.0.0.1"});
        return r.exitCode == 0 || fail("openssl req: " + r.err);
    }

    // The running server shows a new self-signed certificate under `name`
    // from its next handshake on, on the port it has: restarting it could
    // lose the port to another process in between. The gateway starts anew,
    // so no connection made under the old certificate is used again.
    bool renewCertificate(const std::string& name) {
        if (!server_ || port_ <= 0) return fail("no server");
        stopGateway();
        if (!makeSelfSigned(name)) return false;
        const std::string url = "https://" + (host_.find(':') != std::string::npos ? "[" + host_ + "]" : host_) +
                                ":" + std::to_string(port_) + "/__sim/certificate";
        const CommandResult r =
            runCommand({"curl", "-sk", "--max-time", "30", "-X", "POST", url, "-H", "Content-Type: application/json",
                        "-d", nlohmann::json{{"cert", certPath_}, {"key", certKeyPath_}}.dump()});
        if (r.exitCode != 0 || r.out.find("true") == std::string::npos) {
            return fail("certificate change: " + r.out + r.err);
        }
        startGateway();
        return true;
    }

    // A certificate of the CA the business cloud's connection trusts.
    bool useCloudCertificate() {
        TestCA* ca = cloudCA();
        if (!ca) return fail("test CA");
        TestCertificate cert = ca->issue(kHost, LeafNames{{}, {kHost}});
        if (!cert.ok) return fail("certificate");
        certPath_ = cert.chainPath;
        certKeyPath_ = cert.keyPath;
        return true;
    }

    // Starts the server with `platform` as "business"."platform" (its
    // "private_key" filled in), `business` merged into "business", `rules`
    // and `args`; `port` 0 picks one.
    bool start(nlohmann::json platform, const nlohmann::json& business = nlohmann::json::object(),
               const nlohmann::json& rules = nlohmann::json::array(), const std::vector<std::string>& args = {},
               int port = 0) {
        platform["private_key"] = keyPath_;
        nlohmann::json scenario = {{"business", {{"cookies", nlohmann::json::array()}}}, {"rules", rules}};
        for (const auto& [name, value] : business.items()) scenario["business"][name] = value;
        scenario["business"]["platform"] = platform;
        const std::string path = dir_.file("scenario-" + std::to_string(++starts_) + ".json");
        std::ofstream(path) << scenario.dump();
        server_ = std::make_unique<Simulator>(Simulator::Kind::Server);
        std::vector<std::string> argv = {"--scenario", path, "--cert", certPath_, "--key", certKeyPath_};
        if (port > 0) argv.insert(argv.end(), {"--port", std::to_string(port)});
        argv.insert(argv.end(), args.begin(), args.end());
        host_ = kHost;
        for (size_t i = 0; i + 1 < args.size(); ++i) {
            if (args[i] == "--host") host_ = args[i + 1];
        }
        if (!server_->start(argv)) return fail("server: " + server_->error());
        port_ = server_->port("https");
        // A port the server picked may be one an earlier server of this
        // process used, with its own certificate pinned: that pin is not
        // this server's.
        if (port <= 0 && port_ > 0) knet::aio::SSLManager::instance().pins().unpin(kHost, port_);
        if (port_ <= 0) return fail("no port");
        startGateway();
        return true;
    }

    // Stops the gateway (every callback has run when it returns) and the
    // server; the server's log stays readable.
    void stopGateway() { context_.reset(); }
    void stop() {
        stopGateway();
        if (server_) server_->stop();
        if (port_ > 0) {
            knet::aio::SSLManager::instance().pins().unpin(kHost, port_);
            knet::aio::SSLManager::instance().setTrustOnFirstUse(kHost, port_, false);
        }
    }
    // Stops the server alone, keeping its port for the next start.
    void stopServer() {
        if (server_) server_->stop();
    }

    account::Platform platform() { return account::Platform{context_.get(), &spec_}; }
    kbusiness::HalvoBusiness::HalvoProtocolSpec& spec() { return spec_; }
    int port() const { return port_; }
    const std::string& error() const { return error_; }
    const std::string& keyPath() const { return keyPath_; }
    std::string publicKeyPath() const { return dir_.file("platform-pub.pem"); }
    std::string file(const std::string& name) const { return dir_.file(name); }

    // The server's entries once it has logged `count` (or as they stand).
    std::vector<nlohmann::json> entries(size_t count = 0) {
        std::vector<nlohmann::json> out;
        const auto lines = count ? server_->waitForLogLines(count) : server_->logLines();
        for (const std::string& line : lines) out.push_back(nlohmann::json::parse(line, nullptr, false));
        return out;
    }
    static std::vector<std::string> pathsOf(const std::vector<nlohmann::json>& entries) {
        std::vector<std::string> paths;
        for (const auto& e : entries) paths.push_back(e.value("path", ""));
        return paths;
    }

private:
    void startGateway() {
        kbusiness::gateway::GatewayEndpoints endpoints;
        endpoints.businessCloudUrl = std::string("https://") + kHost;
        endpoints.port = port_;
        endpoints.platformCertName = "platform.mgmt.example";
        context_ = std::make_unique<kbusiness::gateway::SMBServiceGateWayContext>(endpoints);
    }
    bool fail(const std::string& why) {
        error_ = why;
        return false;
    }

    TempDir dir_;
    std::string keyPath_;
    std::string certPath_;
    std::string certKeyPath_;
    std::string host_ = kHost;  // where the server listens
    std::unique_ptr<Simulator> server_;
    std::unique_ptr<kbusiness::gateway::SMBServiceGateWayContext> context_;
    kbusiness::HalvoBusiness::HalvoProtocolSpec spec_;
    int port_ = -1;
    int starts_ = 0;
    std::string error_;
};

}  // namespace halvo::test::login
