// The device manager: creating and linking records, replacing a record
// whose identity changed, eviction, loaded flags, and the store at sign-in
// and sign-out (one user's devices never reach another user's store).
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "business/halvo/halvo_device_info_manager.h"
#include "tests/support/log_capture.h"
#include "tests/support/sqlcipher_cli.h"
#include "tests/support/temp_dir.h"
#include "util/sql/sqlite_encrypted.h"
#include "util/string/directories.h"

namespace {

using kbusiness::HalvoBusiness::HalvoDeviceInfo;
using kbusiness::HalvoBusiness::HalvoDeviceInfoManager;
using kbusiness::HalvoBusiness::HalvoDeviceInfoSQLite;
using kbusiness::HalvoBusiness::SimpleRegionDev;

class HalvoDeviceInfoManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        manager_.setDeviceProvider([this](const std::string& id) {
            SimpleRegionDev record;
            record.devId = id;
            auto found = list_.find(id);
            if (found != list_.end()) record = found->second;
            return record;
        });
    }
    std::string userFolder(const std::string& user) {
        const std::string folder = dir_.file(user);
        kutil::sql::SQLiteEncrypted::setKey(HalvoDeviceInfoSQLite::databasePath(folder),
                                            halvo::test::makeDatabaseKey(user.size() + 40));
        return folder;
    }
    // The device ids stored in a user's file, read with sqlcipher.
    std::string storedIds(const std::string& folder, const std::string& user) {
        auto result = halvo::test::sqlcipher(HalvoDeviceInfoSQLite::databasePath(folder),
                                             "SELECT DeviceID FROM DeviceInfoTable ORDER BY DeviceID;",
                                             halvo::test::makeDatabaseKey(user.size() + 40));
        EXPECT_EQ(result.exitCode, 0) << result.err;
        return result.out;
    }

    std::map<std::string, SimpleRegionDev> list_;
    HalvoDeviceInfoManager manager_;
    halvo::test::TempDir dir_;
};

// The application's provider answers for every id, as this fixture's does;
// its known check says which ids the account has. A device the account does
// not have is not made up, nor cached, for a caller that must not act on it.
TEST_F(HalvoDeviceInfoManagerTest, OnlyADeviceTheAccountHasIsFoundAsKnown) {
    SimpleRegionDev camera;
    camera.devId = "cam";
    list_["cam"] = camera;
    manager_.setKnownCheck([this](const std::string& id) { return list_.count(id) != 0; });
    EXPECT_EQ(manager_.findKnownDevice("stranger"), nullptr);
    EXPECT_EQ(manager_.getCachedDevice("stranger"), nullptr);
    EXPECT_EQ(manager_.findKnownDevice(""), nullptr);
    auto known = manager_.findKnownDevice("cam");
    ASSERT_NE(known, nullptr);
    EXPECT_EQ(known->getDeviceId(), "cam");
    // Once cached, a device is found even after the account lost it.
    list_.clear();
    EXPECT_EQ(manager_.findKnownDevice("cam"), known);
}

TEST_F(HalvoDeviceInfoManagerTest, ChannelCameraOfAnUncachedRecorderGetsAPlaceholder) {
    struct Row {
        const char* name;
        int channel;
        std::string childOn;  // the child id the placeholder lists on `channel`
    };
    const std::vector<Row> rows = {{"channel 3", 3, "CAM"}, {"negative channel", -1, ""}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        HalvoDeviceInfoManager manager;
        auto camera = manager.createNewDevice("CAM", "NVR", row.channel, 0);
        auto parent = manager.getCachedDevice("NVR");
        ASSERT_TRUE(parent);
        EXPECT_EQ(manager.getCachedDevice("CAM"), camera);
        EXPECT_EQ(parent->getDeviceType(), kbusiness::device::kKindRecorder);
        EXPECT_EQ(parent->getDeviceSubType(), 1);
        EXPECT_EQ(parent->getChannelChildId(row.channel), row.childOn);
        if (row.channel < 0) {
            EXPECT_EQ(parent->getChannelChildren(), nullptr);
        }
    }
}

