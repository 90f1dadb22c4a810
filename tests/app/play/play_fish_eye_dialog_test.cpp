// The fisheye dialog offers what the channel's capability allows: the
// mounts in its mount box, on each mount's page the buttons of the display
// modes the channel lists, and a height that fits the page's rows. A
// camera's choice is kept per device in the application configuration.

// The device records first: their headers use "signals" as a plain name.
// clang-format off
#include "business/halvo/halvo_device_info_manager.h"
#include "business/device/fish_eye_capability.h"
#include "app/ptz/lum_fish_eye_control_dialog.h"
// clang-format on

#include <gtest/gtest.h>

#include <QComboBox>
#include <QRadioButton>
#include <QSignalSpy>
#include <QStackedWidget>

#include <string>
#include <vector>

#include "app/halvo_app_config_manager.h"
#include "tests/support/keyed_database_file.h"
#include "util/sql/sqlite_encrypted.h"

namespace {

constexpr int kCamera = 0;
constexpr int kRecorder = 1;

// A device whose channel has this fisheye capability.
void makeDevice(const std::string& id, int type, bool top, std::vector<int32_t> topModes, bool wall,
                std::vector<int32_t> wallModes) {
    auto device = kbusiness::HalvoBusiness::HalvoDeviceInfoManager::instance().createNewDevice(id, "", -1, 0);
    ASSERT_NE(device, nullptr);
    device->setDeviceType(type);
    auto capability = std::make_shared<kbusiness::device::FishEyeCapability>();
    capability->supportTopMode = top;
    // The camera reports its lists with their lengths.
    capability->topDisplayNum = static_cast<int32_t>(topModes.size());
    capability->topDisplayMode = std::move(topModes);
    capability->supportWallMode = wall;
    capability->wallDisplayNum = static_cast<int32_t>(wallModes.size());
    capability->wallDisplayMode = std::move(wallModes);
    device->setFishEyeCapability(capability, -1);
}

std::vector<int> mountsOffered(const LumFishEyeControlDialog& dialog) {
    std::vector<int> mounts;
    for (int i = 0; i < dialog.mountBox()->count(); ++i) mounts.push_back(dialog.mountBox()->itemData(i).toInt());
    return mounts;
}

std::vector<std::string> visibleButtons(const LumFishEyeControlDialog& dialog) {
    std::vector<std::string> names;
    QWidget* page = dialog.pages()->currentWidget();
    for (QRadioButton* b : page->findChildren<QRadioButton*>()) {
        if (!b->isHidden()) names.push_back(b->objectName().toStdString());
    }
    return names;
}

class FishEyeDialog : public ::testing::Test {
protected:
    void SetUp() override {
        kutil::sql::SQLiteEncrypted::setKey(config.folder() + "/appconfig.db", config.key());
        settings.openDatabases(config.folder());
    }
    void TearDown() override { settings.closeDatabases(); }

