// The version page: its controls per mode, the check's answers, the
// download's progress and end, the reminder menu and the ways of closing it,
// with installers checked against a key made by openssl.

#include "app/version/setting_version_check_widget.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTextEdit>
#include <QTimer>

#include <fstream>
#include <memory>
#include <string>

#include "app/version/version_manager.h"
#include "tests/app/version/version_test_support.h"
#include "tests/support/gui/modal_dialog.h"
// The two macros give the header below its bare Qt keywords whatever the build's keyword setting,
// and are undefined straight after it, so the rest of the file has to spell signals and slots the
// Q_ way.
#define slots Q_SLOTS
#define signals Q_SIGNALS
#include "ui/widgets/lum_warning_dialog.h"
#undef signals
#undef slots

namespace {

using halvo::test::gui::waitUntil;
using halvo::test::gui::withModal;

using halvo::test::PageVersionManager;

// The temporary stream is destroyed at the end of the statement, which closes the file, so a
// command run next reads the full content. An existing file is replaced.
void writeBytes(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Looks a widget up by object name at any depth. A helper that returns a value cannot use ASSERT,
// so a missing name records a failure and still returns null.
template <typename T>
T* child(QWidget* page, const char* name) {
    T* found = page->findChild<T*>(name);
    EXPECT_NE(found, nullptr) << name;
    return found;
}

// Each test gets a fresh manager, directory and key. Within one test the pages share the manager,
// so a record or an answer set for one case stays in force until it is overwritten.
class VersionPage : public ::testing::Test {
protected:
    // 64 is also the code placeInstaller records, so an installer placed under this default counts
    // as the newest version.
    void SetUp() override { manager->answer(64, 1); }
    // The page picks its starting mode from the manager while it is built, so the answer, the
    // record and the key must be set before this call.
    std::unique_ptr<SettingVersionCheckWidget> build() {
        auto page = std::make_unique<SettingVersionCheckWidget>(manager, ":/HalvoClient/Resources/loading/Loading.gif");
        page->show();
        return page;
    }
    // An installer of the newest version with its record and signature;
    // `damage` changes it after it was signed.
    void placeInstaller(bool damage) {
        // A failing ASSERT leaves only this helper, which is why callers test HasFatalFailure()
        // afterwards.
        ASSERT_TRUE(key.ok());
        const std::string file = dir.file("setup.bin");
        writeBytes(file, "installer bytes");
        ASSERT_TRUE(key.sign(file, file + ".sig"));
        manager->recordCode = 64;
        manager->recordFile = file;
        // md5sum prints 32 hex digits ahead of the file name. The digest is taken before any
        // damage, so it describes the signed bytes.
        manager->recordMd5 = halvo::test::runCommand({"md5sum", file}).out.substr(0, 32);
        manager->publicKey = key.publicPem();
        // Only the last letter changes case, so the length stays the same and the damage shows in
        // the content alone.
        if (damage) writeBytes(file, "installer byteS");
    }
    // isHidden() reads the widget's own flag, whereas isVisible() would also be false for a
    // control whose parent or stack page is not showing. Null counts as not shown.
    static bool shown(QWidget* w) { return w && !w->isHidden(); }

    std::shared_ptr<PageVersionManager> manager = std::make_shared<PageVersionManager>();
    halvo::test::TempDir dir;
    halvo::test::SigningKey key;
};

TEST_F(VersionPage, ModesShowTheirControls) {
    // okEnabled is read only when ok is set, so its value in the optional mode 2 row has no
    // effect. Forced rows swap the postponing button for one that quits; while downloading, they
    // drop cancel and show a disabled install button instead.
    const struct {
        int mode;
        bool forced;
        const char* ok;  // null: hidden
        bool okEnabled;
        const char* cancel;  // null: hidden
        const char* status;  // null: hidden
        bool pie;
    } cases[] = {
        {1, false, "立即升级", true, "下次再说", nullptr, false},
        {1, true, "立即升级", true, "退出程序", nullptr, false},
        {2, false, nullptr, true, "取消下载", "正在下载新版本0%", true},
        {2, true, "安装", false, nullptr, "正在下载新版本0%", true},
        {3, false, "安装", true, "下次再说", "新版本软件下载完成", false},
        {3, true, "安装", true, "退出程序", "新版本软件下载完成", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.mode) + (c.forced ? " forced" : " optional"));
        auto page = build();
        page->setMode(c.mode, c.forced);
        EXPECT_EQ(page->mode(), c.mode);
        auto* stack = child<QStackedWidget>(page.get(), "stackedWidget");
        EXPECT_EQ(stack->currentWidget()->objectName(), "pageDownload");
        auto* ok = child<QPushButton>(page.get(), "btnOK");
        auto* cancel = child<QPushButton>(page.get(), "btnCancel");
        auto* status = child<QLabel>(page.get(), "labelNewVersionDownloadFinished");
        EXPECT_EQ(shown(ok), c.ok != nullptr);
        if (c.ok) {
            EXPECT_EQ(ok->text(), QString::fromUtf8(c.ok));
            EXPECT_EQ(ok->isEnabled(), c.okEnabled);
        }
        EXPECT_EQ(shown(cancel), c.cancel != nullptr);
        if (c.cancel) {
            EXPECT_EQ(cancel->text(), QString::fromUtf8(c.cancel));
        }
        EXPECT_EQ(shown(status), c.status != nullptr);
        if (c.status) {
            EXPECT_EQ(status->text(), QString::fromUtf8(c.status));
        }
        EXPECT_EQ(shown(child<QWidget>(page.get(), "progressPieWidget")), c.pie);
    }
    // Mode 0 stands outside the table because it selects the other stack page, while each row
    // above expects pageDownload.
    auto page = build();
    page->setMode(0, false);
    EXPECT_EQ(child<QStackedWidget>(page.get(), "stackedWidget")->currentWidget()->objectName(), "pageCheck");
}

TEST_F(VersionPage, BuiltBesideAnInstaller) {
    // The row without an installer must come first, since the record placed by a later row stays
    // in the manager. A damaged installer still opens in mode 3; only the success icon tells it
    // from a verified one.
    const struct {
        const char* name;
        bool place, damage;
        int mode;
        bool successIcon;
    } cases[] = {
        {"none", false, false, 1, false},
        {"verified", true, false, 3, true},
        {"damaged", true, true, 3, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.place) placeInstaller(c.damage);
        ASSERT_FALSE(HasFatalFailure());
        auto page = build();
        EXPECT_EQ(page->mode(), c.mode);
        EXPECT_EQ(shown(child<QLabel>(page.get(), "iconNewestVersionDownloadSuccess")), c.successIcon);
    }
    // The cloud's notes are shown as text, never as markup.
    auto page = build();
    EXPECT_EQ(child<QLabel>(page.get(), "labelNewestVersion")->text(), "最新版本: 2.0.64");
    // Had the notes been set as HTML, toPlainText() would return "fixes" without its tags, so
    // finding the tags proves they were taken literally.
    EXPECT_TRUE(child<QTextEdit>(page.get(), "versionInfoTextEdit")->toPlainText().endsWith("<b>fixes</b>"));
}

TEST_F(VersionPage, CheckAnswersAndProgress) {
    // Neither value decides alone: -23001 gives the newest hint although the offered code is 64,
    // and error 0 gives it for code 63 but not for 64. Only the -1 row shows the failure text.
    const struct {
        const char* name;
        int newestCode;
        int error;
        bool newestHint;
        bool failHint;
    } cases[] = {
        {"already newest", 64, -23001, true, false},
        {"equal code", 63, 0, true, false},
        {"newer code", 64, 0, false, false},
        {"failure", 64, -1, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        manager->answer(c.newestCode, 1);
        auto page = build();
        page->setMode(0, false);
        QSignalSpy checks(page.get(), &SettingVersionCheckWidget::singleCheckNewestVersion);
        child<QPushButton>(page.get(), "btnCheckVersionUpdate")->click();
        EXPECT_EQ(checks.count(), 1);
        EXPECT_TRUE(shown(child<QLabel>(page.get(), "labelCheckingCycleMovie")));
        // The test delivers the check's answer itself by calling the slot. The same message goes
        // in for each row, so the rows without a failure also prove that it is not displayed.
        page->slotCheckNewestVersionFinished(c.error, "检查更新失败");
        EXPECT_FALSE(shown(child<QLabel>(page.get(), "labelCheckingCycleMovie")));
        EXPECT_TRUE(shown(child<QPushButton>(page.get(), "btnCheckVersionUpdate")));
        EXPECT_EQ(shown(child<QLabel>(page.get(), "labelHasBeenNewestHint")), c.newestHint);
        auto* fail = child<QLabel>(page.get(), "labelCheckFailHint");
        EXPECT_EQ(shown(fail), c.failHint);
        if (c.failHint) {
            EXPECT_EQ(fail->text(), "检查更新失败");
        }
    }
    auto page = build();
    page->setMode(2, false);
    page->slotGetDownloadingProgress(37);
    EXPECT_EQ(child<QLabel>(page.get(), "labelNewVersionDownloadFinished")->text(), "正在下载新版本37%");
    // The download was optional, where the OK button starts hidden; the failure turns it into the
    // retry button, and the page keeps the error code for later reading.
    page->showDownloadResult(-600609, "下载失败");
    EXPECT_EQ(child<QPushButton>(page.get(), "btnOK")->text(), "重试");
    EXPECT_TRUE(shown(child<QLabel>(page.get(), "iconNewestVersionDownloadFail")));
    EXPECT_EQ(page->lastDownloadError(), -600609);
}

TEST_F(VersionPage, ReminderMenuOnlyWhenEnabled) {
    {
        auto page = build();
        QSignalSpy done(page.get(), &LumTitleAbstractWidget::signalSimulateDone);
        child<QPushButton>(page.get(), "btnCancel")->click();
        ASSERT_EQ(done.count(), 1);
        EXPECT_EQ(done.at(0).at(0).toInt(), 2);
        EXPECT_EQ(page->remindMenu(), nullptr);
    }
    // The choice is an index into the menu's actions; the manager is expected to receive it plus
    // one, as the final check shows.
    for (int choice : {0, 1}) {
        auto page = build();
        page->setRemindMenuEnabled(1);
        QSignalSpy done(page.get(), &LumTitleAbstractWidget::signalSimulateDone);
        // The menu is open while click() is still running, so the timer that answers it has to be
        // started before the click.
        QTimer poll;
        poll.setInterval(5);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            QMenu* menu = page->remindMenu();
            if (!menu || !menu->isVisible()) return;
            // Stopping first keeps a later tick from triggering an action a second time.
            poll.stop();
            ASSERT_EQ(menu->actions().size(), 2);
            menu->actions().at(choice)->trigger();
            // Triggering an action from code does not close the menu, so it is closed explicitly
            // to let click() return.
            menu->close();
        });
        poll.start();
        child<QPushButton>(page.get(), "btnCancel")->click();
        ASSERT_EQ(done.count(), 1);
        EXPECT_EQ(done.at(0).at(0).toInt(), 2);
    }
    // The vector holds just the two menu choices, so the first block, with the menu disabled,
    // recorded no reminder mode.
    EXPECT_EQ(manager->remindModes, (std::vector<int>{1, 2}));
}

