// Input of the video cell (presses, clicks, drags, the zoom and fisheye
// mouse events), its tip box, the PTZ hints and the indicator rows.

#include <QApplication>
#include <QCursor>
#include <QDateTime>
#include <QLabel>
#include <QLayout>
#include <QLocale>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QWindow>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "app/ptz/preview_hover_icon_dialog.h"
#include "app/video/video_cell_button_widget.h"
#include "app/video/video_cell_relay_tip_widget.h"
#include "app/video/video_cell_toast.h"
#include "app/video/video_cell_widget.h"
#include "ui/widgets/lum_volume_indicator_widget.h"

namespace {

// Turns pointer input on a video cell into signals for its owner and keeps the small overlays in
// place: tips, PTZ hints, recording and talk indicators, icon rows, button bar and relay tip. A
// press grabs the mouse and starts pressTimer, a release starts clickTimer, and the two together
// tell a click, a double click and a drag apart. While zoom or fisheye handling is on, the
// gestures go out through sendMouse instead of moving the cell. Hover comes both from Qt's enter
// and leave events and from one application-wide watch. The names below run counterclockwise from
// the right, in the index order of showPtzEdgeIcon's positions.
const char* const kPtzHintNames[8] = {"PTZ_moveright",   "PTZ_moveupright",  "PTZ_moveup",   "PTZ_moveupleft",
                                      "PTZ_moveleft",    "PTZ_movebottomleft", "PTZ_movedown", "PTZ_movebottomright"};

// hh:mm:ss of a duration; the hours keep counting past a day.
QString durationText(int64_t seconds) {
    if (seconds < 0) seconds = 0;
    // The hours have at least two digits and grow as needed: 90061 seconds give 25:01:01, and a
    // negative duration reads 00:00:00.
    return QString::asprintf("%02lld:%02d:%02d", static_cast<long long>(seconds / 3600),
                             static_cast<int>(seconds / 60 % 60), static_cast<int>(seconds % 60));
}

}  // namespace

// Qt follows the pointer over widgets without a window of their own by the
// events of the window below them, and loses it around a grab: a cell that
// grabbed the pointer for a drag (the grab is on the top window) and was
// dropped gets no leave when the pointer then goes off it, and a cell the
// pointer reached before the grab ended gets no enter. The watch reads the
// pointer from the events of every window of the application, as the X
// server reports them, and sets the cells' hover from where it is: what a
// cell with a window of its own would get from the server. GUI thread only.
class VideoCellHoverWatch : public QObject {
public:
    static VideoCellHoverWatch* instance() {
        // The watch is a child of the application and goes with it. The QPointer then reads null
        // and no new watch is made without qApp, so callers check the result.
        static QPointer<VideoCellHoverWatch> watch;
        if (!watch && qApp) {
            watch = new VideoCellHoverWatch(qApp);
            qApp->installEventFilter(watch);
        }
        return watch;
    }

    void join(VideoCellWidget* cell) { cells.push_back(cell); }
    // A cell must leave before it dies: settle walks these raw pointers without a check.
    void leave(VideoCellWidget* cell) { cells.erase(std::remove(cells.begin(), cells.end(), cell), cells.end()); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // The filter sits on the application and sees the events of widgets too; taking QWindow
        // objects alone handles a pointer event at window level and not again for the widgets it
        // is passed to.
        if (!watched->isWindowType()) return false;
        switch (event->type()) {
            case QEvent::MouseMove: {
                auto* move = static_cast<QMouseEvent*>(event);
                seen(static_cast<QWindow*>(watched), move->screenPos().toPoint());
                // With a button down the pressed cell keeps the pointer.
                if (move->buttons() == Qt::NoButton) settle();
                break;
            }
            case QEvent::Enter:
                seen(static_cast<QWindow*>(watched), static_cast<QEnterEvent*>(event)->screenPos().toPoint());
                // The event brought the position, so the server need not be asked. The settling
                // itself waits for the event loop, after Qt has dealt with this event.
                settleLater(false);
                break;
            // Off one window, perhaps onto another whose enter Qt takes
            // with the leave; and a release ends a grab: the server says
            // where the pointer is, once the cell let the grab go.
            case QEvent::Leave:
            case QEvent::MouseButtonRelease:
                settleLater(true);
                break;
            default:
                break;
        }
        // Nothing is consumed: the watch listens, and the events go on to their windows.
        return false;
    }

private:
    explicit VideoCellHoverWatch(QObject* parent) : QObject(parent) {}

