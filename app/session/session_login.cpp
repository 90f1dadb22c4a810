/*
 * Derives the folder key, request ids and first project load from the login kind and, for a
 * server, its module version.
 */
#include "app/session/session_login.h"

#include "app/account/user_data_folder_manager.h"

std::string SessionLogin::folderKey(const std::string& userName, const std::string& serverAddress) const {
    if (isCloud()) return userName + kCloudFolderSuffix;
    return userName + "@" + serverAddress + kServerFolderSuffix;
}

int SessionLogin::registerUserFolder(UserDataFolderManager& folders, const std::string& userName,
                                     const std::string& serverAddress, int64_t loginTimeSec) const {
    // Key and case rule come from the same login, so they cannot disagree.
    return folders.registerFolder(folderKey(userName, serverAddress), loginTimeSec, folderKeyCaseSensitive());
}

std::string SessionLogin::requestEnterpriseId(const std::string& storedEnterpriseId) const {
    return scopesByProject() ? storedEnterpriseId : std::string();
}

std::string SessionLogin::customGroupProjectId(const std::string& storedProjectId) const {
    return scopesByProject() ? storedProjectId : std::string();
}

SessionLogin::ProjectLoad SessionLogin::projectLoad(const std::string& storedProjectId) const {
    // A stored project wins for both kinds; the kind only matters without one.
    if (!storedProjectId.empty()) return ProjectLoad::kStoredProject;
    return isCloud() ? ProjectLoad::kEnterpriseList : ProjectLoad::kProjectList;
}
