/*
 * Connects the main window's buttons, menus, badge and alarm banners to the work behind them.
 * Buttons and actions arrive through connections made in the constructor, while clicks on the
 * account label and the badge arrive through eventFilter. Anything a page must do goes through
 * pages_, which is never null, and a request for another page selects its tab first. The menus and
 * the settings dialog run their own event loops, so the code after exec runs only once they are
 * closed, and other slots can run meanwhile.
 */
#include "app/main_window/halvo_window_services.h"

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QDateTime>
#include <QDesktopServices>
#include <QDir>
#include <QEvent>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QUrl>

#include "app/halvo_app_config_manager.h"
#include "app/main_window/halvo_main_window.h"
#include "app/main_window/halvo_tab_button_widget.h"
#include "app/main_window/setting_option_widget.h"
#include "app/main_window/ui_halvo_main_window_class.h"
#include "ui/widgets/lum_badge_num_tool_tip.h"
#include "ui/widgets/lum_title_style_dialog.h"
#include "ui/widgets/translated_text.h"

namespace {

QString halvoText(const char* id, const char* chinese) { return translatedText("HalvoStringConstant", id, chinese); }

// A value that is missing or not an array converts to an empty array and holds nothing. Entries
// that are not strings are skipped even for an empty sign: ["a", 3] matches "a" and "", but not
// "3", and [3] matches nothing.
bool listHolds(const QJsonValue& list, const QString& sign) {
    for (const QJsonValue& entry : list.toArray())
        if (entry.isString() && (sign.isEmpty() || entry.toString() == sign)) return true;
    return false;
}

}  // namespace

// Either list is enough, and a missing one simply does not match: {"ipcBubbleTypes":["a"]} matches
// "a" and "" but not "b". Empty text is a parse error and gives false.
bool bubbleRemindMatches(const QString& settingsText, const QString& sign) {
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(settingsText.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) return false;
    const QJsonObject settings = document.object();
    return listHolds(settings.value(QStringLiteral("ipcBubbleTypes")), sign) ||
           listHolds(settings.value(QStringLiteral("nvrBubbleTypes")), sign);
}

// These empty bodies let the services call a page without asking whether one is installed.
void HalvoWindowServices::Pages::closeMotorControl(int) {}
void HalvoWindowServices::Pages::hideFloatingPanels() {}
void HalvoWindowServices::Pages::setPreviewHardwareDecode(int) {}
void HalvoWindowServices::Pages::setPlaybackHardwareDecode(int) {}
void HalvoWindowServices::Pages::startGroupTour(const QList<QPair<QString, int>>&, int, int) {}
void HalvoWindowServices::Pages::playbackSelectDevice(const QString&, int) {}
void HalvoWindowServices::Pages::messageShowDevice(const QString&) {}
void HalvoWindowServices::Pages::previewPlayDevice(const QString&) {}
void HalvoWindowServices::Pages::settingShowVideoExport() {}
void HalvoWindowServices::Pages::openMessageSetting() {}

HalvoWindowServices::HalvoWindowServices(HalvoMainWindow* window)
    : QObject(window), window_(window), pages_(std::make_unique<Pages>()), beep_(&QApplication::beep) {
    Ui_HalvoMainWindowClass* ui = window->form();
    connect(ui->btnAccountMenu, &QPushButton::clicked, this, &HalvoWindowServices::slotPopupAccountMenu);
    connect(ui->btnHelp, &QPushButton::clicked, this, &HalvoWindowServices::slotHelpButtonClick);
    connect(window->licenseAction(), &QAction::triggered, this, &HalvoWindowServices::slotHelpActTriggered);
    connect(ui->btnOpenFile, &QPushButton::clicked, this, &HalvoWindowServices::slotOpenFileButtonClick);
    connect(ui->btnSet, &QPushButton::clicked, this, &HalvoWindowServices::slotSetButtonClick);
    connect(window->systemSettingAction(), &QAction::triggered, this, &HalvoWindowServices::slotSetButtonClick);
    connect(ui->btnDownload, &QPushButton::clicked, this, &HalvoWindowServices::slotDownloadButtonClick);
    // Installed after the window's own filters, so these run first.
    labelAccount_ = ui->labelAccount;
    labelAccount_->installEventFilter(this);
    window->installEventFilter(this);
}

HalvoWindowServices::~HalvoWindowServices() = default;