    void seen(QWindow* window, const QPoint& at) {
        while (window->parent()) window = window->parent();
        // A pointer event may belong to a native child window, while cells are searched from its
        // topmost parent. The widget lookup is repeated when that window changes, not at each
        // move.
        if (window != lastWindow) {
            lastWindow = window;
            lastTop = QWidget::find(window->winId());
        }
        lastPointer = at;
        pointerInside = true;
    }

    void settleLater(bool askServer) {
        // Bundles a burst of enter, leave and release events into one queued run. A request to ask
        // the server stays set until that run, even if an enter with a known position follows it.
        if (askServer) askServerPending = true;
        if (settlePending) return;
        settlePending = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                settlePending = false;
                if (askServerPending) {
                    askServerPending = false;
                    lastPointer = QCursor::pos();
                    // With no window of this application at that point the result is null:
                    // pointerInside turns false and settle ends the hover of the cell that had it.
                    lastTop = QApplication::topLevelAt(lastPointer);
                    lastWindow = lastTop ? lastTop->windowHandle() : nullptr;
                    pointerInside = lastTop != nullptr;
                }
                settle();
            },
            Qt::QueuedConnection);
    }

    VideoCellWidget* cellUnderPointer() const {
        if (!pointerInside || !lastTop) return nullptr;
        // A modal window takes the pointer from the windows below it.
        if (QWidget* modal = QApplication::activeModalWidget(); modal && modal->window() != lastTop) return nullptr;
        // childAt gives the innermost child, perhaps a button or label lying on a cell, so the
        // walk goes up until it meets a cell or reaches the top window.
        for (QWidget* w = lastTop->childAt(lastTop->mapFromGlobal(lastPointer)); w && w != lastTop; w = w->parentWidget())
            if (auto* cell = qobject_cast<VideoCellWidget*>(w)) return cell;
        return nullptr;
    }

    void settle() {
        // A press holds the pointer; its release settles.
        if (QWidget::mouseGrabber()) return;
        QPointer<VideoCellWidget> under = cellUnderPointer();
        // The cells to leave are collected first: a hoverEnd may delete a cell, which would change
        // the cells list in the middle of the walk.
        std::vector<QPointer<VideoCellWidget>> off;
        for (VideoCellWidget* cell : cells)
            if (cell->hovered && cell != under) off.emplace_back(cell);
        // The signals of a leave may delete cells: each is checked before use.
        for (const QPointer<VideoCellWidget>& cell : off)
            if (cell) cell->hoverEnd();
        // Comes after the leaves, so the old cell drops its hover look before the new one takes
        // it. The hovered flag avoids repeating an enter that Qt already delivered.
        if (under && !under->hovered && under->isVisible()) under->hoverBegin();
    }

    // Every cell of the application (they join and leave themselves).
    std::vector<VideoCellWidget*> cells;
    QPointer<QWindow> lastWindow;
    QPointer<QWidget> lastTop;
    QPoint lastPointer;
    bool pointerInside = false;
    bool settlePending = false;
    bool askServerPending = false;
};

void VideoCellWidget::joinHoverWatch() {
    if (VideoCellHoverWatch* watch = VideoCellHoverWatch::instance()) watch->join(this);
}

void VideoCellWidget::leaveHoverWatch() {
    // Once the application object is gone there is no watch; a cell destroyed that late has
    // nothing to leave.
    if (VideoCellHoverWatch* watch = VideoCellHoverWatch::instance()) watch->leave(this);
}

// Zoom also works on a paused picture, while fisheye dragging needs the playing state. The
// handlers ask both anew at each event, so a state change in the middle of a gesture stops the
// sending.
bool VideoCellWidget::zoomHandling() const {
    return zoomMode && (status.state == CellStatePlaying || status.state == CellStatePaused);
}

bool VideoCellWidget::fishEyeHandling() const { return fishEyeDragMode && status.state == CellStatePlaying; }

void VideoCellWidget::sendMouse(int kind, const QPoint& pos, int steps, int button) {
    emit signalCellMouseEvent(kind, pos, steps, button);
}

void VideoCellWidget::setZoomCursor() {
    const QPixmap picture(QStringLiteral(":/Common/videoCell/Resources/zoom_in.cur"));
    // The hot spot is the middle of the picture: a 32 by 32 cursor points at (16, 16).
    setCursor(QCursor(picture, picture.width() / 2, picture.height() / 2));
}

