/*
 * Binds the general version manager to this client: the build's version code, the configuration
 * store, the cloud gateway and the HTTP download engine. A version query takes its package name
 * and platform from the settings fixed at construction, and the OS version from the running
 * system. When a transfer ends without error the download is recorded in the store, where
 * readDownloadedVersion looks it up. The reminder methods share another record there:
 * recordReminderShown writes it and reminderDue judges it, both by the time clock_ gives.
 */
#include "app/version/halvo_version_manager.h"

#include <algorithm>
#include <ctime>

#include "app/halvo_app_config_manager.h"
#include "app/system_services.h"
#include "app/version/version_remind.h"
#include "net/gateway/service_gateway_context.h"

namespace {

int64_t systemSeconds() { return static_cast<int64_t>(std::time(nullptr)); }

}  // namespace

HalvoVersionManager::HalvoVersionManager() : HalvoVersionManager(Settings{}) {}

// An empty clock falls back to the system time, so clock_ can be called without a check.
HalvoVersionManager::HalvoVersionManager(Settings settings, Clock clock)
    : VersionManager(kVersionCode), settings_(std::move(settings)), clock_(clock ? std::move(clock) : systemSeconds) {}

void HalvoVersionManager::setRemindMode(int mode) { HalvoAppConfigManager::instance().setNextRemindPeriod(mode); }

bool HalvoVersionManager::reminderDue(int newestCode) {
    auto& config = HalvoAppConfigManager::instance();
    int storedCode = 0, storedDate = 0;
    std::string storedName;
    config.readVersionRemind(&storedCode, &storedName, &storedDate);
    int mode = config.nextRemindPeriod();
    // -1 stands for no stored mode. The mode is read back after the write, so the decision rests
    // on what the store then holds.
    if (mode == -1) {
        config.setNextRemindPeriod(kapp::version::RemindAlways);
        mode = config.nextRemindPeriod();
    }
    return kapp::version::remindDue(mode, storedCode, storedDate, newestCode, clock_());
}

int HalvoVersionManager::recordReminderShown(int newestCode) {
    auto& config = HalvoAppConfigManager::instance();
    // Before any answer the newest code is 0: the check page opened then
    // must not lower the code that "ignore this version" compares against.
    if (newestCode <= 0) {
        // With newestCode 0 and a stored code of 62, 62 is written again; a stored -1 becomes 0.
        int stored = 0, date = 0;
        std::string name;
        config.readVersionRemind(&stored, &name, &date);
        newestCode = std::max(stored, 0);
    }
    // The record keeps 32-bit seconds.
    return config.saveVersionRemind(newestCode, {}, static_cast<int>(clock_()));
}

void HalvoVersionManager::handleTransferFinished(int error, int realError) {
    if (error == 0) {
        // The record is saved before the signal goes out, so a slot called directly by it runs
        // after the store was given the installer's code, path and MD5.
        const NewestVersionInfo info = downloadVersion();
        HalvoAppConfigManager::instance().saveDownloadedVersion(info.versionCode, {}, installerPath(), info.md5);
    }
    Q_EMIT signalTransferFinish(error, realError);
}

kbusiness::appUpdate::NewestVersionRequest HalvoVersionManager::buildVersionQuery() {
    kbusiness::appUpdate::NewestVersionRequest query;
    query.currentVersionCode = kVersionCode;
    query.appPackageName = settings_.appPackageName;
    query.platformVersion = getOsVersion();
    query.platform = settings_.platform;
    return query;
}

std::string HalvoVersionManager::downloadFolder() { return HalvoAppConfigManager::instance().dataRootPath(); }

void HalvoVersionManager::readDownloadedVersion(int* code, std::string* name, std::string* fileName,
                                                std::string* md5) {
    HalvoAppConfigManager::instance().readDownloadedVersion(code, name, fileName, md5);
}

kbusiness::transfer::TransferID HalvoVersionManager::submitDownload(const kbusiness::transfer::HttpDownloadParams& job) {
    return kbusiness::transfer::StartHttpDownload(job);
}

std::shared_ptr<knet::gateway::ServiceGateway> HalvoVersionManager::serviceGateway() {
    return kbusiness::gateway::ServiceGatewayContext::instance().gateway();
}
