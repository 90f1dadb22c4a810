/*
 * Shows the update pages: one that offers, downloads and installs a new version, and one that
 * names the running version and checks for a newer one. mode_, set by setMode, decides which page
 * is in front and what the buttons do. The widget does no network work itself: clicks go out as
 * signals, and the results come back through slotCheckNewestVersionFinished,
 * slotGetDownloadingProgress and showDownloadResult. Version data, the state of the downloaded
 * installer and the reminder mode go through the shared versionManager_.
 */
#include "app/version/setting_version_check_widget.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMovie>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QTextEdit>
#include <QVBoxLayout>

#include <string>

#include "app/system_services.h"
#include "app/version/version_manager.h"
// Maps the short Qt keywords for the two headers up to the #undef lines; after those the words are
// ordinary identifiers again.
#define slots Q_SLOTS
#define signals Q_SIGNALS
#include "ui/widgets/lum_progress_pie.h"
#include "ui/widgets/lum_warning_dialog.h"
#undef signals
#undef slots
#include "ui/widgets/translated_text.h"

namespace {

QString versionText(const char* id, const char* chinese) { return translatedText("VersionStringConstant", id, chinese); }

constexpr int kMandatoryLevel = 2000;
// The check's answer that the running build is the newest.
constexpr int kAlreadyNewest = -23001;

const char* const kPageStyle =
    "QWidget\n{\n\tfont-family: Microsoft YaHei;\n\tbackground-color: #FFFFFF;\n}\n"
    "QWidget#SettingVersionUpdateWidget\n{\n\tborder-top: 1px solid #CCCCCC;\n}";
const char* const kLabel16 = "QLabel\n{\n\tfont-size: 16px;\n\tcolor: #333333;\n}";
const char* const kLabel13 = "QLabel\n{\n\tfont-size: 13px;\n\tcolor: #333333;\n}";
const char* const kLabel12 = "QLabel\n{\n\tfont-size: 12px;\n\tcolor: #666666;\n}";
const char* const kFailStyle = "font: 12px;\ncolor: #FF3E19;";
const char* const kGreyButton =
    "QPushButton{\n\tbackground: #E6E6E6;\n\tborder-radius: 0px;\n\tfont-family: Microsoft YaHei;\n\tfont-size: "
    "13px;\n\tcolor: #333333;\n\ttext-align: center;\n\tline-height: 20px;\n\tborder: none;\n}\n\n"
    "QPushButton:hover{\n\tbackground-color: #D9D9D9;}\n\nQPushButton:pressed{\n\tbackground-color: #CCCCCC;}\n\n"
    "QPushButton:disabled{\n\tbackground-color: #E6E6E6;\n\tcolor: #999999;\n}";
// arg puts the colour in place of %1, so another % followed by a digit in this text would be taken
// for a place marker too. Qt reads an eight-digit colour as #AARRGGBB: "#8033A0FF" has alpha 0x80,
// 128 of 255, and so is about half transparent.
QString blueButton(const char* disabledBackground) {
    return QString("QPushButton{background: #1785E6; border-radius: 0px; font-family: Microsoft YaHei; font-size: "
                   "13px; color: #FFFFFF; text-align: center; line-height: 20px; border: none;}"
                   "QPushButton:hover{background-color: #1476CC;}QPushButton:pressed{background-color: #0F5999;}"
                   "QPushButton:disabled{background-color: %1;}")
        .arg(disabledBackground);
}
const char* const kTextEditStyle =
    "QTextEdit{font-size: 12px; border: none; color: #666666;}"
    "QScrollBar:vertical{width: 8px; background: transparent;}"
    "QScrollBar::handle:vertical{background: rgba(0,0,0,25%); border-radius: 4px; min-height: 20px;}"
    "QScrollBar::handle:vertical:hover{background: rgba(0,0,0,50%);}"
    "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical{height: 0px;}";

// Without a style the label keeps what it inherits from the page's style sheet.
QLabel* label(QWidget* parent, const char* name, const QString& text, const char* style = nullptr) {
    auto* l = new QLabel(text, parent);
    l->setObjectName(name);
    // Texts from the cloud are plain text, never markup.
    l->setTextFormat(Qt::PlainText);
    if (style) l->setStyleSheet(style);
    return l;
}

QPushButton* button(QWidget* parent, const char* name, const QString& text, const QString& style) {
    auto* b = new QPushButton(text, parent);
    b->setObjectName(name);
    b->setFixedSize(97, 32);
    b->setCursor(Qt::PointingHandCursor);
    b->setStyleSheet(style);
    return b;
}

// The label has neither text nor pixmap, so it stays blank until setIconStyles gives it a style
// sheet.
QLabel* icon(QWidget* parent, const char* name, int side) {
    QLabel* l = label(parent, name, {});
    l->setFixedSize(side, side);
    return l;
}

// A named strip of widgets side by side, without margins.
QWidget* strip(QWidget* parent, const char* name, int maxHeight = QWIDGETSIZE_MAX) {
    auto* w = new QWidget(parent);
    w->setObjectName(name);
    w->setMaximumHeight(maxHeight);
    auto* row = new QHBoxLayout(w);
    row->setContentsMargins(0, 0, 0, 0);
    return w;
}

// The cast is unchecked and holds only for widgets made by strip, which installs a QHBoxLayout. A
// widget with another layout must not be passed.
QHBoxLayout* rowOf(QWidget* strip) { return static_cast<QHBoxLayout*>(strip->layout()); }

// A page of the stack: the 56-px picture on the left, a column beside it.
QVBoxLayout* iconPage(QWidget* page, const char* pageName, const char* iconName, QLabel*& picture) {
    page->setObjectName(pageName);
    auto* row = new QHBoxLayout(page);
    // picture is a reference to the caller's member, which points to the new label from here on.
    picture = icon(page, iconName, 56);
    row->addWidget(picture, 0, Qt::AlignTop);
    auto* column = new QVBoxLayout;
    row->addLayout(column, 1);
    return column;
}

// 0 from getAppFileVersion means success. On any other result both pages show the fixed text
// instead of a number.
QString fileVersionText() {
    std::string version;
    return getAppFileVersion(&version) == 0 ? QString::fromStdString(version) : QString("Unknow Soft Version");
}

}  // namespace