void VideoCellWidget::mousePressEvent(QMouseEvent* event) {
    setFocus(Qt::OtherFocusReason);
    // With the grab, moves and the release reach this cell even after the pointer has left it;
    // mouseReleaseEvent gives the pointer back.
    grabMouse();
    // The right button reports at once and takes no part in pressed or pressTimer. Its click for
    // zoom and fisheye comes later, from the release through clickTimer.
    if (event->button() == Qt::RightButton) {
        emit signalCellEvent(CellEventRightClick);
        return;
    }
    if (event->button() != Qt::LeftButton || !rect().contains(event->pos())) return;
    // Start points of a drag: mouseMoveEvent adds the pointer's global travel to the widget
    // position taken here.
    pressWidgetPos = pos();
    pressGlobalPos = event->globalPos();
    if (dragEnabled) emit signalCellMousePress();
    emit signalCellEvent(CellEventSelected);
    // pressTimer still running makes this the second press of a double click. A first press sets
    // pressed, which lets moves drag; the second leaves it as the release left it, false, so a
    // move during a double click drags nothing.
    if (!pressTimer.isActive()) {
        pressed = true;
        if (zoomHandling() || fishEyeHandling()) sendMouse(CellMousePress, event->pos(), 0, 1);
        doubleClicked = false;
        pressPos = event->pos();
        pressTimer.start();
        return;
    }
    // Cancels the single click still waiting, which would otherwise be sent on top of the double
    // click. doubleClicked then keeps the coming release from starting clickTimer again.
    clickTimer.stop();
    pressTimer.stop();
    doubleClicked = true;
    if (fishEyeHandling()) {
        // pressPos still holds the place of the first click, as its release stored it.
        sendMouse(CellMouseDoubleClick, pressPos, 0, 1);
    } else if (zoomHandling()) {
        // Zoom gets a double click as two plain clicks at the same place.
        sendMouse(CellMouseClick, pressPos, 0, 1);
        sendMouse(CellMouseClick, pressPos, 0, 1);
    } else if (!doubleClickSuppressed) {
        emit signalCellEvent(CellEventDoubleClicked);
    }
}

void VideoCellWidget::mouseReleaseEvent(QMouseEvent* event) {
    releaseMouse();
    if (event->button() == Qt::LeftButton) {
        // Kept for slotSingleClickTimeout, which runs when the event is long gone: 1 is the left
        // button, 2 the right.
        lastButton = 1;
        // The click waits for clickTimer so that a second press can still turn it into a double
        // click. After a drag or a double click no single click is due.
        if (!dragging && !doubleClicked) {
            pressPos = event->pos();
            clickTimer.start(kClickMs);
        }
        if (zoomHandling()) {
            setZoomCursor();
            // The release is sent without the move interval's limit, so the receiver gets the
            // final position even if the last moves were held back.
            sendMouse(CellMouseRelease, event->pos(), 0, 1);
        } else if (fishEyeHandling()) {
            sendMouse(CellMouseRelease, event->pos(), 0, 1);
        } else if (dragging && dragEnabled) {
            emit signalCellMouseRelease(event->globalPos());
        }
        // Cleared after the branches above, which still read dragging.
        pressed = dragging = false;
    } else if (event->button() == Qt::RightButton) {
        lastButton = 2;
        if (!dragging) {
            pressPos = event->pos();
            clickTimer.start(kClickMs);
        }
    }
    QWidget::mouseReleaseEvent(event);
}

void VideoCellWidget::slotSingleClickTimeout() {
    clickTimer.stop();
    // Closes the double click window together with the click: the next press counts as a first
    // one.
    pressTimer.stop();
    if (fishEyeHandling() || zoomHandling()) sendMouse(CellMouseClick, pressPos, 0, lastButton);
}

void VideoCellWidget::showCloseOnHover() {
    if (closeButtonEnabled && status.state != CellStateIdle && !doubleClickSuppressed) btnClose->show();
}

