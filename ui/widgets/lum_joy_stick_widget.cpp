/*
 * Turns the mouse into direction signals by way of painting. Mouse handlers find the cell under
 * the pointer, store it with the mouse state and call repaint(). paintEvent() draws the pad, and
 * when it has drawn a newly pressed cell it emits the first signal and starts the timer, whose
 * timeouts repeat the direction. A release, or hiding the pad during a turn, emits NoDirection and
 * stops the timer. previousDirection_ and currentDirection_ differ only while a direction still
 * waits to be announced.
 */
#include "ui/widgets/lum_joy_stick_widget.h"

#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>

namespace {

// Image states, in the order of the path tables.
enum ImageState { kNormalImage = 0, kHoverImage = 1, kPressImage = 2 };

// Image origin and hit box are stored apart. The Right cell is drawn from x 72 but reacts from 73
// to 103, which is 31 columns as both ends count.
struct Cell {
    int x;  // image origin
    int y;
    int hitX0, hitX1, hitY0, hitY1;  // inclusive hit box
    const char* images[3];           // by ImageState
    const char* whiteImages[3];      // straight cells only
};

// Indexed by PressedDirection; NoDirection has no cell.
// clang-format off
const Cell kCells[10] = {
    {72, 36, 73, 103, 37, 67,
     {":/VazEzezOR/Resources/ptzbutton_right_normal.png",
      ":/VazEzezOR/Resources/ptzbutton_right_hover.png",
      ":/VazEzezOR/Resources/ptzbutton_right_press.png"},
     {":/VazEzezOR/Resources/ptzbutton_right_white_normal.png",
      ":/VazEzezOR/Resources/ptzbutton_right_white_hover.png",
      ":/VazEzezOR/Resources/ptzbutton_right_white_press.png"}},
    {72, 0, 73, 103, 1, 31,
     {":/VazEzezOR/Resources/ptzbutton_upright_normal.png",
      ":/VazEzezOR/Resources/ptzbutton_upright_hover.png",
      ":/VazEzezOR/Resources/ptzbutton_upright_press.png"},
     {}},
    {36, 0, 37, 67, 1, 31,
     {":/VazEzezOR/Resources/ptzbutton_up_normal.png",
      ":/VazEzezOR/Resources/ptzbutton_up_hover.png",
      ":/VazEzezOR/Resources/ptzbutton_up_press.png"},
     {":/VazEzezOR/Resources/ptzbutton_up_white_normal.png",
      ":/VazEzezOR/Resources/ptzbutton_up_white_hover.png",
      ":/VazEzezOR/Resources/ptzbutton_up_white_press.png"}},
    {0, 0, 1, 31, 5, 35,
     {":/VazEzezOR/Resources/ptzbutton_upleft_normal.png",
      ":/VazEzezOR/Resources/ptzbutton_upleft_hover.png",
      ":/VazEzezOR/Resources/ptzbutton_upleft_press.png"},
     {}},
    {0, 36, 1, 31, 37, 67,
     {":/VazEzezOR/Resources/ptzbutton_left_normal.png",
      ":/VazEzezOR/Resources/ptzbutton_left_hover.png",
      ":/VazEzezOR/Resources/ptzbutton_left_press.png"},
     {":/VazEzezOR/Resources/ptzbutton_left_white_normal.png",
      ":/VazEzezOR/Resources/ptzbutton_left_white_hover.png",
      ":/VazEzezOR/Resources/ptzbutton_left_white_press.png"}},
    {0, 72, 1, 31, 73, 103,
     {":/VazEzezOR/Resources/ptzbutton_bottomleft_normal.png",
      ":/VazEzezOR/Resources/ptzbutton_bottomleft_hover.png",
      ":/VazEzezOR/Resources/ptzbutton_bottomleft_press.png"},
     {}},
    {36, 72, 37, 67, 73, 103,
     {":/VazEzezOR/Resources/ptzbutton_bottom_normal.png",
      ":/VazEzezOR/Resources/ptzbutton_bottom_hover.png",
      ":/VazEzezOR/Resources/ptzbutton_bottom_press.png"},
     {":/VazEzezOR/Resources/ptzbutton_bottom_white_normal.png",
      ":/VazEzezOR/Resources/ptzbutton_bottom_white_hover.png",
      ":/VazEzezOR/Resources/ptzbutton_bottom_white_press.png"}},
    {72, 72, 73, 103, 73, 103,
     {":/VazEzezOR/Resources/ptzbutton_bottomright_normal.png",
      ":/VazEzezOR/Resources/ptzbutton_bottomright_hover.png",
      ":/VazEzezOR/Resources/ptzbutton_bottomright_press.png"},
     {}},
    {0, 0, -1, -1, -1, -1, {}, {}},
    {36, 36, 37, 67, 37, 67,
     {":/VazEzezOR/Resources/add_preset_normal.png",
      ":/VazEzezOR/Resources/add_preset_hover.png",
      ":/VazEzezOR/Resources/add_preset_press.png"},
     {}},
};
// clang-format on

bool inCell(int cell, const QPoint& p) {
    const Cell& c = kCells[cell];
    return p.x() >= c.hitX0 && p.x() <= c.hitX1 && p.y() >= c.hitY0 && p.y() <= c.hitY1;
}

// These four cells alone have white images; imagePath() relies on this to avoid the null entries
// of the others.
bool isStraight(int cell) {
    return cell == LumJoyStickWidget::Right || cell == LumJoyStickWidget::Up || cell == LumJoyStickWidget::Left ||
           cell == LumJoyStickWidget::Down;
}

// Relies on the eight directions being numbered 0 to 7 without a gap, which leaves out -1 for no
// hit, NoDirection and Middle.
bool isDirection(int cell) { return cell >= LumJoyStickWidget::Right && cell <= LumJoyStickWidget::DownRight; }

}  // namespace

