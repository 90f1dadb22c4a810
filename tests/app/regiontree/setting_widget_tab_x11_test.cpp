// The settings tab as a person sees it on an X server: the grey
// navigation column, the light-blue background of the checked entry and
// where it moves on a real click, the white page beside it, and the entries
// each kind of login leaves on the screen.

#include "app/regiontree/setting_widget_tab.h"

#include <gtest/gtest.h>

#include <QRadioButton>

#include <memory>

#include "tests/app/regiontree/screen_rig.h"

namespace {

using halvo::test::regiontree::ScreenRig;
using halvo::test::regiontree::Shot;

class SettingTabX11 : public testing::Test {
protected:
    void make(bool cloud, bool version2) {
        SettingWidgetTab::Environment env;
        env.isCloudLogin = [cloud] { return cloud; };
        env.isVersion2 = [version2] { return version2; };
        tab_ = std::make_unique<SettingWidgetTab>(env);
        ASSERT_NO_FATAL_FAILURE(ScreenRig::place(tab_.get(), 900, 600));
    }
    QWidget* child(const char* name) const { return tab_->findChild<QWidget*>(name); }
    // A strip at the right end of an entry, clear of its text.
    QRect entryEnd(const char* name) const {
        const QWidget* w = child(name);
        return ScreenRig::onScreen(w, QRect(w->width() - 16, 4, 12, w->height() - 8));
    }
    bool shows(const char* entry, const char* hex, const char* file) const {
        const QRect r = entryEnd(entry);
        return ScreenRig::screenShows(
            [&](const Shot& s) { return ScreenRig::count(s, r, hex) == r.width() * r.height(); }, file);
    }

    std::unique_ptr<SettingWidgetTab> tab_;
};

TEST_F(SettingTabX11, AServerLoginOfTheFirstKindSeesTheExportEntryCheckedAndMovesItByClicking) {
    HALVO_REQUIRE_X11();
    ASSERT_NO_FATAL_FAILURE(make(false, false));
    EXPECT_FALSE(child("btnDeviceConfig")->isVisible());
    EXPECT_TRUE(shows("btnExport", "#CDEAFA", "tab_export_checked.ppm"));
    EXPECT_TRUE(shows("btnStorageSetting", "#F5F5F5", "tab_storage_unchecked.ppm"));
    // The column below the entries, and the page beside it.
    const QWidget* left = child("leftWidget");
    const QRect column = ScreenRig::onScreen(left, QRect(4, left->height() - 60, left->width() - 8, 40));
    const QRect page = ScreenRig::onScreen(child("stackedWidget"), QRect(40, 40, 200, 200));
    EXPECT_TRUE(ScreenRig::screenShows(
        [&](const Shot& s) {
            return ScreenRig::count(s, column, "#F5F5F5", 2) == column.width() * column.height() &&
                   ScreenRig::count(s, page, "#FFFFFF", 2) == page.width() * page.height();
        },
        "tab_column_and_page.ppm"));

    // Each visible entry shows its grey picture at its left end.
    for (const char* entry : {"btnExport", "btnStorageSetting"}) {
        const QWidget* w = child(entry);
        const QRect indicator = ScreenRig::onScreen(w, QRect(0, 0, 24, w->height()));
        EXPECT_TRUE(ScreenRig::screenShows(
            [&](const Shot& s) { return ScreenRig::count(s, indicator, "#666666", 24) >= 12; }, "tab_indicator.ppm"))
            << entry;
    }

    ASSERT_TRUE(ScreenRig::click(entryEnd("btnStorageSetting").center()));
    ASSERT_TRUE(halvo::test::gui::waitUntil(
        [&] { return tab_->currentPage() == SettingWidgetTab::kPageStorageSetting; }));
    // The framebuffer shows the pointer: it leaves the entries.
    ASSERT_TRUE(ScreenRig::pointAt(page.center()));
    EXPECT_TRUE(shows("btnStorageSetting", "#CDEAFA", "tab_storage_checked.ppm"));
    EXPECT_TRUE(shows("btnExport", "#F5F5F5", "tab_export_unchecked.ppm"));
}

TEST_F(SettingTabX11, APublicCloudLoginSeesDeviceMaintenanceCheckedAndNoExportEntry) {
    HALVO_REQUIRE_X11();
    ASSERT_NO_FATAL_FAILURE(make(true, false));
    EXPECT_FALSE(child("btnExport")->isVisible());
    EXPECT_TRUE(shows("btnDeviceConfig", "#CDEAFA", "tab_device_checked.ppm"));
    EXPECT_TRUE(shows("btnStorageSetting", "#F5F5F5", "tab_cloud_storage_unchecked.ppm"));
}

}  // namespace
