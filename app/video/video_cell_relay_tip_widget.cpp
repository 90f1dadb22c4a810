/*
 * Darkens a paused video and offers to resume it, in a large form with texts and two buttons or a
 * small one with a popup menu. The constructor creates the elements without a layout for most of
 * them; adjustToSize picks the form and places them by hand, so it has to run again whenever the
 * overlay's size or offer changes. The offer type in vip decides the VIP text and whether the VIP
 * controls show. Clicks end in signals, and the receiver does the actual work.
 */
#include "app/video/video_cell_relay_tip_widget.h"

#include <QCoreApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QPushButton>

#include "app/video/video_cell_relay_count_down_widget.h"
#include "app/video/video_cell_string_constant.h"

namespace {

QString tr8(const char* text) { return QCoreApplication::translate("VideoCellRelayTipWidget", text); }

// The arguments are put in with one arg call, which replaces all markers in a single pass; %1, the
// resource folder, serves all three states.
QString threeStateSheet(const char* normal, const char* hover, const char* press) {
    const QString r = QStringLiteral(":/Common/videoCell/Resources/");
    return QStringLiteral("QPushButton{border:none;border-image:url(%1%2);}QPushButton:hover{border-image:url(%1%3);}"
                          "QPushButton:pressed{border-image:url(%1%4);}")
        .arg(r, QLatin1String(normal), QLatin1String(hover), QLatin1String(press));
}

// Only size and colour are set here; the font family comes from the style sheet of
// widgetContainer, so the parent has to be inside it.
QLabel* textLabel(const QString& text, const char* name, int px, const char* colour, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(QLatin1String(name));
    label->setStyleSheet(QStringLiteral("font-size:%1px;color:%2;").arg(px).arg(QLatin1String(colour)));
    return label;
}

QFrame* line(const char* name, QWidget* parent) {
    auto* frame = new QFrame(parent);
    frame->setObjectName(QLatin1String(name));
    frame->setFrameShape(QFrame::HLine);
    frame->setStyleSheet(QStringLiteral("background:#808080;border:none;"));
    frame->setMaximumSize(60, 1);
    return frame;
}

}  // namespace

VideoCellRelayTipWidget::VideoCellRelayTipWidget(bool showCloseButton, int vipType, QWidget* parent)
    : QWidget(parent), vip(vipType) {
    setObjectName(QStringLiteral("VideoCellRelayTipWidget"));
    resize(363, 268);
    setAttribute(Qt::WA_TranslucentBackground, true);
    setMouseTracking(true);
    auto* outer = new QHBoxLayout(this);
    outer->setObjectName(QStringLiteral("horizontalLayout_2"));
    outer->setSpacing(0);
    outer->setContentsMargins(0, 0, 0, 0);
    widgetContainer = new QWidget(this);
    widgetContainer->setObjectName(QStringLiteral("widgetContainer"));
    widgetContainer->setAttribute(Qt::WA_StyledBackground, true);
    // The id selector keeps the background to the container itself; a bare declaration would also
    // apply to the labels and buttons inside it.
    widgetContainer->setStyleSheet(QStringLiteral(
        "#widgetContainer\n{\nbackground:rgba(0, 0, 0, 0.3);\n}\nQLabel, QPushButton\n{\nfont-family: Microsoft YaHei;\n}\n"));
    outer->addWidget(widgetContainer);

    btnClose = new QPushButton(widgetContainer);
    btnClose->setObjectName(QStringLiteral("btnClose"));
    // Visibility of the close button is decided here alone: adjustToSize sizes and moves it but
    // does not show it.
    btnClose->setVisible(showCloseButton);
    labelTip = textLabel(tr8("您还在看视频吗？为避免无人值守导致监控信息泄露，已自动暂停播放。"), "labelTip", 12, "#E6E6E6",
                         widgetContainer);
    labelTip->setFixedSize(200, 36);
    labelTip->setWordWrap(true);
    widgetChooseTip = new QWidget(widgetContainer);
    widgetChooseTip->setObjectName(QStringLiteral("widgetChooseTip"));
    widgetChooseTip->setFixedSize(200, 16);
    auto* choose = new QHBoxLayout(widgetChooseTip);
    choose->setObjectName(QStringLiteral("horizontalLayout"));
    choose->setSpacing(12);
    choose->setContentsMargins(0, 0, 0, 0);
    QFrame* lineLeft = line("lineLeft", widgetChooseTip);
    lineLeft->setFixedSize(60, 1);
    QLabel* chooseLabel = textLabel(tr8("您可以选择"), "label", 11, "#999999", widgetChooseTip);
    chooseLabel->setFixedSize(55, 16);
    choose->addWidget(lineLeft);
    choose->addWidget(chooseLabel);
    choose->addWidget(line("lineRight", widgetChooseTip));
    btnPlay = new QPushButton(widgetContainer);
    btnPlay->setObjectName(QStringLiteral("btnPlay"));
    btnPlay->setFixedSize(48, 48);
    labelPlayTip = textLabel(tr8("继续播放"), "labelPlayTip", 12, "#E6E6E6", widgetContainer);
    labelPlayTip->setFixedSize(48, 18);
    btnMoreOperation = new QPushButton(widgetContainer);
    btnMoreOperation->setObjectName(QStringLiteral("btnMoreOperation"));
    btnMoreOperation->setFixedSize(48, 48);
    labelVIPTip = textLabel(tr8("免费试用VIP预览"), "labelVIPTip", 12, "#E6E6E6", widgetContainer);
    labelVIPTip->setAlignment(Qt::AlignCenter);
    labelVIPTip->setFixedHeight(18);

    connect(btnClose, &QPushButton::clicked, this, [this] { emit signalCloseWindow(); });
    connect(btnPlay, &QPushButton::clicked, this, [this] { emit signalContinuePlay(); });
    connect(btnMoreOperation, &QPushButton::clicked, this, &VideoCellRelayTipWidget::slotClickBtnMoreOperation);
    // Needs every element above to exist, so it comes last. The initial 363x268 gives the large
    // form.
    adjustToSize(size());
    hide();
}

