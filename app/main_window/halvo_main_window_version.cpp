// The main window's self-update: the update slots and the version dialog's
// four pages. Split from halvo_main_window.cpp by feature.
//
// The registry's and the network layers' headers name members "signals",
// so this file is built without Qt's keywords; the window's header, which
// uses them, gets them for its own lines.
#include "app/registry/service_registry.h"

// These macros cover just the window's header, which must be read here for the first time. An
// earlier include that pulled it in would parse its signals and slots sections without them.
#define slots Q_SLOTS
#define signals Q_SIGNALS
#include "app/main_window/halvo_main_window.h"
#undef signals
#undef slots

#include <QPushButton>

#include "app/main_window/ui_halvo_main_window_class.h"
#include "app/main_window/version_manager_source.h"
#include "app/version/halvo_version_manager.h"
#include "app/version/version_dialog_rules.h"
#include "app/version/setting_version_check_widget.h"
// The dialog headers below get the same treatment, while the version headers above are read with
// both words left plain. Keep new includes on the matching side of these lines.
#define slots Q_SLOTS
#define signals Q_SIGNALS
#include "ui/widgets/lum_title_style_dialog.h"
#include "ui/widgets/lum_warning_dialog.h"
#undef signals
#undef slots
#include "ui/widgets/translated_text.h"

namespace {

namespace version = kapp::version;

// At this level the update cannot be declined: the exit button of the new-version and result pages
// is disabled, a finished download installs without asking, and leaving those pages closes the
// main window.
constexpr int kForcedLevel = 2000;
// Only this exact level gives a download page that is shown without blocking; the other levels run
// it modally.
constexpr int kMinimisableLevel = 1000;
constexpr int kWarningType = 3;

QString updateText(const char* id, const char* chinese) { return translatedText("HalvoStringConstant", id, chinese); }

constexpr const char* kHelpAlertStyle =
    "QPushButton{     border-image:url(:/HalvoClient/Resources/System/info_alert_nor.png); }     "
    "QPushButton:hover{     border-image:url(:/HalvoClient/Resources/System/info_alert_hover.png); }     "
    "QPushButton:pressed{     border-image:url(:/HalvoClient/Resources/System/info_alert_act.png); }";
constexpr const char* kMinimiseStyle =
    "QPushButton{border-image: url(:/HalvoClient/Resources/System/minimize_nor.png);} "
    "QPushButton:hover{border-image: url(:/HalvoClient/Resources/System/minimize_hover.png);} "
    "QPushButton:pressed{border-image: url(:/HalvoClient/Resources/System/minimize_min_press.png);}";

// A null dialog, an empty dialog and one holding another kind of widget all give null, so callers
// test one pointer before asking for the page's mode.
SettingVersionCheckWidget* versionPageOf(LumTitleStyleDialog* dialog) {
    return dialog ? qobject_cast<SettingVersionCheckWidget*>(dialog->contentWidget()) : nullptr;
}

}  // namespace

// Stands outside the unnamed namespace so that other translation units can link to it.
std::shared_ptr<HalvoVersionManager> registryVersionManager() { return ServiceRegistry::instance().versionManager(); }

// The old manager is shared and may live on after the window lets go of it, so it is disconnected
// before the pointer is replaced; otherwise its answers would still reach this window. A null
// manager is accepted, and the methods that can be entered from outside test for it.
void HalvoMainWindow::setVersionManager(std::shared_ptr<HalvoVersionManager> manager) {
    if (versionManager_) versionManager_->disconnect(this);
    versionManager_ = std::move(manager);
    // The answer is sent from the gateway's thread: it arrives queued.
    if (versionManager_) versionManager_->connectNewestVersion(this, SLOT(slotReqNewestAppVersionFinish(int)));
}

// Only starts the request. The outcome comes back later through slotReqNewestAppVersionFinish, so
// nothing may be read from the manager as a fresh answer when this returns.
void HalvoMainWindow::slotCheckNewestAppVersionStart() {
    if (versionUpdateState_ == version::UpdateHandlingAnswer || !versionManager_) return;
    versionManager_->checkNewestVersion();
}

// A negative error ends here: open pages are told, and the update state stays as it was. Zero and
// positive values go on to the response step. For example, -1 stops after the signal, while 5 is
// reported as a failed check and the versions are still compared.
void HalvoMainWindow::slotReqNewestAppVersionFinish(int error) {
    if (error < 0) {
        Q_EMIT signalCheckNewestVersionFinished(error, updateText("HALVOAPP_VERSION_CHECK_ERROR", "检查更新失败"));
        return;
    }
    versionUpdateState_ = version::UpdateHandlingAnswer;
    slotCheckNewestAppVersionResponse(error);
}

