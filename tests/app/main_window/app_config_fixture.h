#pragma once

#include <string>

#include "app/halvo_app_config_manager.h"
#include "platform/secret_store/secret_store.h"
#include "tests/support/temp_dir.h"

namespace halvo::test {

// The application's configuration in a folder of the test's own, for as
// long as the object lives.
class AppConfigFolder {
public:
    AppConfigFolder() {
        platform::SecretStore::setBackend(platform::SecretStore::Backend::KeyFile);
        platform::SecretStore::setKeyFolder(keys_.path());
        config().openDatabases(root_.path());
        config().setDataRootPath(root_.path() + "/");
    }
    ~AppConfigFolder() {
        config().closeDatabases();
        config().setDataRootPath({});
    }
    AppConfigFolder(const AppConfigFolder&) = delete;
    AppConfigFolder& operator=(const AppConfigFolder&) = delete;

    static HalvoAppConfigManager& config() { return HalvoAppConfigManager::instance(); }
    std::string path() const { return root_.path(); }

private:
    TempDir keys_;
    TempDir root_;
};

}  // namespace halvo::test