SettingVersionCheckWidget::SettingVersionCheckWidget(std::shared_ptr<VersionManager> versionManager,
                                                     const QString& loadingMoviePath, QWidget* parent)
    : versionManager_(std::move(versionManager)), loadingMoviePath_(loadingMoviePath) {
    // The base is constructed without a parent, so the parent is attached here. buildLayout must
    // come next, because it creates every widget that the rest of the constructor uses.
    setParent(parent);
    buildLayout();
    const QString fileVersion = fileVersionText();
    labelCheckPageCurrentVersion_->setText(fileVersion);
    for (QWidget* w : {static_cast<QWidget*>(iconCheckFail_), static_cast<QWidget*>(labelCheckFailHint_),
                       static_cast<QWidget*>(labelHasBeenNewestHint_), static_cast<QWidget*>(labelCheckingCycleMovie_)}) {
        w->hide();
    }
    btnCheckVersionUpdate_->show();
    connect(btnCheckVersionUpdate_, &QPushButton::clicked, this,
            &SettingVersionCheckWidget::slotBtnCheckVersionUpdateClicked);

    // The newest version's name and notes are read once, for this page. No slot here sets these
    // labels again, so an answer that arrives later does not change them.
    const auto info = versionManager_->newestVersion();
    labelCurrentVersion_->setText(versionText("CURRENT_VERSION_FMT", "（当前版本: %1）").arg(fileVersion));
    labelNewestVersion_->setText(
        versionText("NEWEST_VERSION_FMT", "最新版本: %1").arg(QString::fromStdString(info.versionName)));
    versionInfoTextEdit_->setPlainText(versionText("VERSION_UPDATE_DETAIL", "更新详情：") + "\n" +
                                       QString::fromStdString(info.versionLog));

    progressPie_->setRange(0, 100);
    progressPie_->setValue(0);
    progressPie_->hide();
    iconDownloadFail_->hide();
    labelDownloadFinished_->hide();
    connect(btnOK_, &QPushButton::clicked, this, &SettingVersionCheckWidget::slotBtnOKClicked);
    connect(btnCancel_, &QPushButton::clicked, this, &SettingVersionCheckWidget::slotBtnCancelClicked);

    // The two results are tested as bits of one mask. A ready installer and one that fails its
    // check both open in mode 3, but only the ready one gets the success icon; for the other, the
    // install click repeats the check and offers to delete the file. Any other result starts in
    // mode 1, the offer to update. Either way the download page is in front until setMode(0) is
    // called.
    const InstallerCheckResult r = versionManager_->checkDownloadedInstaller(nullptr);
    iconDownloadSuccess_->setVisible(r == InstallerReady);
    setMode((r & (InstallerReady | InstallerMismatch)) ? 3 : 1, false);
}