TEST_F(VersionPage, ClosingADownload) {
    {
        // Mandatory: the title bar's close asks first, then ends with 2.
        manager->answer(64, 2000);
        auto page = build();
        page->setMode(2, true);
        QSignalSpy done(page.get(), &LumTitleAbstractWidget::signalSimulateDone);
        QSignalSpy minimised(page.get(), &SettingVersionCheckWidget::signalDialogMinimumClicked);
        // The slot waits on the warning, so the second lambda answers it while the slot is still
        // running; 1 is agreement.
        EXPECT_TRUE(withModal<LumWarningDialog>([&] { page->slotSimulateClick(2); },
                                                [](LumWarningDialog* d) { d->done(1); }));
        ASSERT_EQ(done.count(), 1);
        EXPECT_EQ(done.at(0).at(0).toInt(), 2);
        EXPECT_EQ(minimised.count(), 0);
    }
    {
        // Optional: the dialog goes, the download goes on.
        manager->answer(64, 1);
        auto page = build();
        page->setMode(2, false);
        QSignalSpy done(page.get(), &LumTitleAbstractWidget::signalSimulateDone);
        QSignalSpy minimised(page.get(), &SettingVersionCheckWidget::signalDialogMinimumClicked);
        QSignalSpy cancelled(page.get(), &SettingVersionCheckWidget::signalNewestVersionDownloadCancelClicked);
        // No warning is answered here. The result is 2 as in the mandatory case, so the minimise
        // signal, and the absence of the cancel signal, are what set the two apart.
        page->slotSimulateClick(2);
        EXPECT_EQ(minimised.count(), 1);
        ASSERT_EQ(done.count(), 1);
        EXPECT_EQ(done.at(0).at(0).toInt(), 2);
        EXPECT_EQ(cancelled.count(), 0);
    }
}

