#include "ui/widgets/frameless_window.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPointer>
#include <QScreen>
#include <QStyle>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <QX11Info>

#include <X11/Xlib.h>

#include <algorithm>

namespace {

// How often the end of a window manager's move loop is looked for: the
// manager holds the pointer meanwhile, so no release reaches us.
constexpr int kMoveEndPollMs = 30;

// What QWidget's own press handling does, which is protected and so out of
// reach here: the press is left to the parents, except that a popup takes
// it and closes when it falls outside.
void baseMousePress(QWidget* self, QMouseEvent* event) {
    event->ignore();
    if (self->windowType() != Qt::Popup) return;
    event->accept();
    if (!self->rect().contains(event->pos())) self->close();
}

bool leftButtonHeldOnX11() {
    Display* display = QX11Info::display();
    if (!display) return false;
    Window root = 0;
    Window child = 0;
    int rootX = 0;
    int rootY = 0;
    int winX = 0;
    int winY = 0;
    unsigned int mask = 0;
    XQueryPointer(display, DefaultRootWindow(display), &root, &child, &rootX, &rootY, &winX, &winY, &mask);
    return (mask & Button1Mask) != 0;
}

// Waits for the window manager's move to end, then reports it once.
void reportWhenReleased(QWidget* window, std::function<void()> moved) {
    auto* poll = new QTimer(window);
    poll->setInterval(kMoveEndPollMs);
    QObject::connect(poll, &QTimer::timeout, poll, [poll, moved = std::move(moved)] {
        if (leftButtonHeldOnX11()) return;
        poll->stop();
        poll->deleteLater();
        if (moved) moved();
    });
    poll->start();
}

class ManualMove;

// At most one manual move at a time. The slot is cleared when a move ends,
// not when it is deleted later: a press that comes before the event loop
// gets round to the deletion starts its own move.
QPointer<ManualMove>& activeManualMove() {
    static QPointer<ManualMove> active;
    return active;
}

// A move of our own: follows the pointer from the press until the release.
class ManualMove : public QObject {
public:
    ManualMove(QWidget* window, const QPoint& pressedAt, std::function<void()> moved)
        : window_(window), moved_(std::move(moved)), start_(pressedAt), origin_(window->pos()) {
        qApp->installEventFilter(this);
        // A window closed mid-drag never sees its release, which then
        // reaches no window of ours: the move ends with the window. A widget
        // announces its end from its own destructor, before the pointers to
        // it are cleared, so the window is let go here: no move is reported
        // for a window whose derived parts are already gone.
        connect(window, &QObject::destroyed, this, [this] {
            window_ = nullptr;
            finish();
        });
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::MouseMove) {
            auto* mouse = static_cast<QMouseEvent*>(event);
            if (!(mouse->buttons() & Qt::LeftButton)) return finish();
            if (window_) window_->move(origin_ + (mouse->globalPos() - start_));
            return true;
        }
        if (event->type() == QEvent::MouseButtonRelease &&
            static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
            auto* mouse = static_cast<QMouseEvent*>(event);
            if (window_) window_->move(origin_ + (mouse->globalPos() - start_));
            return finish();
        }
        return false;
    }

private:
    bool finish() {
        if (finished_) return true;
        finished_ = true;
        qApp->removeEventFilter(this);
        if (activeManualMove() == this) activeManualMove() = nullptr;
        deleteLater();
        if (window_ && moved_) moved_();
        return true;
    }

    QPointer<QWidget> window_;
    std::function<void()> moved_;
    const QPoint start_;
    const QPoint origin_;
    bool finished_ = false;
};

}  // namespace

QPoint centredWithinArea(const QRect& parent, const QSize& size, const QRect& area) {
    const QRect centred = QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, size, parent);
    const int x = std::max(area.left(), std::min(area.right() - size.width(), centred.x()));
    const int y = std::max(area.top(), std::min(area.bottom() - size.height(), centred.y()));
    return QPoint(x, y);
}

void centerOnParentWithinScreen(QWidget* dialog) {
    QWidget* parent = dialog->parentWidget();
    if (!parent) return;
    const QRect parentRect(parent->mapToGlobal(QPoint(0, 0)), parent->size());
    QScreen* screen = nullptr;
    if (QWindow* handle = parent->window()->windowHandle()) screen = handle->screen();
    if (!screen) screen = QGuiApplication::screenAt(parentRect.center());
    if (!screen) screen = QGuiApplication::primaryScreen();
    if (!screen) return;
    dialog->move(centredWithinArea(parentRect, dialog->size(), screen->availableGeometry()));
}

bool startWindowMove(QWidget* self, const QPoint& pressedAt, std::function<void()> moved) {
    QWidget* window = self->window();
    QWindow* handle = window->windowHandle();
    if (handle && handle->startSystemMove()) {
        if (QGuiApplication::platformName() == QLatin1String("xcb")) {
            reportWhenReleased(window, std::move(moved));
        } else if (moved) {
            moved();
        }
        return true;
    }
    if (activeManualMove()) return false;
    activeManualMove() = new ManualMove(window, pressedAt, std::move(moved));
    return true;
}

void moveWindowByMousePress(QWidget* self, QWidget* dragArea, QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        const bool inside = !dragArea || QRect(0, 0, dragArea->width(), dragArea->height()).contains(event->pos());
        if (inside) {
            startWindowMove(self, event->globalPos());
            event->ignore();
        }
    }
    baseMousePress(self, event);
}

void moveWindowByMousePress(QWidget* self, QWidget* dragArea, QMouseEvent* event, WId /*window*/) {
    moveWindowByMousePress(self, dragArea, event);
}