SettingVersionCheckWidget::~SettingVersionCheckWidget() = default;

// Builds both pages with fixed sample texts such as 0.0.0, which the constructor and setMode
// partly replace. Each widget gets a parent at creation, so Qt deletes the whole tree together
// with this widget.
void SettingVersionCheckWidget::buildLayout() {
    setObjectName("SettingVersionCheckWidget");
    resize(531, 253);
    setStyleSheet(kPageStyle);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(11, 11, 11, 11);
    stackedWidget_ = new QStackedWidget(this);
    stackedWidget_->setObjectName("stackedWidget");
    outer->addWidget(stackedWidget_);

    // Page 0: the new version, its notes and the download row.
    pageDownload_ = new QWidget(stackedWidget_);
    auto* column = iconPage(pageDownload_, "pageDownload", "labelIcon", labelIcon_);
    auto* hint = strip(pageDownload_, "NewVersionHintWidget", 24);
    auto* hintRow = rowOf(hint);
    labelFindNewVersionHint_ = label(hint, "labelFindNewVersionHint", "发现新版本", kLabel16);
    labelCurrentVersion_ = label(hint, "labelCurrentVersion", "（当前版本：0.0.0）", kLabel12);
    hintRow->addWidget(labelFindNewVersionHint_, 0, Qt::AlignLeft | Qt::AlignVCenter);
    hintRow->addWidget(labelCurrentVersion_, 1, Qt::AlignLeft | Qt::AlignVCenter);
    column->addWidget(hint);
    auto* newest = strip(pageDownload_, "VersionHintWidget", 20);
    labelNewestVersion_ = label(newest, "labelNewestVersion", "最新版本：0.0.1", kLabel13);
    rowOf(newest)->addWidget(labelNewestVersion_);
    column->addWidget(newest);
    auto* notes = new QWidget(pageDownload_);
    notes->setObjectName("versionInfoTextWidget");
    auto* notesRow = new QHBoxLayout(notes);
    notesRow->setContentsMargins(10, 0, 0, 0);
    versionInfoTextEdit_ = new QTextEdit(notes);
    versionInfoTextEdit_->setObjectName("versionInfoTextEdit");
    // The height is fixed, so long notes scroll inside the box instead of pushing the button row
    // down.
    versionInfoTextEdit_->setFixedHeight(54);
    versionInfoTextEdit_->setReadOnly(true);
    versionInfoTextEdit_->setTextInteractionFlags(Qt::NoTextInteraction);
    versionInfoTextEdit_->setTabStopDistance(80);
    versionInfoTextEdit_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    versionInfoTextEdit_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    versionInfoTextEdit_->setStyleSheet(kTextEditStyle);
    notesRow->addWidget(versionInfoTextEdit_);
    column->addWidget(notes);
    bottomWidget_ = strip(pageDownload_, "bottomWidget");
    auto* bottom = rowOf(bottomWidget_);
    iconDownloadSuccess_ = icon(bottomWidget_, "iconNewestVersionDownloadSuccess", 16);
    iconDownloadFail_ = icon(bottomWidget_, "iconNewestVersionDownloadFail", 16);
    progressPie_ = new LumProgressPie(bottomWidget_);
    progressPie_->setObjectName("progressPieWidget");
    progressPie_->setFixedSize(16, 16);
    labelDownloadFinished_ = label(bottomWidget_, "labelNewVersionDownloadFinished", "新版本软件下载完成", kLabel12);
    btnCancel_ = button(bottomWidget_, "btnCancel", "下次再说", kGreyButton);
    btnOK_ = button(bottomWidget_, "btnOK", "立即升级", blueButton("#8033A0FF"));
    bottom->addWidget(iconDownloadSuccess_);
    bottom->addWidget(iconDownloadFail_);
    bottom->addWidget(progressPie_);
    bottom->addWidget(labelDownloadFinished_);
    // The stretch takes up the spare width: icons, progress and text stay on the left and the
    // buttons on the right, even while some of them are hidden.
    bottom->addStretch(1);
    bottom->addWidget(btnCancel_);
    bottom->addSpacing(8);
    bottom->addWidget(btnOK_);
    column->addWidget(bottomWidget_);
    stackedWidget_->addWidget(pageDownload_);

    // Page 1: the running version and the check for updates.
    pageCheck_ = new QWidget(stackedWidget_);
    auto* checkColumn = iconPage(pageCheck_, "pageCheck", "labelIconApp", labelIconApp_);
    auto* current = strip(pageCheck_, "NewVersionHintWidget_3", 24);
    auto* currentRow = rowOf(current);
    labelCurrentVersionHint_ = label(current, "labelCurrentVersionHint", "当前版本：", kLabel16);
    labelCheckPageCurrentVersion_ = label(current, "labelCheckPageCurrentVersion", "0.0.0", kLabel12);
    labelCheckPageCurrentVersion_->setMaximumHeight(18);
    currentRow->addWidget(labelCurrentVersionHint_, 0, Qt::AlignLeft | Qt::AlignVCenter);
    currentRow->addWidget(labelCheckPageCurrentVersion_, 1, Qt::AlignLeft | Qt::AlignVCenter);
    checkColumn->addWidget(current);
    auto* newestHint = strip(pageCheck_, "VersionHintWidget_3", 20);
    labelHasBeenNewestHint_ = label(newestHint, "labelHasBeenNewestHint", "已是最新版本", kLabel13);
    rowOf(newestHint)->addWidget(labelHasBeenNewestHint_);
    checkColumn->addWidget(newestHint);
    auto* checkBar = strip(pageCheck_, "widget_4");
    checkBar->setFixedHeight(50);
    auto* bar = rowOf(checkBar);
    iconCheckFail_ = icon(checkBar, "iconCheckFail", 16);
    labelCheckFailHint_ = label(checkBar, "labelCheckFailHint", "新版本检查失败", kFailStyle);
    labelCheckingCycleMovie_ = label(checkBar, "labelCheckingCycleMovie", "CycleMovie");
    labelCheckingCycleMovie_->setFixedSize(32, 32);
    btnCheckVersionUpdate_ = button(checkBar, "btnCheckVersionUpdate", "检查更新", blueButton("#1786E6"));
    bar->addWidget(iconCheckFail_);
    bar->addWidget(labelCheckFailHint_);
    bar->addStretch(1);
    bar->addWidget(labelCheckingCycleMovie_);
    bar->addWidget(btnCheckVersionUpdate_);
    checkColumn->addWidget(checkBar);
    stackedWidget_->addWidget(pageCheck_);
}