TEST_F(HalvoDeviceInfoManagerTest, IdentityChangesReplaceTheCachedDevice) {
    struct Row {
        const char* name;
        SimpleRegionDev now;
        bool v2;
        bool replaced;
    };
    const std::vector<Row> rows = {
        {"same identity", {"CAM", "NVR", 2, 0}, true, false},
        {"parent changed", {"CAM", "NVR2", 2, 0}, true, true},
        {"channel changed, newer requests", {"CAM", "NVR", 4, 0}, true, true},
        {"channel changed, older requests", {"CAM", "NVR", 4, 0}, false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        list_["CAM"] = {"CAM", "NVR", 2, 0};
        manager_.setUseV2Predicate([v2 = row.v2] { return v2; });
        auto first = manager_.createNewDevice("CAM", "NVR", 2, 0);
        list_["CAM"] = row.now;
        auto second = manager_.getOrCreateDevice("CAM");
        EXPECT_EQ(second != first, row.replaced);
        EXPECT_EQ(manager_.getCachedDevice("CAM"), second);
        EXPECT_EQ(second->getParentId(), row.replaced ? row.now.parentId : "NVR");
    }
}

TEST_F(HalvoDeviceInfoManagerTest, UnknownIdStandsAlone) {
    auto device = manager_.findDevice("NEW");
    ASSERT_TRUE(device);
    EXPECT_EQ(device->getDeviceId(), "NEW");
    EXPECT_EQ(device->getParentId(), "");
    EXPECT_EQ(device->getChannelId(), -1);
    EXPECT_EQ(manager_.findDevice("NEW"), device);
}

TEST_F(HalvoDeviceInfoManagerTest, OldestOf257DevicesIsEvicted) {
    ASSERT_TRUE(manager_.openStore(userFolder("user")));
    manager_.createNewDevice("D0", "", -1, 0)->setAlias("porch");
    manager_.saveAllDevices();
    for (int i = 1; i <= HalvoDeviceInfoManager::kCacheCapacity; ++i) {
        manager_.createNewDevice("D" + std::to_string(i), "", -1, 0);
    }
    EXPECT_FALSE(manager_.getCachedDevice("D0"));
    EXPECT_TRUE(manager_.getCachedDevice("D1"));
    EXPECT_TRUE(manager_.getCachedDevice("D256"));

    // A dropped device is built again, with what its stored row holds, and
    // takes the place of the least recently used one.
    const auto again = manager_.findDevice("D0");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->getAlias(), "porch");
    EXPECT_EQ(manager_.getCachedDevice("D0"), again);
    EXPECT_FALSE(manager_.getCachedDevice("D2"));
}

TEST_F(HalvoDeviceInfoManagerTest, LoadedFlags) {
    EXPECT_FALSE(manager_.isDeviceLoaded(1, "CAM"));
    manager_.updateDevice("CAM", 1, true);  // not cached: nothing
    manager_.createNewDevice("CAM", "", -1, 0);
    EXPECT_FALSE(manager_.isDeviceLoaded(1, "CAM"));
    manager_.updateDevice("CAM", 1, true);
    EXPECT_TRUE(manager_.isDeviceLoaded(1, "CAM"));
    EXPECT_FALSE(manager_.isDeviceLoaded(0, "CAM"));
}

// A loading task of the user who signed out looks up a recorder after the
// next user's store was opened: it neither creates one in the new cache nor
// gets the new user's own.
TEST_F(HalvoDeviceInfoManagerTest, ALookupBegunUnderAnEarlierStoreFindsAndMakesNothing) {
    ASSERT_TRUE(manager_.openStore(userFolder("userA")));
    const uint64_t generationOfA = manager_.storeGeneration();
    EXPECT_TRUE(manager_.findDevice("NVR", generationOfA));
    ASSERT_TRUE(manager_.openStore(userFolder("userB")));
    EXPECT_FALSE(manager_.findDevice("NVR", generationOfA));
    EXPECT_FALSE(manager_.getCachedDevice("NVR")) << "the old task put its recorder into the new cache";
    manager_.createNewDevice("NVR", "", -1, 0);
    EXPECT_FALSE(manager_.findDevice("NVR", generationOfA)) << "the old task got the new user's recorder";
    EXPECT_TRUE(manager_.findDevice("NVR", manager_.storeGeneration()));
}

