#pragma once

#include <cstdint>
#include <string>

class UserDataFolderManager;

// What kind of login a session stands on, and the choices that follow from
// it alone: which folder key the user's stores live under, whether the
// stored enterprise takes part in requests, which right grants alarm
// messages and when the project load may start. Plain values, any thread.
class SessionLogin {
public:
    enum class Kind {
        kCloud,   // the public cloud
        kServer,  // a management server the customer runs
    };
    // What loadProjectsAfterLogin starts.
    enum class ProjectLoad {
        kStoredProject,   // load the project the user worked in last
        kEnterpriseList,  // public cloud without a stored project
        kProjectList,     // management server without a stored project
    };

    static constexpr const char* kCloudFolderSuffix = ".pub";
    static constexpr const char* kServerFolderSuffix = ".priv";
    static constexpr const char* kCloudAlarmRight = "halvoDeviceAlarmLog";
    static constexpr const char* kServerAlarmRight = "queryAlarmLog";

    static SessionLogin cloud() { return SessionLogin(Kind::kCloud, 0, true); }
    // `moduleVersion` and `offersPush` come from the server's module spec.
    static SessionLogin server(int moduleVersion, bool offersPush) {
        return SessionLogin(Kind::kServer, moduleVersion, offersPush);
    }

    Kind kind() const { return kind_; }
    bool isCloud() const { return kind_ == Kind::kCloud; }
    bool isServerV2Login() const { return kind_ == Kind::kServer && moduleVersion_ == 2; }
    // The cloud and a version-2 server scope users, rights and groups by
    // the enterprise and the project; a version-1 server knows neither.
    bool scopesByProject() const { return isCloud() || isServerV2Login(); }
    // A version-2 server tells the user's rights only with the current-user
    // reply, so the project load waits for it.
    bool projectLoadWaitsForCurrentUser() const { return isServerV2Login(); }
    bool usesMessagePush() const { return isCloud() || offersPush_; }

    // The key of the user's data folder: "name.pub" for the cloud,
    // "name@address.priv" for a server (the address as configured).
    std::string folderKey(const std::string& userName, const std::string& serverAddress) const;
    // Server user names differ by letter case, cloud ones do not.
    bool folderKeyCaseSensitive() const { return !isCloud(); }
    // Registers the user's folder with `folders` (already open on the data
    // root) at `loginTimeSec`: the folder manager's result.
    int registerUserFolder(UserDataFolderManager& folders, const std::string& userName,
                           const std::string& serverAddress, int64_t loginTimeSec) const;

    // The enterprise id a request carries: the stored one where the login
    // scopes by project, else empty.
    std::string requestEnterpriseId(const std::string& storedEnterpriseId) const;
    // The project whose custom groups load: the stored one where the login
    // scopes by project, else empty (one set of groups for the server).
    std::string customGroupProjectId(const std::string& storedProjectId) const;
    ProjectLoad projectLoad(const std::string& storedProjectId) const;
    const char* alarmRight() const { return isCloud() ? kCloudAlarmRight : kServerAlarmRight; }

private:
    SessionLogin(Kind kind, int moduleVersion, bool offersPush)
        : kind_(kind), moduleVersion_(moduleVersion), offersPush_(offersPush) {}

    Kind kind_;
    int moduleVersion_;
    bool offersPush_;
};
