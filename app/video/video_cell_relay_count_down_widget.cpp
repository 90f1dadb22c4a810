/*
 * Runs the countdown of a bar that asks whether someone is still watching. Showing the bar starts
 * a fresh count, a one-second timer drives slotTimeOut, and the end of the count emits
 * signalShowRelayTip and hides the bar. The buttons only report through signals; what happens to
 * the players is up to whoever is connected. The two free functions supply the text and width of a
 * VIP offer and also serve the tip overlay.
 */
#include "app/video/video_cell_relay_count_down_widget.h"

#include <QCoreApplication>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpacerItem>

#include "app/video/video_cell_string_constant.h"

namespace {

// The Chinese source text is the lookup key in the translation files and is also what shows when
// no translation is found, so editing a string detaches it from its translations.
QString tr8(const char* text) { return QCoreApplication::translate("VideoCellRelayCountDownWidget", text); }

// The selectors match the object names set in the constructor, so renaming #widget or #btnClose
// there silently drops its rules. The btnClose rules win over the general QPushButton rule because
// an id selector is more specific.
const char* const kDarkSheet =
    "#VideoCellRelayCountDownWidget, #widget{background:#1F1F1F;}"
    "QLabel, QPushButton{font-family:Microsoft YaHei;font-size:12px;color:#D9D9D9;}"
    "QPushButton{background:#333333;border:none;}"
    "QPushButton#btnClose{background:transparent;border-image:url(:/Common/videoCell/Resources/frame_close_big_normal.png);}"
    "QPushButton#btnClose:hover{border-image:url(:/Common/videoCell/Resources/frame_close_big_hover.png);}"
    "QPushButton#btnClose:pressed{border-image:url(:/Common/videoCell/Resources/frame_close_big_normal.png);}";
const char* const kLightSheet =
    "#VideoCellRelayCountDownWidget, #widget{background:#F5F5F5;}"
    "QLabel, QPushButton{font-family:Microsoft YaHei;font-size:12px;color:#333333;}"
    "QPushButton{color:#1786E6;background:transparent;border:none;}"
    "QPushButton#btnClose{border-image:url(:/Common/videoCell/Resources/close_normal.png);}"
    "QPushButton#btnClose:hover{border-image:url(:/Common/videoCell/Resources/close_hover.png);}"
    "QPushButton#btnClose:pressed{border-image:url(:/Common/videoCell/Resources/close_hover.png);}";

}  // namespace

// Type 0 and unknown types give an empty string, which the callers take as "no offer" and hide
// their VIP controls.
QString relayVipText(int vipType) {
    switch (vipType) {
    case 1: return videoCellText(VideoCellStringConstant::VIDEOCELL_RELAY_COUNT_DOWN_GET_VIP_TRIAL);
    case 2: return videoCellText(VideoCellStringConstant::VIDEOCELL_RELAY_COUNT_DOWN_BUT_VIP);
    case 3: return videoCellText(VideoCellStringConstant::VIDEOCELL_RELAY_COUNT_DOWN_JUMP_VIP);
    default: return QString();
    }
}

// Measures the text alone, without padding. The bar's sheets draw at 12 pixels while this measures
// 12 points, which are 16 pixels at 96 dots per inch; there the result leaves some room around the
// drawn text.
int relayVipTextWidth(const QString& text) {
    QFont font(QStringLiteral("Microsoft YaHei"));
    font.setPointSize(12);
    return QFontMetrics(font).boundingRect(text).width();
}

