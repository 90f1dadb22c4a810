// The window's install from its version page, end to end: the simulated
// cloud names a signed installer that nginx serves over HTTPS, the window
// downloads it through the transfer engine, and the downloaded page's
// install button starts it detached in its folder while the application's
// event loop ends; a damaged file is refused with the page's warning and
// the client keeps running.

// The network layers name members "signals": they come before any Qt header.
#include "tests/app/version/version_test_support.h"

#include "app/main_window/halvo_main_window.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>

#include <ctime>
#include <functional>
#include <memory>
#include <set>
#include <string>

#include "app/version/setting_version_check_widget.h"
#include "tests/app/main_window/app_config_fixture.h"
#include "tests/support/gui/gui_session.h"
#include "tests/support/gui/modal_dialog.h"
#include "util/file/file_functions.h"
#define slots Q_SLOTS
#define signals Q_SIGNALS
#include "ui/widgets/lum_title_style_dialog.h"
#include "ui/widgets/lum_warning_dialog.h"
#undef signals
#undef slots

namespace {

using halvo::test::kVersionDeadlineMs;
using halvo::test::gui::waitUntil;

// What QCoreApplication::exec returns when the test, not the client, ends
// the loop: the client kept running. And when nothing did in time.
constexpr int kStillRunning = 7;
constexpr int kNothingEnded = 99;

class MainWindowInstall : public ::testing::Test {
protected:
    static constexpr size_t kInstallerBytes = 64u << 20;

    void SetUp() override {
        if (!halvo::test::haveProgram("nginx")) GTEST_SKIP() << "nginx is not installed";
        ASSERT_TRUE(halvo::test::facadeKinds().started);
        ASSERT_TRUE(key_.ok());
        ASSERT_TRUE(halvo::test::trustCloudBeforeNginx());
        installer_.start(key_, marker(), kInstallerBytes);
        ASSERT_FALSE(HasFatalFailure());
        road_ = halvo::test::startVersionCloud(halvo::test::newestAnswer(64, installer_.url, installer_.md5, 0));
        ASSERT_FALSE(HasFatalFailure());
        HalvoVersionManager::Settings settings;
        settings.installerPublicKeyPem = key_.publicPem();
        manager_ = std::make_shared<halvo::test::RoadVersionManager>(road_->gateway, settings);
        window_ = std::make_unique<HalvoMainWindow>();
        window_->setVersionManager(manager_);
        window_->show();
        // The answer lights the help button only; the test opens the pages.
        folder_.config().setNextRemindPeriod(2);
        folder_.config().saveVersionRemind(64, {}, static_cast<int>(std::time(nullptr)));
        manager_->checkNewestVersion();
        ASSERT_TRUE(waitUntil(
            [&] { return window_->versionUpdateState() == 2 && manager_->newestVersion().versionCode == 64; },
            kVersionDeadlineMs));
    }
    void TearDown() override {
        kbusiness::transfer::TransferManager::instance().cancelKind(kbusiness::transfer::kHttpDownloadKind);
        EXPECT_TRUE(halvo::test::waitIdle(*halvo::test::facadeKinds().download));
        window_.reset();
        manager_.reset();
        if (road_) road_->stop();
    }

    std::string marker() const { return work_.file("marker"); }
    static SettingVersionCheckWidget* pageOf(LumTitleStyleDialog* dialog) {
        return dialog ? qobject_cast<SettingVersionCheckWidget*>(dialog->contentWidget()) : nullptr;
    }
    static bool shown(QWidget* w) { return w && !w->isHidden(); }

