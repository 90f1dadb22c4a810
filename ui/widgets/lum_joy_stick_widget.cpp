#include "ui/widgets/lum_joy_stick_widget.h"

#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>

namespace {

struct Cell {
    int x;  // image origin
    int y;
    int hitX0, hitX1, hitY0, hitY1;  // inclusive hit box
    const char* word;
};

// Indexed by PressedDirection; NoDirection has no cell.
constexpr Cell kCells[10] = {
    {72, 36, 73, 103, 37, 67, "right"},      {72, 0, 73, 103, 1, 31, "upright"},
    {36, 0, 37, 67, 1, 31, "up"},            {0, 0, 1, 31, 5, 35, "upleft"},
    {0, 36, 1, 31, 37, 67, "left"},          {0, 72, 1, 31, 73, 103, "bottomleft"},
    {36, 72, 37, 67, 73, 103, "bottom"},     {72, 72, 73, 103, 73, 103, "bottomright"},
    {0, 0, -1, -1, -1, -1, ""},              {36, 36, 37, 67, 37, 67, "middle"},
};

bool inCell(int cell, const QPoint& p) {
    const Cell& c = kCells[cell];
    return p.x() >= c.hitX0 && p.x() <= c.hitX1 && p.y() >= c.hitY0 && p.y() <= c.hitY1;
}

bool isStraight(int cell) {
    return cell == LumJoyStickWidget::Right || cell == LumJoyStickWidget::Up || cell == LumJoyStickWidget::Left ||
           cell == LumJoyStickWidget::Down;
}

bool isDirection(int cell) { return cell >= LumJoyStickWidget::Right && cell <= LumJoyStickWidget::DownRight; }

}  // namespace

LumJoyStickWidget::LumJoyStickWidget(QWidget* parent) : QWidget(parent), repeatTimer_(this) {
    qRegisterMetaType<LumJoyStickWidget::PressedDirection>("LumJoyStickWidget::PressedDirection");
    repeatTimer_.setInterval(kRepeatMs);
    connect(&repeatTimer_, &QTimer::timeout, this, &LumJoyStickWidget::slotShortPressTimeout);
    setAttribute(Qt::WA_StaticContents);
    setAttribute(Qt::WA_MouseTracking);
    setMouseTracking(true);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

void LumJoyStickWidget::clearHover() {
    region_ = NoDirection;
    mouseState_ = kNone;
    QToolTip::hideText();
}

void LumJoyStickWidget::stopTurning(bool clear) {
    if (clear) clearHover();
    emit signalTurnToDirection(NoDirection, !repeatTimer_.isActive());
    repeatTimer_.stop();
    previousDirection_ = NoDirection;
    currentDirection_ = NoDirection;
}

void LumJoyStickWidget::slotShortPressTimeout() { emit signalTurnToDirection(currentDirection_, true); }

int LumJoyStickWidget::hitCell(const QPoint& pos) const {
    for (int cell : {Right, Up, Left, Down}) {
        const bool vertical = cell == Up || cell == Down;
        const bool active = vertical ? directionMode_ != 1 : directionMode_ != 0;
        if (active && inCell(cell, pos)) return cell;
    }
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
    clearHover();
}

void LumJoyStickWidget::pressAt(const QPoint& pos) {
    const int cell = hitCell(pos);
    if (isDirection(cell)) {
        previousDirection_ = currentDirection_;
        currentDirection_ = cell;
        region_ = cell;
    } else if (cell == Middle) {
        previousDirection_ = currentDirection_;
        currentDirection_ = Middle;
        emit signalMidButtonClicked();
        mouseState_ = kNone;
        region_ = Middle;
    } else {
        onNoCell();
    }
}

void LumJoyStickWidget::hoverAt(const QPoint& pos, const QPoint& globalPos) {
    mouseState_ = kHover;
    const int cell = hitCell(pos);
    if (cell < 0) {
        onNoCell();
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
        hoverAt(event->pos(), event->globalPos());
        repaint();
    }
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

QString LumJoyStickWidget::imagePath(int cell, const char* state) const {
    if (cell == Middle) return QStringLiteral(":/VazEzezOR/Resources/add_preset_%1.png").arg(QLatin1String(state));
    const bool white = controlStyle_ != 0 && isStraight(cell);
    return QStringLiteral(":/VazEzezOR/Resources/ptzbutton_%1_%2%3.png")
        .arg(QLatin1String(kCells[cell].word), white ? QStringLiteral("white_") : QString(), QLatin1String(state));
}

void LumJoyStickWidget::drawCell(QPainter& painter, int cell, const char* state) const {
    painter.drawPixmap(kCells[cell].x, kCells[cell].y, QPixmap(imagePath(cell, state)));
}

void LumJoyStickWidget::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (middleEnabled_) drawCell(painter, Middle, "normal");
    if (diagonalMode_ == 1)
        for (int cell : {UpRight, UpLeft, DownLeft, DownRight}) drawCell(painter, cell, "normal");
    if (directionMode_ != 1) {
        drawCell(painter, Up, "normal");
        drawCell(painter, Down, "normal");
    }
    if (directionMode_ != 0) {
        drawCell(painter, Left, "normal");
        drawCell(painter, Right, "normal");
    }
    bool pressedDrawn = false;
    if (region_ != NoDirection && region_ >= Right && region_ <= Middle) {
        if (mouseState_ == kHover) {
            drawCell(painter, region_, "hover");
        } else if (mouseState_ == kPressed) {
            drawCell(painter, region_, "press");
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
        previousDirection_ = currentDirection_;
        emit signalTurnToDirection(currentDirection_, false);
    }
}

void LumJoyStickWidget::resizeEvent(QResizeEvent*) {}