// Null brings back the do-nothing set, so pages_ can be used without a check. The former set is
// destroyed here, so a reference obtained earlier from pages() must not be used afterwards.
void HalvoWindowServices::setPages(std::unique_ptr<Pages> pages) {
    pages_ = pages ? std::move(pages) : std::make_unique<Pages>();
}

// Has an effect only until the first bubble is made, since that one is kept and reused.
void HalvoWindowServices::setMessageBubbleFactory(std::function<std::unique_ptr<MessageBubble>()> factory) {
    bubbleFactory_ = std::move(factory);
}

void HalvoWindowServices::setBeep(std::function<void()> beep) {
    // An empty function would throw when called, so it is replaced by the application's beep.
    beep_ = beep ? std::move(beep) : std::function<void()>(&QApplication::beep);
}

// Puts the menu to the left of the button's right edge. For a 20 by 20 button and a menu 100 wide
// the local point is (19 - 100, 19 + 4) = (-81, 23), because QRect::right() and bottom() are one
// less than the size.
QPoint HalvoWindowServices::accountMenuPoint(const QWidget* button, const QMenu* menu) {
    const QRect r = button->rect();
    return button->mapToGlobal(QPoint(r.right() - menu->width(), r.bottom() + kMenuGap));
}

// Centres the menu on the button's right edge, not on its middle: a 20 pixel button and a menu 100
// wide give a local x of 19 - 50 = -31.
QPoint HalvoWindowServices::helpMenuPoint(const QWidget* button, const QMenu* menu) {
    const QRect r = button->rect();
    return button->mapToGlobal(QPoint(r.right() - menu->width() / 2, r.bottom() + kMenuGap));
}

QPoint HalvoWindowServices::downloadPopupPoint(const QWidget* button, const QWidget* popup) {
    const QPoint corner = button->mapToGlobal(QPoint(0, 0));
    // With a button 20 wide at x 500 and a popup 300 wide, x is 500 - 140 = 360, so both are
    // centred on 510. The popup starts right at the button's lower edge, without kMenuGap.
    return QPoint(corner.x() - (popup->width() - button->width()) / 2, corner.y() + button->height());
}

void HalvoWindowServices::popupAccountMenu(bool fromLabel) {
    if (fromLabel) pages_->closeMotorControl(2);
    QMenu* menu = window_->accountMenu();
    menu->setWindowFlag(Qt::NoDropShadowWindowHint);
    // Sized here, not when the window is built: the point below needs its
    // width, and measuring polishes the menu, which the start need not wait for.
    menu->adjustSize();
    // Blocks until the menu closes, so the call below really comes after the menu.
    menu->exec(accountMenuPoint(window_->form()->btnAccountMenu, menu));
    pages_->closeMotorControl(1);
}

void HalvoWindowServices::slotPopupAccountMenu() { popupAccountMenu(false); }

void HalvoWindowServices::slotHelpButtonClick() {
    QMenu* menu = window_->helpMenu();
    menu->setWindowFlag(Qt::NoDropShadowWindowHint);
    // Must come before helpMenuPoint, which reads the menu's width.
    menu->adjustSize();
    menu->exec(helpMenuPoint(window_->form()->btnHelp, menu));
    pages_->closeMotorControl(1);
    pages_->closeMotorControl(4);
    pages_->hideFloatingPanels();
}

void HalvoWindowServices::slotHelpActTriggered() {
    // "软件版本" is the window's own: its version dialog answers it.
    // The licences of the libraries the build links, beside the program.
    const QString folder = QCoreApplication::applicationDirPath();
    QDesktopServices::openUrl(QUrl::fromLocalFile(QDir(folder).filePath(QStringLiteral("license"))));
}

void HalvoWindowServices::slotOpenFileButtonClick() {
    // Read on each click, so a changed folder is used the next time.
    const std::string folder = HalvoAppConfigManager::instance().externalDataPath();
    QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(folder)));
}

