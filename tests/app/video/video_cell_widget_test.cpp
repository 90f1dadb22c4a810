/*
 * Puts cells of several sizes into each display state and compares which child widgets show, where
 * they sit and what they say with tables and formulas kept here. cellAt() makes a shown cell and
 * apply() changes its state and text; expectedParts() and expectPlacement() hold the expected
 * picture. Later tests resize a cell and compare it with one made at the final size, down to the
 * pixels. The image cover is tested alone and inside a cell. State 3 keeps what was showing
 * before, so a cell's history matters and most checks start from a fresh one.
 */
#include "app/video/video_cell_widget.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QHelpEvent>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolTip>

#include <memory>
#include <vector>

#include "app/video/video_cell_image_cover_widget.h"
#include "app/video/video_cell_relay_tip_widget.h"
#include "tests/app/video/video_cell_test_support.h"
#include "tests/support/temp_dir.h"

// The display machine of the cell, offscreen: what each state shows and
// where, in the large and the small look. The expected rectangles come from
// the placement formulas, with each element's own size as w and h.

namespace {

using halvo::test::video::part;
using halvo::test::video::readable;
using halvo::test::video::shownParts;
using halvo::test::video::TestCell;
using Parts = std::set<std::string>;

QPoint at(const QWidget* w) { return w->pos(); }

struct CellSize {
    int w;
    int h;
};
// 250 x 196 is the smallest large look, and 251 x 197 the first size that also shows the failure
// text. The other two lie well inside the small and the large look.
const CellSize kSizes[] = {{251, 197}, {250, 196}, {180, 120}, {400, 300}};

std::unique_ptr<TestCell> cellAt(CellSize size) {
    auto cell = std::make_unique<TestCell>();
    // A hidden widget gets its resize event only when shown.
    cell->resize(size.w, size.h);
    cell->show();
    // Sets the name that labelDeviceAlias shows as long as a state brings no name of its own.
    cell->setTipsText(QStringLiteral("Cam"));
    return cell;
}

void apply(VideoCellWidget& cell, int state, const QString& text = QString()) {
    // Starts from the cell's present record, so flags such as muted or recordPlan survive the
    // change; just state and text are replaced. An empty text asks for the state's default
    // wording.
    VideoCellStatus status = cell.cellStatus();
    status.state = state;
    status.text = text;
    cell.updateCellStatus(status);
}

// The parts each state shows in a cell of that size (default flags).
Parts expectedParts(int state, CellSize size) {
    // Strictly greater, unlike the test for the large look, which includes 250 and 196 themselves.
    // A cell of exactly that size is large but has no failure text.
    const bool errorShown = size.w > 250 && size.h > 196;
    switch (state) {
    case 0: return {"labelBrandImage"};
    case 1: case 13: case 15: return {"labelError", "labelDeviceAlias", "widgetLoading"};
    case 2: return {};
    case 3: return {"labelBrandImage"};  // keeps what the fresh, idle cell showed
    case 4: case 12:
        return errorShown ? Parts{"btnRetry", "labelDeviceAlias", "labelError"} : Parts{"btnRetry", "labelDeviceAlias"};
    case 5: return {"labelError", "labelDeviceAlias"};
    case 6: return {"widgetCover", "VideoCellRelayTipWidget"};
    case 7: case 8: return {"btnEnterPassword"};
    case 9: return {"vipNumLimitWidget"};
    case 10: case 11: return {"labelExtraInfo"};
    case 14: return {"widgetCover", "btnWakingUpLowPower", "labelError"};
    case 16: return {"errorOptionWidget", "labelError", "btnRetry"};
    default: return {};
    }
}

// Checks the placement formulas of the state's elements.
void expectPlacement(const VideoCellWidget& cell, int state) {
    // Halves are rounded down: 251 x 197 gives the centre (125, 98). The expectations have to
    // divide in the same order as the layout, or odd sizes would be off by one.
    const int W = cell.width(), H = cell.height(), cx = W / 2, cy = H / 2;
    const bool large = W >= 250 && H >= 196;
    QWidget* error = part(cell, "labelError");
    QWidget* alias = part(cell, "labelDeviceAlias");
    QWidget* retry = part(cell, "btnRetry");
    // Taken from the name line's place even where that line is hidden, so its geometry has to be
    // right in such states too.
    const QPoint textBelowAlias(cx - error->width() / 2, alias->y() + alias->height() + 2);
    EXPECT_EQ(retry->size(), large ? QSize(48, 48) : QSize(24, 24));
    switch (state) {
    case 0: {
        QWidget* brand = part(cell, "labelBrandImage");
        EXPECT_EQ(at(brand), QPoint(cx - brand->width() / 2, cy - brand->height() / 2));
        break;
    }
    case 1: case 13: case 15:
        EXPECT_EQ(at(alias), QPoint(cx - alias->width() / 2, cy - alias->height()));
        EXPECT_EQ(at(error), textBelowAlias);
        // The loading sign is 16 wide and stands 4 to the left of the text. The text itself stays
        // centred, and the pair does not.
        EXPECT_EQ(at(part(cell, "widgetLoading")), QPoint(error->x() - 16 - 4, error->y()));
        break;
    case 4: case 12:
        // The retry button ends on the centre line and the name begins 4 below it. At 400 x 300
        // the button is at (176, 102) and the name at y = 154.
        EXPECT_EQ(at(retry), QPoint(cx - retry->width() / 2, cy - retry->height()));
        EXPECT_EQ(at(alias), QPoint(cx - alias->width() / 2, cy + 4));
        EXPECT_EQ(at(error), textBelowAlias);
        break;
    case 5:
        EXPECT_EQ(at(alias), QPoint(cx - alias->width() / 2, cy - 7 - alias->height()));
        break;
    case 6: {
        QWidget* tip = part(cell, "VideoCellRelayTipWidget");
        EXPECT_EQ(tip->size(), QSize(W - 2, H - 2)) << "the tip covers the render area";
        EXPECT_EQ(at(tip), QPoint((W - tip->width()) / 2, (H - tip->height()) / 2));
        QWidget* cover = part(cell, "widgetCover");
        EXPECT_EQ(cover->geometry(), QRect(1, 1, W - 2, H - 2));
        break;
    }
    case 7: case 8: {
        QWidget* b = part(cell, "btnEnterPassword");
        EXPECT_EQ(b->size(), large ? QSize(88, 32) : QSize(66, 24));
        // The height used is that of the retry button, not of this one: at 400 x 300 y is (300 -
        // 48) / 2 = 126, where its own height of 32 would give 134.
        EXPECT_EQ(at(b), QPoint((W - b->width()) / 2, (H - retry->height()) / 2));
        break;
    }
    case 9: {
        QWidget* panel = part(cell, "vipNumLimitWidget");
        EXPECT_EQ(at(panel), QPoint((W - panel->width()) / 2, (H - panel->height()) / 2));
        break;
    }
    case 10: case 11: {
        QWidget* extra = part(cell, "labelExtraInfo");
        EXPECT_EQ(at(extra), QPoint((W - extra->width()) / 2, (H - extra->height()) / 2));
        break;
    }
    case 14: {
        QWidget* wake = part(cell, "btnWakingUpLowPower");
        EXPECT_EQ(at(error), QPoint(cx - error->width() / 2, cy - error->height()));
        EXPECT_EQ(at(wake), QPoint(cx - wake->width() / 2, cy + 8));
        break;
    }
    case 16: {
        const int e = error->height();
        QWidget* help = part(cell, "errorOptionWidget");
        // With a text 20 high in a 400 x 300 cell this gives y = (300 - 20 - 28) / 2 - 48 = 78.
        // The small look reserves 8 in place of 28.
        EXPECT_EQ(at(retry), QPoint((W - retry->width()) / 2, (H - e - (large ? 28 : 8)) / 2 - retry->height()));
        EXPECT_EQ(at(help), QPoint((W - help->width()) / 2, cy + e + 8));
        // The last step of the layout puts the text under the (hidden) name line.
        EXPECT_EQ(at(error), textBelowAlias);
        break;
    }
    default:
        break;
    }
}

TEST(VideoCellWidgetStates, EachStateShowsItsPartsAtTheirPlacesInEverySize) {
    for (const CellSize size : kSizes) {
        for (int state = 0; state <= 16; ++state) {
            SCOPED_TRACE(testing::Message() << "state " << state << " in " << size.w << " x " << size.h);
            // A new cell for each pair of size and state. State 3 keeps what was there before, so
            // a reused cell would carry parts over from the state before it.
            auto cell = cellAt(size);
            apply(*cell, state, state == 14 || state == 16 ? QStringLiteral("Cam") : QString());
            EXPECT_EQ(shownParts(*cell), expectedParts(state, size));
            EXPECT_EQ(cell->cellState(), state);
            // The render area is not a direct child of the cell, so part() cannot find it from
            // there; the way goes through the frame and its container.
            EXPECT_EQ(!part(*cell->findChild<QWidget*>(QStringLiteral("cellWidget")), "container")
                           ->findChild<QWidget*>(QStringLiteral("videoViewWidget"))
                           ->isHidden(),
                      state == 2)
                << "only the playing state shows the render area";
            // Runs after the check of the shown parts and reads the real sizes of the elements, so
            // it does not depend on the width of the installed font.
            expectPlacement(*cell, state);
            EXPECT_EQ(cell->isLargeMode(), size.w >= 250 && size.h >= 196);
        }
    }
}

TEST(VideoCellWidgetStates, TextsOfTheStates) {
    struct Row {
        int state;
        QString text;
        QString shown;
    };
    // An empty text gives the default wording. In state 4 a given text replaces it, while states
    // 14 and 16 build a sentence around it, with straight quotes in one and curly quotes in the
    // other.
    const Row rows[] = {
        {1, {}, QStringLiteral("正在加载")},
        {4, {}, QStringLiteral("播放失败")},
        {4, QStringLiteral("超时"), QStringLiteral("超时")},
        {5, {}, QStringLiteral("无录像")},
        {12, {}, QStringLiteral("播放失败")},
        {13, {}, QStringLiteral("正在查询")},
        {14, QStringLiteral("Door"), QStringLiteral("\"Door\"已休眠")},
        {15, {}, QStringLiteral("正在唤醒设备（约25秒）")},
        {16, QStringLiteral("Door"), QStringLiteral("“Door”离线")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.state);
        auto cell = cellAt({400, 300});
        apply(*cell, row.state, row.text);
        EXPECT_EQ(cell->statusTextValue(), row.shown);
        if (row.state == 4 || row.state == 12) {
            // When the label falls back to the default wording the tool tip stays empty, since it
            // repeats the record and not the label.
            EXPECT_EQ(part(*cell, "btnRetry")->toolTip(), row.text) << "the tool tip is the status record's text";
        }
    }
    auto cell = cellAt({400, 300});
    apply(*cell, 10);
    EXPECT_EQ(static_cast<QLabel*>(part(*cell, "labelExtraInfo"))->text(), QStringLiteral("已进入联动模式"));
    // States 10 and 11 share one label, so the second change on the same cell has to replace the
    // first text.
    apply(*cell, 11);
    EXPECT_EQ(static_cast<QLabel*>(part(*cell, "labelExtraInfo"))->text(), QStringLiteral("弹窗内播放"));
}

TEST(VideoCellWidgetStates, DeviceNamesAreShownAsTheyAreNotAsMarkup) {
    for (int state : {14, 16}) {
        auto cell = cellAt({400, 300});
        apply(*cell, state, QStringLiteral("<a href='x'>A&B</a>"));
        auto* label = static_cast<QLabel*>(part(*cell, "labelError"));
        // Either spelling of the apostrophe passes. What counts is that '<', '>' and '&' are
        // escaped, because the label is rich text and would otherwise turn the name into a link.
        EXPECT_TRUE(label->text().contains(QStringLiteral("&lt;a href=&#x27;x&#x27;&gt;A&amp;B&lt;/a&gt;")) ||
                    label->text().contains(QStringLiteral("&lt;a href='x'&gt;A&amp;B&lt;/a&gt;")))
            << label->text().toStdString();
        EXPECT_EQ(label->textFormat(), Qt::RichText) << "the escaped name renders as the name itself";
    }
    auto cell = cellAt({400, 300});
    apply(*cell, 4, QStringLiteral("<a href='help'>帮助</a>"));
    // Failure texts are passed through unescaped, in contrast to device names, so that a link in
    // them can be clicked.
    EXPECT_EQ(static_cast<QLabel*>(part(*cell, "labelError"))->textFormat(), Qt::AutoText)
        << "the error table's own links stay links";
}

// Hovers the widget as the mouse would and reads the tool tip that opens.
QString shownToolTip(QWidget* widget) {
    const QPoint at = widget->rect().center();
    // A tool tip is asked for with a help event that carries both the local and the screen
    // position. Sending it directly saves moving the pointer and waiting for the hover delay.
    QHelpEvent help(QEvent::ToolTip, at, widget->mapToGlobal(at));
    QApplication::sendEvent(widget, &help);
    const QWidget* tip = nullptr;
    // Qt shows the tip in a top-level widget of its internal class QTipLabel, which is found by
    // class name. The wait ends as soon as one is visible.
    const bool open = QTest::qWaitFor([&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (w->inherits("QTipLabel") && w->isVisible()) tip = w;
        }
        return tip != nullptr;
    });
    // The tip's text is read as rendered, so it can be compared with the label. If none opens, the
    // placeholder makes the comparison fail with a clear message.
    return open ? readable(tip) : QStringLiteral("(no tool tip)");
}

