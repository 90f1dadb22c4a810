/*
 * Drives LumComboBox through its popup, its marked rows, its painting and its wheel handling. The
 * headless cases build a combo, open the popup or paint one row into an image, then compare
 * geometry, item data or pixels. The last case repeats the main path with real pointer clicks and
 * screen grabs. Popup tests share one lookup for the popup frame and poll for visibility before
 * reading geometry. The mark is checked twice over: as item data under the delegate's role, and as
 * the colour of a generated icon.
 */
#include "ui/widgets/lum_combo_box.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFrame>
#include <QGuiApplication>
#include <QScreen>
#include <QWindow>
#include <QListView>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QWheelEvent>

#include "tests/support/gui/gui_session.h"
#include "tests/support/temp_dir.h"
#include "tests/support/gui/image_check.h"
#include "ui/widgets/lum_combo_box_list_delegate.h"

namespace {

using halvo::test::gui::colourAt;
using halvo::test::gui::colourNear;
using halvo::test::gui::waitUntil;

// An empty name matches any object name, so this gives the first QFrame that is a direct child of
// the combo, or null if there is none. The direct-children option keeps the search from descending
// to the list view, which is a QFrame too.
QFrame* popupOf(QComboBox& combo) { return combo.findChild<QFrame*>(QString(), Qt::FindDirectChildrenOnly); }

// The expected heights follow from 24 pixels per row plus 10 around the list: 3 * 24 + 10 = 82,
// and twenty rows are capped at eight, 8 * 24 + 10 = 202. A changed row height or margin must
// change all three cases together.
TEST(LumComboBox, PopupHeightCountsVisibleRowsUpToEight) {
    struct Case {
        const char* name;
        int rows;
        int hidden;
        int height;
    };
    const Case cases[] = {
        {"three rows", 3, 0, 82},
        {"twenty rows scroll", 20, 0, 202},
        {"hidden rows are not counted", 5, 2, 82},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LumComboBox combo;
        for (int i = 0; i < c.rows; ++i) combo.addItem(QStringLiteral("row %1").arg(i));
        auto* list = qobject_cast<QListView*>(combo.view());
        // Hides rows from the top, so the current row 0 is among them. With 5 rows and 2 hidden, 3
        // remain and the height must equal that of the plain three-row case.
        for (int i = 0; i < c.hidden; ++i) list->setRowHidden(i, true);
        EXPECT_EQ(combo.visibleItemCount(), c.rows - c.hidden);
        combo.resize(160, 30);
        combo.show();
        combo.showPopup();
        QFrame* popup = popupOf(combo);
        // The assertion ends the test here, since the lines below dereference the popup.
        ASSERT_NE(popup, nullptr);
        EXPECT_TRUE(waitUntil([&] { return popup->isVisible(); }));
        EXPECT_EQ(popup->height(), c.height);
        EXPECT_TRUE(popup->testAttribute(Qt::WA_Mapped));
        combo.hidePopup();
    }
}

// The list opens below the field, lowered by the popup offset (4 unless a
// page sets another); measured against an opening without offset.
TEST(LumComboBox, PopupOpensItsOffsetBelowTheField) {
    // Opens a fresh combo and returns the popup's global top, or -1 if no popup became visible. A
    // null offset leaves setPopupOffset uncalled, which is how the default gets measured.
    // fieldBottom is written only when the popup opened.
    auto openedTop = [](const int* offset, int* fieldBottom) {
        LumComboBox combo;
        for (int i = 0; i < 3; ++i) combo.addItem(QStringLiteral("row %1").arg(i));
        if (offset) combo.setPopupOffset(*offset);
        // Each opening uses the same place and size, so the tops of two openings differ by nothing
        // but the offset.
        combo.setGeometry(100, 100, 160, 30);
        combo.show();
        combo.showPopup();
        QFrame* popup = popupOf(combo);
        if (!popup || !waitUntil([&] { return popup->isVisible(); })) return -1;
        *fieldBottom = combo.mapToGlobal(combo.rect().bottomLeft()).y();  // its last row
        const int top = popup->geometry().top();
        combo.hidePopup();
        return top;
    };
    int fieldBottom = 0;
    const int none = 0;
    // The baseline sets an offset of 0 explicitly; a null pointer would already include the
    // default of 4.
    const int flush = openedTop(&none, &fieldBottom);
    ASSERT_GE(flush, 0);
    EXPECT_GE(flush, fieldBottom) << "from the field's bottom edge, not laid over it";
    struct Case {
        const char* name;
        int offset;  // -1: the default
        int lowered;
    };
    const Case cases[] = {{"default", -1, 4}, {"set by a page", 10, 10}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // If this opening fails, -1 minus a flush of at least 0 is negative, so it can't be
        // mistaken for either expected offset.
        EXPECT_EQ(openedTop(c.offset < 0 ? nullptr : &c.offset, &fieldBottom) - flush, c.lowered);
    }
}

// Items b and c carry the same value 20 on purpose, so that a lookup by value has two candidates.
// The mark is 2 on the current item and 0 on the others, and must move with each change of the
// current index.
TEST(LumComboBox, OnlyTheCurrentItemCarriesTheMark) {
    LumComboBox combo;
    combo.addItem(QStringLiteral("a"), 10);
    combo.addItem(QStringLiteral("b"), 20);
    combo.addItem(QStringLiteral("c"), 20);
    const int role = LumComboBoxListDelegate::kMarkRole;
    EXPECT_EQ(combo.itemData(0, role).toInt(), 2) << "the first item added becomes current";
    EXPECT_EQ(combo.itemData(1, role).toInt(), 0);
    combo.setCurrentIndex(1);
    EXPECT_EQ(combo.itemData(0, role).toInt(), 0);
    EXPECT_EQ(combo.itemData(1, role).toInt(), 2);

    // Index 1 is current and already matches 20, yet the selection must move on to index 2.
    combo.setCurrentByData(20, Qt::UserRole);
    EXPECT_EQ(combo.currentIndex(), 2) << "the last match wins";
    combo.setCurrentByData(99, Qt::UserRole);
    EXPECT_EQ(combo.currentIndex(), 2) << "an unknown value keeps the current item";
    EXPECT_EQ(combo.itemData(2, role).toInt(), 2);
}

// Paints one row into an image with the combo's delegate.
QImage paintRow(LumComboBox& combo, int row, int width) {
    QImage image(width, 24, QImage::Format_ARGB32);
    // A new QImage has undefined pixels; the white fill keeps leftovers from passing as drawn
    // colours.
    image.fill(Qt::white);
    QPainter painter(&image);
    QStyleOptionViewItem option;
    option.initFrom(combo.view());
    option.rect = QRect(0, 0, width, 24);
    // initFrom copies the view's state, which can include hovering. Clearing that flag makes the
    // painted colours independent of where the pointer happens to be.
    option.state &= ~QStyle::State_MouseOver;
    // Calls the delegate directly, so the row is painted without opening a popup.
    combo.listDelegate()->paint(&painter, option, combo.model()->index(row, 0));
    return image;
}

// Scans row by row and stops at the first pixel within the tolerance. The bounds are inclusive
// because QRect's bottom() and right() name the last row and column inside the rectangle.
bool hasColourIn(const QImage& image, const QRect& area, const QColor& colour, int tolerance) {
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (colourNear(colourAt(image, x, y), colour, tolerance)) return true;
    return false;
}

TEST(LumComboBox, CurrentRowDrawsTheIconAndElidesItsTextBeforeIt) {
    QImage icon(16, 16, QImage::Format_ARGB32);
    // Solid magenta is far from the white ground, the blue accent and the dark grey text, so a
    // matching pixel can only come from the icon.
    icon.fill(QColor(255, 0, 255));
    halvo::test::TempDir dir;
    const QString iconPath = QString::fromStdString(dir.file("check.png"));
    ASSERT_TRUE(icon.save(iconPath));

    LumComboBox combo;
    combo.setCheckIcon(iconPath);
    // 200 wide letters can't fit into 160 pixels, which forces the elision.
    combo.addItem(QString(200, QLatin1Char('W')));
    combo.addItem(QStringLiteral("other"));
    // With a width of 160 the icon starts at x = 160 - 24 = 136 and y = 3. The sample point (144,
    // 11) is therefore its centre, and the strip checked for elided text, x 115 to 134, ends just
    // before it.
    const int width = 160;
    const QImage current = paintRow(combo, 0, width);
    EXPECT_TRUE(colourNear(colourAt(current, width - 24 + 8, 3 + 8), QColor(255, 0, 255), 0)) << "icon at x + w - 24";
    EXPECT_TRUE(hasColourIn(current, QRect(8, 3, width - 40, 18), QColor(0x17, 0x86, 0xE6), 60))
        << "the current text is in the accent colour";
    // The elided text runs up to the icon and never under it.
    EXPECT_TRUE(hasColourIn(current, QRect(width - 45, 3, 20, 18), QColor(0x17, 0x86, 0xE6), 60));
    // The tolerance is wider here than in the checks above because this one must find nothing:
    // paler, blended edge pixels of the text should count as a hit too.
    EXPECT_FALSE(hasColourIn(current, QRect(width - 24, 0, 24, 24), QColor(0x17, 0x86, 0xE6), 100));

    const QImage other = paintRow(combo, 1, width);
    EXPECT_FALSE(hasColourIn(other, QRect(width - 24, 3, 16, 16), QColor(255, 0, 255), 0)) << "no icon elsewhere";
    EXPECT_TRUE(hasColourIn(other, QRect(8, 3, 60, 18), QColor(0x33, 0x33, 0x33), 40));
}

TEST(LumComboBox, WheelChangesNothingAndDoesNotScrollThePage) {
    QScrollArea area;
    // The page lives on the heap because QScrollArea::setWidget takes ownership of it; the combo
    // goes with it as its child.
    auto* page = new QWidget;
    page->setFixedSize(300, 2000);
    auto* combo = new LumComboBox(page);
    combo->move(10, 100);
    combo->resize(150, 30);
    for (int i = 0; i < 5; ++i) combo->addItem(QString::number(i));
    // Index 2 of 5 has neighbours on both sides, so a step in either direction would show.
    combo->setCurrentIndex(2);
    area.setWidget(page);
    area.resize(320, 300);
    area.show();
    // Position 50 is away from the top, so scrolling either way would be noticed.
    area.verticalScrollBar()->setValue(50);
    const QPoint at(20, 15);
    // An angle delta of -120 is one notch downwards. Qt passes an ignored wheel event on to the
    // parent widgets, so the accepted state checked below is what keeps it from reaching the
    // scroll area.
    QWheelEvent wheel(at, combo->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(combo, &wheel);
    EXPECT_TRUE(wheel.isAccepted());
    EXPECT_EQ(combo->currentIndex(), 2);
    EXPECT_EQ(area.verticalScrollBar()->value(), 50);
}

// A person's clicks under a real X server: the field opens the popup below
// it with the mark on the current row, a row click picks that row and
// closes the popup, and the mark follows on the next opening.
TEST(LumComboBoxX11, ClickedRowBecomesCurrentAndCarriesTheMark) {
    HALVO_REQUIRE_X11();
    using halvo::test::gui::xdotool;
    QImage icon(16, 16, QImage::Format_ARGB32);
    icon.fill(QColor(255, 0, 255));
    halvo::test::TempDir dir;
    const QString iconPath = QString::fromStdString(dir.file("check.png"));
    ASSERT_TRUE(icon.save(iconPath));

    QWidget window;
    window.setGeometry(100, 100, 400, 300);
    auto* combo = new LumComboBox(&window);
    combo->setGeometry(20, 20, 200, 30);
    combo->setCheckIcon(iconPath);
    for (const char* text : {"first", "second", "third"}) combo->addItem(QString::fromLatin1(text));
    window.show();
    // Real clicks and screen grabs need the window on the screen, so visibility alone isn't enough
    // and exposure is awaited too.
    ASSERT_TRUE(waitUntil([&] { return window.isVisible() && window.windowHandle()->isExposed(); }));
    // Moves the pointer, then clicks; the click is not sent if the move reports failure.
    auto clickAt = [&](QPoint global) {
        return xdotool({"mousemove", std::to_string(global.x()), std::to_string(global.y())}) &&
               xdotool({"click", "1"});
    };
    // Looks the popup up anew on each poll, so a popup that does not exist yet counts as closed.
    auto popupOpen = [&] { return popupOf(*combo) && popupOf(*combo)->isVisible(); };
    auto* list = qobject_cast<QListView*>(combo->view());
    ASSERT_NE(list, nullptr);
    // The row that shows the mark on the screen, -1 when none does.
    auto markedRow = [&]() {
        // The grab covers the whole screen and is cropped to the popup. Row rectangles are in
        // viewport coordinates, so each is mapped to the popup below to address the same pixels in
        // the crop.
        const QRect popup(popupOf(*combo)->mapToGlobal(QPoint(0, 0)), popupOf(*combo)->size());
        const QImage shot = QGuiApplication::primaryScreen()->grabWindow(0).toImage().copy(popup);
        for (int row = 0; row < 3; ++row) {
            const QRect r = list->visualRect(list->model()->index(row, 0));
            const QPoint origin = list->viewport()->mapTo(popupOf(*combo), r.topLeft());
            if (hasColourIn(shot, QRect(origin, r.size()), QColor(255, 0, 255), 8)) return row;
        }
        return -1;
    };
    const QPoint field = combo->mapToGlobal(combo->rect().center());

    ASSERT_TRUE(clickAt(field));
    ASSERT_TRUE(waitUntil(popupOpen)) << "a click on the field opens the popup";
    EXPECT_EQ(popupOf(*combo)->height(), 82);
    // Three rows fit whole: no scroll bar, every row inside the list.
    EXPECT_FALSE(list->verticalScrollBar()->isVisible());
    for (int row = 0; row < 3; ++row)
        EXPECT_TRUE(list->viewport()->rect().contains(list->visualRect(list->model()->index(row, 0)))) << row;
    EXPECT_GE(popupOf(*combo)->mapToGlobal(QPoint(0, 0)).y(), combo->mapToGlobal(QPoint(0, combo->height())).y())
        << "the popup opens below the field";
    // Polls the screen itself, because a popup can count as visible before its rows have been
    // painted there.
    ASSERT_TRUE(waitUntil([&] { return markedRow() == 0; })) << "the first row carries the mark";

    // The rectangle is relative to the list's viewport, hence the mapping through the viewport and
    // not through the list for the click.
    const QRect third = list->visualRect(list->model()->index(2, 0));
    ASSERT_TRUE(clickAt(list->viewport()->mapToGlobal(third.center())));
    ASSERT_TRUE(waitUntil([&] { return !popupOpen(); })) << "a row click closes the popup";
    EXPECT_EQ(combo->currentIndex(), 2);
    EXPECT_EQ(combo->currentText(), QStringLiteral("third"));

    ASSERT_TRUE(clickAt(field));
    ASSERT_TRUE(waitUntil(popupOpen));
    EXPECT_TRUE(waitUntil([&] { return markedRow() == 2; })) << "the mark moved to the picked row";
    combo->hidePopup();
}

}  // namespace