VideoCellRelayCountDownWidget::VideoCellRelayCountDownWidget(int barStyle, QWidget* parent)
    : QWidget(parent), style(barStyle) {
    if (objectName().isEmpty()) setObjectName(QStringLiteral("VideoCellRelayCountDownWidget"));
    // A subclass of QWidget with no paintEvent of its own paints a style sheet background only
    // when this attribute is set.
    setAttribute(Qt::WA_StyledBackground, true);
    resize(732, 40);
    setMinimumHeight(40);
    setMaximumHeight(40);
    auto* outer = new QHBoxLayout(this);
    outer->setObjectName(QStringLiteral("horizontalLayout_3"));
    outer->setSpacing(0);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* container = new QWidget(this);
    container->setObjectName(QStringLiteral("widget"));
    container->setAttribute(Qt::WA_StyledBackground, true);
    outer->addWidget(container);
    auto* row = new QHBoxLayout(container);
    row->setObjectName(QStringLiteral("horizontalLayout_4"));
    row->setSpacing(0);
    row->setContentsMargins(12, 0, 8, 0);
    auto* texts = new QHBoxLayout;
    texts->setObjectName(QStringLiteral("horizontalLayout"));
    texts->setSpacing(0);
    labelTip = new QLabel(tr8("您还在看视频吗？为避免无人值守导致监控信息泄露，即将暂停播放。"), container);
    labelTip->setObjectName(QStringLiteral("labelTip"));
    // Placeholder text: showEvent writes the number before the bar is painted.
    labelNum = new QLabel(QStringLiteral("TextLabel"), container);
    labelNum->setObjectName(QStringLiteral("labelNum"));
    labelCount = new QLabel(tr8("秒"), container);
    labelCount->setObjectName(QStringLiteral("labelCount"));
    texts->addWidget(labelTip);
    texts->addWidget(labelNum);
    texts->addWidget(labelCount);
    row->addLayout(texts);
    // Takes up the spare width, which keeps the texts at the left and the buttons at the right for
    // any bar width.
    row->addItem(new QSpacerItem(64, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    auto* buttons = new QHBoxLayout;
    buttons->setObjectName(QStringLiteral("horizontalLayout_2"));
    buttons->setSpacing(8);
    btnContinuePlay = new QPushButton(tr8("继续播放"), container);
    btnContinuePlay->setObjectName(QStringLiteral("btnContinuePlay"));
    btnContinuePlay->setFixedSize(64, 24);
    btnJumpVIP = new QPushButton(tr8("免费试用vip预览"), container);
    btnJumpVIP->setObjectName(QStringLiteral("btnJumpVIP"));
    btnJumpVIP->setFixedSize(103, 24);
    btnClose = new QPushButton(container);
    btnClose->setObjectName(QStringLiteral("btnClose"));
    btnClose->setMinimumSize(16, 16);
    btnClose->setMaximumSize(24, 24);
    buttons->addWidget(btnContinuePlay);
    buttons->addWidget(btnJumpVIP);
    buttons->addWidget(btnClose);
    row->addLayout(buttons);

    timer.setInterval(1000);
    connect(&timer, &QTimer::timeout, this, &VideoCellRelayCountDownWidget::slotTimeOut);
    // The timer stops before the signal goes out, so the count cannot run out after the user chose
    // to continue. Hiding the bar is left to the receiver.
    connect(btnContinuePlay, &QPushButton::clicked, this, [this] {
        timer.stop();
        emit signalContinuePlay();
    });
    // The timer keeps running here: as long as the bar exists and is not shown anew, the count
    // still ends in signalShowRelayTip.
    connect(btnClose, &QPushButton::clicked, this, [this] { emit signalCloseWindow(); });
    connect(btnJumpVIP, &QPushButton::clicked, this, &VideoCellRelayCountDownWidget::slotClickBtnJumpVIP);
}

// The width is measured from the button's own text, so without an offer it follows the text that
// was there before. The visibility set here lasts until the next updateStyle, which decides it by
// the style alone.
void VideoCellRelayCountDownWidget::setVipType(int type) {
    vip = type;
    const QString text = relayVipText(type);
    btnJumpVIP->setVisible(!text.isEmpty());
    if (!text.isEmpty()) btnJumpVIP->setText(text);
    btnJumpVIP->setFixedWidth(relayVipTextWidth(btnJumpVIP->text()));
}

void VideoCellRelayCountDownWidget::setBarWidth(int width) {
    setFixedWidth(width);
    updateStyle();
}

void VideoCellRelayCountDownWidget::updateStyle() {
    if (style < 0 || style > 3) return;
    const bool dark = style <= 1;
    btnJumpVIP->setVisible(style == 0 || style == 2);
    // Replaces the 16 to 24 pixel range of the constructor with the size that suits the close
    // picture of the chosen sheet.
    btnClose->setFixedSize(dark ? QSize(24, 24) : QSize(16, 16));
    setStyleSheet(QLatin1String(dark ? kDarkSheet : kLightSheet));
}

void VideoCellRelayCountDownWidget::slotClickBtnJumpVIP() { emit signalHandleVIPStatus(); }

// showEvent displays 10 and leaves count at 10, so the first tick shows 10 once more and the tenth
// shows 1 and brings count to 0. The eleventh tick, about 11 seconds after the show, ends the
// count.
void VideoCellRelayCountDownWidget::slotTimeOut() {
    if (count <= 0) {
        timer.stop();
        // hide() still runs on this object after the signal, so a directly connected receiver must
        // not delete the bar on the spot; deleteLater is fine.
        emit signalShowRelayTip();
        hide();
        return;
    }
    labelNum->setText(QString::number(count));
    --count;
    // Restarting the running timer makes the next tick come a full second from now.
    timer.start();
}

// A finished count leaves 0 behind, so each show has to reset it, or the first tick would end the
// new count at once.
void VideoCellRelayCountDownWidget::showEvent(QShowEvent* event) {
    timer.stop();
    count = kSeconds;
    labelNum->setText(QString::number(kSeconds));
    timer.start();
    // The constructor applies no sheet; this call styles a bar for which setBarWidth was never
    // called.
    updateStyle();
    QWidget::showEvent(event);
}