// A name too long for a small cell is cut short there; its tool tip gives
// the whole line as the large cell shows it, the name as it is written.
TEST(VideoCellWidgetStates, TheToolTipOfAShortenedNameReadsAsTheFullLine) {
    // The names hold a bare '&', quotes, tags, and text that already looks escaped. The last must
    // not be unescaped once too often: it has to read as "&lt;Yard&gt;", not as "<Yard>".
    const char* const names[] = {
        "R&D entrance camera north side", "Gate \"A\" camera north side",
        "<b>Yard</b> camera north side", "&lt;Yard&gt; camera north side",
    };
    for (int state : {14, 16}) {
        for (const char* name : names) {
            SCOPED_TRACE(std::to_string(state) + " " + name);
            const QString text = QString::fromUtf8(name);
            auto large = cellAt({400, 300});
            apply(*large, state, text);
            // The large cell serves as the reference: it shows the whole line, so what a person
            // reads there is what the small cell's tool tip must say.
            const QString full = readable(part(*large, "labelError"));
            EXPECT_TRUE(full.contains(text)) << full.toStdString();
            EXPECT_TRUE(part(*large, "labelError")->toolTip().isEmpty()) << "the large cell shows the whole line";
            auto small = cellAt({180, 120});
            apply(*small, state, text);
            QWidget* label = part(*small, "labelError");
            EXPECT_FALSE(label->toolTip().isEmpty()) << "the line is shortened";
            EXPECT_EQ(shownToolTip(label), full);
        }
    }
    // The tool tip is shared by the whole application, so it is put away before the next test
    // looks at the screen.
    QToolTip::hideText();
}

