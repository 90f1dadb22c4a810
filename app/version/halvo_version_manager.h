#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "app/version/version_manager.h"

// The version manager of this client: its build code, the configuration
// store's records, the consumer cloud's gateway and the transfer engine's
// plain HTTP download.
//
// Threads: as VersionManager. settings_ and clock_ are fixed at
// construction; the configuration store locks its own statements.
class HalvoVersionManager : public VersionManager {
    Q_OBJECT
public:
    // The build's version code: sent with the query, compared with answers.
    static constexpr int kVersionCode = 63;

    struct Settings {
        // The client's identifier with the cloud's update service.
        std::string appPackageName = "com.quorvex.halvo.client";
        std::string platform = "WINDOWS";
        // PEM public key the installers are signed for (SHA-256); empty
        // trusts no installer.
        std::string installerPublicKeyPem;
    };
    // Seconds since 1970, for the reminder rules.
    using Clock = std::function<int64_t()>;

    // Made by std::make_shared only (the callbacks hold weak references).
    HalvoVersionManager();
    explicit HalvoVersionManager(Settings settings, Clock clock = {});

    // Stores the reminder mode (RemindMode).
    void setRemindMode(int mode) override;
    // Whether an answer naming newestCode opens the version dialog now, by
    // the stored reminder record; an absent mode is stored as 0 first.
    bool reminderDue(int newestCode);
    // The newest code and the present moment, when a version page is shown.
    int recordReminderShown(int newestCode);
    int64_t now() const { return clock_(); }

protected:
    void handleTransferFinished(int error, int realError) override;
    kbusiness::appUpdate::NewestVersionRequest buildVersionQuery() override;
    std::string downloadFolder() override;
    void readDownloadedVersion(int* code, std::string* name, std::string* fileName, std::string* md5) override;
    kbusiness::transfer::TransferID submitDownload(const kbusiness::transfer::HttpDownloadParams& job) override;
    std::shared_ptr<knet::gateway::ServiceGateway> serviceGateway() override;
    std::string installerPublicKey() override { return settings_.installerPublicKeyPem; }

private:
    const Settings settings_;
    const Clock clock_;
};
