#pragma once

// The signed-in user's data folder as the session sets it up: user keys in
// key files, UserDataFolderManager opened on a temporary data root, and the
// folder of a named user made current, for code that reads
// UserDataFolderManager::currentFolder itself.

#include <gtest/gtest.h>

#include <string>

#include "app/account/user_data_folder_manager.h"
#include "platform/secret_store/secret_store.h"
#include "tests/support/temp_dir.h"

namespace halvo::test::accounts {

// One key folder for the whole process, as in the program: some stores
// keep the key they were first given.
inline const std::string& keyFolder() {
    static halvo::test::TempDir folder;
    return folder.path();
}

class CurrentUserFolder {
public:
    CurrentUserFolder() {
        platform::SecretStore::setBackend(platform::SecretStore::Backend::KeyFile);
        platform::SecretStore::setKeyFolder(keyFolder());
        EXPECT_EQ(UserDataFolderManager::instance().open(root_.file("data")), 0);
    }
    ~CurrentUserFolder() { UserDataFolderManager::instance().close(); }
    CurrentUserFolder(const CurrentUserFolder&) = delete;
    CurrentUserFolder& operator=(const CurrentUserFolder&) = delete;

    // Signs `user` in: their folder becomes current; its path, empty when
    // it could not be made.
    std::string signIn(const std::string& user) {
        UserDataFolderManager& folders = UserDataFolderManager::instance();
        EXPECT_EQ(folders.registerFolder(user, ++loginTime_, false), 0) << user;
        return folders.currentFolder();
    }

private:
    halvo::test::TempDir root_;
    int64_t loginTime_ = 100;
};

}  // namespace halvo::test::accounts
