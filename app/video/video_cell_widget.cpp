/*
 * Builds one video pane's widget tree, turns button clicks into cell events and setter calls into
 * visible overlays, and keeps the picture's native window beneath those overlays. The constructor
 * builds the tree, connects the buttons, resets the overlays and then installs the event filters.
 * Setters and slots share one status record, whose state decides which overlays may show and which
 * event a click sends. The picture stays an ordinary Qt widget until videoWinId is first called;
 * from then on the overlays shown over it need native windows too, and these must be kept aligned
 * with their widgets.
 */
#include "app/video/video_cell_widget.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpacerItem>
#include <QVBoxLayout>
#include <QWindow>

#include "app/ptz/preview_hover_icon_dialog.h"
#include "app/video/video_cell_button_widget.h"
#include "app/video/video_cell_image_cover_widget.h"
#include "app/video/video_cell_relay_tip_widget.h"
#include "app/video/video_cell_string_constant.h"
#include "app/video/video_cell_toast.h"
#include "ui/widgets/lum_loading_widget.h"
#include "ui/widgets/lum_radio_button.h"
#include "ui/widgets/lum_volume_indicator_widget.h"

namespace {

// Looks the text up in the form's own context, apart from the ID-based texts of videoCellText. The
// source text is also the fallback when no translation is found.
QString formText(const char* text) { return QCoreApplication::translate("VideoCellWidget", text); }

const char* const kStatusLabelStyle = "QLabel{\n    background: transparent;\n\tcolor: #666666;\n\tfont: 12px;}";

// Returns the widget with its own type, so that creating and naming fit in one expression. The
// names matter: style sheet selectors such as QWidget#cellWidget match on them.
template <class W>
W* named(W* widget, const char* name) {
    widget->setObjectName(QLatin1String(name));
    return widget;
}

// Gives `widget` a native window of its own, a child of its nearest native
// ancestor's window, and nothing more. By default Qt would make every
// ancestor native and, once a widget goes native, every sibling of it too:
// in a grid of cells that is dozens of X windows per cell, each moved with a
// server round trip at every relayout. The sibling rule is an application
// attribute, read only while the attribute below is set, so it is lifted for
// that call alone. GUI thread only.
void makeNativeAlone(QWidget* widget) {
    // A widget that is already native is left alone, before the application-wide attribute is
    // touched.
    if (widget->testAttribute(Qt::WA_NativeWindow)) return;
    const bool siblingsLeft = QCoreApplication::testAttribute(Qt::AA_DontCreateNativeWidgetSiblings);
    QCoreApplication::setAttribute(Qt::AA_DontCreateNativeWidgetSiblings, true);
    // Set before WA_NativeWindow, which may create the window at once; by then it would be too
    // late to spare the ancestors.
    widget->setAttribute(Qt::WA_DontCreateNativeAncestors);
    widget->setAttribute(Qt::WA_NativeWindow);
    QCoreApplication::setAttribute(Qt::AA_DontCreateNativeWidgetSiblings, siblingsLeft);
}

// Gives a sheet that matches cellWidget by its object name, so the border does not spread to the
// widgets inside it. Two padded hex digits per channel keep the colour valid: red 0, green 106,
// blue 255 gives #006aff. Alpha is dropped.
QString frameStyle(const QColor& colour) {
    return QString::asprintf(
        "QWidget#cellWidget{     border-style: solid;     border-width: 1px;     border-color: #%02x%02x%02x;}",
        colour.red(), colour.green(), colour.blue());
}

}  // namespace

