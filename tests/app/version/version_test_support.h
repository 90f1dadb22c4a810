#pragma once

// What the version manager's tests share: the manager bound to the
// simulated consumer cloud, a receiver of its signals on the GUI thread, a
// signing key made with openssl, and the installer served by nginx.
//
// The network and transfer headers name members "signals": they come
// before any Qt header, for includers built with Qt's keywords.

#include "business/halvo/newest_version_request.h"
#include "business/transfer/http_download_start.h"
#include "business/transfer/transfer_data_params.h"
#include "tests/business/transfer/facade_kinds.h"
#include "tests/business/transfer/transfer_nginx.h"
#include "tests/net/aio/http_peers.h"
#include "tests/net/p2p/consumer_cloud_road.h"
#include "tests/support/child_process.h"
#include "tests/support/fixed_seed.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_paths.h"

#include <QObject>

#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/version/halvo_version_manager.h"
#include "tests/support/gui/gui_session.h"

namespace halvo::test {

// Waits for the signals that matter to the tests.
constexpr int kVersionDeadlineMs = 120000;

// The manager with the gateway of a test's own cloud road.
class RoadVersionManager : public HalvoVersionManager {
public:
    RoadVersionManager(std::shared_ptr<knet::gateway::ServiceGateway> gateway, Settings settings, Clock clock = {})
        : HalvoVersionManager(std::move(settings), std::move(clock)), gateway_(std::move(gateway)) {}

    // When set (before startDownload), runs on the engine thread as the
    // signature's download ends, before the manager hears of it: the
    // installer is whole and not yet recorded.
    std::function<void()> beforeSignatureFinish;

protected:
    std::shared_ptr<knet::gateway::ServiceGateway> serviceGateway() override { return gateway_; }
    kbusiness::transfer::TransferID submitDownload(const kbusiness::transfer::HttpDownloadParams& job) override {
        const std::string suffix = kapp::version::kSignatureSuffix;
        const bool signature = job.savePath.size() >= suffix.size() &&
                               job.savePath.compare(job.savePath.size() - suffix.size(), suffix.size(), suffix) == 0;
        if (!beforeSignatureFinish || !signature) return HalvoVersionManager::submitDownload(job);
        kbusiness::transfer::HttpDownloadParams held = job;
        held.onFinish = [hook = beforeSignatureFinish, finish = job.onFinish](
                            uint32_t id, knet::gateway::Error code, knet::gateway::Error realCode,
                            const std::string& path) {
            hook();
            if (finish) finish(id, code, realCode, path);
        };
        return HalvoVersionManager::submitDownload(held);
    }

private:
    std::shared_ptr<knet::gateway::ServiceGateway> gateway_;
};

// A manager whose answer, record and key the test sets; it reaches no peer.
class PageVersionManager : public VersionManager {
public:
    PageVersionManager() : VersionManager(63) {}

    void answer(int code, int upgradeLevel) {
        NewestVersionInfo info;
        info.versionCode = code;
        info.versionName = "2.0." + std::to_string(code);
        info.versionLog = "<b>fixes</b>";
        info.upgradeLevel = upgradeLevel;
        onNewestVersion(0, info);
    }
    void setRemindMode(int mode) override { remindModes.push_back(mode); }