void HalvoWindowServices::slotSetButtonClick() {
    pages_->closeMotorControl(3);
    // An earlier dialog may still be inside its own exec further up the stack. Closing it ends
    // that one, but its call goes on only after this one has returned.
    if (appSettingsDialog_) appSettingsDialog_->close();

    auto* dialog = new LumTitleStyleDialog(window_);
    // The dialog and its body are still read after exec returns, so closing must not delete them;
    // deleteLater at the end does.
    dialog->setAttribute(Qt::WA_DeleteOnClose, false);
    appSettingsDialog_ = dialog;
    dialog->setButtonsVisible(false, false, true);
    dialog->setTitleHeight(38);
    dialog->setTitleStyleSheet(QStringLiteral(
        "font-weight: bold; font-size: 14px; font-family: \"Microsoft YaHei\"; background: #FFFFFF; "
        "border-bottom: 1px solid #CCCCCC;"));
    dialog->setTitleText(halvoText("HALVOAPP_SETTING_APP_SETTING_TITLE", "软件设置"));
    auto* body = new SettingOptionWidget;
    body->setCloseToTray(window_->closeToTray());
    dialog->setContentWidget(body);
    const int result = dialog->exec();
    // A later opening may have replaced this dialog meanwhile.
    QPointer<LumTitleStyleDialog> ended(dialog);
    // Any other result leaves the window's tray setting alone and sends the pages nothing.
    if (result == LumTitleStyleDialog::kOk && ended) {
        window_->setCloseToTray(body->isCloseToTray() ? 1 : 0);
        // Taken from the configuration as it stands after the dialog, not from the body, and the
        // same value goes to both pages.
        const int decodeMode = HalvoAppConfigManager::instance().decodeMode();
        pages_->setPreviewHardwareDecode(decodeMode);
        pages_->setPlaybackHardwareDecode(decodeMode);
    }
    // Cleared only while it still refers to this dialog, so that one opened by another call is not
    // forgotten.
    if (appSettingsDialog_ == dialog) appSettingsDialog_ = nullptr;
    dialog->deleteLater();
}

// Can be called again with another popup: the badge is made once and kept. With null the badge is
// still shown with the number it had, and clicking it does nothing.
void HalvoWindowServices::initDownloadWidget(DownloadPopup* popup) {
    downloadPopup_ = popup;
    if (!downloadBadge_) {
        downloadBadge_ = new LumBadgeNumToolTip(window_);
        // Lets eventFilter treat a click on the badge like one on the button it partly covers.
        downloadBadge_->installEventFilter(this);
    }
    if (downloadPopup_) downloadPopup_->widget()->hide();
    // Number and place are set before the badge is shown, so it does not appear with old ones.
    slotUpdateDownloadNumTooltipNum();
    positionDownloadBadge();
    downloadBadge_->show();
    downloadBadge_->raise();
}

void HalvoWindowServices::slotDownloadButtonClick() {
    if (!downloadPopup_) return;
    QWidget* popup = downloadPopup_->widget();
    // Moved on every opening, because the window may have moved since the last one.
    popup->move(downloadPopupPoint(window_->form()->btnDownload, popup));
    downloadPopup_->popUp();
}

// Goes through the button, so it ends in slotDownloadButtonClick by way of the clicked signal, and
// a disabled button opens nothing.
void HalvoWindowServices::slotShowDownloadWidget() { window_->form()->btnDownload->click(); }

void HalvoWindowServices::slotUpdateDownloadNumTooltipNum() {
    if (downloadBadge_ && downloadPopup_) downloadBadge_->setNumber(downloadPopup_->runningCount());
}

void HalvoWindowServices::positionDownloadBadge() {
    if (!downloadBadge_) return;
    Ui_HalvoMainWindowClass* ui = window_->form();
    // The button's position is taken in operationWidget's coordinates and mapped to the window's,
    // which the badge uses as a child of the window. A button at (100, 10) in an operationWidget
    // at (600, 0) puts the badge at (711, 5).
    const QPoint at = ui->operationWidget->mapTo(window_, ui->btnDownload->pos());
    downloadBadge_->move(at + QPoint(kBadgeOffsetX, kBadgeOffsetY));
}