// The level is read from the manager on every call, so a new answer takes effect at once. The test
// is for equality: 1999 and 2001 both count as optional.
bool SettingVersionCheckWidget::forcedUpdate() const {
    return versionManager_->newestVersion().upgradeLevel == kMandatoryLevel;
}

void SettingVersionCheckWidget::setIconStyles(const QString& logoStyle, const QString& successStyle,
                                              const QString& errorStyle) {
    labelIcon_->setStyleSheet(logoStyle);
    labelIconApp_->setStyleSheet(logoStyle);
    iconDownloadSuccess_->setStyleSheet(successStyle);
    iconDownloadFail_->setStyleSheet(errorStyle);
    iconCheckFail_->setStyleSheet(errorStyle);
}

// Switches the page and the wording of its buttons: 0 is the check page, 1 the offer, 2 a running
// download, 3 a finished one. An unknown mode is still stored and brings the download page to the
// front, with its buttons unchanged. `forced` is the caller's word and is not compared with
// forcedUpdate().
void SettingVersionCheckWidget::setMode(int mode, bool forced) {
    const QString cancelText = forced ? versionText("VERSION_ACTION_EXIT", "退出程序")
                                      : versionText("VERSION_ACTION_NEXT_TIME", "下次再说");
    mode_ = mode;
    stackedWidget_->setCurrentWidget(pageDownload_);
    switch (mode) {
    case 1:
        btnOK_->setText(versionText("VERSION_ACTION_UPDATE_NOW", "立即升级"));
        btnCancel_->setText(cancelText);
        break;
    case 2:
        // arg replaces %1 and leaves the % after it, so the built-in text ends in "0%".
        // slotGetDownloadingProgress rewrites the same label as the download moves on.
        labelDownloadFinished_->setText(versionText("VERSION_DOWNLOADING_FMT", "正在下载新版本%1%").arg(0));
        labelDownloadFinished_->show();
        progressPie_->show();
        // A forced update shows the install button greyed out and offers no cancel button. An
        // optional one shows only the button that cancels the download.
        if (forced) {
            btnOK_->setText(versionText("VERSION_ACTION_INSTALL", "安装"));
            btnOK_->setEnabled(false);
            btnOK_->show();
            btnCancel_->hide();
        } else {
            btnOK_->hide();
            btnCancel_->show();
            btnCancel_->setText(versionText("VERSION_ACTION_CANCEL_DOWNLOAD", "取消下载"));
        }
        break;
    case 3:
        labelDownloadFinished_->setText(versionText("VERSION_DOWNLOAD_FINISH", "新版本软件下载完成"));
        labelDownloadFinished_->show();
        progressPie_->hide();
        btnOK_->setText(versionText("VERSION_ACTION_INSTALL", "安装"));
        // Needed after a forced download, since mode 2 left this button disabled.
        btnOK_->setEnabled(true);
        btnOK_->show();
        btnCancel_->setText(cancelText);
        break;
    case 0:
        stackedWidget_->setCurrentWidget(pageCheck_);
        break;
    default:
        break;
    }
}

