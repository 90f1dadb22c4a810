#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>
#include <qwindowdefs.h>

#include <functional>

class QMouseEvent;
class QWidget;

// Placement and dragging of the library's frameless windows. GUI thread.

// Where a window of `size` goes when centred on `parent` (screen
// coordinates) and kept inside `area`: against the area's left and top
// edges when it is larger than the area.
QPoint centredWithinArea(const QRect& parent, const QSize& size, const QRect& area);

// Centres the dialog on its parent widget, kept on the available area of
// the parent's screen. Without a parent nothing moves.
void centerOnParentWithinScreen(QWidget* dialog);

// Moves the window that holds `self` with the mouse until the left button
// is released: the window manager's own move loop where it offers one, else
// a move of our own that follows the pointer (no window manager runs).
// `pressedAt` is the press's global position, where the move starts.
// `moved` is called once, after the move has ended. False when neither
// could start.
bool startWindowMove(QWidget* self, const QPoint& pressedAt, std::function<void()> moved = {});

// From the mousePressEvent of a frameless window: a left press inside the
// drag area's rectangle (0, 0, its width, its height) of `self`, or
// anywhere without a drag area, starts a window move and is marked
// ignored; then the event goes to QWidget's own press handling.
void moveWindowByMousePress(QWidget* self, QWidget* dragArea, QMouseEvent* event);

// The same, as frameless windows call it with their own native window id.
// The move always goes to the window that holds `self`, which is the window
// of that id in every caller, so the id itself is not needed here.
void moveWindowByMousePress(QWidget* self, QWidget* dragArea, QMouseEvent* event, WId window);