void VideoCellWidget::mouseMoveEvent(QMouseEvent* event) {
    emit signalCellMouseMove();
    // A move shows that the pointer is here, so the hover look is set even if no enter event came.
    hovered = true;
    showCloseOnHover();
    if (!pressed) {
        QWidget::mouseMoveEvent(event);
        return;
    }
    // No button down while pressed is still set means the release went elsewhere. The press is
    // dropped, or the cell would go on following the pointer.
    if (event->buttons() == Qt::NoButton) {
        pressed = dragging = false;
        pressTimer.stop();
        QWidget::mouseMoveEvent(event);
        return;
    }
    // There is no distance threshold: the first move with a button held makes a drag. Stopping
    // pressTimer keeps the next press from being taken as a double click.
    dragging = true;
    pressTimer.stop();
    if (zoomHandling()) setCursor(Qt::PointingHandCursor);
    if (zoomHandling() || fishEyeHandling()) {
        const uint64_t now = tickCountMs();
        // The difference is taken in either direction because the ticks are unsigned: a clock
        // stepping back from 1000 to 990 gives 10, not a huge number.
        const uint64_t since = now > lastMoveTick ? now - lastMoveTick : lastMoveTick - now;
        if (since > kMoveIntervalMs) {
            lastMoveTick = now;
            sendMouse(CellMouseMove, event->pos(), 0, 1);
        }
    } else if (dragEnabled) {
        // Global positions are used because local ones shift as the cell moves under the pointer.
        // A cell at (100, 50), pressed at (400, 300) with the pointer now at (430, 290), goes to
        // (130, 40).
        move(pressWidgetPos + (event->globalPos() - pressGlobalPos));
    }
}

void VideoCellWidget::wheelEvent(QWheelEvent* event) {
    // One wheel notch is 120 units: a delta of 240 gives 2 steps, -120 gives -1.
    if (zoomHandling() || fishEyeHandling()) sendMouse(CellMouseWheel, event->position().toPoint(), event->angleDelta().y() / 120, 0);
    QWidget::wheelEvent(event);
}

// Called from enterEvent and from the hover watch, so it may run for a cell that is hovered
// already; it then sets the same state once more.
void VideoCellWidget::hoverBegin() {
    hovered = true;
    showCloseOnHover();
    if (zoomHandling()) {
        setZoomCursor();
    } else if (fishEyeHandling()) {
        if (fishEyeCursor == 0) setCursor(QCursor(QPixmap(QStringLiteral(":/Common/videoCell/Resources/cursor_move.png"))));
        if (fishEyeCursor == 1) setCursor(QCursor(QPixmap(QStringLiteral(":/Common/videoCell/Resources/cursorSizewe.png"))));
    }
}

void VideoCellWidget::hoverEnd() {
    hovered = false;
    btnClose->hide();
    setCursor(Qt::ArrowCursor);
    // Sent last, when flag, button and cursor are reset, because a receiver may delete cells.
    emit signalCellMouseLeave();
}

void VideoCellWidget::enterEvent(QEvent* event) {
    hoverBegin();
    QWidget::enterEvent(event);
}

void VideoCellWidget::leaveEvent(QEvent* event) {
    hoverEnd();
    QWidget::leaveEvent(event);
}

bool VideoCellWidget::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::ShowToParent) applyPendingLookSheet(watched);
    // A child gets no move event when one of its ancestors moves, yet its place on the screen
    // changes; so the ancestors' moves are watched as well.
    if (event->type() == QEvent::Move && watched != this && watched->isWidgetType() &&
        static_cast<QWidget*>(watched)->isAncestorOf(this))
        placeNativeWindows();
    if ((watched == container || watched == cellWidget) && event->type() == QEvent::Move) placeNativeWindows();
    if (event->type() == QEvent::Show) {
        if (watched == videoViewWidget)
            liftOverVideo();
        else if (watched->parent() == this)
            liftOverVideo(static_cast<QWidget*>(watched));
    }
    if (watched == cellWidget && event->type() == QEvent::Resize) {
        // The filter runs before the frame's layout: the render area takes
        // the size the container is about to get.
        const QMargins margins = cellWidget->layout()->contentsMargins();
        // A 400 by 300 frame with margins of 1 gives a render area of 398 by 298. It is set before
        // the cover and the relay tip, which take their size from it.
        videoViewWidget->setFixedSize(cellWidget->size().shrunkBy(margins));
        if (relayPausedCover || (status.state == CellStateLoading && coverOnLoading)) showCover();
        if (relayPausedCover) {
            createRelayTip();
            layoutRelayTip();
        }
        layoutTopRight();
        emit signalCellEvent(CellEventVideoAreaChanged);
        emit signalCellEvent(CellEventResized);
    } else if (watched == labelError && event->type() == QEvent::MouseButtonPress) {
        emit signalCellEvent(CellEventSelected);
        // The press is consumed here, so it does not travel on to the cell and start a press or
        // drag there.
        return true;
    } else if (buttonBar && watched == buttonBar) {
        // The bar inherits the cell's cursor. Over its buttons the zoom cursor gives way to the
        // arrow, and it returns when the pointer leaves the bar.
        if (event->type() == QEvent::Enter) setCursor(Qt::ArrowCursor);
        if (event->type() == QEvent::Leave && zoomHandling()) setZoomCursor();
    }
    return QWidget::eventFilter(watched, event);
}