// Every way an installer fails its check gives the same warning; agreeing
// deletes the file and offers the download again.
TEST_F(VersionPage, DamagedInstallerOffersANewDownload) {
    const struct {
        const char* name;
        bool damage, otherSigner, noKey;
        int answer = 1;  // the warning's result: 1 agrees to the deletion
    } cases[] = {
        {"one flipped byte", true, false, false},
        {"right MD5, signed by another key", false, true, false},
        {"no key held", false, false, true},
        {"declined: the file stays and so does the page", true, false, false, 0},
    };
    halvo::test::SigningKey other;
    ASSERT_TRUE(other.ok());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Placing the installer again for each row restores what the previous one changed: the
        // deleted file, the foreign signature or the cleared key.
        placeInstaller(c.damage);
        ASSERT_FALSE(HasFatalFailure());
        if (c.otherSigner) {
            // Only the signature file is replaced, so the recorded MD5 still matches and the
            // refusal has to come from the signature.
            ASSERT_TRUE(other.sign(manager->recordFile, manager->recordFile + ".sig"));
        }
        // This has to follow placeInstaller, which sets the key, and precede build().
        if (c.noKey) manager->publicKey.clear();
        auto page = build();
        ASSERT_EQ(page->mode(), 3);
        QSignalSpy install(page.get(), &SettingVersionCheckWidget::signalInstallNewestVersion);
        QString message;
        EXPECT_TRUE(withModal<LumWarningDialog>([&] { child<QPushButton>(page.get(), "btnOK")->click(); },
                                                [&](LumWarningDialog* d) {
                                                    // The text is copied out before done() ends the
                                                    // dialog, and the label is found by its wording
                                                    // rather than by an object name.
                                                    for (QLabel* l : d->findChildren<QLabel*>()) {
                                                        if (l->text().contains("校验")) message = l->text();
                                                    }
                                                    d->done(c.answer);
                                                }));
        EXPECT_EQ(message, "文件校验错误，请点击确认重新下载。");
        EXPECT_EQ(install.count(), 0);
        const bool deleted = c.answer == 1;
        EXPECT_EQ(page->mode(), deleted ? 1 : 3);
        // test -e exits with 0 when the file exists. In the declined row, answer 0 makes deleted
        // false, so the page must stay in mode 3 and the exit code must be 0.
        EXPECT_EQ(halvo::test::runCommand({"test", "-e", manager->recordFile}).exitCode == 0, !deleted);
    }
}

}  // namespace