// A name too long for a small cell is cut where the line a person reads no
// longer fits, never inside the markup that carries its '&' and '<'.
TEST(VideoCellWidgetStates, AShortenedNameIsCutAsItReadsNotAsItsMarkup) {
    // In markup each '&' takes five characters, so a cut measured on the markup would come far too
    // early, or would fall inside an entity and leave a broken one.
    const char* const names[] = {
        "R&D & QA & Ops & HR & IT & Lab",
        "&&&&&&&&&&&&&&&&&&&&&&&&&&&&&&&&",
        "<b>Yard</b> & <i>Gate</i> & Dock",
    };
    const QChar ellipsis(0x2026);
    for (int state : {14, 16}) {
        for (const char* name : names) {
            SCOPED_TRACE(std::to_string(state) + " " + name);
            auto large = cellAt({400, 300});
            apply(*large, state, QString::fromUtf8(name));
            ASSERT_TRUE(part(*large, "labelError")->toolTip().isEmpty()) << "the large cell shows the whole line";
            const QString full = readable(part(*large, "labelError"));
            auto small = cellAt({180, 120});
            apply(*small, state, QString::fromUtf8(name));
            auto* label = static_cast<QLabel*>(part(*small, "labelError"));
            const QString shown = readable(label);
            ASSERT_TRUE(shown.endsWith(ellipsis)) << shown.toStdString();
            // Without the ellipsis the shown text must be a true beginning of the full line, which
            // fails if half an entity is left at the end.
            EXPECT_TRUE(full.startsWith(shown.chopped(1))) << shown.toStdString() << " of " << full.toStdString();
            // Eliding the plain line gives the expected cut. The room is the cell's width less 24,
            // here 156 pixels.
            const QString fitted = label->fontMetrics().elidedText(full, Qt::ElideRight, 180 - 24);
            EXPECT_EQ(shown.toStdString(), fitted.toStdString())
                << "cut no earlier than the width needs";
        }
    }
}