void VideoCellRelayTipWidget::setVipType(int type) {
    vip = type;
    updateVipText();
}

void VideoCellRelayTipWidget::setVipVisible(bool on) {
    labelVIPTip->setVisible(on);
    btnMoreOperation->setVisible(on);
}

// Sets text, width and visibility but no positions; those follow in adjustToSize. Without an offer
// the label keeps its former text, and the width is measured from that.
void VideoCellRelayTipWidget::updateVipText() {
    const QString text = relayVipText(vip);
    setVipVisible(!text.isEmpty());
    if (!text.isEmpty()) labelVIPTip->setText(text);
    labelVIPTip->setFixedWidth(relayVipTextWidth(labelVIPTip->text()));
}

void VideoCellRelayTipWidget::adjustToSize(const QSize& newSize) {
    // Has to come first: the label's new width is needed to centre it below, and the visibility
    // set by this call is then overridden as the chosen form requires.
    updateVipText();
    setFixedSize(newSize);
    const int W = newSize.width();
    const int H = newSize.height();
    // Both limits must be met: 200x154 is still large, while 400x153 already takes the small form.
    large = H >= kLargeHeight && W >= kLargeWidth;
    if (large) {
        btnClose->setFixedSize(24, 24);
        btnClose->setStyleSheet(threeStateSheet("frame_close_big_normal.png", "frame_close_big_hover.png",
                                                "frame_close_big_normal.png"));
        btnPlay->setFixedSize(48, 48);
        btnPlay->setStyleSheet(threeStateSheet("play48_normal.png", "play48_hover.png", "play48_press.png"));
        btnMoreOperation->setFixedSize(48, 48);
        btnMoreOperation->setStyleSheet(threeStateSheet("VIP48_normal.png", "VIP48_hover.png", "VIP48_press.png"));
        labelTip->show();
        widgetChooseTip->show();
        labelPlayTip->show();
        btnPlay->show();
        const bool offer = vip != 0;
        labelVIPTip->setVisible(offer);
        btnMoreOperation->setVisible(offer);
        // The block is 200 wide and 154 high: tip 36, gap 16, heading 16, gap 16, button 48, gap
        // 4, label 18. Changing one of these heights means changing kLargeHeight too. At 363x268
        // the block starts at (81, 57), the buttons sit at y 141 and the labels at y 193, which
        // leaves 57 below.
        const int x0 = (W - kLargeWidth) / 2;
        const int y0 = (H - kLargeHeight) / 2;
        labelTip->move(x0, y0);
        widgetChooseTip->move(x0, y0 + labelTip->height() + 16);
        const int y1 = widgetChooseTip->y() + widgetChooseTip->height() + 16;
        const int labelsY = y1 + btnPlay->height() + 4;
        if (offer) {
            // Centres the two buttons with 56 between them: at a width of 363, left is 105 and
            // moreX 209.
            const int left = (W - btnPlay->width() - btnMoreOperation->width() - 56) / 2;
            const int moreX = left + btnPlay->width() + 56;
            btnPlay->move(left, y1);
            btnMoreOperation->move(moreX, y1);
            labelPlayTip->move(left, labelsY);
            // Centres the label under its button whatever its text: a label 90 wide under the 48
            // wide button moves left by 21.
            labelVIPTip->move(moreX - (labelVIPTip->width() - btnMoreOperation->width()) / 2, labelsY);
        } else {
            btnPlay->move((W - btnPlay->width()) / 2, y1);
            // Label and button are both 48 wide, so the same x centres both.
            labelPlayTip->move(btnPlay->x(), labelsY);
        }
    } else {
        btnPlay->setFixedSize(24, 24);
        btnPlay->setStyleSheet(threeStateSheet("play24_normal.png", "play24_hover.png", "play24_press.png"));
        btnClose->setFixedSize(16, 16);
        btnClose->setStyleSheet(threeStateSheet("preview_close_normal.png", "preview_close_hover.png",
                                                "preview_close_normal.png"));
        labelTip->hide();
        widgetChooseTip->hide();
        labelVIPTip->hide();
        labelPlayTip->show();
        btnPlay->show();
        // Shown even without an offer, undoing what updateVipText did, because in this form the
        // button opens a menu that has an entry in either case.
        btnMoreOperation->show();
        btnMoreOperation->setFixedSize(16, 16);
        btnMoreOperation->setStyleSheet(threeStateSheet("fold_normal.png", "fold_hover.png", "fold_hover.png"));
        // Button 24, gap 4 and label 18 make 46: at a height of 100 the button starts at y 27 and
        // the label at y 55.
        const int y2 = (H - labelPlayTip->height() - btnPlay->height() - 4) / 2;
        btnPlay->move((W - btnPlay->width()) / 2, y2);
        labelPlayTip->move((W - labelPlayTip->width()) / 2, y2 + btnPlay->height() + 4);
        // The fold button is attached to the right of the label and not counted in the centring,
        // so the label stays exactly under the play button.
        btnMoreOperation->move(labelPlayTip->x() + labelPlayTip->width(), labelPlayTip->y());
    }
    // Placed after both branches because the button is 24 wide in one form and 16 in the other;
    // its right edge stays 4 pixels from the border.
    btnClose->move(W - btnClose->width() - 4, 4);
}