void HalvoMainWindow::slotCheckNewestAppVersionResponse(int error) {
    versionUpdateState_ = version::UpdateChecked;
    Q_EMIT signalCheckNewestVersionFinished(
        error, error != 0 ? updateText("HALVOAPP_VERSION_CHECK_UPDATE_FAILED", "检查失败") : QString());
    // Tested after the signal, so a waiting check page gets its result even when there is no
    // manager.
    if (!versionManager_) return;
    const VersionManager::NewestVersionInfo info = versionManager_->newestVersion();
    // Equal codes count as up to date: with 105 installed, an answer of 105 stops here, and 106
    // marks the help button and may open the dialog.
    if (info.versionCode <= versionManager_->currentVersionCode()) return;
    ui_->btnHelp->setStyleSheet(QString::fromLatin1(kHelpAlertStyle));
    // Both the remind mode and the flag are set before the dialog opens, because showVersionDialog
    // can block in a modal page. showNewVersionPage reads the flag to enable the remind menu, and
    // showVersionDialog clears it on its way out.
    if (versionManager_->reminderDue(info.versionCode)) {
        versionManager_->setRemindMode(0);
        versionRemindDue_ = true;
        showVersionDialog();
    }
    // An open dialog is refreshed, and a forced update shows on every answer.
    if ((versionDialog_ && versionDialog_->isVisible()) || info.upgradeLevel == kForcedLevel) showVersionDialog();
}

void HalvoMainWindow::slotNewestAppVersionDownloadStart() {
    if (!versionManager_) return;
    const VersionManager::NewestVersionInfo info = versionManager_->newestVersion();
    // Connected before the transfer starts, so that an early progress or finish signal is not
    // missed.
    versionManager_->connectTransferProgress(this, SLOT(slotDownloadProgress(int)));
    versionManager_->connectTransferFinish(this, SLOT(slotDownloadFinish(int, int)));
    const int started = versionManager_->startDownload(info.appUrl);
    if (started != 0) {
        // Nothing runs (an insecure address, say): the failure page, not a
        // download page that would wait for ever.
        versionUpdateState_ = version::UpdateDownloadFinished;
        showVersionResultPage(-1, updateText("HALVOAPP_VERSION_DOWNLOAD_ERROR", "下载异常"));
        return;
    }
    // Set before the page is shown, since a modal download page would hold back any statement
    // after it until the page is left. showVersionDialog picks its page from this state in the
    // meantime.
    versionUpdateState_ = version::UpdateDownloading;
    showVersionDownloadPage(0);
}

// The finish signal is cut off before the transfer is cancelled, so that the end of a cancelled
// transfer does not bring up the failure page. Going back to the checked state lets the next
// showVersionDialog choose its page afresh.
void HalvoMainWindow::slotCancelNewestAppVersionDownload() {
    if (!versionManager_) return;
    versionManager_->disconnectTransferFinish(this, SLOT(slotDownloadFinish(int, int)));
    versionManager_->cancelDownload();
    versionUpdateState_ = version::UpdateChecked;
}

// Reached from the install button of a page and, for a forced update, straight from
// slotDownloadFinish. Closing the dialog first ends its modal loop before the installer starts or
// the warning opens.
void HalvoMainWindow::slotExecuteNewestAppVersionInstall() {
    if (!versionManager_) return;
    if (versionDialog_) versionDialog_->close();
    // The installer is checked once more and started first; the client
    // quits only once it runs, so a failed start leaves a working window.
    if (versionManager_->startInstaller() == 0) {
        slotCloseAndQuit();
        return;
    }
    LumWarningDialog warning(this, kWarningType, true);
    warning.setButtonTexts(updateText("HALVOAPP_VERSION_ACTION_REDOWNLOAD", "重新下载"),
                           updateText("HALVOAPP_VERSION_ACTION_CANCEL", "取消"));
    const int result = warning.exec(updateText("HALVOAPP_VERSION_TITLE_TIPS", "提示"),
                                    updateText("HALVOAPP_VERSION_INSTALL_WARNING", "升级文件不存在，是否重新下载？"),
                                    QString());
    // Result 1 does not start a download itself: showVersionDialog checks the installer again and
    // offers the page that fits. With any other answer the window stays open unless the update is
    // forced.
    if (result == 1) {
        showVersionDialog();
    } else if (versionManager_->newestVersion().upgradeLevel == kForcedLevel) {
        close();
    }
}

// Uses the same conversion as the starting value in showVersionDownloadPage, so the bar stays on
// one scale.
void HalvoMainWindow::slotDownloadProgress(int progress) {
    Q_EMIT signalNewestVersionDownloadProgress(version::pageProgress(progress));
}

