// The network layers name members "signals": they come before any Qt header.
#include "business/halvo/newest_version_request.h"
#include "business/transfer/http_download_start.h"
#include "business/transfer/transfer_data_params.h"

#include "app/version/halvo_version_manager.h"

#include "app/main_window/halvo_main_window.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QPushButton>
#include <QElapsedTimer>
#include <QPointer>
#include <QSignalSpy>
#include <QTimer>

#include <ctime>
#include <functional>

#include "app/main_window/ui_halvo_main_window_class.h"
#include "app/version/setting_version_check_widget.h"
#include "tests/app/main_window/app_config_fixture.h"
#include "tests/support/gui/gui_session.h"
#include "tests/support/gui/modal_dialog.h"
#define slots Q_SLOTS
#define signals Q_SIGNALS
#include "ui/widgets/lum_title_style_dialog.h"
#include "ui/widgets/lum_warning_dialog.h"
#undef signals
#undef slots

// The window's update slots and version dialog over a manager whose
// answers the test gives; the reminder record lives in the test's own
// settings store.

namespace {


// The client's manager with the answer set by the test; it reaches no peer.
class AnsweringVersionManager : public HalvoVersionManager {
public:
    AnsweringVersionManager() : HalvoVersionManager(Settings{}, [] { return static_cast<int64_t>(std::time(nullptr)); }) {}
    void answer(int code, int upgradeLevel) {
        NewestVersionInfo info;
        info.versionCode = code;
        info.versionName = "2.0." + std::to_string(code);
        info.upgradeLevel = upgradeLevel;
        info.appUrl = "https://127.0.0.1:1/HalvoClientSetup.sh";
        onNewestVersion(0, info);
    }

protected:
    // A download goes nowhere: it stays running until the test ends it.
    kbusiness::transfer::TransferID submitDownload(const kbusiness::transfer::HttpDownloadParams&) override {
        return 41;
    }
    bool cancelTransfer(kbusiness::transfer::TransferID) override { return true; }
};

class MainWindowVersion : public ::testing::Test {
protected:
    void SetUp() override {
        window_ = std::make_unique<HalvoMainWindow>();
        window_->setVersionManager(manager_);
        window_->show();
    }
    // The answer of `code` at `level`: the manager's signal, connected when
    // the window took the manager, reaches the window at once (same thread).
    void answer(int code, int level) { manager_->answer(code, level); }
    // The reminder record says this code was shown just now, ignored until a
    // higher one comes: no reminder is due for it.
    void ignore(int code) {
        folder_.config().setNextRemindPeriod(2);
        folder_.config().saveVersionRemind(code, {}, static_cast<int>(std::time(nullptr)));
    }
    static SettingVersionCheckWidget* pageOf(LumTitleStyleDialog* dialog) {
        return dialog ? qobject_cast<SettingVersionCheckWidget*>(dialog->contentWidget()) : nullptr;
    }
    QString helpStyle() const { return window_->form()->btnHelp->styleSheet(); }
    // Runs `start`, which opens the window's version dialog modally; `act`
    // works the dialog once it shows a version page (and must end it).
    // False when none showed within 20 s.
    bool withVersionDialog(const std::function<void()>& start, const std::function<void(LumTitleStyleDialog*)>& act) {
        bool shown = false;
        QTimer poll;
        poll.setInterval(5);
        QElapsedTimer clock;
        clock.start();
        QObject::connect(&poll, &QTimer::timeout, [&] {
            LumTitleStyleDialog* dialog = window_->versionDialog();
            if (!dialog || !dialog->isVisible() || !pageOf(dialog)) {
                if (clock.elapsed() > 20000) poll.stop();
                return;
            }
            poll.stop();
            shown = true;
            act(dialog);
        });
        poll.start();
        start();
        return shown;
    }