TEST(VideoCellWidgetStates, OneLetterFailureTextNeedsOnePixelMoreThanTheLargeLook) {
    auto big = cellAt({251, 197});
    apply(*big, 4, QStringLiteral("x"));
    EXPECT_FALSE(part(*big, "labelError")->isHidden());
    EXPECT_EQ(static_cast<QLabel*>(part(*big, "labelError"))->text(), QStringLiteral("x"));
    auto edge = cellAt({250, 196});
    apply(*edge, 4, QStringLiteral("x"));
    // The cell has the large look, with its 48 pixel retry button, and still hides the text: the
    // two limits are separate and one pixel apart.
    EXPECT_TRUE(edge->isLargeMode());
    EXPECT_TRUE(part(*edge, "labelError")->isHidden());
    EXPECT_FALSE(part(*edge, "btnRetry")->isHidden());
    EXPECT_FALSE(part(*edge, "labelDeviceAlias")->isHidden());
}

TEST(VideoCellWidgetStates, VipTypesOfTheIdleCell) {
    auto vip = cellAt({400, 300});
    vip->setVipType(1);
    // An odd height checks the rounding: (301 - 64) / 2 is 118. The resize comes after the type is
    // set and before the state is applied, so the badge must follow the new size.
    vip->resize(400, 301);
    apply(*vip, 0);
    EXPECT_EQ(shownParts(*vip), (Parts{"labelTypeVIP"}));
    QWidget* badge = part(*vip, "labelTypeVIP");
    EXPECT_EQ(badge->size(), QSize(64, 64));
    EXPECT_EQ(at(badge), QPoint((400 - 64) / 2, (301 - 64) / 2));

    auto upgrade = cellAt({400, 300});
    upgrade->setVipType(2);
    apply(*upgrade, 0);
    // With type 2 the upgrade button takes the place of the brand picture; the two are not shown
    // together.
    EXPECT_EQ(shownParts(*upgrade), (Parts{"btnUpgradeGetMoreViews"}));
    QWidget* button = part(*upgrade, "btnUpgradeGetMoreViews");
    EXPECT_EQ(at(button), QPoint((400 - 124) / 2, (300 - 48) / 2));

    QSignalSpy spy(upgrade.get(), &VideoCellWidget::signalCellEvent);
    static_cast<QPushButton*>(button)->click();
    EXPECT_EQ(halvo::test::video::events(spy), std::vector<int>{12});
}

TEST(VideoCellWidgetStates, IdleClearsTheIndicatorsTheRecordAsksFor) {
    auto cell = cellAt({400, 300});
    VideoCellStatus status;
    status.state = 0;
    status.recording = status.recordPlan = status.muted = status.unencrypted = true;
    cell->updateCellStatus(status);
    // The flags are wiped in the stored record and not just on screen. Otherwise a later apply(),
    // which copies that record, would bring the icons back.
    EXPECT_FALSE(cell->cellStatus().recording);
    EXPECT_FALSE(cell->cellStatus().recordPlan);
    EXPECT_FALSE(cell->cellStatus().muted);
    EXPECT_FALSE(cell->cellStatus().unencrypted);
    EXPECT_EQ(shownParts(*cell), (Parts{"labelBrandImage"}));
}

TEST(VideoCellWidgetStates, TheBrandPictureFollowsTheWidth) {
    // Fresh cells and cells that had the other look.
    for (int from : {180, 181}) {
        // 180 is the last width with the small picture and 181 the first with the large one.
        // Mixing the starting widths checks that a resize swaps the picture both ways.
        for (int w : {180, 181}) {
            SCOPED_TRACE(std::to_string(from) + " to " + std::to_string(w));
            auto cell = cellAt({from, 150});
            cell->resize(w, 150);
            const auto* brand = static_cast<const QLabel*>(part(*cell, "labelBrandImage"));
            const QImage artwork(QStringLiteral(":/Common/videoCell/Resources/") +
                                 QLatin1String(w <= 180 ? "Quorvex_min.png" : "Quorvex_max.png"));
            ASSERT_FALSE(artwork.isNull());
            // The artwork fills the label at its own size.
            EXPECT_EQ(brand->size(), artwork.size());
            ASSERT_TRUE(brand->pixmap());
            // Both images are brought to one pixel format first, since the comparison is meant for
            // the colours and not for how a pixmap stores them.
            EXPECT_EQ(brand->pixmap()->toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied),
                      artwork.convertToFormat(QImage::Format_ARGB32_Premultiplied));
        }
    }
}

TEST(VideoCellWidgetStates, TheRecordingTimeShowsInTheLookOfTheSizeItIsShownAt) {
    // The look may change while the recording box is hidden, after it was shown.
    struct Row {
        CellSize from;
        CellSize to;
        int pixels;
    };
    // The size in pixels depends just on the final size: 15 in the large look and 10 in the small
    // one, whichever look the box had when it was first shown.
    for (const Row& row : {Row{{400, 300}, {400, 300}, 15}, Row{{400, 300}, {180, 120}, 10},
                           Row{{180, 120}, {400, 300}, 15}, Row{{180, 120}, {180, 120}, 10}}) {
        SCOPED_TRACE(std::to_string(row.from.w) + " to " + std::to_string(row.to.w));
        auto cell = cellAt(row.from);
        cell->setCellStatus(2, true, QString());
        cell->setRecordingState(true, false);
        // Hides the box before the resize, so that the look changes while it is out of sight. The
        // second start has to bring it up in the new look.
        cell->setRecordingState(false, false);
        cell->resize(row.to.w, row.to.h);
        cell->setRecordingState(true, false);
        const QWidget* box = part(*cell, "recordTimeWidget");
        ASSERT_TRUE(box->isVisible());
        const auto* time = box->findChild<QLabel*>(QStringLiteral("labelRecordTime"));
        ASSERT_TRUE(time && time->isVisible());
        EXPECT_EQ(time->font().pixelSize(), row.pixels);
    }
}