void VideoCellWidget::paintEvent(QPaintEvent* event) {
    QWidget::paintEvent(event);
    if (status.state != CellStatePlaying && status.state != CellStatePaused) return;
    const uint64_t now = tickCountMs();
    // Limits the repaint event to one per kRepaintIntervalMs; paints in between are dropped, not
    // reported later.
    if (now - lastPaintTick > kRepaintIntervalMs) {
        lastPaintTick = now;
        emit signalCellEvent(CellEventRepaint);
    }
}

void VideoCellWidget::slotCloseBtnClick() {
    cellTagFlag = false;
    relayLimited = false;
    directConnection = directIconAllowed = false;
    // This slot is also connected to the relay tip's close signal (createRelayTip), so the tip may
    // be up when it runs.
    if (relayTip && !relayTip->isHidden()) removeRelayTip();
    if (buttonBar && !buttonBar->isHidden()) buttonBar->hide();
    setCursor(Qt::ArrowCursor);
    emit signalCellEvent(CellEventClose);
    labelVoiceCallHalfDuplex->hide();
    voiceCallFullDuplexWidget->hide();
    layoutOverlay();
}

void VideoCellWidget::showTip(const QString& text, int ms) {
    // One tip shows at a time. While tipsTimer runs, new ones wait in the queue, and a text equal
    // to the last one waiting is dropped so that a repeated message does not pile up.
    if (tipsTimer.isActive()) {
        if (tipQueue.isEmpty() || tipQueue.last().first != text) tipQueue.append(qMakePair(text, ms));
        return;
    }
    if (isVisible()) toast->showToastText(text);
    // A screen position, centred with a gap of 16 below: for a cell of 400 by 300 and a box of 100
    // by 30 the offset in the cell is (150, 254).
    toast->move(mapToGlobal(QPoint((width() - toast->width()) / 2, height() - toast->height() - 16)));
    tipsTimer.start(ms);
}

void VideoCellWidget::slotTipsTimeout() {
    if (tipQueue.isEmpty()) {
        toast->hide();
        tipsTimer.stop();
        return;
    }
    const QPair<QString, int> next = tipQueue.takeFirst();
    // A waiting tip equal to the one on show is used up without touching the box or the timer.
    if (next.first == toast->toastText()) return;
    toast->setToastText(next.first);
    tipsTimer.start(next.second);
}

void VideoCellWidget::dropTips() {
    tipsTimer.stop();
    tipQueue.clear();
    toast->hide();
}

void VideoCellWidget::hideEvent(QHideEvent* event) {
    // The tip box is a window of its own at the cell's place on the screen:
    // left up, it and the tips queued behind it would play over whatever
    // shows there now.
    dropTips();
    QWidget::hideEvent(event);
}

void VideoCellWidget::placeTipBox(int bottomGap) {
    // Fitted to the text first, since the centring reads the box's width and height.
    toast->adjustToText();
    toast->move(mapToGlobal(QPoint((width() - toast->width()) / 2, height() - toast->height() - bottomGap)));
}

