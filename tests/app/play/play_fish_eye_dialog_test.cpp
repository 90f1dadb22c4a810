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
#include <QFrame>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QWindow>

#include <functional>
#include <string>
#include <vector>

#include "app/halvo_app_config_manager.h"
#include "tests/support/gui/gui_session.h"
#include "tests/support/gui/image_check.h"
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

        // Back to the desk, whose origin button is still checked: that view is
        // shown and reported once, and the stored choice stays the wall's.
        const int deskEntry = dialog.mountBox()->findData(LumFishEyeControlDialog::kDesk);
        ASSERT_GE(deskEntry, 0);
        dialog.mountBox()->setCurrentIndex(deskEntry);
        Q_EMIT dialog.mountBox()->activated(deskEntry);
        EXPECT_EQ(changed.count(), 4);
        dialog.currentModeSelection(mount, mode);
        EXPECT_EQ(std::make_pair(mount, mode), std::make_pair(2, 8));
        EXPECT_EQ(settings.fishEyeInstallStyle(c.id), c.keptMount);
        EXPECT_EQ(settings.fishEyeDisplayMode(c.id), c.keptMode);
    }
}

// A later show of the same popup that checks no button anew is no choice of
// the operator's: nothing is reported or kept, and the pair is the one the
// show settled on, not the checked button's.
TEST_F(FishEyeDialog, AShowThatChecksNothingNewReportsNothing) {
    makeDevice("FEDLG41", kCamera, true, {0, 1}, true, {0, 1, 3});
    LumFishEyeControlDialog dialog;
    dialog.showForChannel("FEDLG41", -1, LumFishEyeControlDialog::kTop, 3);
    ASSERT_TRUE(dialog.findChild<QRadioButton*>("pBtnTop360")->isChecked());
    dialog.hide();
    QSignalSpy changed(&dialog, &LumFishEyeControlDialog::signalFishEyeModeChanged);
    int mount = -2, mode = -2;

    // Until it is forgotten, the pair chosen stands over what a later show
    // prefers.
    dialog.showForChannel("FEDLG41", -1, LumFishEyeControlDialog::kTop, 1);
    dialog.currentModeSelection(mount, mode);
    EXPECT_EQ(std::make_pair(mount, mode), std::make_pair(0, 3));
    EXPECT_EQ(changed.count(), 0);
    dialog.hide();

    // The annular view of mode 1 shares the button of mode 3, still checked.
    dialog.resetModeSelection();
    dialog.showForChannel("FEDLG41", -1, LumFishEyeControlDialog::kTop, 1);
    dialog.currentModeSelection(mount, mode);
    EXPECT_EQ(std::make_pair(mount, mode), std::make_pair(0, 1));
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(settings.fishEyeDisplayMode("FEDLG41"), 3);
    dialog.hide();

    // A device the popup has no record of: no mounts to offer, the page and
    // buttons as the last show left them, and nothing kept for that id.
    auto& devices = kbusiness::HalvoBusiness::HalvoDeviceInfoManager::instance();
    devices.setDeviceProvider([](const std::string&) { return kbusiness::HalvoBusiness::SimpleRegionDev{}; });
    dialog.showForChannel("FEDLG-UNKNOWN", -1, -1, -1);
    devices.setDeviceProvider(nullptr);
    EXPECT_TRUE(mountsOffered(dialog).empty());
    EXPECT_EQ(dialog.pages()->currentIndex(), LumFishEyeControlDialog::kTop);
    EXPECT_EQ(visibleButtons(dialog), (std::vector<std::string>{"pBtnTopOrigin", "pBtnTop360"}));
    EXPECT_EQ(dialog.height(), 113);
    dialog.currentModeSelection(mount, mode);
    EXPECT_EQ(std::make_pair(mount, mode), std::make_pair(0, 1));
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(settings.fishEyeInstallStyle("FEDLG-UNKNOWN"), -1);
    EXPECT_EQ(settings.fishEyeDisplayMode("FEDLG-UNKNOWN"), -1);
}