// A login cancelled at start-up opens no user's store, and the shutdown
// still saves the devices: the save has nowhere to go and must not run a
// transaction on the closed connection.
TEST_F(HalvoDeviceInfoManagerTest, SavingBeforeAnyStoreIsOpenWritesNothingAndLogsNoMisuse) {
    manager_.createNewDevice("CAM", "", -1, 0);
    halvo::test::LogCapture log;
    manager_.saveAllDevices();
    const std::string lines = log.take();
    EXPECT_EQ(lines.find("database error"), std::string::npos) << lines;
    EXPECT_FALSE(manager_.store().isOpen());
}

TEST_F(HalvoDeviceInfoManagerTest, AnotherUsersStoreHoldsNoRowOfTheFirst) {
    const std::string a = userFolder("userA");
    const std::string b = userFolder("userB");
    ASSERT_TRUE(manager_.openStore(a));
    manager_.createNewDevice("A-CAM", "", -1, 0)->setAlias("front door");
    const uint64_t generationOfA = manager_.storeGeneration();
    manager_.saveAllDevices();

    ASSERT_TRUE(manager_.openStore(b));
    EXPECT_FALSE(manager_.getCachedDevice("A-CAM"));
    manager_.createNewDevice("B-CAM", "", -1, 0);
    // A write that began for user A is dropped.
    EXPECT_FALSE(manager_.writeStore(generationOfA, [](HalvoDeviceInfoSQLite&) { FAIL(); }));
    manager_.saveAllDevices();

    EXPECT_EQ(storedIds(b, "userB"), "B-CAM\n");
    EXPECT_EQ(storedIds(a, "userA"), "A-CAM\n");

    // Signing in as A again brings A's device back from its store.
    ASSERT_TRUE(manager_.openStore(a));
    ASSERT_TRUE(manager_.loadStoredDevices());
    auto back = manager_.getCachedDevice("A-CAM");
    ASSERT_TRUE(back);
    EXPECT_EQ(back->getAlias(), "front door");
}

// A sign-in whose store cannot be opened leaves the manager with no store:
// the session's devices are written neither into that file nor into the
// store of the user before, and nothing loads.
TEST_F(HalvoDeviceInfoManagerTest, AStoreThatCannotBeOpenedTakesNoWrites) {
    struct Row {
        const char* name;
        // Makes the folder of the store that cannot be opened.
        std::function<std::string()> folder;
    };
    const std::vector<Row> rows = {
        {"a folder that cannot be made",
         [&] {
             std::ofstream(dir_.file("plain")) << "x";
             return dir_.file("plain") + "/sub";
         }},
        {"a file that is no database",
         [&] {
             const std::string folder = userFolder("junk");
             EXPECT_EQ(kutil::string::ensureDirectories(folder), 0);
             std::ofstream(HalvoDeviceInfoSQLite::databasePath(folder)) << std::string(5000, 'j');
             return folder;
         }},
        {"a file under another key",
         [&] {
             const std::string folder = userFolder("other");
             HalvoDeviceInfoSQLite made;
             EXPECT_EQ(made.open(folder), 0);
             EXPECT_TRUE(made.updateBasicInfo("OTHER", "{}"));
             made.close();
             kutil::sql::SQLiteEncrypted::setKey(HalvoDeviceInfoSQLite::databasePath(folder),
                                                 halvo::test::makeDatabaseKey(99));
             return folder;
         }},
    };
    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i].name);
        HalvoDeviceInfoManager manager;
        const std::string user = "before" + std::to_string(i);
        const std::string before = userFolder(user);
        ASSERT_TRUE(manager.openStore(before));
        manager.createNewDevice("A-CAM", "", -1, 0);
        manager.saveAllDevices();

        const std::string bad = rows[i].folder();
        const std::string badFile = HalvoDeviceInfoSQLite::databasePath(bad);
        const std::string badBefore = halvo::test::fileSha256(badFile);
        EXPECT_FALSE(manager.openStore(bad));
        EXPECT_FALSE(manager.store().isOpen());
        manager.createNewDevice("B-CAM", "", -1, 0);
        manager.saveAllDevices();
        EXPECT_FALSE(manager.loadStoredDevices());

        EXPECT_EQ(storedIds(before, user), "A-CAM\n");
        EXPECT_EQ(halvo::test::fileSha256(badFile), badBefore);
    }
}

}  // namespace
