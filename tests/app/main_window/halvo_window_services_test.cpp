/*
 * Runs the window services inside a real main window, with doubles for the pages, the message
 * bubble, the beep and the download popup. Pages, bubble and beep write their calls as text into
 * one log, so comparing the log checks the calls, their arguments and their order at once. The
 * fixture installs these doubles before a test makes any request. Tests then set the
 * configuration, trigger a slot, click or menu action, and compare the log, the selected tab or
 * the widgets.
 */
#include "app/main_window/halvo_window_services.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QCoreApplication>
#include <QDateTime>
#include <QDesktopServices>
#include <QDir>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QStringList>
#include <QTimer>
#include <QUrl>

#include "app/main_window/halvo_main_window.h"
#include "app/main_window/setting_option_widget.h"
#include "app/main_window/ui_halvo_main_window_class.h"
#include "tests/app/main_window/app_config_fixture.h"
#include "tests/support/gui/gui_session.h"
#include "tests/support/gui/modal_dialog.h"
#include "ui/widgets/lum_badge_num_tool_tip.h"
#include "ui/widgets/lum_badge_text.h"

namespace {

using Services = HalvoWindowServices;
using halvo::test::gui::waitUntil;

// Every call the services make into the pages, as text.
struct PageCalls : Services::Pages {
    explicit PageCalls(QStringList* log) : log(log) {}
    void closeMotorControl(int reason) override { *log << QString("ptz %1").arg(reason); }
    void hideFloatingPanels() override { *log << "panels"; }
    void setPreviewHardwareDecode(int mode) override { *log << QString("preview decode %1").arg(mode); }
    void setPlaybackHardwareDecode(int mode) override { *log << QString("playback decode %1").arg(mode); }
    // Only the number of devices is logged, so two devices, 4 windows and interval 10 read "tour 2
    // 4 10".
    void startGroupTour(const QList<QPair<QString, int>>& devices, int windows, int interval) override {
        *log << QString("tour %1 %2 %3").arg(devices.size()).arg(windows).arg(interval);
    }
    void playbackSelectDevice(const QString& id, int channel) override {
        *log << QString("playback %1 %2").arg(id).arg(channel);
    }
    void messageShowDevice(const QString& id) override { *log << "messages " + id; }
    void previewPlayDevice(const QString& id) override { *log << "preview " + id; }
    void settingShowVideoExport() override { *log << "video export"; }
    void openMessageSetting() override { *log << "message setting"; }
    // Not owned. It points to the fixture's log, which BubbleDouble shares, so entries from both
    // appear in call order.
    QStringList* log;
};

// Joins title, device and time with bars; empty fields leave the bars standing, as in a summary
// that ends with "||".
struct BubbleDouble : Services::MessageBubble {
    explicit BubbleDouble(QStringList* log) : log(log) {}
    void setContent(const QString& title, const QString& device, const QString& time) override {
        *log << "bubble " + title + "|" + device + "|" + time;
    }
    void showBubble() override { *log << "shown"; }
    QStringList* log;
};

// Stands in for the download list until that module is part of the program.
struct PopupDouble : Services::DownloadPopup {
    // The window is the Qt parent and deletes the popup, so the double keeps a plain pointer. The
    // width of 360 enters the position expected in the badge test.
    explicit PopupDouble(QWidget* window) : popup(new QWidget(window, Qt::Popup | Qt::FramelessWindowHint)) { popup->resize(360, 420); }
    QWidget* widget() override { return popup; }
    int runningCount() const override { return running; }
    void popUp() override {
        popup->show();
        ++popUps;
    }
    QWidget* popup;
    // Set by the test and read by the services through runningCount.
    int running = 0;
    int popUps = 0;
};

// Records the URLs the desktop is asked to open.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    // The handler is called by slot name, so open must remain a slot taking a QUrl. The
    // registration holds for the whole process, which is why the destructor removes it again.
    UrlCatcher() { QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "open"); }
    ~UrlCatcher() override { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); }
    QList<QUrl> urls;
public slots:
    void open(const QUrl& url) { urls << url; }
};

// GoogleTest builds a new fixture object for each test, so window, doubles and log start fresh
// every time.
class WindowServices : public ::testing::Test {
protected:
    void SetUp() override {
        window_ = std::make_unique<HalvoMainWindow>();
        services_ = window_->services();
        // A fatal failure in SetUp keeps the test body from running, so no test reaches a null
        // services_.
        ASSERT_NE(services_, nullptr);
        services_->setPages(std::make_unique<PageCalls>(&log_));
        // Each bubble the factory makes writes to the same log, so a test need not hold the bubble
        // itself.
        services_->setMessageBubbleFactory([this] { return std::make_unique<BubbleDouble>(&log_); });
        services_->setBeep([this] { log_ << "beep"; });
    }
    static HalvoAppConfigManager& config() { return halvo::test::AppConfigFolder::config(); }
    Ui_HalvoMainWindowClass* ui() { return window_->form(); }