// Shows how a download ended without changing mode_, so the buttons get new texts while the click
// handlers still go by the mode set before. `text` is used for a failure only; a success leaves
// the wording of the label as it was.
void SettingVersionCheckWidget::showDownloadResult(int error, const QString& text) {
    // On the check page the result is not displayed, and lastDownloadError_ keeps its earlier
    // value.
    if (mode_ == 0) {
        stackedWidget_->setCurrentWidget(pageCheck_);
        return;
    }
    if (error != 0) {
        iconDownloadSuccess_->hide();
        iconDownloadFail_->show();
        labelDownloadFinished_->setText(text);
        labelDownloadFinished_->show();
        btnOK_->setText(versionText("VERSION_ACTION_RETRY", "重试"));
        btnOK_->setEnabled(true);
        btnOK_->show();
        btnCancel_->setText(versionText("VERSION_ACTION_CANCEL", "取消"));
        btnCancel_->show();
    } else {
        iconDownloadSuccess_->show();
        iconDownloadFail_->hide();
        labelDownloadFinished_->show();
        btnOK_->setText(versionText("VERSION_ACTION_INSTALL", "安装"));
        btnOK_->setEnabled(true);
        btnOK_->show();
        btnCancel_->hide();
    }
    lastDownloadError_ = error;
}