HalvoWindowServices::BannerLines HalvoWindowServices::bannerLines(int msgNum, const QString& deviceName,
                                                                  const QString& title, qint64 timeMs) {
    // Only a single message shows its details, with the time in local time. For 3 messages the
    // title is the total text with 3 in place of %1, and the other two lines are empty.
    if (msgNum == 1)
        return {title, deviceName,
                QDateTime::fromMSecsSinceEpoch(timeMs).toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"))};
    return {halvoText("MESSAGE_NOTIFY_TOTAL_NUM", "收到%1条新消息").arg(msgNum), QString(), QString()};
}

void HalvoWindowServices::slotHandleBannerMessage(int msgNum, const QString& deviceName, const QString& title,
                                                  qint64 time, const QString& msgTypeSign) {
    showMessageBubble(bannerLines(msgNum, deviceName, title, time), msgTypeSign);
}

void HalvoWindowServices::showMessageBubble(const BannerLines& lines, const QString& msgTypeSign) {
    HalvoAppConfigManager& config = HalvoAppConfigManager::instance();
    bool bubble = false;
    bool beep = false;
    // With a cloud login the bubble depends on the message type, while the beep does not: a type
    // that is not listed can still beep. Otherwise the type is ignored and two plain switches
    // decide.
    if (cloudLogin_) {
        std::string types;
        int sound = 0;
        config.bubbleRemind(&types, &sound);
        bubble = bubbleRemindMatches(QString::fromStdString(types), msgTypeSign);
        beep = sound == 1;
    } else {
        // Starting at 0 means neither bubble nor beep unless the configuration writes a 1.
        int popup = 0, sound = 0, alarmSoundType = 0;
        config.alertMessageRemind(&popup, &sound, &alarmSoundType);
        bubble = popup == 1;
        beep = sound == 1;
    }
    if (bubble) {
        // Made on first need and then reused, so a new message replaces the content of the one
        // before. Without a factory, or when it returns null, the bubble is skipped and the beep
        // below still sounds.
        if (!messageBubble_ && bubbleFactory_) messageBubble_ = bubbleFactory_();
        if (messageBubble_) {
            messageBubble_->setContent(lines.title, lines.device, lines.time);
            messageBubble_->showBubble();
        }
    }
    if (beep) beep_();
}

void HalvoWindowServices::slotOpenMessageSetting() { pages_->openMessageSetting(); }

// setCurrentPage emits even when the tab is already current, so receivers hear of every request.
void HalvoWindowServices::selectTab(int index) { window_->form()->tabButtonWidget->setCurrentPage(index); }

void HalvoWindowServices::slotStartGroupTour(const QList<QPair<QString, int>>& devices, int windowCount,
                                             int intervalSeconds) {
    // The tab comes first: the signal is emitted within this call, so directly connected receivers
    // have handled the switch before the page gets its request. The other requests below keep the
    // same order.
    selectTab(kPreviewTab);
    pages_->startGroupTour(devices, windowCount, intervalSeconds);
}

void HalvoWindowServices::slotBackToTourGroupTab() { selectTab(kTourTab); }

void HalvoWindowServices::slotSwitchToPlayback(const QString& deviceId) { slotSwitchToPlayback(deviceId, -1); }

void HalvoWindowServices::slotSwitchToPlayback(const QString& deviceId, int channel) {
    selectTab(kPlaybackTab);
    pages_->playbackSelectDevice(deviceId, channel);
}

void HalvoWindowServices::slotSwitchToAlertMsg(const QString& deviceId) {
    selectTab(kMessageTab);
    pages_->messageShowDevice(deviceId);
}

void HalvoWindowServices::slotSwitchToPreviewPage(const QString& deviceId) {
    selectTab(kPreviewTab);
    pages_->previewPlayDevice(deviceId);
}

void HalvoWindowServices::slotSwitchToSettingVideoExport() {
    selectTab(kSettingTab);
    pages_->settingShowVideoExport();
}

// Runs also while the window is being destroyed (its hide), so it touches
// only what it kept itself until an event it acts on.
bool HalvoWindowServices::eventFilter(QObject* watched, QEvent* event) {
    // The menu runs inside the filter, so this returns only after it has closed. Returning true
    // keeps the press from the label.
    if (watched == labelAccount_ && event->type() == QEvent::MouseButtonPress) {
        popupAccountMenu(true);
        return true;
    }
    if (downloadBadge_ && watched == downloadBadge_ && event->type() == QEvent::MouseButtonRelease) {
        slotDownloadButtonClick();
        return true;
    }
    // The button can shift when the window is laid out anew, and the badge, being outside that
    // layout, has to be moved after it. The event itself is passed on.
    if (watched == window_ && (event->type() == QEvent::Show || event->type() == QEvent::Resize))
        positionDownloadBadge();
    return QObject::eventFilter(watched, event);
}