void HalvoMainWindow::slotDownloadFinish(int error, int /*realError*/) {
    // The state is final before a page runs: a modal page returns only when
    // it is left.
    versionUpdateState_ = version::UpdateDownloadFinished;
    // There are three ways on: an error shows the failure page with result -1, a forced update
    // goes directly to the installer, and any other update shows the success page and waits for
    // the user.
    if (error != 0) {
        showVersionResultPage(-1, updateText("HALVOAPP_VERSION_DOWNLOAD_ERROR", "下载异常"));
    } else if (versionManager_ && versionManager_->newestVersion().upgradeLevel == kForcedLevel) {
        slotExecuteNewestAppVersionInstall();
    } else {
        showVersionResultPage(0, QString());
    }
}

// The single place that chooses a page. The installer is checked again on every call, so the
// choice follows the file as it is now and not an earlier result. Once the program is quitting no
// page opens, which keeps a late answer from starting a modal loop during shutdown.
void HalvoMainWindow::showVersionDialog() {
    if (!versionManager_ || quitting_) return;
    std::string path;
    const InstallerCheckResult installer = versionManager_->checkDownloadedInstaller(&path);
    const version::PageMode page =
        version::pageForState(versionUpdateState_, versionManager_->newestVersion().versionCode,
                              versionManager_->currentVersionCode(), installer);
    switch (page) {
        case version::PageCheck:
            showVersionCheckPage();
            break;
        case version::PageNewVersion:
            showNewVersionPage();
            break;
        case version::PageDownload:
            showVersionDownloadPage(0);
            break;
        case version::PageDownloaded:
            showVersionResultPage(0, QString());
            break;
    }
    // Runs after a modal page has been left, so the reminder's effect lasts for one showing and a
    // dialog opened later by hand does not inherit it.
    versionRemindDue_ = false;
}

// Each page gets a new dialog, and the caller must add its content before showing it. Closing the
// old one makes its exec() return to the method that ran it. It is deleted later, not at once,
// because this is often called from a slot that a button on the old page triggered, and that page
// is still on the call stack.
void HalvoMainWindow::recreateVersionDialog() {
    if (versionDialog_) {
        versionDialog_->close();
        versionDialog_->deleteLater();
    }
    versionDialog_ = new LumTitleStyleDialog(this);
    versionDialog_->hide();
    versionDialog_->setButtonsVisible(false, false, true);
    versionDialog_->setTitleText(updateText("HALVOAPP_VERSION_UPDATE_TITLE", "版本更新"));
}

namespace {

// A page over the manager with the dialog's shared look.
SettingVersionCheckWidget* newVersionPage(const std::shared_ptr<HalvoVersionManager>& manager) {
    // Created without a parent; each caller sets the mode and hands the page to setContentWidget
    // before the dialog is shown.
    auto* page = new SettingVersionCheckWidget(manager, QStringLiteral(":/HalvoClient/Resources/loading/Loading.gif"));
    page->setIconStyles(QStringLiteral("QLabel{border-image: url(:/HalvoClient/Resources/lum_cam_logo.png);}"),
                        QStringLiteral("QLabel{image: url(:/HalvoClient/Resources/versioncheck_success.png);}"),
                        QStringLiteral("QLabel{image: url(:/HalvoClient/Resources/versioncheck_error.png);}"));
    return page;
}

}  // namespace

// Needs a manager, which showVersionDialog has already tested. Any visible version page is left
// alone, not just a check page, so a refresh does not interrupt what the user is looking at.
void HalvoMainWindow::showVersionCheckPage() {
    if (versionDialog_ && versionDialog_->isVisible() && versionPageOf(versionDialog_)) return;
    versionManager_->recordReminderShown(versionManager_->newestVersion().versionCode);
    recreateVersionDialog();
    versionDialog_->setExitButtonEnabled(true);
    SettingVersionCheckWidget* page = newVersionPage(versionManager_);
    // These two connections form a loop: the page asks for a check, the window passes it to the
    // manager, and the answer returns to the page through the window's signal. They must be in
    // place before exec(), which blocks until the page is left.
    connect(this, SIGNAL(signalCheckNewestVersionFinished(int, QString)), page,
            SLOT(slotCheckNewestVersionFinished(int, QString)));
    connect(page, SIGNAL(singleCheckNewestVersion()), this, SLOT(slotCheckNewestAppVersionStart()));
    page->setMode(version::PageCheck, false);
    versionDialog_->setContentWidget(page);
    versionDialog_->exec();
}