VideoCellWidget::VideoCellWidget(QWidget* parent) : QWidget(parent) {
    // Comes before buildTree, which loads pixmaps and icons from these resources.
    initVideoCellResources();
    // Owners may queue the cell's events by the signal's name as well.
    qRegisterMetaType<VideoCellEvent>("VideoCellEvent");
    // These lines set intervals and start nothing. tipsTimer gets no interval here.
    clickTimer.setInterval(kClickMs);
    pressTimer.setInterval(kClickMs);
    edgeIconTimer.setInterval(1000);
    wakeTimer.setInterval(1000);
    buildTree();
    connectButtons();
    toast = new VideoCellToast;
    toast->hide();
    // A child that is not hidden explicitly would appear together with the cell when the cell is
    // first shown.
    recordTimeWidget->hide();
    btnUpgradeGetMoreViews->hide();
    btnUnlimitedTime->hide();
    labelP2P->hide();
    widgetCover->hide();
    errorOptionWidget->hide();
    VolumeIndicatorStyle segments;
    segments.type = 1;
    segments.activeColor = QColor(QStringLiteral("#008AFF"));
    segments.inactiveColor = QColor(QStringLiteral("#D9D9D9"));
    segments.segmentCount = 5;
    segments.segmentWidth = 0;
    volumeIndicator->setIndicatorStyle(segments);
    resetOverlays(true);
    // Every overlay reports its showing (eventFilter): one shown over the
    // picture needs a window of its own.
    for (QObject* child : children())
        if (child->isWidgetType() && child != cellWidget) child->installEventFilter(this);
    // The loop above skips cellWidget and does not reach videoViewWidget, which sits two levels
    // further down, so both are added by hand. All filters go in after the hiding above, so that
    // set-up is not reported to eventFilter.
    cellWidget->installEventFilter(this);
    videoViewWidget->installEventFilter(this);
    connect(labelError, &QLabel::linkActivated, this, &VideoCellWidget::slotLinkActivated);
    // Without tracking, Qt delivers move events only while a button is held. The setting is not
    // inherited, so each layer from the picture up to the cell needs its own.
    videoViewWidget->setMouseTracking(true);
    cellWidget->setMouseTracking(true);
    container->setMouseTracking(true);
    setMouseTracking(true);
    widgetLoading->setFixedSize(16, 16);
    widgetLoading->setAnimationStrip(QPixmap(QStringLiteral(":/Common/videoCell/Resources/device_group_loading_all.png")));
    // Joined last, when the widgets and the toast exist.
    joinHoverWatch();
}

// The cell leaves the hover watch first, while it is still whole. The toast has no parent, so Qt
// would not delete it with the tree.
VideoCellWidget::~VideoCellWidget() {
    leaveHoverWatch();
    delete toast;
}

// start() stamps the present moment, and msecsSinceReference() returns that stamp in milliseconds.
// The value is good for measuring intervals, not as a time of day. Being virtual, it can be
// replaced by a subclass with a clock of its own.
uint64_t VideoCellWidget::tickCountMs() const {
    // CLOCK_MONOTONIC on Linux.
    QElapsedTimer now;
    now.start();
    return static_cast<uint64_t>(now.msecsSinceReference());
}