LumJoyStickWidget::LumJoyStickWidget(QWidget* parent) : QWidget(parent), repeatTimer_(this) {
    qRegisterMetaType<LumJoyStickWidget::PressedDirection>("LumJoyStickWidget::PressedDirection");
    repeatTimer_.setInterval(kRepeatMs);
    connect(&repeatTimer_, &QTimer::timeout, this, &LumJoyStickWidget::slotShortPressTimeout);
    // The cells sit at fixed offsets from the top left corner, so a resize leaves drawn content
    // valid and only newly exposed areas need painting.
    setAttribute(Qt::WA_StaticContents);
    setAttribute(Qt::WA_MouseTracking);
    // Without tracking, moves arrive only while a button is held, and hovering would never be
    // noticed.
    setMouseTracking(true);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

// Drops the highlight and the tip only. The direction and the timer stay, so a running turn goes
// on until a release or stopTurning().
void LumJoyStickWidget::clearHover() {
    region_ = NoDirection;
    mouseState_ = kNone;
    QToolTip::hideText();
}

void LumJoyStickWidget::stopTurning(bool clear) {
    if (clear) clearHover();
    // The flag tells whether the timer was idle, so it has to be read before stop(). Resetting
    // both directions afterwards makes the next press count as new, even on the same cell.
    emit signalTurnToDirection(NoDirection, !repeatTimer_.isActive());
    repeatTimer_.stop();
    previousDirection_ = NoDirection;
    currentDirection_ = NoDirection;
}

// Runs every kRepeatMs while the timer is active. True marks a repeat, whereas the first signal
// from paintEvent() carries false.
void LumJoyStickWidget::slotShortPressTimeout() { emit signalTurnToDirection(currentDirection_, true); }

int LumJoyStickWidget::hitCell(const QPoint& pos) const {
    for (int cell : {Right, Up, Left, Down}) {
        const bool vertical = cell == Up || cell == Down;
        // Mode 1 leaves only Left and Right active, mode 0 only Up and Down, and other values all
        // four. paintEvent() uses the same conditions, so a change here belongs there too.
        const bool active = vertical ? directionMode_ != 1 : directionMode_ != 0;
        if (active && inCell(cell, pos)) return cell;
    }
    // Middle is tested only while the diagonals are off.
    if (diagonalMode_ == 1) {
        for (int cell : {UpLeft, UpRight, DownLeft, DownRight})
            if (inCell(cell, pos)) return cell;
    } else if (middleEnabled_ && inCell(Middle, pos)) {
        return Middle;
    }
    return -1;
}

void LumJoyStickWidget::onNoCell() {
    if (diagonalMode_ == 1) return;
    // This also ends the pressed state, so a drag that slips off the cells goes on as hovering.
    clearHover();
}

void LumJoyStickWidget::pressAt(const QPoint& pos) {
    const int cell = hitCell(pos);
    if (isDirection(cell)) {
        // Shifting the old direction makes a change visible to paintEvent(). A first press on
        // Right gives 8 and 0 and is announced; a move within Right gives 0 and 0 and is not; a
        // drag on to Up gives 0 and 2 and is announced again.
        previousDirection_ = currentDirection_;
        currentDirection_ = cell;
        region_ = cell;
    } else if (cell == Middle) {
        previousDirection_ = currentDirection_;
        currentDirection_ = Middle;
        emit signalMidButtonClicked();
        // Leaving the pressed state keeps paintEvent() from announcing Middle as a direction, and
        // later moves count as hovering, so one press sends one click.
        mouseState_ = kNone;
        region_ = Middle;
    } else {
        onNoCell();
    }
}

void LumJoyStickWidget::hoverAt(const QPoint& pos, const QPoint& globalPos) {
    // Set before the hit test, because onNoCell() may put the state back to kNone.
    mouseState_ = kHover;
    const int cell = hitCell(pos);
    if (cell < 0) {
        onNoCell();
        // Needed with the diagonals on, where onNoCell() returns before it would hide the tip.
        QToolTip::hideText();
        return;
    }
    region_ = cell;
    if (cell == Middle) QToolTip::showText(globalPos, QStringLiteral("JoyStickMid"), this);
}

void LumJoyStickWidget::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    mouseState_ = kPressed;
    pressAt(event->pos());
    // repaint() paints at once. With a deferred update(), a move inside the cell could make both
    // directions equal before the paint, and the first signal would be lost.
    repaint();
}

