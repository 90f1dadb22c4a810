/*
 * Sends mouse, hover and paint events to a cell inside a host window and reads back what the cell
 * reports: numbered events, mouse reports, and the text and place of its child widgets. The
 * fixture keeps one spy for events and one for mouse reports; setState() empties the first, while
 * the second has to be cleared by hand. Time stands still unless a test raises the cell's tick or
 * calls a timeout slot. Where a test loops over rows on the same cell, it must end each pass with
 * no click pending.
 */
#include "app/video/video_cell_widget.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDateTime>
#include <QLocale>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QSignalSpy>

#include <functional>
#include <memory>

#include "app/ptz/preview_hover_icon_dialog.h"
#include "app/video/video_cell_button_widget.h"
#include "app/video/video_cell_toast.h"
#include "tests/app/video/video_cell_test_support.h"

// Input, tips and indicators of the cell. Events go to the cell directly
// and the timers' slots are called where time would pass, so nothing
// waits.

namespace {

using halvo::test::video::events;
using halvo::test::video::part;
using halvo::test::video::TestCell;

// One emission of signalCellMouseEvent, with the position split into x and y. In the expectations
// below kind 0 goes with a press, 1 with a move, 2 with a release, 3 with a click and 4 with a
// fisheye double click. Button carries Qt's values, 1 for left and 2 for right.
struct Mouse {
    int kind, x, y, steps, button;
    bool operator==(const Mouse& o) const {
        return kind == o.kind && x == o.x && y == o.y && steps == o.steps && button == o.button;
    }
};
// Lets a failed comparison print the reports in readable form; without it the test library would
// dump the bytes of the struct.
std::ostream& operator<<(std::ostream& os, const Mouse& m) {
    return os << "{" << m.kind << ", (" << m.x << ", " << m.y << "), " << m.steps << ", " << m.button << "}";
}

class CellInput : public ::testing::Test {
protected:
    // The cell sits at (50, 40) in a larger host, so a drag has room to move it. The spies are
    // attached after the host is shown, so that signals sent during showing are not recorded.
    void SetUp() override {
        host.resize(600, 500);
        cell = new TestCell;
        cell->setParent(&host);
        cell->setGeometry(50, 40, 400, 300);
        host.show();
        cellEvents = std::make_unique<QSignalSpy>(cell, &VideoCellWidget::signalCellEvent);
        mouse = std::make_unique<QSignalSpy>(cell, &VideoCellWidget::signalCellMouseEvent);
    }
    // Forgets the events sent up to and including the state change, so a test sees just what its
    // own input caused.
    void setState(int state) {
        cell->setCellStatus(state, true, QString());
        cellEvents->clear();
    }
    // Follows Qt's convention: button is the one that caused the event, held is what is down after
    // it. A release thus carries no held button, and a move has a held button but no cause. The
    // global position is worked out at the time of sending, so it follows a cell that has been
    // dragged. Delivery is synchronous.
    void send(QEvent::Type type, Qt::MouseButton button, QPoint pos, Qt::MouseButtons held) {
        QMouseEvent event(type, pos, cell->mapToGlobal(pos), button, held, Qt::NoModifier);
        QApplication::sendEvent(cell, &event);
    }
    void press(Qt::MouseButton b = Qt::LeftButton, QPoint p = {100, 100}) { send(QEvent::MouseButtonPress, b, p, b); }
    void release(Qt::MouseButton b = Qt::LeftButton, QPoint p = {100, 100}) {
        send(QEvent::MouseButtonRelease, b, p, Qt::NoButton);
    }
    void moveHeld(QPoint p) { send(QEvent::MouseMove, Qt::NoButton, p, Qt::LeftButton); }
    // The click timeout came: 250 ms passed since the last release.
    void clickTimeout() {
        // Insists that a click is really pending; otherwise calling the slot by hand would hide a
        // timer that was not started.
        ASSERT_TRUE(cell->clickTimer.isActive());
        cell->slotSingleClickTimeout();
    }
    std::vector<Mouse> mouseEvents() {
        std::vector<Mouse> out;
        for (const QList<QVariant>& a : *mouse) {
            const QPoint p = a.at(1).toPoint();
            out.push_back({a.at(0).toInt(), p.x(), p.y(), a.at(2).toInt(), a.at(3).toInt()});
        }
        return out;
    }