TEST(VideoCellWidgetStates, AnUnknownStateChangesOnlyTheIndicators) {
    auto cell = cellAt({400, 300});
    apply(*cell, 4, QStringLiteral("E"));
    const Parts before = shownParts(*cell);
    VideoCellStatus status = cell->cellStatus();
    // 17 is one past the last state the tables here know. The number is stored and the icons
    // follow their flags, but the layout of the failure before it stays.
    status.state = 17;
    status.muted = true;
    status.recordPlan = true;
    cell->updateCellStatus(status);
    Parts after = before;
    after.insert("labelMute");
    after.insert("labelRecord");
    EXPECT_EQ(shownParts(*cell), after);
    EXPECT_EQ(cell->cellStatus().state, 17);
    EXPECT_EQ(cell->cellState(), 17);
}

TEST(VideoCellWidgetStates, PausedKeepsWhatTheFailureShowed) {
    auto cell = cellAt({400, 300});
    apply(*cell, 4, QStringLiteral("断开"));
    const Parts failed = shownParts(*cell);
    // In state 3 the new text is not put on the label either: the failure's own text must still be
    // readable afterwards.
    apply(*cell, 3, QStringLiteral("ignored"));
    EXPECT_EQ(shownParts(*cell), failed);
    EXPECT_EQ(static_cast<QLabel*>(part(*cell, "labelError"))->text(), QStringLiteral("断开"));
}

TEST(VideoCellWidgetStates, LongTextIsElidedWithTheFullTextAsToolTip) {
    auto cell = cellAt({180, 120});
    const QString longText = QString(60, QLatin1Char('W'));
    apply(*cell, 5, longText);
    auto* label = static_cast<QLabel*>(part(*cell, "labelError"));
    EXPECT_NE(label->text(), longText);
    EXPECT_TRUE(label->text().endsWith(QChar(0x2026)));
    // The text with its ellipsis has to fit into 180 - 24 = 156 pixels, the same margin the device
    // names get.
    EXPECT_LE(label->fontMetrics().horizontalAdvance(label->text()), 180 - 24);
    EXPECT_EQ(label->toolTip(), longText);
    apply(*cell, 5, QStringLiteral("W"));
    EXPECT_EQ(label->text(), QStringLiteral("W"));
    // A short text has to clear the tool tip left by the long one before it, or hovering would
    // show an outdated line.
    EXPECT_TRUE(label->toolTip().isEmpty());
}

TEST(VideoCellWidgetStates, WakingUpCountsDownAndFallsBackToDormant) {
    auto cell = cellAt({400, 300});
    apply(*cell, 15, QStringLiteral("Door"));
    EXPECT_TRUE(cell->wakeTimer.isActive());
    EXPECT_EQ(cell->wakeTimer.interval(), 1000);
    cell->slotShowWakingTips();
    EXPECT_EQ(cell->statusTextValue(), QStringLiteral("正在唤醒设备（约24秒）"));
    // The count starts at 25 and the call above took it to 24. These 24 calls bring it to 0, where
    // the cell gives up and goes to state 14.
    for (int i = 0; i < 24; ++i) cell->slotShowWakingTips();
    EXPECT_EQ(cell->cellStatus().state, 14);
    // The camera's name is carried over into state 14, whose sentence needs it.
    EXPECT_EQ(cell->cellStatus().text, QStringLiteral("Door"));
    EXPECT_FALSE(cell->wakeTimer.isActive());
    EXPECT_TRUE(part(*cell, "btnRetry")->isEnabled());
    EXPECT_EQ(cell->statusTextValue(), QStringLiteral("\"Door\"已休眠"));
}

// An owner that knows the camera's waking time gives it with
// setWakeUpSeconds, before or after entering the waking state; the count
// a person reads follows it either way, and only for that waking.
TEST(VideoCellWidgetStates, WakingUpCountsDownFromTheOwnersEstimateInEitherOrder) {
    // The moves a row can make on a cell, carried out in the order listed. Estimate9 is the call
    // that gives nine seconds; the others change the state.
    enum Step { Estimate9, Waking, Loading, Dormant };
    struct Row {
        const char* name;
        std::vector<Step> steps;
        int shown;  // the count on entering
        int start;  // the count the ticks go down from
    };
    // In the second row the label still reads 25 when the estimate arrives, and the next tick
    // shows 8. An estimate serves one waking: a state in between drops it, and so does the end of
    // the waking it was given for.
    const Row rows[] = {
        {"estimate, then waking", {Estimate9, Waking}, 9, 9},
        {"waking, then estimate", {Waking, Estimate9}, 25, 9},
        {"waking without an estimate", {Waking}, 25, 25},
        {"an estimate before another state does not wait for a later waking", {Estimate9, Loading, Waking}, 25, 25},
        {"the next waking without an estimate starts from the default", {Estimate9, Waking, Dormant, Waking}, 25, 25},
    };
    const auto count = [](int seconds) { return QStringLiteral("正在唤醒设备（约%1秒）").arg(seconds); };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto cell = cellAt({400, 300});
        for (Step step : row.steps) {
            switch (step) {
            case Estimate9: cell->setWakeUpSeconds(9); break;
            case Waking: cell->setCellStatus(15, false, QStringLiteral("Door")); break;
            case Loading: cell->setCellStatus(1, true, QString()); break;
            case Dormant: cell->setCellStatus(14, false, QStringLiteral("Door")); break;
            }
        }
        QWidget* text = part(*cell, "labelError");
        EXPECT_EQ(readable(text), count(row.shown));
        cell->slotShowWakingTips();
        EXPECT_EQ(readable(text), count(row.start - 1));
        EXPECT_FALSE(text->isHidden());
        // One tick has been used already. From 9 that leaves 8, and seven more ticks bring it to
        // 1; from 25 it takes 23. The tick after that ends the waking.
        for (int left = row.start - 1; left > 1; --left) cell->slotShowWakingTips();
        EXPECT_EQ(cell->cellStatus().state, 15) << "one second is left";
        cell->slotShowWakingTips();
        EXPECT_EQ(cell->cellStatus().state, 14);
        EXPECT_EQ(readable(text), QStringLiteral("\"Door\"已休眠"));
    }
}

