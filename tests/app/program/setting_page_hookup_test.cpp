// The settings tab of the main window as the program builds it, offscreen:
// a click on the tab shows the settings page with the entries of the
// program's login, and its storage entry the storage settings.

#include "app/program/setting_page_hookup.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QStringList>
#include <QTest>

#include <memory>
#include <string>

#include "app/main_window/halvo_main_window.h"
#include "app/main_window/halvo_tab_button_widget.h"
#include "app/main_window/ui_halvo_main_window_class.h"
#include "tests/app/main_window/app_config_fixture.h"

namespace {

// Widgets need an application, made once for the suite and gone before the
// process's own statics.
class SettingPageHookupTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        app_ = std::make_unique<QApplication>(argc_, argv_);
    }
    static void TearDownTestSuite() { app_.reset(); }

    halvo::test::AppConfigFolder config_;

private:
    static inline int argc_ = 1;
    static inline char name_[] = "setting_page_hookup_test";
    static inline char* argv_[] = {name_, nullptr};
    static inline std::unique_ptr<QApplication> app_;
};

QStringList shownLabels(const QWidget* page) {
    QStringList shown;
    for (const QLabel* label : page->findChildren<QLabel*>())
        if (label->isVisible()) shown << label->text();
    return shown;
}

// "设置" on the tab bar: the page with its entries, not an empty page;
// "存储设置" there: the snapshot folder as stored, and the Save button.
TEST_F(SettingPageHookupTest, TheSettingsTabShowsTheSettingsPageWithItsStorageSettings) {
    const std::string folder = config_.path() + "/HalvoData";
    ASSERT_EQ(config_.config().setExternalDataPath(folder), 0);
    HalvoMainWindow window;
    Ui_HalvoMainWindowClass* form = window.form();
    const int pages = form->stackedWidget->count();
    installSettingPage(window);
    EXPECT_EQ(form->stackedWidget->count(), pages);
    window.show();
    HalvoTabButtonWidget* bar = form->tabButtonWidget;
    // Two-character labels: 88 pixels a tab, the first drawn inset by one.
    bar->grab();  // lays the tab rectangles out as painted
    QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier, QPoint(88 * 3 + 40, 16));
    ASSERT_TRUE(bar->isCurrentPage(3));
    QWidget* page = form->stackedWidget->currentWidget();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(form->stackedWidget->currentIndex(), 3);
    EXPECT_EQ(page, form->settingWidget);
    auto* storageEntry = page->findChild<QRadioButton*>("btnStorageSetting");
    ASSERT_NE(storageEntry, nullptr) << "the settings tab shows an empty page";
    ASSERT_TRUE(storageEntry->isVisible());
    EXPECT_EQ(storageEntry->text(), QStringLiteral("存储设置"));
    // The page reads the program's own login: with nobody signed in to the
    // cloud and a platform of the first kind, device maintenance is not
    // offered and the page opens on the recording export.
    auto* deviceEntry = page->findChild<QRadioButton*>("btnDeviceConfig");
    auto* exportEntry = page->findChild<QRadioButton*>("btnExport");
    ASSERT_NE(deviceEntry, nullptr);
    ASSERT_NE(exportEntry, nullptr);
    EXPECT_FALSE(deviceEntry->isVisible());
    EXPECT_TRUE(exportEntry->isVisible());
    EXPECT_TRUE(exportEntry->isChecked());

    QTest::mouseClick(storageEntry, Qt::LeftButton);
    auto* storage = page->findChild<QWidget*>("storageSettingWidget");
    ASSERT_NE(storage, nullptr);
    EXPECT_TRUE(storage->isVisible());
    EXPECT_TRUE(shownLabels(storage).contains(QStringLiteral("存储设置"))) << shownLabels(storage).join('|').toStdString();
    const auto* edit = storage->findChild<QLineEdit*>("lineEditStoragePath");
    ASSERT_NE(edit, nullptr);
    EXPECT_TRUE(edit->isVisible());
    EXPECT_EQ(edit->text().toStdString(), folder);
    const auto* save = storage->findChild<QPushButton*>("btnSave");
    ASSERT_NE(save, nullptr);
    EXPECT_TRUE(save->isVisible());
}

}  // namespace