    // Owns the cell as its parent. It is declared before the spies, so they are destroyed first
    // and the cell goes last, with the host.
    QWidget host;
    TestCell* cell = nullptr;
    std::unique_ptr<QSignalSpy> cellEvents;
    std::unique_ptr<QSignalSpy> mouse;
};

TEST_F(CellInput, PressSequencesOutsideZoomAndFisheye) {
    struct Row {
        const char* name;
        bool suppressed;
        bool timeoutBeforeSecond;  // the second press came 300 ms after the release
        std::vector<int> expected;
    };
    // Event 2 comes with each press and event 3 closes a double click. The 3 is absent when double
    // clicks are suppressed, or when the click timeout falls between the two presses.
    const Row rows[] = {
        {"two presses 200 ms apart", false, false, {2, 2, 3}},
        {"the same with double clicks suppressed", true, false, {2, 2}},
        {"a held press, then a press 100 ms after its release", false, false, {2, 2, 3}},
        {"a held press, then a press 300 ms after its release", false, true, {2, 2}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        setState(2);
        cell->setDoubleClickSuppressed(row.suppressed);
        press();
        EXPECT_TRUE(cell->pressTimer.isActive()) << "the double-click window opens at the first press";
        release();
        if (row.timeoutBeforeSecond) clickTimeout();
        press();
        release();
        EXPECT_EQ(events(*cellEvents), row.expected);
        EXPECT_TRUE(mouseEvents().empty());
        if (cell->clickTimer.isActive()) cell->slotSingleClickTimeout();
        // Called even when the timer is idle, so that the click state is back at its start before
        // the next row uses the same cell.
        cell->slotSingleClickTimeout();
    }
}

TEST_F(CellInput, ZoomDoubleClickSendsTwoClicksAndNoLaterClick) {
    setState(2);
    cell->setZoomMode(true);
    press(Qt::LeftButton, {10, 20});
    release(Qt::LeftButton, {10, 20});
    press(Qt::LeftButton, {11, 21});
    release(Qt::LeftButton, {11, 21});
    EXPECT_EQ(events(*cellEvents), (std::vector<int>{2, 2}));
    // The second press brings no press report. It brings two clicks instead, both at the place of
    // the first press, (10, 20) and not (11, 21); the last release is reported where it happened.
    EXPECT_EQ(mouseEvents(), (std::vector<Mouse>{{0, 10, 20, 0, 1}, {2, 10, 20, 0, 1}, {3, 10, 20, 0, 1},
                                                 {3, 10, 20, 0, 1}, {2, 11, 21, 0, 1}}));
    EXPECT_FALSE(cell->clickTimer.isActive()) << "no later click";
}

TEST_F(CellInput, FisheyeClicksReportTheButtonAfterTheClickTimeout) {
    setState(2);
    cell->setFishEyeDragMode(true);
    press(Qt::LeftButton, {30, 40});
    release(Qt::LeftButton, {30, 40});
    clickTimeout();
    press(Qt::RightButton, {50, 60});
    release(Qt::RightButton, {50, 60});
    clickTimeout();
    // The left press gives event 2, the right one event 15. The right button also leaves just the
    // final click in the mouse reports, without a press or release entry.
    EXPECT_EQ(events(*cellEvents), (std::vector<int>{2, 15}));
    EXPECT_EQ(mouseEvents(),
              (std::vector<Mouse>{{0, 30, 40, 0, 1}, {2, 30, 40, 0, 1}, {3, 30, 40, 0, 1}, {3, 50, 60, 0, 2}}));

    // A fisheye double click, and the fisheye handling ends outside state 2.
    mouse->clear();
    press(Qt::LeftButton, {5, 5});
    release(Qt::LeftButton, {5, 5});
    press(Qt::LeftButton, {6, 6});
    // The double click is reported on the second press, without waiting for its release, and
    // carries the first press's position (5, 5).
    EXPECT_EQ(mouseEvents(), (std::vector<Mouse>{{0, 5, 5, 0, 1}, {2, 5, 5, 0, 1}, {4, 5, 5, 0, 1}}));
    release();
    mouse->clear();
    // Fisheye mode is still switched on here; leaving state 2 is by itself enough to silence the
    // mouse reports.
    setState(3);
    press(Qt::RightButton, {50, 60});
    release(Qt::RightButton, {50, 60});
    clickTimeout();
    EXPECT_EQ(events(*cellEvents), std::vector<int>{15});
    EXPECT_TRUE(mouseEvents().empty()) << "outside zoom and fisheye a right click is only event 15";
}

TEST_F(CellInput, DragsMoveTheCellOnlyWhenEnabled) {
    for (bool enabled : {true, false}) {
        SCOPED_TRACE(enabled);
        setState(2);
        // The enabled pass has moved the cell, so the second pass needs its starting place back.
        cell->move(50, 40);
        cell->setDragEnabled(enabled);
        QSignalSpy pressed(cell, &VideoCellWidget::signalCellMousePress);
        QSignalSpy released(cell, &VideoCellWidget::signalCellMouseRelease);
        press(Qt::LeftButton, {100, 100});
        moveHeld({130, 90});
        // The pointer goes from (100, 100) to (130, 90), an offset of (30, -10), which takes the
        // cell from (50, 40) to (80, 30).
        EXPECT_EQ(cell->pos(), enabled ? QPoint(80, 30) : QPoint(50, 40));
        release(Qt::LeftButton, {130, 90});
        EXPECT_EQ(pressed.count(), enabled ? 1 : 0);
        ASSERT_EQ(released.count(), enabled ? 1 : 0);
        // The cell has already moved when the release arrives, so the local point is mapped from
        // the new place.
        if (enabled) { EXPECT_EQ(released.at(0).at(0).toPoint(), cell->mapToGlobal(QPoint(130, 90))); }
        EXPECT_FALSE(cell->clickTimer.isActive()) << "a drag is no click";
        cell->slotSingleClickTimeout();
    }
}

TEST_F(CellInput, ZoomMovesGoOutAtMostEvery30Ms) {
    setState(2);
    cell->setZoomMode(true);
    press(Qt::LeftButton, {10, 10});
    mouse->clear();
    cell->tick += 31;
    moveHeld({11, 11});
    cell->tick += 30;
    moveHeld({12, 12});
    cell->tick += 1;
    moveHeld({13, 13});
    // The first move comes 31 ms after the press and goes out. The next, 30 ms later, is dropped.
    // One more millisecond makes 31 since the last report sent, so the third goes out: a dropped
    // move does not restart the interval.
    EXPECT_EQ(mouseEvents(), (std::vector<Mouse>{{1, 11, 11, 0, 1}, {1, 13, 13, 0, 1}}));
    release(Qt::LeftButton, {13, 13});
}

TEST_F(CellInput, RepaintEventsAtMostEvery100MsWhilePlaying) {
    setState(2);
    // grab() paints the cell whether or not its window is exposed yet.
    cell->grab();
    cell->tick += 100;
    cell->grab();
    cell->tick += 1;
    cell->grab();
    std::vector<int> seen = events(*cellEvents);
    // Three paints at 0, 100 and 101 ms give two events, so more than 100 ms must lie between
    // them. Just the 1s are counted, as other events may be in the list.
    EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), 2) << "the second repaint came only 100 ms later";
    setState(4);
    cell->tick += 500;
    cell->grab();
    seen = events(*cellEvents);
    EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), 0) << "not in state 4";
}