// The owner's text of the waking state is the camera's name: the line
// above the count shows it, centred, as it is and not as markup; without
// a text the line keeps the name the owner set before.
TEST(VideoCellWidgetStates, TheWakingCoverNamesTheCamera) {
    const struct {
        const char* text;
        // The last row sends no text and expects "Cam", the name cellAt() gave to the cell.
        const char* shown;
    } rows[] = {{"Door", "Door"}, {"<b>A&B</b>", "<b>A&B</b>"}, {"", "Cam"}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        for (const CellSize size : {CellSize{400, 300}, CellSize{180, 120}}) {
            auto cell = cellAt(size);
            cell->setCellStatus(15, false, QString::fromUtf8(row.text));
            QWidget* name = part(*cell, "labelDeviceAlias");
            EXPECT_FALSE(name->isHidden());
            EXPECT_EQ(readable(name), QString::fromUtf8(row.shown));
            // The name ends on the centre line, with the count below it. The label's own width is
            // used, so the check holds for names of different lengths.
            EXPECT_EQ(at(name), QPoint(size.w / 2 - name->width() / 2, size.h / 2 - name->height()));
            QWidget* count = part(*cell, "labelError");
            EXPECT_EQ(count->y(), name->y() + name->height() + 2) << "the count is under the name";
        }
    }
}

TEST(VideoCellWidgetStates, RetryIsEnabledByTheOwnerAndSendsTheStatesEvent) {
    auto cell = cellAt({400, 300});
    QSignalSpy spy(cell.get(), &VideoCellWidget::signalCellEvent);
    // The second argument decides whether the retry button can be pressed. It belongs to each
    // status call, so the next call with true enables the button again.
    cell->setCellStatus(4, false, QStringLiteral("E"));
    auto* retry = static_cast<QPushButton*>(part(*cell, "btnRetry"));
    EXPECT_FALSE(retry->isEnabled());
    cell->setCellStatus(4, true, QStringLiteral("E"));
    retry->click();
    cell->setCellStatus(12, true, QStringLiteral("E"));
    retry->click();
    cell->setCellStatus(16, true, QStringLiteral("E"));
    retry->click();
    // The same button means different things: states 4 and 16 send 5 and state 12 sends 23, so the
    // event has to be chosen from the state at the time of the click.
    EXPECT_EQ(halvo::test::video::events(spy), (std::vector<int>{5, 23, 5}));
}

TEST(VideoCellWidgetStates, ButtonsOfTheStatesSendTheirEvents) {
    auto cell = cellAt({400, 300});
    QSignalSpy spy(cell.get(), &VideoCellWidget::signalCellEvent);
    const auto click = [&](const char* name) {
        // click() works on a hidden button as long as it is enabled, so most buttons need no state
        // of their own here. The search goes through all levels, because some of them sit inside
        // panels.
        static_cast<QAbstractButton*>(cell->findChild<QWidget*>(QLatin1String(name)))->click();
    };
    apply(*cell, 7);
    click("btnEnterPassword");
    apply(*cell, 8);
    // The password button is the one that depends on the state: 9 in state 7 and 10 in state 8.
    click("btnEnterPassword");
    click("btnWarning");
    click("btnUnlimitedTime");
    click("btnSetCustomLayout");
    click("btnWakingUpLowPower");
    click("btnHelper");
    click("btnHelpIcon");
    click("vipBtnNumLimitRetry");
    click("vipBtnGetMoreVip");
    EXPECT_EQ(halvo::test::video::events(spy), (std::vector<int>{9, 10, 8, 13, 14, 25, 26, 26, 5, 12}));
}

TEST(VideoCellWidgetStates, FocusFrameColours) {
    auto cell = cellAt({400, 300});
    QWidget* frame = cell->findChild<QWidget*>(QStringLiteral("cellWidget"));
    EXPECT_TRUE(frame->styleSheet().contains(QStringLiteral("#B3B3B3")));
    cell->setFocusFrame(true);
    EXPECT_TRUE(frame->styleSheet().contains(QStringLiteral("#006aff")));
    cell->setFocusFrame(false);
    // Losing the focus does not bring back the grey the cell started with: #B3B3B3 is used until
    // the first call and #c7c7c7 after the focus has gone.
    EXPECT_TRUE(frame->styleSheet().contains(QStringLiteral("#c7c7c7")));
}

// The cover: scale modes, painting and the veil.

QString writePicture(const std::string& folder, const char* name, int w, int h, QColor colour) {
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(colour);
    const QString path = QString::fromStdString(folder) + QLatin1Char('/') + QLatin1String(name);
    // Replaces a file of the same name, which the painting test uses to swap the picture under a
    // cover that already knows the path.
    image.save(path, "PNG");
    return path;
}

