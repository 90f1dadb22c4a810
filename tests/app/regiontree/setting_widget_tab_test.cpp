// The settings tab offscreen: which entries each kind of login sees and
// the page it opens on, the navigation between the three pages, the
// storage page behind its entry, and the loading cover of the pages while
// the device tree reloads.

#include "app/regiontree/setting_widget_tab.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QTest>

#include <memory>
#include <vector>

#include "tests/app/main_window/app_config_fixture.h"
#include "tests/support/gui/gui_session.h"
#include "ui/widgets/lum_base_widget.h"

namespace {

class SettingTab : public testing::Test {
protected:
    void make(bool cloud, bool version2) {
        cloud_ = cloud;
        version2_ = version2;
        SettingWidgetTab::Environment env;
        env.isCloudLogin = [this] { return cloud_; };
        env.isVersion2 = [this] { return version2_; };
        tab_ = std::make_unique<SettingWidgetTab>(env);
    }
    template <typename T>
    T* child(const char* name) const {
        T* w = tab_->findChild<T*>(name);
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    bool visible(const char* name) const { return child<QWidget>(name)->isVisibleTo(tab_.get()); }

    bool cloud_ = false;
    bool version2_ = false;
    std::unique_ptr<SettingWidgetTab> tab_;
};

TEST_F(SettingTab, EachLoginSeesItsEntriesAndOpensOnItsPage) {
    struct Case {
        const char* name;
        bool cloud;
        bool version2;
        bool deviceEntry;
        bool exportEntry;
        int page;
        const char* checked;
    };
    const std::vector<Case> cases = {
        {"management server, first kind", false, false, false, true, SettingWidgetTab::kPageExport, "btnExport"},
        {"management server, second kind", false, true, true, true, SettingWidgetTab::kPageDeviceConfig,
         "btnDeviceConfig"},
        {"public cloud", true, false, true, false, SettingWidgetTab::kPageDeviceConfig, "btnDeviceConfig"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        make(c.cloud, c.version2);
        // Before it is shown, every page opens on device maintenance.
        EXPECT_EQ(tab_->currentPage(), SettingWidgetTab::kPageDeviceConfig);
        tab_->show();
        EXPECT_EQ(visible("lableDevice"), c.deviceEntry);
        EXPECT_EQ(visible("btnDeviceConfig"), c.deviceEntry);
        EXPECT_EQ(visible("btnExport"), c.exportEntry);
        EXPECT_TRUE(visible("btnStorageSetting"));
        EXPECT_EQ(tab_->currentPage(), c.page);
        EXPECT_TRUE(child<QRadioButton>(c.checked)->isChecked());
    }
    // Only device maintenance gives way to the export page: an operator who
    // left the tab on the storage page finds it there when coming back.
    make(false, false);
    tab_->show();
    QTest::mouseClick(child<QRadioButton>("btnStorageSetting"), Qt::LeftButton);
    tab_->hide();
    tab_->show();
    EXPECT_EQ(tab_->currentPage(), SettingWidgetTab::kPageStorageSetting);
    EXPECT_TRUE(child<QRadioButton>("btnStorageSetting")->isChecked());
}

TEST_F(SettingTab, TheEntriesShowTheirPagesAndTheShellCanSendTheOperatorToThem) {
    make(false, true);
    tab_->show();
    auto* stack = child<QStackedWidget>("stackedWidget");
    ASSERT_EQ(stack->count(), 3);
    EXPECT_EQ(stack->widget(0)->objectName(), "deviceConfigWidget");
    EXPECT_EQ(stack->widget(1)->objectName(), "exportWidget");
    EXPECT_EQ(stack->widget(2)->objectName(), "storageSettingWidget");
    struct Step {
        const char* button;
        int page;
    };
    for (const Step& s : {Step{"btnStorageSetting", 2}, Step{"btnExport", 1}, Step{"btnDeviceConfig", 0},
                          Step{"btnStorageSetting", 2}}) {
        SCOPED_TRACE(s.button);
        QTest::mouseClick(child<QRadioButton>(s.button), Qt::LeftButton);
        EXPECT_EQ(tab_->currentPage(), s.page);
        EXPECT_TRUE(child<QRadioButton>(s.button)->isChecked());
    }
    tab_->showExportPage();
    EXPECT_EQ(tab_->currentPage(), SettingWidgetTab::kPageExport);
    EXPECT_TRUE(child<QRadioButton>("btnExport")->isChecked());
    tab_->showDevicePage();
    EXPECT_EQ(tab_->currentPage(), SettingWidgetTab::kPageDeviceConfig);
    EXPECT_TRUE(child<QRadioButton>("btnDeviceConfig")->isChecked());
}

// The storage entry opens the page where the operator sets the snapshot
// folder and the clip downloads, with its title, its folder and its Save
// button on screen; for a cloud login as for a server login.
TEST_F(SettingTab, TheStorageEntryShowsTheStorageSettingsPage) {
    halvo::test::AppConfigFolder config;
    ASSERT_EQ(config.config().setExternalDataPath(config.path() + "/HalvoData"), 0);
    for (const bool cloud : {true, false}) {
        SCOPED_TRACE(cloud ? "public cloud" : "management server");
        make(cloud, false);
        tab_->show();
        QTest::mouseClick(child<QRadioButton>("btnStorageSetting"), Qt::LeftButton);
        auto* stack = child<QStackedWidget>("stackedWidget");
        QWidget* page = stack->currentWidget();
        ASSERT_NE(page, nullptr);
        EXPECT_EQ(page->objectName(), "storageSettingWidget");
        QStringList shown;
        for (const QLabel* label : page->findChildren<QLabel*>())
            if (label->isVisible()) shown << label->text();
        EXPECT_TRUE(shown.contains(QStringLiteral("存储设置"))) << shown.join('|').toStdString();
        const auto* save = page->findChild<QPushButton*>("btnSave");
        ASSERT_NE(save, nullptr);
        EXPECT_TRUE(save->isVisible());
        EXPECT_EQ(save->text(), QStringLiteral("保存"));
        const auto* folder = page->findChild<QLineEdit*>("lineEditStoragePath");
        ASSERT_NE(folder, nullptr);
        EXPECT_TRUE(folder->isVisible());
        EXPECT_EQ(folder->text().toStdString(), config.path() + "/HalvoData");
    }
}

TEST_F(SettingTab, ThePagesOfTheDeviceTreeAreCoveredWhileItReloads) {
    make(false, true);
    tab_->show();
    auto* device = child<LumBaseWidget>("deviceConfigWidget");
    auto* exportPage = child<LumBaseWidget>("exportWidget");
    auto* storage = child<LumBaseWidget>("storageSettingWidget");
    tab_->showPagesLoading();
    // The shown page carries the overlay; both are inert until the tree is in.
    EXPECT_TRUE(device->isLoading());
    EXPECT_FALSE(device->isEnabled());
    EXPECT_FALSE(exportPage->isEnabled());
    EXPECT_TRUE(storage->isEnabled());
    tab_->onDeviceTreeLoaded();
    EXPECT_FALSE(device->isLoading());
    EXPECT_TRUE(device->isEnabled());
    EXPECT_TRUE(exportPage->isEnabled());
}

}  // namespace