TEST_F(CellInput, ButtonBarEventsAndZoomOff) {
    setState(2);
    cell->ensureButtonBar(true);
    VideoCellButtonWidget* bar = cell->buttonBarWidget();
    ASSERT_NE(bar, nullptr);
    EXPECT_FALSE(bar->isHidden());
    EXPECT_EQ(bar->size(), QSize(164, 40));
    const QRect video = cell->findChild<QWidget*>(QStringLiteral("videoViewWidget"))->geometry();
    // The bar is centred along the bottom edge of the video area and lies inside it.
    EXPECT_EQ(bar->pos(), QPoint(video.x() + (video.width() - 164) / 2, video.y() + video.height() - 40));
    bar->findChild<QPushButton*>(QStringLiteral("btnScreenShot"))->click();
    bar->findChild<QCheckBox*>(QStringLiteral("btnRecord"))->click();
    bar->findChild<QCheckBox*>(QStringLiteral("btnRecord"))->click();
    bar->findChild<QPushButton*>(QStringLiteral("btnEdit"))->click();
    // The record box sends a different number each way, 28 when it is checked and 29 when it is
    // unchecked.
    EXPECT_EQ(events(*cellEvents), (std::vector<int>{27, 28, 29, 30}));

    cellEvents->clear();
    bar->findChild<QCheckBox*>(QStringLiteral("btnZoom"))->click();
    EXPECT_TRUE(cell->isZoomMode());
    cell->setZoomButtonChecked(false);
    EXPECT_EQ(events(*cellEvents), (std::vector<int>{7, 7})) << "once from the box, once directly";
    EXPECT_FALSE(cell->isZoomMode());
    cell->ensureButtonBar(false);
    EXPECT_TRUE(bar->isHidden());

    // Shown again it is the same bar, heard once.
    cell->ensureButtonBar(true);
    EXPECT_EQ(cell->buttonBarWidget(), bar);
    EXPECT_EQ(cell->findChildren<VideoCellButtonWidget*>().size(), 1);
    EXPECT_FALSE(bar->isHidden());
    cellEvents->clear();
    bar->findChild<QPushButton*>(QStringLiteral("btnScreenShot"))->click();
    // Connecting the bar anew on each showing would give 27 twice here.
    EXPECT_EQ(events(*cellEvents), std::vector<int>{27});
}