    int recordCode = 0;
    std::string recordFile, recordMd5, publicKey;
    std::vector<int> remindModes;

protected:
    void handleTransferFinished(int, int) override {}
    kbusiness::appUpdate::NewestVersionRequest buildVersionQuery() override { return {}; }
    std::string downloadFolder() override { return {}; }
    void readDownloadedVersion(int* code, std::string*, std::string* fileName, std::string* md5) override {
        *code = recordCode;
        *fileName = recordFile;
        *md5 = recordMd5;
    }
    kbusiness::transfer::TransferID submitDownload(const kbusiness::transfer::HttpDownloadParams&) override {
        return 0;
    }
    std::shared_ptr<knet::gateway::ServiceGateway> serviceGateway() override { return nullptr; }
    std::string installerPublicKey() override { return publicKey; }
};

// An EC P-256 key pair in PEM files, and detached SHA-256 signatures made
// with it by `openssl dgst`.
class SigningKey {
public:
    SigningKey() {
        ok_ = runCommand({"openssl", "genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out",
                          dir_.file("private.pem")})
                      .exitCode == 0 &&
              runCommand({"openssl", "pkey", "-in", dir_.file("private.pem"), "-pubout", "-out",
                          dir_.file("public.pem")})
                      .exitCode == 0;
    }
    bool ok() const { return ok_; }
    std::string publicPem() const { return readWhole(dir_.file("public.pem")); }
    std::string publicPath() const { return dir_.file("public.pem"); }
    bool sign(const std::string& file, const std::string& signature) const {
        return runCommand({"openssl", "dgst", "-sha256", "-sign", dir_.file("private.pem"), "-out", signature, file})
                   .exitCode == 0;
    }

private:
    TempDir dir_;
    bool ok_ = false;
};

// The simulated consumer cloud answering the newest-version method with
// `newest` (the scenario's "newest_version" object).
inline std::unique_ptr<p2p::ConsumerCloudRoad> startVersionCloud(const nlohmann::json& newest,
                                                                 const nlohmann::json& rules = nlohmann::json::array()) {
    auto road = std::make_unique<p2p::ConsumerCloudRoad>();
    nlohmann::json consumer = nlohmann::json::object();
    if (!newest.is_null()) consumer["newest_version"] = newest;
    road->start(nlohmann::json::object(), "service.cloud", "service.device", {{"rules", rules}, {"consumer", consumer}});
    return road;
}

// nginx over HTTPS serving an installer at /rel/HalvoClient-2.0.64.exe: a
// script that writes its working folder into `marker`, padded with random
// bytes of the test's seed to `bytes`, with its signature by `key` beside
// it (the URL + ".sig").
class ServedInstaller {
public:
    static constexpr const char* kFileName = "HalvoClient-2.0.64.exe";

    // gtest failures (check HasFatalFailure) when a part does not come up.
    void start(const SigningKey& key, const std::string& marker, size_t bytes) {
        ASSERT_TRUE(key.ok());
        ASSERT_TRUE(nginx.start()) << nginx.nginx().errorLog();
        const std::string folder = nginx.nginx().www() + "/rel";
        ASSERT_EQ(runCommand({"mkdir", "-p", folder}).exitCode, 0);
        served = folder + "/" + kFileName;
        std::string script = "#!/bin/sh\npwd > '" + marker + "'\nexit 0\n";
        std::mt19937 random(testSeed());
        script.reserve(bytes);
        while (script.size() < bytes) script.push_back(static_cast<char>(random() & 0xFF));
        writeFile(served, script);
        ASSERT_TRUE(key.sign(served, served + ".sig"));
        md5 = runCommand({"md5sum", served}).out.substr(0, 32);
        ASSERT_EQ(md5.size(), 32u);
        url = nginx.httpsUrl(std::string("/rel/") + kFileName);
    }

    TransferNginx nginx;
    std::string served, md5, url;
};

// The cloud's answer naming version `code` at `url` with `md5`.
inline nlohmann::json newestAnswer(int code, const std::string& url, const std::string& md5, int upgradeLevel = 1) {
    return {{"versionCode", code}, {"versionName", "2.0." + std::to_string(code)}, {"versionLog", "fixes"},
            {"appUrl", url},       {"md5", md5},                                    {"size", "67108864"},
            {"upgradeLevel", upgradeLevel}};
}

// Trusts the simulated cloud's root before nginx's: a host takes the first
// pattern it matches, and nginx's pattern is its address, which the
// cloud's host is too. Once per process; false when the cloud did not come
// up.
inline bool trustCloudBeforeNginx() {
    static const bool trusted = [] {
        auto road = startVersionCloud(nullptr);
        road->stop();
        return !::testing::Test::HasFatalFailure();
    }();
    return trusted;
}

}  // namespace halvo::test