void VideoCellRelayTipWidget::slotClickBtnMoreOperation() {
    // In the large form this button is the VIP offer itself; in the small form it unfolds the menu
    // below.
    if (large) {
        emit signalHandleVIPStatus();
        return;
    }
    // The cell may drop the overlay, and its children with it, while the
    // menu runs: the menu is not left on this stack for a second deletion,
    // and nothing of the overlay is touched once it returns.
    QPointer<QMenu> menu = new QMenu(this);
    menu->setStyleSheet(QStringLiteral(
        "QMenu{background:#FFFFFF;border:1px solid #CCCCCC;padding:4px 0px;}QMenu::right-arrow{ image: none; }"
        "QMenu::item{padding-left:8px; color:#333333;font-size:12px;height:24px;margin:0px;}"
        "QMenu::item:selected{ background-color: #E5F3FF;}"));
    // The label is hidden in the small form, but updateVipText keeps its text current, so it can
    // name the menu entry.
    if (vip != 0) menu->addAction(labelVIPTip->text(), this, [this] { emit signalHandleVIPStatus(); });
    menu->addAction(videoCellText(VideoCellStringConstant::VIDEOCELL_RELAY_COUNT_GET_MORE), this,
                    [this] { emit signalShowRelayTip(); });
    // Blocks in an event loop of its own until the menu closes; the chosen action's signal is
    // emitted from within this call.
    menu->exec(btnMoreOperation->mapToGlobal(QPoint(0, btnMoreOperation->height() + 4)));
    // The pointer is null if the menu went away together with the overlay, and deleting null does
    // nothing.
    delete menu.data();
}

// The veil lets about 30% of the video through (179 of 255 is opaque), and the container above it,
// 0.3 black, takes its share of that: roughly 21% remains.
void VideoCellRelayTipWidget::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QColor veil(0, 0, 0, 179);
    painter.setPen(veil);
    painter.setBrush(veil);
    painter.drawRect(rect());
}