TEST(VideoCellImageCoverWidget, ScaleModesAndTargets) {
    halvo::test::TempDir dir;
    const QString wide = writePicture(dir.path(), "wide.png", 1920, 1080, Qt::red);
    const QString tall = writePicture(dir.path(), "tall.png", 1080, 1920, Qt::red);
    const QString square = writePicture(dir.path(), "square.png", 300, 300, Qt::red);
    struct Row {
        QString path;
        bool fit;
        int mode;
        QRect target;
    };
    // Mode 0 fills the whole cover, 1 fits the width and 2 fits the height. 1920 x 1080 at 400
    // wide is 225 high, which leaves 87 above it. The flag matters for the wide and the square
    // picture; a tall one is fitted by height either way. A file that cannot be read gets mode 0.
    const Row rows[] = {
        {wide, true, 1, QRect(0, 87, 400, 225)},
        {wide, false, 0, QRect(0, 0, 400, 400)},
        {tall, false, 2, QRect(87, 0, 225, 400)},
        {tall, true, 2, QRect(87, 0, 225, 400)},
        // A square picture is fitted by its height, and fits a square cover exactly.
        {square, false, 2, QRect(0, 0, 400, 400)},
        {square, true, 0, QRect(0, 0, 400, 400)},
        {QStringLiteral("/nonexistent.png"), true, 0, QRect(0, 0, 400, 400)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path.toStdString());
        VideoCellImageCoverWidget cover;
        cover.resize(400, 400);
        cover.setImage(row.path, row.fit);
        EXPECT_EQ(cover.scaleMode(), row.mode);
        EXPECT_EQ(cover.targetRect(), row.target);
        // Choosing a picture does not start the painting; that has to be switched on separately.
        EXPECT_FALSE(cover.isPainting());
    }
}

TEST(VideoCellImageCoverWidget, PaintsTheFileAsItIsNowInTheChosenMode) {
    halvo::test::TempDir dir;
    const QString path = writePicture(dir.path(), "cover.png", 1920, 1080, QColor(200, 0, 0));
    VideoCellImageCoverWidget cover;
    cover.resize(400, 400);
    cover.setImage(path, true);
    cover.setPaintEnabled(true);
    QImage shot = cover.grab().toImage();
    EXPECT_EQ(QColor(shot.pixel(200, 200)), QColor(200, 0, 0));
    // Replaced by a portrait picture: drawn afresh, still in the width-fitting band.
    writePicture(dir.path(), "cover.png", 1080, 1920, QColor(0, 0, 200));
    shot = cover.grab().toImage();
    // The mode was chosen when the picture was set and is not worked out again, though the file
    // now holds a portrait. The file's content, however, is read anew for each painting.
    EXPECT_EQ(cover.scaleMode(), 1);
    EXPECT_EQ(QColor(shot.pixel(200, 200)), QColor(0, 0, 200));
    // The band runs from y = 87 to 311, so y = 50 lies above it.
    EXPECT_NE(QColor(shot.pixel(200, 50)), QColor(0, 0, 200)) << "outside the band nothing is drawn";
    cover.setDimmed(1);
    shot = cover.grab().toImage();
    const QColor veiled(shot.pixel(200, 200));
    // The veil is a grey of 230 at 80 percent. Red becomes 184 and blue 0.2 * 200 + 184 = 224; a
    // tolerance of 2 allows for rounding in the blending.
    EXPECT_NEAR(veiled.red(), qRound(0.2 * 0 + 0.8 * 230), 2);
    EXPECT_NEAR(veiled.blue(), qRound(0.2 * 200 + 0.8 * 230), 2);
}

TEST(VideoCellImageCoverWidget, HideAndShowSwitchPaintingWhateverWasSet) {
    VideoCellImageCoverWidget cover;
    cover.resize(40, 40);
    cover.setPaintEnabled(false);
    cover.show();
    // Showing the widget switches painting on even though it was set to off just before, so a
    // caller who wants it off has to say so after show().
    EXPECT_TRUE(cover.isPainting());
    cover.hide();
    EXPECT_FALSE(cover.isPainting());
    cover.setPaintEnabled(true);
    cover.setDimmed(1);
    // Dimming looks for the picture again and, finding none, takes back the setting made two lines
    // above.
    EXPECT_FALSE(cover.isPainting()) << "no file: painting goes off";
}

TEST(VideoCellWidgetStates, CoverShowsOnlyWhilePausedAsleepOrLoadingWithCover) {
    halvo::test::TempDir dir;
    const QString path = writePicture(dir.path(), "last.png", 1280, 720, Qt::darkGreen);
    auto cell = cellAt({400, 300});
    cell->setCoverImage(path.toLocal8Bit(), true);
    VideoCellImageCoverWidget* cover = cell->coverWidget();
    apply(*cell, 4);
    cell->showCoverImage(true);
    // Asking for the cover in a failed state has no effect: the state decides whether it may
    // appear.
    EXPECT_TRUE(cover->isHidden());
    EXPECT_FALSE(cover->isPainting());
    apply(*cell, 14, QStringLiteral("Door"));
    EXPECT_FALSE(cover->isHidden());
    // Entering state 14 starts the painting by itself, without another showCoverImage() call,
    // because the picture was set before.
    EXPECT_TRUE(cover->isPainting());
    EXPECT_EQ(cover->dimmed(), 1);
    cell->showCoverImage(false);
    EXPECT_FALSE(cover->isPainting());
    apply(*cell, 6);
    cell->showCoverImage(true);
    EXPECT_TRUE(cover->isPainting());
    EXPECT_EQ(cover->dimmed(), 0) << "only the dormant cover is dimmed";
    cell->setCoverOnLoading(true);
    apply(*cell, 1);
    EXPECT_FALSE(cover->isHidden()) << "the dimmed cover stays over a loading window";
    EXPECT_EQ(cover->dimmed(), 1);
    // Removed before the state is applied again, so that the cell meets the absent file both on
    // the state change and on the request to show it.
    QFile::remove(path);
    apply(*cell, 14, QStringLiteral("Door"));
    cell->showCoverImage(true);
    EXPECT_FALSE(cover->isPainting()) << "a picture file that went leaves the cover unpainted";
}

}  // namespace