    // Declared before window_, so the configuration folder exists before the window is created and
    // outlasts it.
    halvo::test::AppConfigFolder folder_;
    std::unique_ptr<HalvoMainWindow> window_;
    Services* services_ = nullptr;
    QStringList log_;
};

TEST(WindowServiceRules, BubbleSettingsMatchListedSigns) {
    const QString both = QStringLiteral(R"({"ipcBubbleTypes":["1@2","1@21"],"nvrBubbleTypes":["2@5"]})");
    struct Case {
        QString text;
        QString sign;
        bool matches;
    };
    // A sign matches if either list names it. An empty sign asks only whether some type is listed
    // at all: true with one entry in one list, false for an empty or null list. Broken JSON, a
    // top-level array, a string in place of a list and a number as an entry all count as nothing
    // listed.
    const Case cases[] = {
        {both, "1@21", true},
        {both, "2@5", true},
        {both, "2@6", false},
        {both, "", true},
        {R"({"ipcBubbleTypes":[],"nvrBubbleTypes":null})", "", false},
        {R"({"nvrBubbleTypes":["2@5"]})", "", true},
        {"", "", false},
        {"", "1@2", false},
        {R"({"ipcBubbleTypes":["1@2")", "1@2", false},
        {R"(["1@2"])", "1@2", false},
        {R"({"ipcBubbleTypes":"1@2"})", "1@2", false},
        {R"({"ipcBubbleTypes":[12]})", "", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(bubbleRemindMatches(c.text, c.sign), c.matches) << c.text.toStdString() << " / " << c.sign.toStdString();
}

TEST(WindowServiceRules, BannerLinesForOneMessageAndForASummary) {
    // Built from local time, and the expected text is local too, so the result does not hang on
    // the machine's time zone.
    const qint64 ms = QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7)).toMSecsSinceEpoch();
    const auto one = Services::bannerLines(1, "门口", "移动侦测", ms);
    EXPECT_EQ(one.title, QStringLiteral("移动侦测"));
    EXPECT_EQ(one.device, QStringLiteral("门口"));
    EXPECT_EQ(one.time, QStringLiteral("2026-03-04 05:06:07"));
    // Above one message the title becomes the count, and device and time stay empty although they
    // were passed in.
    const auto three = Services::bannerLines(3, "门口", "移动侦测", ms);
    EXPECT_EQ(three.title, QStringLiteral("收到3条新消息"));
    EXPECT_TRUE(three.device.isEmpty());
    EXPECT_TRUE(three.time.isEmpty());
}