    halvo::test::KeyedDatabaseFile config{"config.db", 8533};
    HalvoAppConfigManager& settings = HalvoAppConfigManager::instance();
};

TEST_F(FishEyeDialog, TheChannelsCapabilityDecidesWhatIsOffered) {
    struct Case {
        const char* name;
        const char* id;
        bool top;
        std::vector<int32_t> topModes;
        bool wall;
        std::vector<int32_t> wallModes;
        int storedMount, storedMode;
        // What the dialog shows.
        std::vector<int> mounts;
        int page;
        std::vector<std::string> buttons;
        const char* checked;
        int mount, mode;
        int pageHeight, dialogHeight;
    };
    const Case cases[] = {
        {"wall and desk, nothing stored: the desk's origin view", "FEDLG01", false, {}, true, {0, 1, 3}, -1, -1,
         {1, 2}, 2, {"pBtnDeskOrigin", "pBtnDeskExpand"}, "pBtnDeskOrigin", 2, 8, 48, 113},
        {"top with three views: two rows", "FEDLG02", true, {0, 2, 1}, false, {}, -1, -1, {0}, 0,
         {"pBtnTopOrigin", "pBtnTop180", "pBtnTop360"}, "pBtnTopOrigin", 0, 7, 92, 157},
        {"top with four views: two rows", "FEDLG03", true, {0, 2, 3, 4}, false, {}, -1, -1, {0}, 0,
         {"pBtnTopOrigin", "pBtnTop180", "pBtnTop360", "pBtnTop4Screen"}, "pBtnTopOrigin", 0, 7, 92, 157},
        {"top with one view: one row", "FEDLG04", true, {0}, false, {}, -1, -1, {0}, 0, {"pBtnTopOrigin"},
         "pBtnTopOrigin", 0, 7, 48, 113},
        {"a stored mount no longer offered: its empty page", "FEDLG05", true, {0, 2}, false, {}, 1, -1, {0}, 1, {},
         "pBtnWallOrigin", 1, 8, 4, 69},
        {"a stored mode the wall lacks becomes its origin", "FEDLG06", false, {}, true, {0, 1, 3}, 1, 5, {1, 2}, 1,
         {"pBtnWallOrigin", "pBtnWallExpand", "pBtnWallLatitude"}, "pBtnWallOrigin", 1, 8, 92, 157},
        {"a stored annular view of the top", "FEDLG07", true, {0, 1}, false, {}, 0, 1, {0}, 0,
         {"pBtnTopOrigin", "pBtnTop360"}, "pBtnTop360", 0, 3, 48, 113},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        makeDevice(c.id, kCamera, c.top, c.topModes, c.wall, c.wallModes);
        LumFishEyeControlDialog dialog;
        QSignalSpy changed(&dialog, &LumFishEyeControlDialog::signalFishEyeModeChanged);
        dialog.showForChannel(c.id, -1, c.storedMount, c.storedMode);
        EXPECT_EQ(mountsOffered(dialog), c.mounts);
        EXPECT_EQ(dialog.pages()->currentIndex(), c.page);
        EXPECT_EQ(visibleButtons(dialog), c.buttons);
        EXPECT_TRUE(dialog.findChild<QRadioButton*>(c.checked)->isChecked());
        int mount = -2, mode = -2;
        dialog.currentModeSelection(mount, mode);
        EXPECT_EQ(mount, c.mount);
        EXPECT_EQ(mode, c.mode);
        EXPECT_EQ(dialog.pages()->height(), c.pageHeight);
        EXPECT_EQ(dialog.height(), c.dialogHeight);
        // Checking the button was the camera's choice: reported and kept.
        EXPECT_EQ(changed.count(), 1);
        EXPECT_EQ(settings.fishEyeInstallStyle(c.id), c.mount);
        EXPECT_EQ(settings.fishEyeDisplayMode(c.id), c.mode);
    }
}

TEST_F(FishEyeDialog, AnotherMountOpensOnItsOriginView) {
    struct Case {
        const char* name;
        const char* id;
        int type;
        // The configuration after the change: a recorder's choice is not kept.
        int keptMount, keptMode;
    };
    const Case cases[] = {
        {"a camera", "FEDLG11", kCamera, 1, 8},
        {"a recorder", "FEDLG12", kRecorder, -1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        makeDevice(c.id, c.type, false, {}, true, {0, 1, 3});
        LumFishEyeControlDialog dialog;
        dialog.showForChannel(c.id, -1, -1, -1);
        ASSERT_EQ(dialog.pages()->currentIndex(), LumFishEyeControlDialog::kDesk);
        QSignalSpy changed(&dialog, &LumFishEyeControlDialog::signalFishEyeModeChanged);
        const int wallEntry = dialog.mountBox()->findData(LumFishEyeControlDialog::kWall);
        ASSERT_GE(wallEntry, 0);
        dialog.mountBox()->setCurrentIndex(wallEntry);
        Q_EMIT dialog.mountBox()->activated(wallEntry);
        EXPECT_EQ(dialog.pages()->currentIndex(), LumFishEyeControlDialog::kWall);
        EXPECT_TRUE(dialog.findChild<QRadioButton*>("pBtnWallOrigin")->isChecked());
        int mount = -2, mode = -2;
        dialog.currentModeSelection(mount, mode);
        EXPECT_EQ(std::make_pair(mount, mode), std::make_pair(1, 8));
        // Once from the origin button, once from the mount box.
        EXPECT_EQ(changed.count(), 2);
        EXPECT_EQ(dialog.height(), 157);
        EXPECT_EQ(settings.fishEyeInstallStyle(c.id), c.keptMount);
        EXPECT_EQ(settings.fishEyeDisplayMode(c.id), c.keptMode);

        // The same mount again changes nothing but still reports.
        Q_EMIT dialog.mountBox()->activated(wallEntry);
        EXPECT_EQ(changed.count(), 3);
        dialog.currentModeSelection(mount, mode);
        EXPECT_EQ(std::make_pair(mount, mode), std::make_pair(1, 8));
    }
}

}  // namespace