void LumJoyStickWidget::mouseMoveEvent(QMouseEvent* event) {
    if (mouseState_ == kPressed)
        pressAt(event->pos());
    else
        hoverAt(event->pos(), event->globalPos());
    repaint();
}

void LumJoyStickWidget::mouseReleaseEvent(QMouseEvent* event) {
    if (mouseState_ == kPressed) {
        // Going over to hover first means this repaint cannot announce a direction just as the
        // turn ends.
        hoverAt(event->pos(), event->globalPos());
        repaint();
    }
    // Sent whatever the mouse state, since a drag off the cells may have ended the pressed state
    // while the timer still runs. The flag is read before stop(), as in stopTurning().
    emit signalTurnToDirection(NoDirection, !repeatTimer_.isActive());
    repeatTimer_.stop();
    previousDirection_ = NoDirection;
    currentDirection_ = NoDirection;
}

void LumJoyStickWidget::leaveEvent(QEvent* event) {
    clearHover();
    repaint();
    QWidget::leaveEvent(event);
}

void LumJoyStickWidget::hideEvent(QHideEvent* event) {
    // An idle pad has no turn to end, so hiding it sends nothing.
    if (repeatTimer_.isActive()) stopTurning(true);
    QWidget::hideEvent(event);
}

QString LumJoyStickWidget::imagePath(int cell, int state) const {
    const bool white = controlStyle_ != 0 && isStraight(cell);
    return QString::fromLatin1(white ? kCells[cell].whiteImages[state] : kCells[cell].images[state]);
}

void LumJoyStickWidget::drawCell(QPainter& painter, int cell, int state) const {
    painter.drawPixmap(kCells[cell].x, kCells[cell].y, QPixmap(imagePath(cell, state)));
}

void LumJoyStickWidget::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Normal images go first; the highlighted cell is drawn over its own normal image further
    // down.
    if (middleEnabled_) drawCell(painter, Middle, kNormalImage);
    if (diagonalMode_ == 1)
        for (int cell : {UpRight, UpLeft, DownLeft, DownRight}) drawCell(painter, cell, kNormalImage);
    if (directionMode_ != 1) {
        drawCell(painter, Up, kNormalImage);
        drawCell(painter, Down, kNormalImage);
    }
    if (directionMode_ != 0) {
        drawCell(painter, Left, kNormalImage);
        drawCell(painter, Right, kNormalImage);
    }
    bool pressedDrawn = false;
    // setCurrentRegion() accepts any number, so the range is checked before it indexes kCells.
    if (region_ != NoDirection && region_ >= Right && region_ <= Middle) {
        if (mouseState_ == kHover) {
            drawCell(painter, region_, kHoverImage);
        } else if (mouseState_ == kPressed) {
            drawCell(painter, region_, kPressImage);
            pressedDrawn = true;
        }
    }
    // The first signal of a press leaves from the repaint that shows the
    // pressed cell; a drag into another cell restarts the repeat period.
    // The direction counts as announced afterwards, so a repaint for any
    // other reason (an expose) does not announce it twice.
    if (pressedDrawn && currentDirection_ != previousDirection_) {
        repeatTimer_.stop();
        repeatTimer_.start(kRepeatMs);
        // Set before the emit, so a slot that causes another repaint finds nothing left to
        // announce.
        previousDirection_ = currentDirection_;
        emit signalTurnToDirection(currentDirection_, false);
    }
}

void LumJoyStickWidget::resizeEvent(QResizeEvent*) {}