TEST_F(CellInput, HoverShowsTheCloseButtonWhichClosesTheCell) {
    setState(2);
    auto* close = static_cast<QPushButton*>(part(*cell, "btnClose"));
    QEvent enter(QEvent::Enter);
    QApplication::sendEvent(cell, &enter);
    EXPECT_FALSE(close->isHidden());
    cell->setCellTag(true);
    close->click();
    // Closing also clears the tag that was set on the cell, besides sending event 4.
    EXPECT_FALSE(cell->cellTag());
    EXPECT_EQ(events(*cellEvents), std::vector<int>{4});
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(cell, &leave);
    EXPECT_TRUE(close->isHidden());
    cell->setDoubleClickSuppressed(true);
    QApplication::sendEvent(cell, &enter);
    EXPECT_TRUE(close->isHidden()) << "not during a tour";
}

TEST_F(CellInput, TipsQueueRepeatsOnceAndPlayInOrder) {
    VideoCellToast* box = cell->tipBox();
    cell->showTip(QStringLiteral("one"), 1500);
    EXPECT_FALSE(box->isHidden());
    EXPECT_EQ(box->toastText(), QStringLiteral("one"));
    // The box is a window of its own, so its place is in screen coordinates: centred on the cell,
    // 16 pixels above its lower edge.
    EXPECT_EQ(box->pos(), cell->mapToGlobal(QPoint((400 - box->width()) / 2, 300 - box->height() - 16)));
    cell->showTip(QStringLiteral("two"), 500);
    cell->showTip(QStringLiteral("two"), 500);
    cell->showTip(QStringLiteral("two"), 500);
    EXPECT_EQ(cell->tipQueueLength(), 1);
    // Accepted although the same text is on show, and kept behind "two". Its 700 ms count from its
    // own turn.
    cell->showTip(QStringLiteral("one"), 700);
    // Each timeout moves on by one tip and takes over that tip's duration; with the queue empty it
    // hides the box and stops the timer.
    cell->slotTipsTimeout();
    EXPECT_EQ(box->toastText(), QStringLiteral("two"));
    EXPECT_EQ(cell->tipsTimer.interval(), 500);
    cell->slotTipsTimeout();
    EXPECT_EQ(box->toastText(), QStringLiteral("one"));
    EXPECT_EQ(cell->tipsTimer.interval(), 700);
    cell->slotTipsTimeout();
    EXPECT_TRUE(box->isHidden());
    EXPECT_FALSE(cell->tipsTimer.isActive());
}