    halvo::test::AppConfigFolder folder_;
    std::shared_ptr<AnsweringVersionManager> manager_ = std::make_shared<AnsweringVersionManager>();
    std::unique_ptr<HalvoMainWindow> window_;
};

TEST_F(MainWindowVersion, AnswersSetTheStateTextsAndTheHelpButton) {
    QSignalSpy finished(window_.get(), &HalvoMainWindow::signalCheckNewestVersionFinished);
    window_->slotReqNewestAppVersionFinish(-20571);
    ASSERT_EQ(finished.count(), 1);
    EXPECT_EQ(finished[0][0].toInt(), -20571);
    EXPECT_EQ(finished[0][1].toString(), QString::fromUtf8("检查更新失败"));
    EXPECT_EQ(window_->versionUpdateState(), 0) << "a failed query keeps the state";

    window_->slotReqNewestAppVersionFinish(3);
    ASSERT_EQ(finished.count(), 2);
    EXPECT_EQ(finished[1][1].toString(), QString::fromUtf8("检查失败"));
    EXPECT_EQ(window_->versionUpdateState(), 2);

    answer(63, 0);
    EXPECT_EQ(finished.last()[1].toString(), QString());
    EXPECT_EQ(window_->versionUpdateState(), 2);
    EXPECT_FALSE(helpStyle().contains(QStringLiteral("info_alert")));

    ignore(64);
    answer(64, 0);
    EXPECT_EQ(window_->versionUpdateState(), 2);
    EXPECT_TRUE(helpStyle().contains(QStringLiteral("info_alert_nor.png"))) << helpStyle().toStdString();
    EXPECT_TRUE(helpStyle().contains(QStringLiteral("info_alert_act.png")));
    const LumTitleStyleDialog* dialog = window_->versionDialog();
    EXPECT_TRUE(!dialog || !dialog->isVisible()) << "no reminder due, nothing forced";
}

// A forced update opens on every answer, whatever the reminder says, and
// leaving its new-version page closes the main window; an optional one's
// page, opened by a due reminder, leaves the window as it was.
TEST_F(MainWindowVersion, LeavingTheNewVersionPageClosesTheWindowOnlyWhenForced) {
    const struct {
        const char* name;
        int level;
        bool ignored;
        bool windowStays;
    } rows[] = {
        {"optional, reminder due", 0, false, true},
        // Last: the window's close quits the application, after which no
        // dialog of this process runs modally.
        {"forced, reminder ignored", 2000, true, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        window_->show();
        ASSERT_TRUE(halvo::test::gui::waitUntil([&] { return window_->isVisible(); }));
        if (row.ignored) ignore(64);
        bool checked = false;
        const bool shown = withVersionDialog(
            [&] { answer(64, row.level); },
            [&](LumTitleStyleDialog* dialog) {
                SettingVersionCheckWidget* page = pageOf(dialog);
                checked = page != nullptr;
                if (page) {
                    EXPECT_EQ(page->mode(), 1);
                    EXPECT_EQ(dialog->exitButton()->isEnabled(), row.level != 2000);
                }
                dialog->done(LumTitleStyleDialog::kExit);
            });
        EXPECT_TRUE(shown);
        EXPECT_TRUE(checked);
        EXPECT_EQ(window_->isVisible(), row.windowStays);
        folder_.config().setNextRemindPeriod(0);
    }
}

TEST_F(MainWindowVersion, ProgressStopsAt99AndAFailedDownloadShowsTheFailurePage) {
    QSignalSpy progress(window_.get(), &HalvoMainWindow::signalNewestVersionDownloadProgress);
    for (int value : {0, 37, 99, 100, 130}) window_->slotDownloadProgress(value);
    std::vector<int> seen;
    for (const auto& args : progress) seen.push_back(args[0].toInt());
    EXPECT_EQ(seen, (std::vector<int>{0, 37, 99, 99, 99}));

    ignore(64);
    answer(64, 0);
    int error = 0;
    int mode = -1;
    const bool shown = withVersionDialog([&] { window_->slotDownloadFinish(-3, -3); },
                                                      [&](LumTitleStyleDialog* dialog) {
                                                          if (SettingVersionCheckWidget* page = pageOf(dialog)) {
                                                              mode = page->mode();
                                                              error = page->lastDownloadError();
                                                          }
                                                          dialog->done(LumTitleStyleDialog::kCancel);
                                                      });
    EXPECT_TRUE(shown);
    EXPECT_EQ(mode, 3);
    EXPECT_EQ(error, -1);
    EXPECT_EQ(window_->versionUpdateState(), 4);
    EXPECT_TRUE(window_->isVisible());
}

// Level 1000 downloads beside the window: the page is not modal, its close
// button is the minimise button, and asking for the version again raises
// that page instead of opening a second one.
TEST_F(MainWindowVersion, AMinimisableDownloadPageIsRaisedNotRebuilt) {
    ignore(64);
    answer(64, 1000);
    window_->showVersionDownloadPage(0);
    LumTitleStyleDialog* dialog = window_->versionDialog();
    ASSERT_NE(pageOf(dialog), nullptr);
    EXPECT_EQ(pageOf(dialog)->mode(), 2);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_FALSE(dialog->isModal());
    EXPECT_EQ(dialog->exitButton()->size(), QSize(28, 20));
    EXPECT_TRUE(dialog->exitButton()->styleSheet().contains(QStringLiteral("minimize_nor.png")));
    window_->showVersionDownloadPage(0);
    EXPECT_EQ(window_->versionDialog(), dialog);
    dialog->close();
}

// The help menu's "软件版本" while an installer downloads beside the window
// raises the open download page instead of opening a second dialog.
TEST_F(MainWindowVersion, SoftwareVersionDuringADownloadRaisesItsPage) {
    ignore(64);
    answer(64, 1000);
    window_->slotNewestAppVersionDownloadStart();
    EXPECT_EQ(window_->versionUpdateState(), 3);
    LumTitleStyleDialog* dialog = window_->versionDialog();
    ASSERT_NE(pageOf(dialog), nullptr);
    ASSERT_EQ(pageOf(dialog)->mode(), 2);
    ASSERT_TRUE(dialog->isVisible());
    QAction* action = window_->softwareVersionAction();
    ASSERT_NE(action, nullptr);
    EXPECT_EQ(action->text(), QString::fromUtf8("软件版本"));
    action->trigger();
    EXPECT_EQ(window_->versionDialog(), dialog);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(pageOf(dialog)->mode(), 2);
    dialog->close();
}

// Asked whether to cancel the download, the user may see it end first: its
// result page replaces the download page, which goes while the question
// still runs. The answer then cancels nothing and keeps the result.
TEST_F(MainWindowVersion, ADownloadEndingWhileItsCancelIsAskedKeepsItsResult) {
    ignore(64);
    answer(64, 1000);
    window_->slotNewestAppVersionDownloadStart();
    QPointer<SettingVersionCheckWidget> downloadPage = pageOf(window_->versionDialog());
    ASSERT_FALSE(downloadPage.isNull());
    ASSERT_EQ(downloadPage->mode(), 2);
    auto* cancel = downloadPage->findChild<QPushButton*>("btnCancel");
    ASSERT_NE(cancel, nullptr);
    QSignalSpy cancelled(downloadPage.data(), &SettingVersionCheckWidget::signalNewestVersionDownloadCancelClicked);
    halvo::test::gui::ModalDeadline deadline;
    int resultMode = -1;
    bool resultShown = false;
    const bool asked = halvo::test::gui::withModal<LumWarningDialog>(
        [&] { cancel->click(); },
        [&](LumWarningDialog* question) {
            resultShown = withVersionDialog([&] { window_->slotDownloadFinish(0, 0); },
                                            [&](LumTitleStyleDialog* dialog) {
                                                resultMode = pageOf(dialog)->mode();
                                                dialog->done(LumTitleStyleDialog::kCancel);
                                            });
            // The question is answered once the download page is gone.
            QTimer* answer = new QTimer(question);
            answer->setInterval(5);
            QObject::connect(answer, &QTimer::timeout, question, [&downloadPage, question] {
                if (!downloadPage) question->done(1);
            });
            answer->start();
        });
    EXPECT_TRUE(asked);
    EXPECT_TRUE(resultShown);
    EXPECT_FALSE(deadline.expired());
    EXPECT_EQ(resultMode, 3);
    EXPECT_TRUE(downloadPage.isNull());
    EXPECT_EQ(cancelled.count(), 0);
    EXPECT_EQ(window_->versionUpdateState(), 4) << "the finished download stays finished";
}

// A download moves the state to 3; a failed query meanwhile leaves it, a
// cancel returns it to 2, and so does the next answer after a new start.
TEST_F(MainWindowVersion, TheUpdateStateFollowsDownloadsCancelsAndLaterAnswers) {
    ignore(64);
    answer(64, 1000);
    ASSERT_EQ(window_->versionUpdateState(), 2);
    window_->slotNewestAppVersionDownloadStart();
    EXPECT_EQ(window_->versionUpdateState(), 3);
    window_->slotReqNewestAppVersionFinish(-20571);
    EXPECT_EQ(window_->versionUpdateState(), 3) << "a failed query changes nothing";
    window_->slotCancelNewestAppVersionDownload();
    EXPECT_EQ(window_->versionUpdateState(), 2);
    window_->slotNewestAppVersionDownloadStart();
    EXPECT_EQ(window_->versionUpdateState(), 3);
    ASSERT_NE(window_->versionDialog(), nullptr);
    window_->versionDialog()->close();
    answer(64, 1000);
    EXPECT_EQ(window_->versionUpdateState(), 2);
    if (LumTitleStyleDialog* dialog = window_->versionDialog()) dialog->close();
}

}  // namespace