void VideoCellWidget::showPtzEdgeIcon(int direction, bool atLimit) {
    if (!hoverIcon) return;
    // Hidden and cleared up front, so a direction outside 0 to 7 leaves neither an icon on the
    // screen nor an old path behind.
    hoverIcon->hide();
    edgeIconPath.clear();
    const int s = largeMode ? 48 : 24;
    hoverIcon->setFixedSize(s, s);
    const int W = width();
    const int H = height();
    // Indexed by direction. In an 800 by 600 cell with the large look (s = 48), direction 0 lies
    // at (752, 276) and direction 6 at (376, 552).
    const QPoint positions[8] = {{W - s, H / 2 - s / 2}, {W - s, 0}, {W / 2 - s / 2, 0}, {0, 0},
                                 {0, H / 2 - s / 2},     {0, H - s}, {W / 2 - s / 2, H - s}, {W - s, H - s}};
    if (direction < 0 || direction > 7) return;
    if (direction == 6 && !atLimit && largeMode)
        edgeIconPath = QStringLiteral(":/Common/videoCell/Resources/PTZ_movedown_48.png");
    else
        edgeIconPath = QStringLiteral(":/Common/videoCell/Resources//") + QLatin1String(kPtzHintNames[direction]) +
                       (atLimit ? QStringLiteral("_edge") : QString()) +
                       (largeMode ? QStringLiteral("_48.png") : QStringLiteral("_24.png"));
    // For example, direction 1 at its limit in the small look has the file name
    // PTZ_moveupright_edge_24.png.
    hoverIcon->setIconPath(edgeIconPath);
    hoverIcon->move(mapToGlobal(positions[direction]));
    hoverIcon->show();
    if (edgeIconTimer.isActive()) edgeIconTimer.stop();
    // Started anew at each hint, so the second counts from the latest call.
    edgeIconTimer.start(1000);
}

void VideoCellWidget::setPlayTime(bool show, int64_t seconds) {
    // A negative time keeps the last text and changes the visibility alone.
    if (seconds >= 0)
        labelOSD->setText(
            QLocale().toString(QDateTime::fromSecsSinceEpoch(seconds), QStringLiteral("yyyy-MM-dd dddd hh:mm:ss")));
    applyOsdVisibility(show);
}

void VideoCellWidget::setRecordingState(bool on, bool planIcon) {
    if (planIcon) {
        labelRecord->setVisible(on);
        status.recordPlan = on;
    } else {
        status.recording = on;
        // A recordSeconds below 0 means that no count is running. Switching on then starts at 0; a
        // running count is left as it is, which lets applyCommonPart call this at each status
        // update without resetting the time.
        if (status.recordSeconds < 0) {
            status.recordSeconds = 0;
            recordTimeWidget->setVisible(on);
            labelRecordTime->setText(QStringLiteral("00:00:00"));
            if (!on) status.recordSeconds = -1;
            layoutTopRight();
            layoutBottomLeft();
        }
        if (!on) {
            status.recordSeconds = -1;
            recordTimeWidget->hide();
        }
    }
    layoutTopRight();
    layoutBottomLeft();
}

void VideoCellWidget::setRecordTime(int64_t seconds) {
    status.recordSeconds = seconds;
    recordTimeWidget->setVisible(status.recording);
    labelRecordTime->setText(durationText(seconds));
    // A time that arrives while nothing is recorded is not kept: -1 restores the mark for no
    // count.
    if (!status.recording) status.recordSeconds = -1;
    layoutTopRight();
    layoutBottomLeft();
}

void VideoCellWidget::setTalkState(int talkState, bool fullDuplex, int volume) {
    status.talkState = talkState;
    status.fullDuplex = fullDuplex;
    status.talkVolume = volume;
    applyTalkIndicators();
}

void VideoCellWidget::applyTalkIndicators() {
    const bool full = status.fullDuplex;
    // For full duplex, 1 and 2 are two stages: 1 shows the box with its loading picture, 2 swaps
    // that for the volume. Stage 2 does not show the box itself and relies on it being up already;
    // resetOverlays spares it in these two states. Values not listed leave the widgets alone.
    switch (status.talkState) {
    case 0:
    case 4:
    case 12:
        labelVoiceCallHalfDuplex->hide();
        voiceCallFullDuplexWidget->hide();
        break;
    case 1:
        labelVoiceCallHalfDuplex->setVisible(!full);
        voiceCallFullDuplexWidget->setVisible(full);
        layoutBottomLeft();
        if (full) {
            labelVoiceCallLoading->show();
            volumeIndicator->hide();
        }
        break;
    case 2:
        if (full) {
            labelVoiceCallLoading->hide();
            volumeIndicator->show();
            volumeIndicator->setVolume(status.talkVolume);
        }
        break;
    default:
        break;
    }
}

