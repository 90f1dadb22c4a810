#include "ui/widgets/frameless_window.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>

#include "ui/widgets/lum_base_dialog.h"

namespace {

TEST(CentredWithinArea, Rows) {
    struct Row {
        const char* name;
        QRect parent;
        QSize size;
        QRect area;
        QPoint expected;
    };
    const QRect screen(0, 0, 1000, 700);
    const std::vector<Row> rows = {
        {"centred", {100, 100, 400, 300}, {200, 100}, screen, {200, 200}},
        {"odd remainder rounds like Qt", {0, 0, 401, 301}, {200, 100}, screen, {100, 100}},
        {"kept off the right edge", {800, 100, 400, 300}, {300, 100}, screen, {1000 - 1 - 300, 200}},
        {"kept off the bottom edge", {100, 600, 400, 300}, {200, 200}, screen, {200, 700 - 1 - 200}},
        {"kept off the left and top", {-300, -200, 200, 100}, {100, 50}, screen, {0, 0}},
        {"larger than the area: left and top edges", {100, 100, 400, 300}, {1200, 900}, screen, {0, 0}},
        {"area not at the origin", {1100, 50, 300, 200}, {200, 100}, {1000, 30, 800, 600}, {1150, 100}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(centredWithinArea(row.parent, row.size, row.area), row.expected);
    }
}

TEST(CenterOnParentWithinScreen, WithoutParentNothingMoves) {
    LumBaseDialog d;
    d.move(37, 41);
    d.resize(200, 100);
    d.show();
    EXPECT_EQ(d.pos(), QPoint(37, 41));
}

TEST(CenterOnParentWithinScreen, ShownAndResizedOnItsParent) {
    QWidget parent;
    parent.setGeometry(100, 80, 500, 400);
    parent.show();
    LumBaseDialog d(&parent);
    d.resize(200, 100);
    d.show();
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    const QRect parentRect(parent.mapToGlobal(QPoint(0, 0)), parent.size());
    EXPECT_EQ(d.pos(), centredWithinArea(parentRect, QSize(200, 100), area));
    d.resize(300, 50);
    EXPECT_EQ(d.pos(), centredWithinArea(parentRect, QSize(300, 50), area));
}

}  // namespace