void SettingVersionCheckWidget::slotBtnCheckVersionUpdateClicked() {
    iconCheckFail_->hide();
    labelCheckFailHint_->hide();
    labelHasBeenNewestHint_->hide();
    btnCheckVersionUpdate_->hide();
    labelCheckingCycleMovie_->show();
    // The previous movie goes first; as a child of this widget it would otherwise live on, one
    // more for each check.
    delete checkMovie_;
    checkMovie_ = new QMovie(loadingMoviePath_, QByteArray(), this);
    checkMovie_->setScaledSize(QSize(32, 32));
    // Queued, and only for a movie that plays: an image that cannot be read
    // finishes inside start().
    connect(checkMovie_, &QMovie::finished, checkMovie_, &QMovie::start, Qt::QueuedConnection);
    labelCheckingCycleMovie_->setMovie(checkMovie_);
    if (checkMovie_->isValid()) checkMovie_->start();
    // The button stays hidden and the movie visible until slotCheckNewestVersionFinished is
    // called, so the receiver has to report an end for failures as well.
    Q_EMIT singleCheckNewestVersion();
}

// Ends the waiting state and shows at most one hint. With error 0 and current code 63, a newest
// code of 63 gives the "already newest" hint, while 64 shows nothing here and leaves the page as
// it is. -23001 gives the same hint without comparing codes, and any other error shows errorMsg.
void SettingVersionCheckWidget::slotCheckNewestVersionFinished(int error, const QString& errorMsg) {
    if (checkMovie_) checkMovie_->stop();
    labelCheckingCycleMovie_->hide();
    btnCheckVersionUpdate_->show();
    if (error == kAlreadyNewest) {
        labelHasBeenNewestHint_->show();
    } else if (error != 0) {
        iconCheckFail_->show();
        labelCheckFailHint_->setText(errorMsg);
        labelCheckFailHint_->show();
    } else if (versionManager_->currentVersionCode() >= versionManager_->newestVersion().versionCode) {
        labelHasBeenNewestHint_->show();
    }
}

// The pie's range is 0 to 100, so progress is a percentage: 42 fills it to 42 and makes the
// built-in text end in "42%".
void SettingVersionCheckWidget::slotGetDownloadingProgress(int progress) {
    progressPie_->setValue(progress);
    labelDownloadFinished_->setText(versionText("VERSION_DOWNLOADING_FMT", "正在下载新版本%1%").arg(progress));
}

void SettingVersionCheckWidget::slotBtnOKClicked() {
    // Only the signal goes out; the page stays in mode 1 until setMode is called.
    if (mode_ == 1) {
        Q_EMIT signalDownloadNewestVersion();
        return;
    }
    if (mode_ != 3) return;
    // The installer is checked again at the click, because the file may have changed or gone since
    // the page was shown.
    const InstallerCheckResult r = versionManager_->checkDownloadedInstaller(nullptr);
    if (r == InstallerReady) {
        Q_EMIT signalInstallNewestVersion();
    } else if (r == InstallerMismatch) {
        LumWarningDialog dialog(this, 3, true);
        const int answer = dialog.exec(versionText("VERSION_TIP", "提示"),
                                       versionText("VERSION_PACKAGE_CHECK_WRONG", "文件校验错误，请点击确认重新下载。"),
                                       QString());
        // The page returns to the offer only when the user confirms and the file is really
        // deleted; otherwise it stays in mode 3 and a further click asks again. setMode(1) does
        // not touch the icons, the pie or the status text, so they are hidden one by one here.
        if (answer == 1 && versionManager_->deleteDownloadedInstaller()) {
            setMode(1, false);
            progressPie_->hide();
            iconDownloadSuccess_->hide();
            iconDownloadFail_->hide();
            labelDownloadFinished_->hide();
        }
    } else {
        // Neither ready nor mismatched: there is no installer to use, so it is requested again.
        Q_EMIT signalDownloadNewestVersion();
    }
}