    // Starts the download from the window as the new-version page's button
    // does, inside the application's own event loop, and hands the
    // downloaded page to `act` once it shows the verified installer. What
    // the loop's exec returned: 0 when the client quit, kStillRunning when
    // `act` returned, `endLoop` was set and the test ended the loop,
    // kNothingEnded at the deadline.
    int downloadThen(bool endLoop, const std::function<void(SettingVersionCheckWidget*)>& act) {
        bool acted = false;
        QTimer poll;
        poll.setInterval(5);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            LumTitleStyleDialog* dialog = window_->versionDialog();
            SettingVersionCheckWidget* page = pageOf(dialog);
            if (!dialog || !dialog->isVisible() || !page) return;
            if (page->mode() == 2) {
                if (auto* status = page->findChild<QLabel*>("labelNewVersionDownloadFinished"))
                    downloadTexts_.insert(status->text());
                return;
            }
            if (page->mode() != 3 || !shown(page->findChild<QWidget*>("iconNewestVersionDownloadSuccess"))) return;
            poll.stop();
            acted = true;
            act(page);
            if (endLoop) QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(kStillRunning); });
        });
        QTimer deadline;
        deadline.setSingleShot(true);
        QObject::connect(&deadline, &QTimer::timeout, [] { QCoreApplication::exit(kNothingEnded); });
        deadline.start(kVersionDeadlineMs);
        poll.start();
        QTimer::singleShot(0, window_.get(), [this] { window_->slotNewestAppVersionDownloadStart(); });
        const int code = QCoreApplication::exec();
        EXPECT_TRUE(acted) << "no downloaded page with the verified installer";
        return code;
    }

    halvo::test::AppConfigFolder folder_;
    halvo::test::TempDir work_;
    halvo::test::SigningKey key_;
    halvo::test::ServedInstaller installer_;
    std::unique_ptr<halvo::test::p2p::ConsumerCloudRoad> road_;
    std::shared_ptr<halvo::test::RoadVersionManager> manager_;
    std::unique_ptr<HalvoMainWindow> window_;
    std::set<QString> downloadTexts_;
};

TEST_F(MainWindowInstall, InstallRunsTheInstallerInItsFolderAndTheClientQuits) {
    QSignalSpy progress(window_.get(), &HalvoMainWindow::signalNewestVersionDownloadProgress);
    const int code = downloadThen(false, [](SettingVersionCheckWidget* page) {
        auto* ok = page->findChild<QPushButton*>("btnOK");
        ASSERT_NE(ok, nullptr);
        EXPECT_EQ(ok->text(), QString::fromUtf8("安装"));
        ok->click();
    });
    EXPECT_EQ(code, 0) << "the application's event loop did not end by the client's quit";
    // Detached, in the data root where it was downloaded.
    EXPECT_TRUE(waitUntil([&] { return halvo::test::readWhole(marker()) == folder_.path() + "\n"; },
                          kVersionDeadlineMs))
        << halvo::test::readWhole(marker());
    EXPECT_FALSE(window_->isVisible());
    EXPECT_EQ(window_->versionUpdateState(), 4);
    // The download page followed the download, never past 99 before its end.
    ASSERT_FALSE(progress.isEmpty());
    for (const auto& args : progress) EXPECT_LE(args[0].toInt(), 99);
    EXPECT_FALSE(downloadTexts_.empty());
    for (const QString& text : downloadTexts_) {
        EXPECT_TRUE(text.startsWith(QString::fromUtf8("正在下载新版本"))) << text.toStdString();
        EXPECT_NE(text, QString::fromUtf8("正在下载新版本100%"));
    }
}

TEST_F(MainWindowInstall, ADamagedInstallerIsRefusedAndTheClientStays) {
    QString message;
    bool warned = false;
    int modeAfter = -1;
    const int code = downloadThen(true, [&](SettingVersionCheckWidget* page) {
        // Damaged on disk after it was verified and shown as ready.
        const std::string local = manager_->installerPath();
        std::string bytes = halvo::test::readWhole(local);
        ASSERT_EQ(bytes.size(), kInstallerBytes);
        bytes[bytes.size() / 2] ^= 0x01;
        halvo::test::writeFile(local, bytes);
        warned = halvo::test::gui::withModal<LumWarningDialog>(
            [&] { page->findChild<QPushButton*>("btnOK")->click(); },
            [&](LumWarningDialog* d) {
                for (QLabel* l : d->findChildren<QLabel*>()) {
                    if (l->isVisible() && l->text().contains(QString::fromUtf8("校验"))) message = l->text();
                }
                d->done(0);
            });
        modeAfter = page->mode();
        window_->versionDialog()->done(LumTitleStyleDialog::kCancel);
    });
    EXPECT_EQ(code, kStillRunning) << "the client ended its event loop";
    EXPECT_TRUE(warned);
    EXPECT_EQ(message, QString::fromUtf8("文件校验错误，请点击确认重新下载。"));
    // Declined: the file stays for the user to decide, the page as it was.
    EXPECT_EQ(modeAfter, 3);
    EXPECT_TRUE(window_->isVisible());
    EXPECT_FALSE(kutil::file::exists(marker()));
    struct stat st {};
    ASSERT_EQ(::stat(manager_->installerPath().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0111, 0u) << "a refused installer was made executable";
}

}  // namespace
