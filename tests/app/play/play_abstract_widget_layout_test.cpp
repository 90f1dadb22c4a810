// The layout side of the play base, offscreen: the stored layout restored,
// the window configuration closed, the page and layout popups, and the
// fisheye choice.

// The device road first: its headers use "signals" as a plain name.
// clang-format off
#include "tests/business/media/window_controller_support.h"
// clang-format on

#include <gtest/gtest.h>

#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>

#include "app/halvo_app_config_manager.h"
#include "app/ptz/lum_fish_eye_control_dialog.h"
#include "business/media/window_config_context.h"
#include "tests/app/play/play_test_page.h"
#include "tests/support/gui/gui_session.h"
#include "tests/support/keyed_database_file.h"
#include "util/sql/sqlite_encrypted.h"
#define slots Q_SLOTS
#define signals Q_SIGNALS
#include "ui/widgets/lum_list_select_dialog.h"
#undef slots
#undef signals

namespace {

using halvo::test::play::TestPlayPage;

// Records the display parameters the render is given.
class DisplayPlayer : public halvo::test::winctl::RecordingPlayer {
public:
    DisplayPlayer(halvo::test::winctl::CallLog& log, const std::string& name, bool talk)
        : RecordingPlayer(log, name, talk), calls_(log) {}
    int32_t SetDisplayParam(const kbusiness::media::DeviceMediaID&, const kmedia::render::DisplayParam& param) override {
        calls_.add("SetDisplayParam(" + std::to_string(param.displayMode) + ")");
        return 0;
    }

private:
    halvo::test::winctl::CallLog& calls_;
};

class LayoutPage : public TestPlayPage {
public:
    LayoutPage() : TestPlayPage(16) {
        setWindowController(std::make_unique<kbusiness::media::WindowController>(
            [this](const std::string&, int32_t, bool talk) -> std::shared_ptr<kbusiness::media::BizMediaPlayer> {
                return std::make_shared<DisplayPlayer>(log, "P", talk);
            }));
        windowController()->SetWindowConfigDelegate(&windows);
    }
    ~LayoutPage() override { setWindowController(nullptr); }
    using PlayAbstractWidget::setFishEyeDialog;
    using PlayAbstractWidget::setLayoutSelectPopup;
    int restored = 0;
    halvo::test::winctl::CallLog log;
    kbusiness::media::WindowConfigContext windows{"", ""};

protected:
    void onLayoutRestored() override { ++restored; }
};

TEST(PlayLayout, TheStoredLayoutAndWindowAreRestored) {
    struct Case {
        const char* name;
        int cells;  // 0: nothing stored
        uint32_t selected;
        int expectedCells;
        int expectedFocus;
        int storedIndex = 0;  // a stored index as it stands (0: the one of `cells`)
    };
    const Case cases[] = {
        {"nothing stored", 0, 0, 4, 0},
        {"nine cells, window 12", 9, 12, 9, 12},
        {"one cell, window 15", 1, 15, 1, 15},
        {"four cells, window 0", 4, 0, 4, 0},
        {"an index past the layouts", 0, 12, 4, 0, 40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LayoutPage page;
        auto* controller = page.windowController();
        // The session before left the 16-window layout with window 9 focused.
        page.grid->setLayoutByCellCount(16, false);
        page.grid->setFocusCell(9, false);
        controller->SetPageLayoutIndex(c.storedIndex ? c.storedIndex
                                       : c.cells  ? page.grid->layoutIndexOfCellCount(c.cells)
                                                  : -1);
        controller->SetSelectedWindow(c.selected);
        page.restoreLayout();
        EXPECT_EQ(page.grid->currentLayoutCellCount(), c.expectedCells);
        EXPECT_EQ(controller->GetLastActiveWindowIndex(), static_cast<uint32_t>(c.expectedFocus));
        // The framed window is the selected one, on the page shown.
        EXPECT_EQ(page.grid->focusIndex(), c.expectedFocus);
        EXPECT_EQ(page.grid->currentPage(), page.grid->pageOfCell(c.expectedFocus));
        EXPECT_EQ(page.restored, 1);
    }
}

TEST(PlayLayout, PopupsChooseThePageAndTheLayout) {
    LayoutPage page;
    page.grid->setLayoutByCellCount(4, false);
    ASSERT_EQ(page.grid->pageCount(), 4);
    page.createPageSelectPopup();
    LumListSelectDialog* popup = page.pageSelectPopup();
    ASSERT_NE(popup, nullptr);
    EXPECT_FALSE(popup->isVisible());
    page.grid->setCurrentPage(1);
    page.showPageSelectPopup(4, QPoint(400, 500), QSize(24, 24));
    EXPECT_TRUE(popup->isVisible());
    ASSERT_EQ(popup->itemCount(), 4);
    EXPECT_TRUE(popup->buttons()[1]->isChecked());
    EXPECT_EQ(popup->x(), 400 - (popup->width() - 24) / 2);
    EXPECT_EQ(popup->y(), 500 - popup->height() - 8);
    popup->buttons()[3]->click();
    EXPECT_EQ(page.grid->currentPage(), 3);

    // The layout popup of the derived page picks a layout by its index.
    LumListSelectDialog layouts(100, 200, &page);
    layouts.setItems({"1", "4", "9"});
    page.setLayoutSelectPopup(&layouts);
    Q_EMIT layouts.signalBtnListClicked(page.grid->layoutIndexOfCellCount(9));
    EXPECT_EQ(page.grid->currentLayoutCellCount(), 9);
}

// One user's window configuration, then none (the next user's file cannot
// be keyed): the page keeps neither the windows nor the layout of that
// file, still places windows, and writes none of them into it.
TEST(PlayLayout, AClosedWindowConfigurationKeepsNothingOfTheFileBefore) {
    halvo::test::KeyedDatabaseFile config("windowConfig.db", 8530);
    LayoutPage page;
    page.openWindowConfig(config.folder());
    auto* controller = page.windowController();
    kbusiness::media::WindowConfigRecord before;
    halvo::test::windows::addEntries(before.requestedWindows, "CAMA");
    ASSERT_EQ(controller->ApplyWindowConfigAt(0, -1, before), 0u);
    const int nine = page.grid->layoutIndexOfCellCount(9);
    controller->SetPageLayoutIndex(nine);
    const std::string stored = "CAMA\n" + std::to_string(nine) + "\n";
    const char* query = "SELECT DeviceID FROM WindowInfo WHERE WindowType = 'Preview';"
                        "SELECT PageLayoutIndex FROM WindowConfig WHERE WindowType = 'Preview';";
    ASSERT_EQ(config.cli(query), stored);

    page.closeWindowConfig();
    EXPECT_EQ(controller->GetWindowDeviceID(0), "");
    page.restoreLayout();
    EXPECT_EQ(page.grid->currentLayoutCellCount(), 4);
    kbusiness::media::WindowConfigRecord next;
    halvo::test::windows::addEntries(next.requestedWindows, "CAMB");
    EXPECT_EQ(controller->ApplyWindowConfigAt(0, -1, next), 0u);
    EXPECT_EQ(controller->GetWindowDeviceID(0), "CAMB");
    controller->SetPageLayoutIndex(page.grid->layoutIndexOfCellCount(1));
    EXPECT_EQ(config.cli(query), stored);
}

TEST(PlayFishEye, TheDialogsChoiceFallsBackToTheStoredPair) {
    halvo::test::KeyedDatabaseFile config("config.db", 8518);
    kutil::sql::SQLiteEncrypted::setKey(config.folder() + "/appconfig.db", config.key());
    auto& settings = HalvoAppConfigManager::instance();
    settings.openDatabases(config.folder());
    ASSERT_EQ(settings.setFishEyeInstallStyle(1, "FE01"), 0);
    ASSERT_EQ(settings.setFishEyeDisplayMode(9, "FE01"), 0);

    LayoutPage page;
    // No dialog yet: nothing chosen.
    EXPECT_EQ(page.getFishEyeSelection("FE01", false), std::make_pair(-1, -1));
    EXPECT_EQ(page.getFishEyeSelection("FE01", true), std::make_pair(1, 9));

    auto* dialog = new LumFishEyeControlDialog(&page);
    page.setFishEyeDialog(dialog);
    QSignalSpy changed(dialog, &LumFishEyeControlDialog::signalFishEyeModeChanged);
    EXPECT_EQ(page.getFishEyeSelection("FE01", true), std::make_pair(1, 9));
    // Shown with the stored top mount and an annular panorama (1): its
    // button is checked, which chooses the annular view (3).
    dialog->showForChannel("FE01", 0, 0, 1);
    EXPECT_TRUE(dialog->findChild<QRadioButton*>("pBtnTop360")->isChecked());
    EXPECT_EQ(page.getFishEyeSelection("FE01", false), std::make_pair(0, 3));
    EXPECT_EQ(changed.count(), 1);
    dialog->findChild<QRadioButton*>("pBtnWallLatitude")->click();
    EXPECT_EQ(page.getFishEyeSelection("FE01", false), std::make_pair(1, 9));
    EXPECT_EQ(changed.count(), 2);
    dialog->resetModeSelection();
    EXPECT_EQ(page.getFishEyeSelection("FE01", false), std::make_pair(-1, -1));
    EXPECT_EQ(page.getFishEyeSelection("OTHER", true), std::make_pair(-1, -1));
    settings.closeDatabases();
}

TEST(PlayFishEye, ADisplayModeIsForcedIntoItsMountsModes) {
    struct Case {
        int mount, mode, expected;
    };
    const Case cases[] = {
        {0, 1, 1}, {0, 2, 2}, {0, 3, 3}, {0, 6, 6}, {0, 7, 7}, {0, 4, 7}, {0, 8, 7}, {0, -1, 7},
        {1, 4, 4}, {1, 8, 8}, {1, 9, 9}, {1, 7, 8}, {1, 1, 8},
        {2, 4, 4}, {2, 8, 8}, {2, 9, 8}, {2, 0, 8},
        {-1, 5, 5}, {-1, -1, -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(LumFishEyeControlDialog::validDisplayMode(c.mount, c.mode), c.expected) << c.mount << " " << c.mode;
    }
    // Shown with a stored mode that the mount does not offer: its origin view.
    LumFishEyeControlDialog dialog;
    dialog.showForChannel("FE02", 0, 1, 3);
    int mount = 0, mode = 0;
    dialog.currentModeSelection(mount, mode);
    EXPECT_EQ(std::make_pair(mount, mode), std::make_pair(1, 8));
    EXPECT_TRUE(dialog.findChild<QRadioButton*>("pBtnWallOrigin")->isChecked());
}

TEST(PlayFishEye, TheModeReachesTheSelectedWindowsRender) {
    LayoutPage page;
    halvo::test::windows::setWindows(*page.windows.GetPreviewConfig(0), "2:FE01");
    page.windowController()->PlayWindow(2, -1);
    page.windowController()->SetSelectedWindow(2);
    auto displayCalls = [&page] {
        std::vector<std::string> out;
        for (const std::string& line : page.log.take()) {
            if (line.rfind("SetDisplayParam", 0) == 0) out.push_back(line);
        }
        return out;
    };
    displayCalls();
    // Outside 1..10 the render is left as it is.
    page.applyFishEyeMode(0, 11);
    page.applyFishEyeMode(0, 0);
    EXPECT_TRUE(displayCalls().empty());
    page.applyFishEyeMode(0, 2);
    page.applyFishEyeMode(1, 10);
    EXPECT_EQ(displayCalls(), (std::vector<std::string>{"SetDisplayParam(2)", "SetDisplayParam(10)"}));
}

}  // namespace