void SettingVersionCheckWidget::slotBtnCancelClicked() {
    if (mode_ == 2) {
        // The download may end while the question runs: its result page
        // then replaces this one, and there is nothing left to cancel.
        const QPointer<SettingVersionCheckWidget> self(this);
        // The dialog lives on the stack and is given no parent. As a child of this page it would
        // be deleted with it if the page went away during exec.
        LumWarningDialog dialog(nullptr, 3, true);
        const int answer = dialog.exec(versionText("VERSION_TIP", "提示"),
                                       versionText("VERSION_CANCEL_TIP", "确认取消下载吗？"), QString());
        // self is tested first, before any member is used: exec runs an event loop, in which this
        // page may have been deleted.
        if (!self || answer != 1) return;
        if (!forcedUpdate()) {
            Q_EMIT signalNewestVersionDownloadCancelClicked();
            LumTitleAbstractWidget::onSimulateClick(1);
        } else {
            // For a mandatory update no cancel signal is sent. As setMode hides the cancel button
            // during a forced download, this branch is normally reached from slotSimulateClick.
            // The qualified call goes straight to the base class and not to an override.
            LumTitleAbstractWidget::onSimulateClick(2);
        }
        return;
    }
    if (remindMenuEnabled_ != 0) {
        // The menu is created at the first click and kept for later ones, so its two actions are
        // added only once.
        if (!remindMenu_) {
            remindMenu_ = new QMenu(this);
            remindMenu_->setObjectName("remindMenu");
            remindMenu_->addAction(versionText("VERSION_ACTION_IGNORE_TODAY", "仅忽略本次"), this,
                                   &SettingVersionCheckWidget::slotActionIgnorePopToday);
            remindMenu_->addAction(versionText("VERSION_ACTION_IGNORE_THIS_VERSION", "跳过这个版本"), this,
                                   &SettingVersionCheckWidget::slotActionIgnorePopThisVesion);
        }
        // The sum gives a position within the download page, yet mapToGlobal takes it as one
        // within this widget, which lies 11 px further out on both axes because of the outer
        // margins. The menu therefore opens 10 - 11 = 1 px left of the button's left edge and 14 -
        // 11 = 3 px below its bottom. A change to the margins in buildLayout shifts it.
        const QPoint at(btnCancel_->x() + bottomWidget_->x() + 10,
                        btnCancel_->y() + bottomWidget_->y() + btnCancel_->height() + 14);
        remindMenu_->exec(mapToGlobal(at));
        return;
    }
    Q_EMIT signalSimulateDone(2);
}

void SettingVersionCheckWidget::slotActionIgnorePopToday() {
    // The mode is stored before the signal, so whoever closes the page in answer to it does so
    // with the choice already made. In HalvoVersionManager, reminderDue reads this mode for the
    // next answer.
    versionManager_->setRemindMode(1);
    Q_EMIT signalSimulateDone(2);
}

void SettingVersionCheckWidget::slotActionIgnorePopThisVesion() {
    // Differs from the other action only in the mode. recordReminderShown keeps the code that this
    // mode compares with, which is why it never lowers that code to 0 when no answer has come.
    versionManager_->setRemindMode(2);
    Q_EMIT signalSimulateDone(2);
}

// The argument is ignored: every click is handled by mode_ alone. During a mandatory download it
// leads to the cancel question and ends there.
void SettingVersionCheckWidget::slotSimulateClick(int) {
    if (mode_ == 2) {
        if (forcedUpdate()) {
            slotBtnCancelClicked();
            return;
        }
        // An optional download is not cancelled here: the signal reports the click, and then the
        // base class gets its click 2 as in the other modes.
        Q_EMIT signalDialogMinimumClicked();
    }
    LumTitleAbstractWidget::onSimulateClick(2);
}