TEST_F(WindowServices, BannersFollowTheLoginsRemindSettings) {
    struct Case {
        const char* name;
        bool cloud;
        std::string bubbleTypes;
        int bubbleSound;
        int popup;
        int sound;
        const char* sign;
        QStringList expected;
    };
    const QString summary = QStringLiteral("bubble 收到3条新消息||");
    // A cloud login goes by bubbleTypes, the sign and bubbleSound; a server login goes by popup
    // and sound. Several rows switch on the settings of the other login to show that they are
    // ignored: "cloud, other sign" has popup and sound at 1 and still does nothing, and "server,
    // neither" stays silent with bubbleSound at 1.
    const Case cases[] = {
        {"cloud, nothing to pop, sound on", true, "", 1, 1, 1, "", {"beep"}},
        {"cloud, listed sign", true, R"({"ipcBubbleTypes":["1@2"]})", 0, 0, 0, "1@2", {summary, "shown"}},
        {"cloud, other sign", true, R"({"ipcBubbleTypes":["1@2"]})", 0, 1, 1, "1@3", {}},
        {"cloud, malformed text", true, R"({"ipcBubbleTypes":["1@2")", 0, 1, 0, "1@2", {}},
        {"server, popup and sound", false, "", 0, 1, 1, "1@9", {summary, "shown", "beep"}},
        {"server, sound only", false, R"({"ipcBubbleTypes":["1@9"]})", 1, 0, 1, "1@9", {"beep"}},
        {"server, neither", false, "", 1, 0, 0, "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(config().setBubbleRemind(c.bubbleTypes, c.bubbleSound), 0);
        ASSERT_EQ(config().setAlertMessageRemind(c.popup, c.sound, 0), 0);
        services_->setCloudLogin(c.cloud);
        // Cleared after the settings are in place, so the log holds only what the banner message
        // causes.
        log_.clear();
        services_->slotHandleBannerMessage(3, "门口", "移动侦测", 0, c.sign);
        EXPECT_EQ(log_, c.expected);
    }
    services_->slotOpenMessageSetting();
    EXPECT_EQ(log_.last(), QStringLiteral("message setting"));
}

TEST_F(WindowServices, PageRequestsSelectTheirTabsAndCallThePage) {
    struct Case {
        const char* name;
        std::function<void()> request;
        int tab;
        QString call;
    };
    const QList<QPair<QString, int>> devices = {{"dev1", 1}, {"dev2", 3}};
    // Without a channel the page receives -1. The window's own slots must produce the same calls
    // as those of the services.
    const Case cases[] = {
        {"playback", [&] { services_->slotSwitchToPlayback("dev1"); }, 1, "playback dev1 -1"},
        {"playback channel", [&] { services_->slotSwitchToPlayback("dev1", 3); }, 1, "playback dev1 3"},
        {"window's playback", [&] { window_->slotSwitchToPlayback("dev2"); }, 1, "playback dev2 -1"},
        {"messages", [&] { services_->slotSwitchToAlertMsg("dev2"); }, 4, "messages dev2"},
        {"window's messages", [&] { window_->slotSwitchToAlertMsg("dev3"); }, 4, "messages dev3"},
        {"preview", [&] { services_->slotSwitchToPreviewPage("dev3"); }, 0, "preview dev3"},
        {"video export", [&] { services_->slotSwitchToSettingVideoExport(); }, 3, "video export"},
        {"tour", [&] { services_->slotStartGroupTour(devices, 4, 10); }, 0, "tour 2 4 10"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // No case expects tab 2, so starting there proves that the request itself changed the tab.
        // The log is cleared afterwards to drop whatever the tab click wrote.
        window_->slotTabButtonClick(2);
        log_.clear();
        c.request();
        EXPECT_EQ(ui()->stackedWidget->currentIndex(), c.tab);
        EXPECT_EQ(log_, QStringList{c.call});
    }
    // The last case left tab 0 selected, so arriving at 2 is a real change.
    services_->slotBackToTourGroupTab();
    EXPECT_EQ(ui()->stackedWidget->currentIndex(), 2);
}

TEST_F(WindowServices, TheLicenceAndTheFolderOpenAsFileUrls) {
    UrlCatcher catcher;
    // The space in the folder name must survive the conversion to a file URL.
    ASSERT_EQ(config().setExternalDataPath("/srv/halvo data"), 0);
    ui()->btnOpenFile->click();
    window_->licenseAction()->trigger();
    // The version item is the window's version dialog's, never a URL.
    window_->setVersionManager(nullptr);
    window_->softwareVersionAction()->trigger();
    // Three triggers but two URLs, in the order of the clicks: folder first, then licence.
    ASSERT_EQ(catcher.urls.size(), 2);
    EXPECT_EQ(catcher.urls[0], QUrl::fromLocalFile("/srv/halvo data"));
    EXPECT_EQ(catcher.urls[1], QUrl::fromLocalFile(QCoreApplication::applicationDirPath() + "/license"));
    EXPECT_TRUE(log_.isEmpty());
}

TEST_F(WindowServices, TheBadgeFollowsTheRunningCountAndOpensThePopup) {
    window_->show();
    PopupDouble popup(window_.get());
    services_->initDownloadWidget(&popup);
    LumBadgeNumToolTip* badge = services_->downloadBadge();
    ASSERT_NE(badge, nullptr);
    EXPECT_FALSE(popup.popup->isVisible());
    // The button's position is relative to its parent, so it is mapped through operationWidget
    // into window coordinates, which the badge's position uses.
    const QPoint button = ui()->operationWidget->mapTo(window_.get(), ui()->btnDownload->pos());
    EXPECT_EQ(badge->pos(), button + QPoint(11, -5));
    // 99 is still kept exactly, while 120 is stored as 100, which the badge text shows as "99+".
    const std::pair<int, int> counts[] = {{0, 0}, {5, 5}, {99, 99}, {120, 100}};  // the badge keeps 100 at most
    for (const auto& [running, shown] : counts) {
        popup.running = running;
        services_->slotUpdateDownloadNumTooltipNum();
        EXPECT_EQ(badge->number(), shown);
    }
    EXPECT_EQ(lum_badge::text(badge->number()), QStringLiteral("99+"));

    const QPoint corner = ui()->btnDownload->mapToGlobal(QPoint(0, 0));
    // The popup is centred below the button: for a button 40 wide it would start (360 - 40) / 2 =
    // 160 pixels to the left of the button's left edge.
    const QPoint expected(corner.x() - (360 - ui()->btnDownload->width()) / 2, corner.y() + ui()->btnDownload->height());
    ui()->btnDownload->click();
    EXPECT_EQ(popup.popUps, 1);
    EXPECT_EQ(popup.popup->pos(), expected);
    popup.popup->hide();
    // Moved away so that the next position check cannot pass on the place left by the first
    // opening.
    popup.popup->move(0, 0);
    // A release on the badge must open the popup just as the button does. sendEvent delivers it at
    // once, so the counter can be read on the next line.
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(2, 2), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(badge, &release);
    EXPECT_EQ(popup.popUps, 2);
    EXPECT_EQ(popup.popup->pos(), expected);
    services_->slotShowDownloadWidget();
    EXPECT_EQ(popup.popUps, 3);
}

// The settings dialog's body, once the dialog runs.
SettingOptionWidget* optionPage(LumTitleStyleDialog* dialog) {
    // Gives null if the body is some other widget.
    return qobject_cast<SettingOptionWidget*>(dialog->contentWidget());
}

TEST_F(WindowServices, OkOnTheSettingsDialogAppliesCloseActionAndDecoding) {
    // Starting from mode 1 makes ticking the box a real change, since a ticked box hands mode 0 to
    // both pages.
    ASSERT_EQ(config().setDecodeMode(1), 0);
    const bool shown = halvo::test::gui::withModal<LumTitleStyleDialog>(
        [&] { services_->slotSetButtonClick(); },
        [&](LumTitleStyleDialog* dialog) {
            SettingOptionWidget* page = optionPage(dialog);
            ASSERT_NE(page, nullptr);
            bool titled = false;
            for (QLabel* label : dialog->findChildren<QLabel*>()) titled |= label->text() == QStringLiteral("软件设置");
            EXPECT_TRUE(titled);
            auto* tray = page->findChild<QRadioButton*>("btnTray");
            // click() does nothing on a disabled button, so the choice is enabled first in case
            // the page has it disabled.
            tray->setEnabled(true);
            tray->click();
            page->findChild<QCheckBox*>("checkBoxHWDecode")->setChecked(true);
            page->findChild<QPushButton*>("btnSave")->click();
        });
    ASSERT_TRUE(shown);
    EXPECT_EQ(window_->closeToTray(), 1);
    // "ptz 3" comes from opening the dialog, before anything is saved; the decode calls follow
    // from the save.
    EXPECT_EQ(log_, (QStringList{"ptz 3", "preview decode 0", "playback decode 0"}));
    EXPECT_EQ(services_->appSettingsDialog(), nullptr);
}

TEST_F(WindowServices, CancelLeavesCloseActionAndDecodingAndASecondOpeningReplacesTheFirst) {
    ASSERT_EQ(config().setDecodeMode(1), 0);
    window_->setCloseToTray(0);
    // QPointer turns null when its dialog is deleted, so the checks below can ask about a dialog
    // that may be gone.
    QPointer<LumTitleStyleDialog> first;
    QPointer<LumTitleStyleDialog> second;
    const bool shown = halvo::test::gui::withModal<LumTitleStyleDialog>(
        [&] { services_->slotSetButtonClick(); },
        [&](LumTitleStyleDialog* dialog) {
            first = dialog;
            // Ticked but never saved, so the stored mode must still be 1 at the end.
            optionPage(dialog)->findChild<QCheckBox*>("checkBoxHWDecode")->setChecked(true);
            // The tray menu opens the settings while they are open.
            QTimer::singleShot(0, [&] {
                // The zero timer runs this from the event loop after the outer lambda has
                // returned, so the second opening happens while the first dialog is up.
                halvo::test::gui::withModal<LumTitleStyleDialog>(
                    [&] { services_->slotSetButtonClick(); },
                    [&](LumTitleStyleDialog* replacing) {
                        second = replacing;
                        EXPECT_NE(replacing, first.data());
                        // Deleted or merely hidden, either way the first dialog counts as
                        // replaced.
                        EXPECT_TRUE(first.isNull() || !first->isVisible());
                        EXPECT_EQ(services_->appSettingsDialog(), replacing);
                        optionPage(replacing)->findChild<QPushButton*>("btnCancel")->click();
                    });
            });
        });
    ASSERT_TRUE(shown);
    EXPECT_TRUE(waitUntil([&] { return !second.isNull() && !second->isVisible(); }) || second.isNull());
    EXPECT_EQ(window_->closeToTray(), 0);
    EXPECT_EQ(config().decodeMode(), 1);
    // One "ptz 3" for each opening and no decode entries, because neither dialog was saved.
    EXPECT_EQ(log_, (QStringList{"ptz 3", "ptz 3"}));
}

}  // namespace

#include "halvo_window_services_test.moc"