// The grid resizes its cells between the large and the small look many times;
// a cell that changed look must show, in every state, what a cell made at
// that size shows: the same parts at the same places and the same pixels.
struct LookSheet {
    // The object name of a direct child of the cell, followed by a piece of its style sheet in the
    // large look and in the small one: a picture's file name or a font size.
    const char* part;
    const char* large;
    const char* small;
};
// In no pair does one text contain the other, so a sheet left over from the wrong look cannot pass
// by accident.
const LookSheet kLookSheets[] = {
    {"btnRetry", "retry48.png", "retry24.png"},
    {"btnEnterPassword", "font:13px", "font:10px"},
    {"btnWakingUpLowPower", "font:13px", "font:10px"},
    {"btnWarning", "unencrypted_24.png", "unencrypted.png"},
    {"btnClose", "frame_close_big_normal.png", "preview_close_normal.png"},
    {"labelOSD", "font-size:12px", "font-size:10px"},
};

TEST(VideoCellWidgetStates, ACellThatChangedLookShowsWhatAFreshCellOfThatSizeShows) {
    struct Case {
        const char* name;
        CellSize from;
        CellSize to;
    };
    const Case cases[] = {
        {"large to small", {400, 300}, {180, 120}},
        {"small to large", {180, 120}, {400, 300}},
        {"large to small and back", {400, 300}, {400, 300}},
    };
    for (const Case& c : cases) {
        for (int state : {0, 1, 2, 4, 5, 7, 9, 12, 14, 16}) {
            SCOPED_TRACE(std::string(c.name) + ", state " + std::to_string(state));
            auto fresh = cellAt(c.to);
            auto changed = cellAt(c.from);
            // Each cell passes through the small size, so in the third case, whose start and end
            // are equal, the look still changes twice.
            changed->resize(180, 120);
            changed->resize(c.to.w, c.to.h);
            for (VideoCellWidget* cell :
                 {static_cast<VideoCellWidget*>(fresh.get()), static_cast<VideoCellWidget*>(changed.get())}) {
                // The record sets the flags for the icons, and the shorter call after it applies
                // the same state again with the retry button disabled. Both cells get the same two
                // calls, so what differs afterwards comes from the resizing.
                VideoCellStatus status = cell->cellStatus();
                status.muted = status.recordPlan = status.unencrypted = true;
                status.state = state;
                status.text = QStringLiteral("E");
                cell->updateCellStatus(status);
                cell->setCellStatus(state, false, QStringLiteral("E"));
            }
            EXPECT_EQ(shownParts(*changed), shownParts(*fresh));
            const bool large = c.to.w >= VideoCellWidget::kLargeWidth && c.to.h >= VideoCellWidget::kLargeHeight;
            for (const LookSheet& look : kLookSheets) {
                for (VideoCellWidget* cell :
                     {static_cast<VideoCellWidget*>(fresh.get()), static_cast<VideoCellWidget*>(changed.get())}) {
                    const QWidget* shown = part(*cell, look.part);
                    // Hidden parts are passed over; just what a person can see has to carry the
                    // sheet of the present look.
                    if (shown->isHidden()) continue;
                    EXPECT_TRUE(shown->styleSheet().contains(QLatin1String(large ? look.large : look.small)))
                        << look.part << ": " << shown->styleSheet().toStdString();
                }
            }
            // The small look leaves the offline help row as the large look made it.
            if (state == 16 && c.from.w > c.to.w) {
                // The row keeps its large size here, so geometry and pixels differ from those of a
                // fresh small cell, and the comparison ends at this point for state 16.
                EXPECT_EQ(part(*changed, "errorOptionWidget")->size(), QSize(88, 32));
                continue;
            }
            for (const std::string& name : shownParts(*fresh))
                EXPECT_EQ(part(*changed, name.c_str())->geometry(), part(*fresh, name.c_str())->geometry()) << name;
            // Catches what names and rectangles do not show, such as a stale picture, font or
            // colour.
            EXPECT_TRUE(changed->grab().toImage() == fresh->grab().toImage());
        }
    }
}

// A window that failed in a grid of small cells and is then enlarged (double
// click, a layout of fewer windows) reads as a fresh failure of its new size:
// the reason shows once the cell is big enough, and goes once it is not.
TEST(VideoCellWidgetStates, AFailedCellResizedLaterShowsWhatAFreshFailedCellOfThatSizeShows) {
    struct Case {
        const char* name;
        CellSize from;
        CellSize to;
    };
    const Case cases[] = {
        {"small to large", {180, 120}, {400, 300}},
        {"large to small", {400, 300}, {180, 120}},
        {"to one pixel short of the reason", {251, 197}, {250, 196}},
        {"to one pixel past it", {250, 196}, {251, 197}},
    };
    for (const Case& c : cases) {
        // Both failure states follow the same size rule for their text, so both are taken through
        // each resize.
        for (int state : {4, 12}) {
            SCOPED_TRACE(std::string(c.name) + ", state " + std::to_string(state));
            auto fresh = cellAt(c.to);
            apply(*fresh, state, QStringLiteral("E"));
            auto changed = cellAt(c.from);
            apply(*changed, state, QStringLiteral("E"));
            // Nothing but the size changes: no new status arrives, so the cell has to decide from
            // its stored record whether the reason fits now.
            changed->resize(c.to.w, c.to.h);
            // Checked against the table as well as the fresh cell; two cells that were wrong in
            // the same way would agree with each other.
            EXPECT_EQ(shownParts(*changed), expectedParts(state, c.to));
            EXPECT_EQ(shownParts(*changed), shownParts(*fresh));
            for (const std::string& name : shownParts(*fresh))
                EXPECT_EQ(part(*changed, name.c_str())->geometry(), part(*fresh, name.c_str())->geometry()) << name;
            // Compared even when the label is hidden in both cells, as it is at 180 x 120 and 250
            // x 196, so the text is ready for the next enlargement.
            EXPECT_EQ(readable(part(*changed, "labelError")).toStdString(),
                      readable(part(*fresh, "labelError")).toStdString());
            EXPECT_TRUE(changed->grab().toImage() == fresh->grab().toImage());
        }
    }
}