// The tip box is a window of its own over the cell's place on the screen: a
// cell that goes out of view (its page or layout changes) takes its tips
// with it, so none floats over whichever cell sits there now.
TEST_F(CellInput, AHiddenCellTakesItsTipsAway) {
    struct Case {
        const char* name;
        std::function<void(QWidget& host, QWidget& cell, bool on)> show;
    };
    // Hiding the host does not mark the cell itself as hidden, but Qt still sends a hide event to
    // its visible children. Both ways have to clear the tips.
    const Case cases[] = {
        {"the cell", [](QWidget&, QWidget& c, bool on) { c.setVisible(on); }},
        {"the window it is in", [](QWidget& h, QWidget&, bool on) { h.setVisible(on); }},
    };
    VideoCellToast* box = cell->tipBox();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cell->showTip(QStringLiteral("t"), 1500);
        cell->showTip(QStringLiteral("queued"), 500);
        ASSERT_FALSE(box->isHidden());
        c.show(host, *cell, false);
        EXPECT_TRUE(box->isHidden());
        EXPECT_EQ(cell->tipQueueLength(), 0);
        EXPECT_FALSE(cell->tipsTimer.isActive()) << "no tip is due any more";
        c.show(host, *cell, true);
        EXPECT_TRUE(box->isHidden()) << "the old tip does not come back with the cell";
        cell->showTip(QStringLiteral("fresh"), 500);
        EXPECT_FALSE(box->isHidden());
        EXPECT_EQ(box->toastText().toStdString(), "fresh") << "a new tip waits behind none of the old";
        cell->slotTipsTimeout();
        EXPECT_TRUE(box->isHidden()) << "and nothing queued before follows it";
    }
}

TEST_F(CellInput, PtzHintPicturesAndPlaces) {
    // Indexed by direction, counter-clockwise in steps of 45 degrees starting from the right.
    const char* names[8] = {"right", "upright", "up", "upleft", "left", "bottomleft", "down", "bottomright"};
    cell->showPtzEdgeIcon(0, false);  // without a hover icon: nothing
    cell->ensureHoverIcon();
    PreviewHoverIconDialog* icon = cell->hoverIconDialog();
    for (const QSize size : {QSize(400, 300), QSize(200, 150)}) {
        cell->resize(size);
        const bool large = size.width() >= 250;
        const int s = large ? 48 : 24, W = size.width(), H = size.height();
        // At 400 x 300 with a 48 pixel icon, direction 0 is at (352, 126); at 200 x 150 with 24
        // pixels it is at (176, 63).
        const QPoint places[8] = {{W - s, H / 2 - s / 2}, {W - s, 0}, {W / 2 - s / 2, 0}, {0, 0},
                                  {0, H / 2 - s / 2},     {0, H - s}, {W / 2 - s / 2, H - s}, {W - s, H - s}};
        for (int direction = 0; direction < 8; ++direction) {
            for (bool edge : {false, true}) {
                SCOPED_TRACE(testing::Message() << direction << " edge " << edge << " large " << large);
                cell->showPtzEdgeIcon(direction, edge);
                QString expected = QStringLiteral(":/Common/videoCell/Resources//PTZ_move%1%2_%3.png")
                                       .arg(QLatin1String(names[direction]), edge ? QStringLiteral("_edge") : QString())
                                       .arg(s);
                // This one path has a single slash before the file name. Paths are compared as
                // text, so the difference counts even though both spellings name a resource.
                if (direction == 6 && !edge && large)
                    expected = QStringLiteral(":/Common/videoCell/Resources/PTZ_movedown_48.png");
                EXPECT_EQ(cell->edgeIconPathValue(), expected);
                EXPECT_FALSE(QPixmap(expected).isNull()) << "the picture is in the resources";
                EXPECT_EQ(icon->size(), QSize(s, s));
                EXPECT_EQ(icon->pos(), cell->mapToGlobal(places[direction]));
                EXPECT_FALSE(icon->isHidden());
                EXPECT_EQ(cell->edgeIconTimer.interval(), 1000);
            }
        }
    }
    // 8 lies past the last direction, and it takes away the icon on show and clears the remembered
    // path.
    cell->showPtzEdgeIcon(8, false);
    EXPECT_TRUE(icon->isHidden());
    EXPECT_TRUE(cell->edgeIconPathValue().isEmpty());
    cell->showPtzEdgeIcon(2, false);
    cell->slotEdgeIconTimeout();
    EXPECT_TRUE(icon->isHidden());
    EXPECT_FALSE(cell->edgeIconTimer.isActive());
}