// Creates the widgets and leaves them unconnected. The overlays are direct children of the cell
// and no layout is set on the cell, so code has to place and size them. Creation order is also the
// initial stacking order: cellWidget comes first and lies beneath the rest.
void VideoCellWidget::buildTree() {
    if (objectName().isEmpty()) setObjectName(QStringLiteral("VideoCellWidget"));
    cellWidget = named(new QWidget(this), "cellWidget");
    cellWidget->setStyleSheet(QStringLiteral(
        "QWidget#cellWidget{\n    border-style: solid;\n    border-width: 1px;\n    border-color: #B3B3B3;}"));
    auto* vertical = named(new QVBoxLayout(cellWidget), "verticalLayout");
    vertical->setSpacing(0);
    // The margin of 1 matches the 1px border of the sheet, so the picture does not cover the
    // frame.
    vertical->setContentsMargins(1, 1, 1, 1);
    container = named(new QWidget(cellWidget), "container");
    vertical->addWidget(container);
    auto* horizontal = named(new QHBoxLayout(container), "horizontalLayout_2");
    horizontal->setSpacing(0);
    horizontal->setContentsMargins(0, 0, 0, 0);
    videoViewWidget = named(new QWidget(container), "videoViewWidget");
    // The player owns these pixels: Qt must never clear them.
    videoViewWidget->setAttribute(Qt::WA_NoSystemBackground, true);
    horizontal->addWidget(videoViewWidget);

    btnClose = named(new QPushButton(this), "btnClose");
    btnRetry = named(new QPushButton(this), "btnRetry");
    btnRetry->setCursor(Qt::ArrowCursor);
    labelError = named(new QLabel(formText("网络超时"), this), "labelError");
    labelError->setStyleSheet(QLatin1String(kStatusLabelStyle));
    labelError->setAlignment(Qt::AlignCenter);
    labelDeviceAlias = named(new QLabel(this), "labelDeviceAlias");
    labelDeviceAlias->setMinimumHeight(18);
    labelDeviceAlias->setMaximumHeight(18);
    labelDeviceAlias->setStyleSheet(QLatin1String(kStatusLabelStyle));
    labelDeviceAlias->setAlignment(Qt::AlignCenter);
    labelMute = named(new QLabel(this), "labelMute");
    labelRecord = named(new QLabel(this), "labelRecord");
    btnWarning = named(new QPushButton(this), "btnWarning");
    btnWarning->setCursor(Qt::PointingHandCursor);
    btnWarning->setToolTip(formText("IPC未加密，建议立即设置密码提升安全性"));
    labelP2P = named(new QLabel(this), "labelP2P");
    labelP2P->setToolTip(formText("客户端已与设备建立直接通信，加密传输视频，可以持续观看。"));
    btnUnlimitedTime = named(new QPushButton(this), "btnUnlimitedTime");
    btnUnlimitedTime->setCursor(Qt::PointingHandCursor);
    btnUnlimitedTime->setToolTip(formText("已开通VIP预览服务，同时享有回放不限时特权。"));
    btnSetCustomLayout = named(new QPushButton(this), "btnSetCustomLayout");
    btnSetCustomLayout->setCursor(Qt::PointingHandCursor);
    btnSetCustomLayout->setToolTip(formText("建议用自定义画面查看全景摄像机"));

    recordTimeWidget = named(new QWidget(this), "recordTimeWidget");
    // Asks Qt to paint the sheet's background behind the dot and the time.
    recordTimeWidget->setAttribute(Qt::WA_StyledBackground, true);
    recordTimeWidget->setStyleSheet(QStringLiteral("QWidget{\n    background-color: #333333;\n}"));
    auto* recordRow = named(new QHBoxLayout(recordTimeWidget), "horizontalLayout_5");
    recordRow->setSpacing(0);
    recordRow->setContentsMargins(0, 0, 0, 0);
    labelRecordDot = named(new QLabel(recordTimeWidget), "labelRecordDot");
    labelRecordDot->setAlignment(Qt::AlignCenter);
    labelRecordTime = named(new QLabel(QStringLiteral("00:00:00"), recordTimeWidget), "labelRecordTime");
    labelRecordTime->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    labelRecordTime->setAutoFillBackground(false);
    recordRow->addWidget(labelRecordDot);
    recordRow->addWidget(labelRecordTime);

    voiceCallFullDuplexWidget = named(new QWidget(this), "voiceCallFullDuplexWidget");
    voiceCallFullDuplexWidget->setAttribute(Qt::WA_StyledBackground, true);
    voiceCallFullDuplexWidget->setStyleSheet(QStringLiteral("QWidget{\n    background-color: #2E3034;\n}"));
    auto* talkRow = named(new QHBoxLayout(voiceCallFullDuplexWidget), "horizontalLayout_4");
    talkRow->setSpacing(2);
    talkRow->setContentsMargins(0, 0, 0, 0);
    labelVoiceCallFullDuplex = named(new QLabel(voiceCallFullDuplexWidget), "labelVoiceCallFullDuplex");
    labelVoiceCallLoading = named(new QLabel(voiceCallFullDuplexWidget), "labelVoiceCallLoading");
    labelVoiceCallLoading->setPixmap(
        QPixmap(QStringLiteral(":/Common/videoCell/Resources/frame_voicecall_telephone_connecting@1.5x.png")));
    volumeIndicator = named(new LumVolumeIndicatorWidget(voiceCallFullDuplexWidget), "volumeIndicator");
    volumeIndicator->setFixedSize(30, 15);
    volumeIndicator->setStyleSheet(QStringLiteral("#volumeIndicator {\n    background: #2E3034;\n}"));
    talkRow->addWidget(labelVoiceCallFullDuplex);
    talkRow->addWidget(labelVoiceCallLoading);
    talkRow->addWidget(volumeIndicator);
    labelVoiceCallHalfDuplex = named(new QLabel(this), "labelVoiceCallHalfDuplex");

    labelOSD = named(new QLabel(this), "labelOSD");
    labelExtraInfo = named(new QLabel(formText("通道1"), this), "labelExtraInfo");
    labelExtraInfo->setStyleSheet(QStringLiteral("QLabel{\n    font-family: SourceHanSansCN-Regular;\n    background-color: "
                                                 "#2E3034;\n    color: #D9D9D9;\n    font: 12px;\n}"));
    labelExtraInfo->setAlignment(Qt::AlignCenter);
    labelBrandImage = named(new QLabel(this), "labelBrandImage");
    labelTypeVIP = named(new QLabel(this), "labelTypeVIP");
    btnUpgradeGetMoreViews = named(new QPushButton(formText("升级获取更多画面"), this), "btnUpgradeGetMoreViews");
    btnUpgradeGetMoreViews->setFixedSize(124, 20);
    btnUpgradeGetMoreViews->setCursor(Qt::PointingHandCursor);
    btnUpgradeGetMoreViews->setStyleSheet(QStringLiteral(
        "QPushButton\n{\n    font-family: Microsoft YaHei;\n    font-size: 13px;\n    color: #666666;\n    background: "
        "transparent;\n    image: url(:/Common/videoCell/Resources/VIP preview hint_normal.png);\n    image-position: "
        "left;\n    text-align: right;\n    border: none;\n    text-decoration: none;\n}\nQPushButton:hover\n{\n    "
        "color: #BFBFBF;\n    image: url(:/Common/videoCell/Resources/VIP preview hint_hover.png);\n    "
        "text-decoration: underline;\n}\nQPushButton:pressed\n{\n    text-decoration: underline;\n}"));

    vipNumLimitWidget = named(new QWidget(this), "vipNumLimitWidget");
    auto* vipColumn = named(new QVBoxLayout(vipNumLimitWidget), "verticalLayout_2");
    vipColumn->setSpacing(24);
    vipColumn->setContentsMargins(0, 0, 0, 0);
    auto* vipLabel = named(new QLabel(formText("VIP画面不足，无法加载画面"), vipNumLimitWidget), "label");
    vipLabel->setStyleSheet(QStringLiteral("font-size: 12px;\ncolor: #999999;\nline-height: 18px;"));
    vipLabel->setAlignment(Qt::AlignCenter);
    auto* vipButtons = named(new QWidget(vipNumLimitWidget), "widget");
    vipButtons->setStyleSheet(QStringLiteral("QPushButton{\nbackground-color: #333333;\nborder: none;\nfont-size: "
                                             "12px;\ncolor: #E6E6E6;\nline-height: 18px;\n}\n"));
    auto* vipRow = named(new QHBoxLayout(vipButtons), "horizontalLayout_7");
    vipRow->setSpacing(16);
    vipRow->setContentsMargins(0, 0, 0, 0);
    vipBtnNumLimitRetry = named(new QPushButton(formText("临时预览10分钟"), vipButtons), "vipBtnNumLimitRetry");
    vipBtnGetMoreVip = named(new QPushButton(formText("升级获取更多画面"), vipButtons), "vipBtnGetMoreVip");
    for (QPushButton* b : {vipBtnNumLimitRetry, vipBtnGetMoreVip}) {
        b->setFixedSize(132, 32);
        b->setCursor(Qt::PointingHandCursor);
        vipRow->addWidget(b);
    }
    vipColumn->addWidget(vipLabel);
    vipColumn->addWidget(vipButtons);
    // No layout manages this panel, so it must take its size from its content here. The button row
    // alone needs 132 + 16 + 132 = 280 pixels in width; the height is the label, the gap of 24 and
    // the buttons' 32.
    vipNumLimitWidget->adjustSize();

    // Makes a push button out of a radio button. With checking and exclusivity off, a click is
    // reported but leaves no checked state behind, and the two buttons, siblings under the cell,
    // do not influence each other.
    auto flatButton = [this](const char* name, const char* text, const char* icon) {
        auto* b = named(new LumRadioButton(this), name);
        b->setText(formText(text));
        b->setIcon(QIcon(QStringLiteral(":/Common/videoCell/Resources/") + QLatin1String(icon)));
        b->setCheckable(false);
        b->setAutoExclusive(false);
        b->setCursor(Qt::PointingHandCursor);
        return b;
    };
    btnEnterPassword = flatButton("btnEnterPassword", "输入密码", "password_normal.png");
    btnWakingUpLowPower = flatButton("btnWakingUpLowPower", "唤醒设备", "wakeup_normal.png");

    errorOptionWidget = named(new QWidget(this), "errorOptionWidget");
    errorOptionWidget->setAttribute(Qt::WA_StyledBackground, true);
    errorOptionWidget->setStyleSheet(QStringLiteral("color: #D9D9D9;\nbackground-color: #2E3034;\n"));
    auto* helpRow = named(new QHBoxLayout(errorOptionWidget), "horizontalLayout_3");
    helpRow->setSpacing(0);
    helpRow->setContentsMargins(0, 0, 0, 0);
    // This spacer and its twin at the end of the row expand equally, which keeps the icon and the
    // text centred at any width of the panel.
    helpRow->addItem(new QSpacerItem(8, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    btnHelpIcon = named(new QPushButton(errorOptionWidget), "btnHelpIcon");
    btnHelpIcon->setFixedSize(16, 16);
    btnHelpIcon->setStyleSheet(QStringLiteral(
        "QPushButton\n{\n    border:none;\n    background-image: "
        "url(:/Common/videoCell/Resources/help_dark_normal.png);\n}\nQPushButton:hover\n{\n    background-image: "
        "url(:/Common/videoCell/Resources/help_dark_hover.png);\n}\nQPushButton:pressed\n{\n    background-image: "
        "url(:/Common/videoCell/Resources/help_dark_press.png);\n}\nQPushButton:disabled\n{\n    background-image: "
        "url(:/Common/videoCell/Resources/help_dark_disable.png);\n}"));
    btnHelper = named(new QPushButton(formText("查看帮助"), errorOptionWidget), "btnHelper");
    btnHelper->setStyleSheet(QStringLiteral("border:none;\nmargin-left:4px;"));
    helpRow->addWidget(btnHelpIcon);
    helpRow->addWidget(btnHelper);
    helpRow->addItem(new QSpacerItem(8, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));

    // Created last and so stacked on top at first: the cover above the earlier overlays, the
    // spinner above the cover, labelNoVideo above both.
    widgetCover = named(new VideoCellImageCoverWidget(this), "widgetCover");
    widgetLoading = named(new LumLoadingWidget(this), "widgetLoading");
    labelNoVideo = named(new QLabel(this), "labelNoVideo");
}

// Needs the widgets of buildTree. Three pairs of buttons share a slot: the two retry buttons, the
// two upgrade buttons, and the help icon with its text. Those slots cannot tell which one was
// clicked, and slotRetryBtnClick goes by the cell's state instead. pressTimer is given no slot
// here.
void VideoCellWidget::connectButtons() {
    connect(&wakeTimer, &QTimer::timeout, this, &VideoCellWidget::slotShowWakingTips);
    connect(&tipsTimer, &QTimer::timeout, this, &VideoCellWidget::slotTipsTimeout);
    connect(&edgeIconTimer, &QTimer::timeout, this, &VideoCellWidget::slotEdgeIconTimeout);
    connect(&clickTimer, &QTimer::timeout, this, &VideoCellWidget::slotSingleClickTimeout);
    connect(btnClose, &QPushButton::clicked, this, &VideoCellWidget::slotCloseBtnClick);
    connect(btnRetry, &QPushButton::clicked, this, &VideoCellWidget::slotRetryBtnClick);
    connect(vipBtnNumLimitRetry, &QPushButton::clicked, this, &VideoCellWidget::slotRetryBtnClick);
    connect(btnEnterPassword, &QAbstractButton::clicked, this, &VideoCellWidget::slotEnterPasswordClick);
    connect(btnWarning, &QPushButton::clicked, this, &VideoCellWidget::slotBtnWarningClick);
    connect(btnUpgradeGetMoreViews, &QPushButton::clicked, this, &VideoCellWidget::slotBtnUpgradeGetMoreViews);
    connect(vipBtnGetMoreVip, &QPushButton::clicked, this, &VideoCellWidget::slotBtnUpgradeGetMoreViews);
    connect(btnUnlimitedTime, &QPushButton::clicked, this, &VideoCellWidget::slotBtnUnlimitedTime);
    connect(btnSetCustomLayout, &QPushButton::clicked, this, &VideoCellWidget::slotBtnSetCustomLayout);
    connect(btnWakingUpLowPower, &QAbstractButton::clicked, this, &VideoCellWidget::slotBtnWakingUpLowPower);
    connect(btnHelper, &QPushButton::clicked, this, &VideoCellWidget::slotBtnOfflineHelper);
    connect(btnHelpIcon, &QPushButton::clicked, this, &VideoCellWidget::slotBtnOfflineHelper);
}

// Works on a copy of the current status, so the fields other than state and text, such as muted,
// keep their values. The copy also means that updateCellStatus can still compare the new status
// with the old one in the member.
void VideoCellWidget::setCellStatus(int state, bool retryEnabled, const QString& text) {
    VideoCellStatus next = status;
    next.state = state;
    next.text = text;
    updateCellStatus(next);
    // Set after the update, so that the caller's choice has the last word on the button.
    btnRetry->setEnabled(retryEnabled);
}

// Switching off hides the label at once; switching on just stores the flag and does not show it.
void VideoCellWidget::setTimeLabelEnabled(bool on) {
    timeLabelEnabled = on;
    if (!on) labelOSD->hide();
}

// Written straight into the status record, so a later setCellStatus, which starts from a copy of
// it, carries the mute flag on. Both corner layouts run again because the visibility of the mute
// label has changed.
void VideoCellWidget::setMuted(bool on) {
    status.muted = on;
    labelMute->setVisible(on);
    layoutTopRight();
    layoutBottomLeft();
}

// The name is shown as rich text, where runs of spaces would normally collapse into one; the pre
// style keeps them. Escaping makes angle brackets and ampersands in a name appear as typed and not
// act as markup. The label is in no layout, so it is resized to the new text here.
void VideoCellWidget::setTipsText(const QString& name) {
    labelDeviceAlias->setText(QStringLiteral("<p style='white-space:pre'>") + name.toHtmlEscaped());
    labelDeviceAlias->adjustSize();
}

void VideoCellWidget::setExtraInfoEnabled(bool on) {
    extraInfoEnabled = on;
    // In the idle state the label stays hidden; the stored flag still remembers the wish.
    labelExtraInfo->setVisible(on && status.state != CellStateIdle);
}

void VideoCellWidget::setExtraInfoText(const QString& text) { labelExtraInfo->setText(text); }

// The icon needs three things at once: a direct connection, a vip other than 1, and the playing
// state. The permission is worked out from vip as it stands at this call. With vip 1 the icon is
// hidden here even while a direct connection is playing.
void VideoCellWidget::setDirectConnection(bool on) {
    directConnection = on;
    directIconAllowed = vip != 1;
    labelP2P->setVisible(directConnection && directIconAllowed && status.state == CellStatePlaying);
    layoutTopRight();
}

void VideoCellWidget::setWarningVisible(bool on) {
    // Layouts of 64 cells or more leave the warning out: with 63 cells it can show, with 64 it
    // cannot. The count is read at this moment; setLayoutCellCount by itself does not refresh the
    // button.
    btnWarning->setVisible(on && layoutCellCount < 64);
    layoutTopRight();
    layoutBottomLeft();
}

// Any state but idle may show this button, while the custom layout button below requires the
// playing state. In both setters the flag is stored even if the button has to stay hidden for now.
void VideoCellWidget::setUnlimitedTimeButtonEnabled(bool on) {
    unlimitedButtonEnabled = on;
    btnUnlimitedTime->setVisible(on && status.state != CellStateIdle);
}

void VideoCellWidget::setCustomLayoutButtonEnabled(bool on) {
    customLayoutButtonEnabled = on;
    btnSetCustomLayout->setVisible(on && status.state == CellStatePlaying);
}

// Goes through setBorderColor, so the focus colour and a colour set by the owner replace each
// other: the last call wins.
void VideoCellWidget::setFocusFrame(bool focused) {
    setBorderColor(QColor(focused ? QStringLiteral("#006AFF") : QStringLiteral("#C7C7C7")));
}

// Replaces the whole sheet of cellWidget, which is why frameStyle repeats the border's style and
// width along with the colour.
void VideoCellWidget::setBorderColor(const QColor& colour) { cellWidget->setStyleSheet(frameStyle(colour)); }

// Switching off sends CellEventZoomOff even if zoom was off already; switching on sends nothing. A
// directly connected handler of that event must not call this with false again, or the two would
// call each other without end.
void VideoCellWidget::setZoomMode(bool on) {
    zoomMode = on;
    if (!on) emit signalCellEvent(CellEventZoomOff);
}

void VideoCellWidget::setFishEyeCursor(int cursor) { fishEyeCursor = cursor; }

// The first call converts the widget, later ones just return the handle. The steps depend on their
// order: the picture must be native before liftOverVideo does anything, and placement comes last
// so that it also covers the overlay windows created just before it.
WId VideoCellWidget::videoWinId() {
    if (!videoViewWidget->testAttribute(Qt::WA_NativeWindow)) {
        makeNativeAlone(videoViewWidget);
        followAncestors();
        liftOverVideo();
        // A window made while its alien parents are off its native parent's
        // origin starts at the widget's place in its parent.
        placeNativeWindows();
    }
    // winId() creates the window now if setting the attribute has not done so yet.
    return videoViewWidget->winId();
}

void VideoCellWidget::followAncestors() {
    // Qt moves a native window only when its own widget moves: the cell's
    // windows follow every move of the widgets between them and the window
    // they are children of.
    for (QWidget* w = videoViewWidget->parentWidget(); w; w = w->parentWidget()) {
        // The cell and cellWidget have had this filter since the constructor. For the rest the
        // walk starts at container and goes on through the owner's widgets above the cell.
        if (w != this && w != cellWidget) w->installEventFilter(this);
        // The host itself still gets the filter before the walk ends. internalWinId() just looks,
        // whereas winId() would create a window for each ancestor asked.
        if (w->isWindow() || w->internalWinId()) break;
    }
}

// Moves the picture's window and the overlays' windows to where their widgets are now. Position
// and size come from the widgets, so it can be run at any time and as often as needed.
void VideoCellWidget::placeNativeWindows() {
    auto place = [](QWidget* w) {
        QWindow* window = w->windowHandle();
        QWidget* host = w->nativeParentWidget();
        // Passes over widgets that are painted by their parent, have no window object yet, or have
        // no native ancestor to be placed in.
        if (!window || !host || !w->testAttribute(Qt::WA_NativeWindow)) return;
        // A child window is positioned relative to its native parent, not to its parent widget. If
        // the cell is at (200, 100) in the host and the overlay at (10, 5) in the cell, the window
        // belongs at (210, 105).
        const QRect want(w->mapTo(host, QPoint(0, 0)), w->size());
        // Windows already in place are not touched, which spares a request to the window system at
        // each relayout.
        if (window->geometry() != want) window->setGeometry(want);
    };
    place(videoViewWidget);
    for (QObject* child : children()) {
        auto* overlay = qobject_cast<QWidget*>(child);
        // Top-level children such as dialogs have screen positions of their own, and cellWidget is
        // kept without a window of its own here.
        if (overlay && overlay != cellWidget && !overlay->isWindow()) place(overlay);
    }
}

// Does nothing until the picture is both native and shown. isHidden() reads the widget's own flag,
// so the test also works while the cell or one of its ancestors is not on screen yet.
void VideoCellWidget::liftOverVideo() {
    if (videoViewWidget->isHidden() || !videoViewWidget->testAttribute(Qt::WA_NativeWindow)) return;
    for (QObject* child : children()) {
        auto* overlay = qobject_cast<QWidget*>(child);
        if (overlay && !overlay->isHidden()) liftOverVideo(overlay);
    }
}

void VideoCellWidget::liftOverVideo(QWidget* overlay) {
    // cellWidget contains the picture, so it cannot be stacked above it. The picture is tested
    // again because this overload can also be called on its own for a single overlay.
    if (overlay == cellWidget || overlay->isWindow() || videoViewWidget->isHidden() ||
        !videoViewWidget->testAttribute(Qt::WA_NativeWindow))
        return;
    // The picture's window would hide an overlay painted into the cell's
    // backing store: one shown over it gets a window of its own, stacked
    // above the picture's.
    if (!overlay->testAttribute(Qt::WA_NativeWindow)) makeNativeAlone(overlay);
    // The picture is lowered instead of the overlay being raised: that leaves the overlays' order
    // among themselves unchanged.
    if (videoViewWidget->testAttribute(Qt::WA_NativeWindow)) videoViewWidget->lower();
}

QSize VideoCellWidget::videoViewSize() const { return videoViewWidget->size(); }

// While the picture is shown, Qt's painting of the widget is switched off, so that it does not
// draw over the player's output. Hiding it turns updates on again.
void VideoCellWidget::setVideoViewVisible(bool on) {
    videoViewWidget->setVisible(on);
    videoViewWidget->setUpdatesEnabled(!on);
}

// This setter and the other bar setters below drop the value if there is no button bar yet;
// nothing is stored for later. The bar has to exist before they are called.
void VideoCellWidget::setEditButtonEnabled(bool on) {
    if (buttonBar) buttonBar->setEditEnabled(on);
}
void VideoCellWidget::setRecordButtonEnabled(bool on) {
    if (buttonBar) buttonBar->setRecordEnabled(on);
}
void VideoCellWidget::setRecordButtonChecked(bool on) {
    if (buttonBar) buttonBar->setRecordChecked(on);
}
void VideoCellWidget::setScreenShotButtonEnabled(bool on) {
    if (buttonBar) buttonBar->setScreenShotEnabled(on);
}
void VideoCellWidget::setZoomButtonEnabled(bool on) {
    if (buttonBar) buttonBar->setZoomEnabled(on);
}

// Unlike its neighbours, this one has an effect without a bar: the zoom mode changes anyway, and
// switching off sends CellEventZoomOff through setZoomMode.
void VideoCellWidget::setZoomButtonChecked(bool on) {
    if (buttonBar) buttonBar->setZoomChecked(on);
    setZoomMode(on);
}

// Creates the icon window on first use and keeps it; slotEdgeIconTimeout hides it without deleting
// it. Until then hoverIconDialog() returns null.
void VideoCellWidget::ensureHoverIcon() {
    if (!hoverIcon) hoverIcon = new PreviewHoverIconDialog(QString(), this);
}

// With vip 1 this stores false, so it also clears a limit set earlier.
void VideoCellWidget::setRelayLimited() { relayLimited = vip != 1; }

// The stored flag survives a change of state but counts only during play: a limited cell that
// leaves the playing state reports false, and true again once it plays.
bool VideoCellWidget::isRelayLimited() const { return relayLimited && status.state == CellStatePlaying; }

VideoCellRelayTipWidget* VideoCellWidget::relayTipWidget() const { return relayTip.data(); }

// Calling this without a tip is harmless. The tip is taken out of the cell's layout, if there is
// one, and hidden at once, although the object lives until the event loop deletes it.
void VideoCellWidget::removeRelayTip() {
    if (!relayTip) return;
    if (layout()) layout()->removeWidget(relayTip);
    relayTip->hide();
    // It may be the sender of the signal being handled.
    relayTip->deleteLater();
    // Cleared now and not when the deletion happens, so that relayTipWidget() returns null
    // straight away and a second call finds nothing to do.
    relayTip = nullptr;
}

// Slots of the buttons.

void VideoCellWidget::slotRetryBtnClick() {
    emit signalCellEvent(status.state == CellStatePlayAbnormal ? CellEventAbnormalRetry : CellEventRetry);
}

// The same button stands for two situations, a password that is required and one that has changed;
// the state picks the event. In other states a click sends nothing.
void VideoCellWidget::slotEnterPasswordClick() {
    if (status.state == CellStatePasswordRequired) emit signalCellEvent(CellEventPasswordVerify);
    if (status.state == CellStatePasswordChanged) emit signalCellEvent(CellEventPasswordChanged);
}

void VideoCellWidget::slotBtnWarningClick() { emit signalCellEvent(CellEventWarning); }
void VideoCellWidget::slotBtnUpgradeGetMoreViews() { emit signalCellEvent(CellEventUpgradeViews); }
void VideoCellWidget::slotBtnUnlimitedTime() { emit signalCellEvent(CellEventUnlimitedTime); }
void VideoCellWidget::slotBtnSetCustomLayout() { emit signalCellEvent(CellEventCustomLayout); }
void VideoCellWidget::slotBtnWakingUpLowPower() { emit signalCellEvent(CellEventWakeUp); }
void VideoCellWidget::slotBtnOfflineHelper() { emit signalCellEvent(CellEventOfflineHelp); }

void VideoCellWidget::slotLinkActivated(const QString& link) {
    // Forgets the press that landed on the link, so the cell does not go on treating a button as
    // held once the owner reacts to the popup signal.
    pressed = false;
    emit signalCellPopup(QCursor::pos(), link);
}

// The owner hears of the choice while the tip still exists; only then is the tip removed. The tip
// may itself be the sender, which is why removeRelayTip defers the deletion.
void VideoCellWidget::slotContinuePlay() {
    emit signalCellEvent(CellEventRelayContinue);
    removeRelayTip();
}

// QTimer repeats by default, so stopping it here makes the icon's timeout a single one per start.
void VideoCellWidget::slotEdgeIconTimeout() {
    edgeIconTimer.stop();
    if (hoverIcon) hoverIcon->hide();
}

void VideoCellWidget::slotVideoViewResize() { emit signalCellEvent(CellEventVideoAreaChanged); }

// Takes over a state already changed elsewhere, so no button is touched. Any non-zero state counts
// as zoom on, and only zero sends an event.
void VideoCellWidget::slotBtnZoomStateChanged(int state) {
    zoomMode = state != 0;
    if (state == 0) emit signalCellEvent(CellEventZoomOff);
}

void VideoCellWidget::slotBtnScreenShotClicked() { emit signalCellEvent(CellEventScreenShot); }

// Any non-zero state asks for a start, zero for a stop. The cell sends the request and leaves its
// own recording indicators as they are.
void VideoCellWidget::slotBtnRecordStateChanged(int state) {
    emit signalCellEvent(state != 0 ? CellEventRecordStart : CellEventRecordStop);
}

void VideoCellWidget::slotBtnEditClicked() { emit signalCellEvent(CellEventEdit); }