void HalvoMainWindow::showNewVersionPage() {
    const VersionManager::NewestVersionInfo info = versionManager_->newestVersion();
    const bool forced = info.upgradeLevel == kForcedLevel;
    versionManager_->recordReminderShown(info.versionCode);
    recreateVersionDialog();
    versionDialog_->setExitButtonEnabled(!forced);
    SettingVersionCheckWidget* page = newVersionPage(versionManager_);
    connect(page, SIGNAL(signalInstallNewestVersion()), this, SLOT(slotExecuteNewestAppVersionInstall()));
    connect(page, SIGNAL(signalDownloadNewestVersion()), this, SLOT(slotNewestAppVersionDownloadStart()));
    page->setMode(version::PageNewVersion, forced);
    page->setRemindMenuEnabled(versionRemindDue_ ? 1 : 0);
    versionDialog_->setContentWidget(page);
    const int result = versionDialog_->exec();
    // An exit is passed on whatever the level, as closeIfForcedUpdate tests it again; a cancel
    // counts only when forced. Cancelling at level 2000 closes the window, while cancelling at
    // level 1000 just returns.
    if (result == LumTitleStyleDialog::kExit || (result == LumTitleStyleDialog::kCancel && forced)) closeIfForcedUpdate();
}

void HalvoMainWindow::showVersionDownloadPage(int progress) {
    SettingVersionCheckWidget* open = versionPageOf(versionDialog_);
    // A visible download page is brought to the front and not rebuilt; it keeps its progress,
    // which reaches it through the signal and not through this call's argument.
    if (versionDialog_ && versionDialog_->isVisible() && open && open->mode() == version::PageDownload) {
        versionDialog_->raise();
        versionDialog_->activateWindow();
        return;
    }
    const int level = versionManager_->newestVersion().upgradeLevel;
    const bool forced = level == kForcedLevel;
    recreateVersionDialog();
    versionDialog_->setExitButtonEnabled(!forced);
    SettingVersionCheckWidget* page = newVersionPage(versionManager_);
    page->setMode(version::PageDownload, forced);
    page->slotGetDownloadingProgress(version::pageProgress(progress));
    connect(page, SIGNAL(signalNewestVersionDownloadCancelClicked()), this,
            SLOT(slotCancelNewestAppVersionDownload()));
    connect(this, SIGNAL(signalNewestVersionDownloadProgress(int)), page, SLOT(slotGetDownloadingProgress(int)));
    versionDialog_->setContentWidget(page);
    // The non-modal branch returns at once with the dialog still open, so callers must not take a
    // return from this method as the end of the download.
    if (level == kMinimisableLevel) {
        // The user keeps working while it downloads.
        versionDialog_->setExitButtonStyle(QString::fromLatin1(kMinimiseStyle), QSize(28, 20));
        versionDialog_->setModal(false);
        versionDialog_->show();
        return;
    }
    versionDialog_->setExitButtonEnabled(false);
    // The modal loop still delivers queued signals, so progress goes on updating the page, and
    // slotDownloadFinish can replace this dialog while exec() is running.
    if (versionDialog_->exec() == LumTitleStyleDialog::kExit) close();
}

// A result of 0 stands for a finished download and -1 for a failure explained by the text. The
// page offers both ways on: downloading again returns to slotNewestAppVersionDownloadStart,
// installing goes to slotExecuteNewestAppVersionInstall.
void HalvoMainWindow::showVersionResultPage(int result, const QString& text) {
    SettingVersionCheckWidget* open = versionPageOf(versionDialog_);
    if (versionDialog_ && versionDialog_->isVisible() && open && open->mode() == version::PageDownloaded) {
        versionDialog_->raise();
        versionDialog_->activateWindow();
        return;
    }
    const bool forced = versionManager_->newestVersion().upgradeLevel == kForcedLevel;
    recreateVersionDialog();
    versionDialog_->setExitButtonEnabled(!forced);
    SettingVersionCheckWidget* page = newVersionPage(versionManager_);
    page->setMode(version::PageDownloaded, forced);
    page->showDownloadResult(result, text);
    connect(page, SIGNAL(signalDownloadNewestVersion()), this, SLOT(slotNewestAppVersionDownloadStart()));
    connect(page, SIGNAL(signalInstallNewestVersion()), this, SLOT(slotExecuteNewestAppVersionInstall()));
    versionDialog_->setContentWidget(page);
    if (versionDialog_->exec() == LumTitleStyleDialog::kExit) closeIfForcedUpdate();
}

// Reads the level again when called, so an answer that arrived while the page was open counts.
// Without a manager it does nothing.
void HalvoMainWindow::closeIfForcedUpdate() {
    if (versionManager_ && versionManager_->newestVersion().upgradeLevel == kForcedLevel) close();
}