TEST_F(CellInput, RecordingCounterKeepsCountingPastADay) {
    setState(2);
    QWidget* box = part(*cell, "recordTimeWidget");
    auto* time = box->findChild<QLabel*>(QStringLiteral("labelRecordTime"));
    cell->setRecordingState(true, false);
    EXPECT_FALSE(box->isHidden());
    EXPECT_EQ(time->text(), QStringLiteral("00:00:00"));
    EXPECT_EQ(box->size(), QSize(86, 24));
    EXPECT_EQ(box->pos(), QPoint(4, 300 - 24 - 4));
    struct Row {
        int64_t seconds;
        const char* shown;
    };
    // Hours are not folded into days: 90000 s is 25 h. 2^32 s is 1193046 h, 28 min and 16 s, so a
    // counter cut to 32 bits would show zeros.
    for (const Row& row : {Row{59, "00:00:59"}, Row{3661, "01:01:01"}, Row{90000, "25:00:00"},
                           Row{int64_t(1) << 32, "1193046:28:16"}}) {
        cell->setRecordTime(row.seconds);
        EXPECT_EQ(time->text(), QLatin1String(row.shown));
    }
    cell->setRecordingState(false, false);
    EXPECT_TRUE(box->isHidden());
    // Stopping resets the count to -1, which keeps "not recording" apart from a recording at
    // second 0.
    EXPECT_EQ(cell->cellStatus().recordSeconds, -1);
    cell->setRecordingState(true, true);
    EXPECT_FALSE(part(*cell, "labelRecord")->isHidden());
    EXPECT_TRUE(cell->cellStatus().recordPlan);
}

TEST_F(CellInput, TalkIndicatorsFollowTheTalkState) {
    setState(2);
    QWidget* half = part(*cell, "labelVoiceCallHalfDuplex");
    QWidget* full = part(*cell, "voiceCallFullDuplexWidget");
    QWidget* loading = full->findChild<QWidget*>(QStringLiteral("labelVoiceCallLoading"));
    QWidget* meter = full->findChild<QWidget*>(QStringLiteral("volumeIndicator"));
    cell->setTalkState(1, false, 0);
    EXPECT_FALSE(half->isHidden());
    EXPECT_TRUE(full->isHidden());
    EXPECT_EQ(half->pos(), QPoint(4, 300 - 24 - 4));
    // The same talk value uses another indicator when the second argument asks for full duplex:
    // value 1 shows the loading sign, value 2 the volume meter.
    cell->setTalkState(1, true, 0);
    EXPECT_FALSE(full->isHidden());
    EXPECT_FALSE(loading->isHidden());
    EXPECT_TRUE(meter->isHidden());
    cell->setTalkState(2, true, 60);
    EXPECT_TRUE(loading->isHidden());
    EXPECT_FALSE(meter->isHidden());
    cell->setTalkState(7, true, 60);
    EXPECT_FALSE(full->isHidden()) << "other values leave the indicators";
    for (int off : {0, 4, 12}) {
        // Brings the indicator back first, so that each of the three values has something to hide.
        cell->setTalkState(1, true, 0);
        cell->setTalkState(off, true, 0);
        EXPECT_TRUE(full->isHidden());
        EXPECT_TRUE(half->isHidden());
    }
    cell->setTalkState(1, false, 0);
    cell->setTalkState(2, false, 0);
    setState(4);
    EXPECT_FALSE(half->isHidden()) << "a running talk survives a state change";
}

