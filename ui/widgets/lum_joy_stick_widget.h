#pragma once

#include <QPoint>
#include <QTimer>
#include <QWidget>

// The PTZ direction pad: a painted 3 x 3 grid of 32-px image cells that
// turns mouse presses, drags and releases into direction signals. It knows
// nothing of cameras; its owner maps the directions to moves.
class LumJoyStickWidget : public QWidget {
    Q_OBJECT
public:
    // Cells counter-clockwise from the right in steps of 45 degrees.
    enum PressedDirection {
        Right = 0,
        UpRight = 1,
        Up = 2,
        UpLeft = 3,
        Left = 4,
        DownLeft = 5,
        Down = 6,
        DownRight = 7,
        NoDirection = 8,
        Middle = 9,
    };
    Q_ENUM(PressedDirection)

    static constexpr int kRepeatMs = 500;

    explicit LumJoyStickWidget(QWidget* parent = nullptr);

    void setControlStyle(int style) { controlStyle_ = style; }
    void setMiddleButtonEnabled(bool enabled) { middleEnabled_ = enabled; }
    void setDirectionMode(int mode) { directionMode_ = mode; }
    void setDiagonalMode(int mode) { diagonalMode_ = mode; }

    int currentRegion() const { return region_; }
    void setCurrentRegion(int region) { region_ = region; }
    int mouseState() const { return mouseState_; }
    void setMouseState(int state) { mouseState_ = state; }
    bool isRepeating() const { return repeatTimer_.isActive(); }

    void clearHover();
    // Ends a move without a mouse release.
    void stopTurning(bool clearHover);

signals:
    void signalTurnToDirection(int direction, bool isLongPress);
    void signalMidButtonClicked();

public slots:
    void slotShortPressTimeout();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    // A pad hidden under a held button never hears its release: the turn
    // ends here, or the camera would go on turning.
    void hideEvent(QHideEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    enum MouseState { kNone = 0, kHover = 1, kPressed = 2 };

    // The active cell under the point, or -1.
    int hitCell(const QPoint& pos) const;
    // What a point on no cell does: off the diagonals it clears the
    // highlight; with them the gaps are a dead zone that keeps it.
    void onNoCell();
    void pressAt(const QPoint& pos);
    void hoverAt(const QPoint& pos, const QPoint& globalPos);
    QString imagePath(int cell, int state) const;
    void drawCell(class QPainter& painter, int cell, int state) const;

    int region_ = NoDirection;
    int currentDirection_ = NoDirection;
    int mouseState_ = kNone;
    int previousDirection_ = NoDirection;
    QTimer repeatTimer_;
    bool middleEnabled_ = false;
    int controlStyle_ = 0;
    int directionMode_ = 2;
    int diagonalMode_ = 0;
};

Q_DECLARE_METATYPE(LumJoyStickWidget::PressedDirection)