// A channel that offers no mount, opened without a stored mount: no page
// is chosen and the stored mode is not forced into any mount's set, yet it
// is the pair the popup holds. Its button is checked like any other: an
// origin mode checks the origin button of the page shown, and that button's
// own choice then stands.
TEST_F(FishEyeDialog, NoMountOfferedKeepsTheStoredModeAsItIs) {
    struct Case {
        const char* name;
        const char* id;
        int storedMode;
        int mount, mode;
        int reports;
    };
    const Case cases[] = {
        {"a mode no mount takes", "FEDLG51", 5, -1, 5, 0},
        {"a mode past the known ones", "FEDLG52", 12, -1, 12, 0},
        {"nothing stored", "FEDLG53", -1, -1, -1, 0},
        {"the origin of wall and desk: the desk's button off the wall page", "FEDLG54", 8, 2, 8, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        makeDevice(c.id, kCamera, false, {}, false, {});
        LumFishEyeControlDialog dialog;
        QSignalSpy changed(&dialog, &LumFishEyeControlDialog::signalFishEyeModeChanged);
        dialog.showForChannel(c.id, -1, -1, c.storedMode);
        EXPECT_TRUE(mountsOffered(dialog).empty());
        EXPECT_EQ(dialog.pages()->currentIndex(), LumFishEyeControlDialog::kTop);
        EXPECT_TRUE(visibleButtons(dialog).empty());
        int mount = -2, mode = -2;
        dialog.currentModeSelection(mount, mode);
        EXPECT_EQ(std::make_pair(mount, mode), std::make_pair(c.mount, c.mode));
        EXPECT_EQ(changed.count(), c.reports);
        EXPECT_EQ(settings.fishEyeInstallStyle(c.id), c.reports ? c.mount : -1);
        EXPECT_EQ(settings.fishEyeDisplayMode(c.id), c.reports ? c.mode : -1);
    }
}

// A person sees the title "视图" at the left of a 32 pixel title strip
// across the top, with the close button at its right.
TEST_F(FishEyeDialog, TheTitleStripShowsItsTextAtTheLeft) {
    LumFishEyeControlDialog dialog;
    dialog.showForChannel("no-such-device", -1, LumFishEyeControlDialog::kTop, 7);
    auto* title = dialog.findChild<QFrame*>("titleWidget");
    auto* text = dialog.findChild<QLabel*>("labelTitle");
    auto* close = dialog.findChild<QPushButton*>("btnClose");
    ASSERT_TRUE(title && text && close);
    EXPECT_EQ(title->geometry(), QRect(0, 0, 200, 32));
    EXPECT_EQ(text->parentWidget(), title);
    EXPECT_EQ(close->parentWidget(), title);
    EXPECT_EQ(text->text(), QString::fromUtf8("视图"));
    EXPECT_TRUE(text->isVisible());
    // 13 pixels in from the left, centred in the strip; the close button
    // 10 pixels in from the right.
    EXPECT_EQ(text->geometry(), QRect(13, 7, 24, 18));
    EXPECT_EQ(close->geometry(), QRect(174, 8, 16, 16));

    // The strip as drawn holds the text where the label stands.
    const QImage shown = dialog.grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QRect place(text->mapTo(&dialog, QPoint(0, 0)), text->size());
    QImage expected(place.size(), QImage::Format_RGB32);
    expected.fill(text->palette().color(text->backgroundRole()));
    {
        QPainter painter(&expected);
        painter.setFont(text->font());
        painter.setPen(text->palette().color(text->foregroundRole()));
        painter.drawText(expected.rect(), Qt::AlignLeft | Qt::AlignVCenter, QString::fromUtf8("视图"));
    }
    QImage blank(place.size(), QImage::Format_RGB32);
    blank.fill(text->palette().color(text->backgroundRole()));
    ASSERT_GT(halvo::test::gui::meanAbsoluteDifference(expected, blank), 5.0) << "the text draws as nothing";
    EXPECT_TRUE(halvo::test::gui::matchesReference(shown.copy(place), expected, 2.0, "fisheye-dialog-title"));
}

// A page that passes window flags when it makes the popup gets the same
// frameless tool window, on its page, as one that passes none.
TEST_F(FishEyeDialog, WindowFlagsGivenAtConstructionChangeNothing) {
    QWidget page;
    LumFishEyeControlDialog plain(&page);
    for (int flags : {0, int(Qt::Dialog)}) {
        SCOPED_TRACE(flags);
        LumFishEyeControlDialog dialog(&page, flags);
        EXPECT_EQ(dialog.parentWidget(), &page);
        EXPECT_EQ(dialog.windowFlags(), plain.windowFlags());
        EXPECT_EQ(dialog.windowFlags(), Qt::Tool | Qt::FramelessWindowHint);
        EXPECT_EQ(dialog.size(), plain.size());
        EXPECT_EQ(dialog.objectName(), QStringLiteral("LumFishEyeControlDialog"));
    }
}

// The page puts the popup above its button and the operator may drag it:
// a mount whose page has more or fewer rows changes the height with the
// bottom edge kept where it was, never re-centring on the page.
TEST_F(FishEyeDialog, ANewHeightKeepsThePopupWhereItWas) {
    QWidget page;
    page.setGeometry(100, 80, 600, 500);
    page.show();
    // Top: one row; wall: two rows; desk: one row.
    makeDevice("FEDLG21", kCamera, true, {0}, true, {0, 1, 3});
    LumFishEyeControlDialog dialog(&page);
    // Placed by the page at its built height before the first show: the
    // shorter popup that show makes sits on the same bottom edge.
    ASSERT_EQ(dialog.height(), 160);
    const QPoint placed(30, 400);
    dialog.move(placed - QPoint(0, 160 - 113));
    dialog.showForChannel("FEDLG21", -1, -1, -1);
    ASSERT_EQ(dialog.pages()->currentIndex(), LumFishEyeControlDialog::kDesk);
    ASSERT_EQ(dialog.height(), 113);
    EXPECT_EQ(dialog.pos(), placed);
    dialog.move(placed);
    ASSERT_EQ(dialog.pos(), placed);

    struct Case {
        const char* name;
        int mount;
        int height;
        QPoint pos;
    };
    const Case cases[] = {
        {"to the wall: two rows, growing upwards", LumFishEyeControlDialog::kWall, 157, placed - QPoint(0, 44)},
        {"to the top: one row again", LumFishEyeControlDialog::kTop, 113, placed},
        {"to the desk: the same height", LumFishEyeControlDialog::kDesk, 113, placed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int entry = dialog.mountBox()->findData(c.mount);
        ASSERT_GE(entry, 0);
        dialog.mountBox()->setCurrentIndex(entry);
        Q_EMIT dialog.mountBox()->activated(entry);
        EXPECT_EQ(dialog.height(), c.height);
        EXPECT_EQ(dialog.pos(), c.pos);
    }
}

}  // namespace

// Drags under a real X server, driven by xdotool as a person's mouse.
namespace {

using halvo::test::gui::dragPointer;
using halvo::test::gui::waitUntil;
using halvo::test::gui::windowOrigin;

class FishEyeDialogX11 : public FishEyeDialog {};

// The popup follows the pointer from a press anywhere a control does not
// take: the title strip, its text, the margins and the gaps between the
// mode buttons. A press on a mode button or the close button stays with it.
TEST_F(FishEyeDialogX11, DraggedFromAnywhereItsControlsLeaveFree) {
    HALVO_REQUIRE_X11();
    makeDevice("FEDLG31", kCamera, true, {0, 2, 1, 4}, false, {});
    LumFishEyeControlDialog dialog;
    dialog.move(150, 120);
    dialog.showForChannel("FEDLG31", -1, -1, -1);
    ASSERT_TRUE(waitUntil([&] { return dialog.windowHandle() && dialog.windowHandle()->isExposed(); }, 30000));
    ASSERT_EQ(dialog.pages()->currentIndex(), LumFishEyeControlDialog::kTop);
    QWidget* title = dialog.findChild<QFrame*>("titleWidget");
    QWidget* titleText = dialog.findChild<QLabel*>("labelTitle");
    QWidget* close = dialog.findChild<QPushButton*>("btnClose");
    QRadioButton* origin = dialog.findChild<QRadioButton*>("pBtnTopOrigin");
    QRadioButton* split = dialog.findChild<QRadioButton*>("pBtnTop4Screen");
    ASSERT_TRUE(title && titleText && close && origin && split);
    ASSERT_TRUE(origin->isChecked());
    ASSERT_FALSE(split->isChecked());
    // The gap between the two buttons of the first row.
    QRadioButton* beside = dialog.findChild<QRadioButton*>("pBtnTop180");
    const QPoint gap((origin->geometry().right() + beside->geometry().left()) / 2, origin->geometry().center().y());

    struct Case {
        const char* name;
        QWidget* pressed;
        QPoint at;  // in `pressed`
        QPoint by;  // the pointer's way, kept inside a control that is pressed
        bool moves;
        // For a control: that it took the press as a click.
        std::function<bool()> clicked;
    };
    const Case cases[] = {
        {"title strip", title, QPoint(100, 16), QPoint(60, 40), true, {}},
        {"title text", titleText, titleText->rect().center(), QPoint(-40, 32), true, {}},
        {"margin beside the mount box", &dialog, QPoint(5, dialog.mountBox()->geometry().center().y()),
         QPoint(48, -20), true, {}},
        {"gap between mode buttons", origin->parentWidget(), gap, QPoint(-32, -32), true, {}},
        {"a mode button", split, split->rect().center(), QPoint(12, 8), false, [&] { return split->isChecked(); }},
        {"the close button", close, close->rect().center(), QPoint(4, 4), false, [&] { return dialog.isHidden(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QPoint shownAt = dialog.pos();
        const auto before = windowOrigin(dialog.winId());
        ASSERT_GE(before.x, 0);
        const QPoint start = QPoint(before.x, before.y) + c.pressed->mapTo(&dialog, c.at);
        dragPointer(dialog.winId(), {start.x(), start.y()}, {c.by.x(), c.by.y()}, c.moves);
        if (c.moves) {
            const auto after = windowOrigin(dialog.winId());
            EXPECT_EQ(QPoint(after.x - before.x, after.y - before.y), c.by);
            // The next row starts from where this one left the popup.
            EXPECT_TRUE(waitUntil([&] { return dialog.pos() == shownAt + c.by; }));
        } else {
            // The control's answer to the click says the release is through.
            EXPECT_TRUE(waitUntil(c.clicked));
            EXPECT_EQ(dialog.pos(), shownAt);
            const auto after = windowOrigin(dialog.winId());
            EXPECT_EQ(QPoint(after.x, after.y), QPoint(before.x, before.y));
        }
    }
}

}  // namespace