TEST_F(CellInput, PlayTimeLabelShowsOnlyWhereItFits) {
    setState(2);
    auto* osd = static_cast<QLabel*>(part(*cell, "labelOSD"));
    const int64_t t = 1700000000;
    cell->setPlayTime(true, t);
    EXPECT_TRUE(osd->isHidden()) << "the time label is disabled";
    // The text is kept up to date even while the label is disabled, so enabling it later needs no
    // other source for the time.
    EXPECT_EQ(osd->text(),
              QLocale().toString(QDateTime::fromSecsSinceEpoch(t), QStringLiteral("yyyy-MM-dd dddd hh:mm:ss")));
    cell->setTimeLabelEnabled(true);
    cell->setPlayTime(true, int64_t(1) << 32);
    EXPECT_FALSE(osd->isHidden());
    // 2^32 seconds after the epoch is 06:28:16 UTC on that day; cut to 32 bits it would be 0 and
    // read as 1970.
    EXPECT_TRUE(osd->text().startsWith(QStringLiteral("2106-02-07"))) << "64-bit seconds, not wrapped at 2^32";
    EXPECT_EQ(osd->pos(), QPoint(4, 4));
    // A narrow cell with icons in the top-right row: the label would reach under them.
    cell->resize(180, 150);
    cell->setMuted(true);
    cell->setPlayTime(true, t);
    // topRightLimitX() is where the icon row begins. The label is hidden as soon as its right edge
    // passes that point.
    EXPECT_LT(cell->topRightLimitX(), osd->x() + osd->width());
    EXPECT_TRUE(osd->isHidden());
    cell->setPlayTime(false, -1);
    EXPECT_TRUE(osd->isHidden());
}

TEST_F(CellInput, TopRightRowFromTheCloseButtonLeftwards) {
    setState(2);
    cell->setDirectConnection(true);
    VideoCellStatus status = cell->cellStatus();
    status.muted = status.recordPlan = status.unencrypted = true;
    cell->updateCellStatus(status);
    // The row keeps the close button's place free though no hover has shown the button. From 372
    // the icons go left, each with a gap of 4: 344, 310, 276 and 248, which leaves 244 as the
    // limit.
    const int closeX = 400 - 24 - 4;
    EXPECT_EQ(part(*cell, "labelP2P")->pos(), QPoint(closeX - 4 - 24, 4));
    EXPECT_EQ(part(*cell, "labelRecord")->pos(), QPoint(closeX - 4 - 24 - 4 - 30, 4));
    EXPECT_EQ(part(*cell, "labelMute")->pos(), QPoint(closeX - 4 - 24 - 4 - 30 - 4 - 30, 4));
    EXPECT_EQ(part(*cell, "btnWarning")->pos(), QPoint(closeX - 4 - 24 - 4 - 30 - 4 - 30 - 4 - 24, 4));
    EXPECT_EQ(cell->topRightLimitX(), closeX - 4 - 24 - 4 - 30 - 4 - 30 - 4 - 24 - 4);
    for (const char* name : {"labelP2P", "labelRecord", "labelMute", "btnWarning"})
        EXPECT_FALSE(part(*cell, name)->isHidden()) << name;
    cell->setLayoutCellCount(64);
    cell->updateCellStatus(status);
    EXPECT_TRUE(part(*cell, "btnWarning")->isHidden()) << "never in a 64-cell layout";
}

TEST_F(CellInput, LinksInTheStatusTextPopUpAndPressesOnItSelect) {
    setState(4);
    QSignalSpy popups(cell, &VideoCellWidget::signalCellPopup);
    cell->slotLinkActivated(QStringLiteral("help"));
    ASSERT_EQ(popups.count(), 1);
    EXPECT_EQ(popups.at(0).at(1).toString(), QStringLiteral("help"));
    QWidget* error = part(*cell, "labelError");
    QMouseEvent pressOnText(QEvent::MouseButtonPress, QPoint(1, 1), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    // Sent to the text label and not to the cell: a press on the child has to reach the cell and
    // select it just the same.
    QApplication::sendEvent(error, &pressOnText);
    EXPECT_EQ(events(*cellEvents), std::vector<int>{2});
}

}  // namespace
