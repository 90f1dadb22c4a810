// Before any Qt header: the media headers use "signals" as a plain name.
#include "media/transport/net_device_service.h"
// clang-format off
#include "app/registry/service_registry.h"
// clang-format on

#include <gtest/gtest.h>

#include "app/account/user_data_folder_manager.h"
#include "app/customgroup/halvo_custom_group_manager.h"
#include "platform/secret_store/secret_store.h"
#include "tests/support/sqlcipher_cli.h"
#include "tests/support/temp_dir.h"

namespace {

using halvo::test::TempDir;

// A shutdown that stops nothing of the process: only the registry's own
// slots are released.
class QuietShutdown : public ServiceRegistry::Services {
public:
    // The steps below have empty bodies. A step later added to Services would run its base version
    // in this test unless it is overridden here too.
    void logout(HalvoAccountManager*) override {}
    void stopMessages() override {}
    void cancelDeviceDownloads() override {}
    void cancelCloudDownloads() override {}
    void stopTransfers() override {}
    void destroyMediaMaster() override {}
    void stopTaskPool() override {}
    void stopDeviceLoader(kbusiness::HalvoBusiness::HalvoDeviceInfoLoader*) override {}
    void saveAllDevices() override {}
    void joinPipeManager() override {}
    void joinGatewayContexts() override {}
    void flushStatistics() override {}
    void removeOldUserFolders() override {}
    void closeFileCache(kutil::FileCache&) override {}
    int closeAllTransports() override { return 0; }
};

// Follows one group from memory to disk: added through the shared manager, absent from the
// database while the manager lives, and present once the last holder lets go.
TEST(ServiceRegistryCustomGroups, OneManagerOverTheUsersFolderSavedAtShutdown) {
    // Both folders are declared before the registry, so they outlive it even when a failed ASSERT
    // leaves the test early.
    TempDir keys;
    TempDir data;
    // The key store is pointed at the temporary folder before anything asks for a key, so the
    // database key read below comes from there.
    platform::SecretStore::setBackend(platform::SecretStore::Backend::KeyFile);
    platform::SecretStore::setKeyFolder(keys.path());
    UserDataFolderManager& folders = UserDataFolderManager::instance();
    ASSERT_EQ(folders.open(data.file("root")), 0);
    ASSERT_EQ(folders.registerFolder("operator.pub", 100, false), 0);

    ServiceRegistry registry(std::make_unique<QuietShutdown>());
    auto manager = registry.customGroupManager();
    ASSERT_TRUE(manager);
    // The registry hands out its one manager again; from here on the registry and this test both
    // hold it.
    EXPECT_EQ(registry.customGroupManager(), manager);
    manager->open();
    manager->setProjectId("p1");
    CustomGroup group;
    group.ProjectID = "p1";
    group.GroupID = "1700000000:42";
    group.GroupName = "Gate";
    group.devices.push_back({"dev1", "Gate cam", group.GroupID, 0});
    manager->addGroup(group);

    const std::string db = folders.currentFolder() + "/customGroup.db";
    const std::string key = platform::SecretStore::secret(platform::SecretStore::kDatabaseKey);
    // The table already exists but has no row: addGroup changes only memory.
    EXPECT_EQ(halvo::test::sqlcipher(db, "SELECT count(*) FROM CustomGroupTable;", key).out, "0\n");
    // Shutdown lets go of its slot; the last holder's release saves.
    std::weak_ptr<HalvoCustomGroupManager> weak = manager;
    registry.shutdown();
    EXPECT_FALSE(weak.expired()) << "still held here";
    manager.reset();
    EXPECT_EQ(halvo::test::sqlcipher(db, "SELECT GroupID, GroupName, ProjectID FROM CustomGroupTable;", key).out,
              "1700000000:42|Gate|p1\n");
    // The group's only device is stored with OrderNumber 1.
    EXPECT_EQ(halvo::test::sqlcipher(db, "SELECT DeviceID, OrderNumber FROM CustomGroupDeviceTable;", key).out,
              "dev1|1\n");
    folders.close();
}

}  // namespace