void VideoCellWidget::layoutTopRight() {
    // Icons are packed leftwards from the close button, whose place stays free even while it is
    // hidden. With the button at x = 372 the limit starts at 368; a labelP2P 24 wide then goes to
    // 344 and the limit drops to 340.
    int limit = btnClose->x() - 4;
    const auto place = [&limit](QWidget* icon, bool condition) {
        if (!condition) return;
        icon->move(limit - icon->width(), 4);
        limit -= icon->width() + 4;
    };
    place(labelP2P, directConnection && directIconAllowed);
    place(labelRecord, status.recordPlan);
    place(labelMute, status.muted);
    place(btnWarning, status.unencrypted);
    place(btnUnlimitedTime, vip == 1 && !btnUnlimitedTime->isHidden());
    place(btnSetCustomLayout, customLayoutButtonEnabled);
    // Kept for applyOsdVisibility, which hides the time label when it would run into these icons.
    topRightLimit = limit;
}

void VideoCellWidget::layoutBottomLeft() {
    const int H = height();
    int x = 4;
    if (status.recording && status.recordSeconds >= 0) {
        recordTimeWidget->move(4, H - recordTimeWidget->height() - 4);
        // The talk indicator starts right of the recording box: with the large box, 86 wide, x
        // becomes 94.
        x = recordTimeWidget->width() + 8;
    }
    if (status.fullDuplex)
        voiceCallFullDuplexWidget->move(x, H - voiceCallFullDuplexWidget->height() - 4);
    else
        labelVoiceCallHalfDuplex->move(x, H - voiceCallFullDuplexWidget->height() - 4);
}

void VideoCellWidget::ensureButtonBar(bool show) {
    // Built at first use and kept; later calls show or hide the same bar.
    if (!buttonBar) {
        buttonBar = new VideoCellButtonWidget(this);
        connect(buttonBar, &VideoCellButtonWidget::signalBtnZoomStateChanged, this,
                &VideoCellWidget::slotBtnZoomStateChanged);
        connect(buttonBar, &VideoCellButtonWidget::signalBtnScreenShotClick, this,
                &VideoCellWidget::slotBtnScreenShotClicked);
        connect(buttonBar, &VideoCellButtonWidget::signalBtnRecordStateChanged, this,
                &VideoCellWidget::slotBtnRecordStateChanged);
        connect(buttonBar, &VideoCellButtonWidget::signalBtnEditClick, this, &VideoCellWidget::slotBtnEditClicked);
        // Brings the bar's enter and leave to eventFilter, which switches the cursor there.
        buttonBar->installEventFilter(this);
        buttonBar->setMouseTracking(true);
    }
    if (!show) {
        buttonBar->hide();
        return;
    }
    const QRect video = videoViewWidget->geometry();
    buttonBar->move(video.x() + (video.width() - buttonBar->width()) / 2, video.y() + video.height() - 40);
    buttonBar->show();
}

void VideoCellWidget::createRelayTip() {
    // Repeated calls are harmless while a tip exists, which the resize path in eventFilter relies
    // on.
    if (relayTip) return;
    relayTip = new VideoCellRelayTipWidget(closeButtonEnabled, relayTipVipType, this);
    if (layout()) {
        layout()->setContentsMargins(0, 0, 0, 0);
        layout()->addWidget(relayTip);
    }
    VideoCellRelayTipWidget* tip = relayTip.data();
    tip->installEventFilter(this);
    connect(tip, &VideoCellRelayTipWidget::signalCloseWindow, this, &VideoCellWidget::slotCloseBtnClick);
    connect(tip, &VideoCellRelayTipWidget::signalContinuePlay, this, &VideoCellWidget::slotContinuePlay);
    connect(tip, &VideoCellRelayTipWidget::signalHandleVIPStatus, this, [this, tip] {
        const int type = tip->vipType();
        // Types 1 to 3 map to consecutive events: 1 gives CellEventVipTrial, 3 the value two above
        // it, so the order of the enum matters. Other types emit nothing.
        if (type >= 1 && type <= 3) emit signalCellEvent(static_cast<VideoCellEvent>(CellEventVipTrial + type - 1));
    });
    connect(tip, &VideoCellRelayTipWidget::signalShowRelayTip, this,
            [this] { emit signalCellEvent(CellEventRelayTip); });
}

void VideoCellWidget::layoutRelayTip() {
    if (!relayTip) return;
    // The tip is fitted to the video area before it is centred, because the position depends on
    // its size.
    relayTip->adjustToSize(videoViewWidget->size());
    relayTip->move((width() - relayTip->width()) / 2, (height() - relayTip->height()) / 2);
    relayTip->show();
    relayTip->raise();
}
