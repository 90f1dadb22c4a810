#include "ui/widgets/lum_multi_select_combo_box.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFrame>
#include <QImage>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListView>
#include <QMouseEvent>
#include <QWindow>
#include <QScrollArea>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QWheelEvent>

#include "tests/support/gui/gui_session.h"

namespace {

using halvo::test::gui::waitUntil;

QString checks(const LumMultiSelectComboBox& combo) {
    QString states;
    for (int row = 0; row < 4; ++row) states += combo.itemInfo(row).checked ? QLatin1Char('x') : QLatin1Char('.');
    return states;
}

// Rows all/A/B/C in a field wide enough for the whole summary.
struct Fixture {
    LumMultiSelectComboBox combo;
    Fixture() {
        combo.resize(300, 30);
        combo.summaryEdit()->resize(280, 28);
        // An int would pick the overload that takes the checked flag.
        combo.addItem(QStringLiteral("all"), QVariant(0));
        combo.addItem(QStringLiteral("A"), QVariant(1));
        combo.addItem(QStringLiteral("B"), QVariant(2));
        combo.addItem(QStringLiteral("C"), QVariant(3));
    }
    // A click on a row of the open popup, as the combo sees it.
    void click(int row) { emit combo.activated(row); }
    QString field() const { return combo.summaryEdit()->text(); }
};

TEST(LumMultiSelectComboBox, ClicksKeepTheAllRowInStep) {
    struct Step {
        int row;
        const char* states;
        const char* field;
    };
    const Step steps[] = {
        {0, "xxxx", "all"},  {2, ".x.x", "A、C"}, {2, "xxxx", "all"},
        {0, "....", ""},     {1, ".x..", "A"},    {3, ".x.x", "A、C"},
    };
    Fixture f;
    for (const Step& s : steps) {
        SCOPED_TRACE(s.row);
        f.click(s.row);
        EXPECT_EQ(checks(f.combo), QString::fromLatin1(s.states));
        EXPECT_EQ(f.field(), QString::fromUtf8(s.field));
    }
    f.click(99);
    EXPECT_EQ(checks(f.combo), QStringLiteral(".x.x")) << "a click without a row changes nothing";
}

TEST(LumMultiSelectComboBox, PartlyCheckedRowsCountAsChecked) {
    Fixture f;
    f.click(1);
    f.click(2);
    qobject_cast<QStandardItemModel*>(f.combo.model())->item(3)->setCheckState(Qt::PartiallyChecked);
    f.click(1);
    f.click(1);
    EXPECT_TRUE(f.combo.itemInfo(0).checked) << "row 3 partly checked counts for all";
    f.click(3);
    EXPECT_TRUE(f.combo.itemInfo(3).checked) << "a partly checked row becomes checked";
}

TEST(LumMultiSelectComboBox, SetItemCheckedOnlyCascadesWhenCheckingAll) {
    struct Case {
        const char* name;
        const char* before;  // rows clicked first
        int row;
        bool checked;
        const char* states;
    };
    const Case cases[] = {
        {"checking all checks every row", "", 0, true, "xxxx"},
        {"unchecking all leaves the rows", "0", 0, false, ".xxx"},
        {"a row never changes all", "13", 2, true, ".xxx"},
        {"unchecking a row leaves all", "0", 2, false, "xx.x"},
        {"no such row", "1", 7, true, ".x.."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        for (const char* r = c.before; *r; ++r) f.click(*r - '0');
        f.combo.setItemChecked(c.row, c.checked);
        EXPECT_EQ(checks(f.combo), QString::fromLatin1(c.states));
    }
}

TEST(LumMultiSelectComboBox, ItemInfoAndCheckedItems) {
    Fixture f;
    f.click(1);
    f.click(3);
    const LumMultiSelectItem missing = f.combo.itemInfo(99);
    EXPECT_EQ(missing.index, -1);
    EXPECT_FALSE(missing.checked);
    EXPECT_TRUE(missing.text.isEmpty());
    EXPECT_FALSE(missing.data.isValid());
    const LumMultiSelectItem b = f.combo.itemInfo(2);
    EXPECT_EQ(b.index, 2);
    EXPECT_FALSE(b.checked);
    EXPECT_EQ(b.text, QStringLiteral("B"));
    EXPECT_EQ(b.data.toInt(), 2);
    const QList<LumMultiSelectItem> checked = f.combo.checkedItems();
    ASSERT_EQ(checked.size(), 2);
    EXPECT_EQ(checked[0].index, 1);
    EXPECT_EQ(checked[1].text, QStringLiteral("C"));
    EXPECT_EQ(checked[1].data.toInt(), 3);

    f.combo.addItems({QStringLiteral("D"), QStringLiteral("E")});
    EXPECT_FALSE(f.combo.itemInfo(5).data.isValid());
    f.combo.clearItems();
    EXPECT_EQ(f.combo.itemInfo(0).index, -1);
    EXPECT_TRUE(f.field().isEmpty());
}

TEST(LumMultiSelectComboBox, WideSummaryIsElidedAndTheTipListsEachNameAsTyped) {
    LumMultiSelectComboBox combo;
    combo.resize(120, 30);
    combo.summaryEdit()->resize(100, 28);
    combo.addItem(QStringLiteral("all"));
    combo.addItem(QStringLiteral("Front door camera"), true);
    combo.addItem(QStringLiteral("<b>Yard</b> & gate"), true);
    combo.addItem(QStringLiteral("Garage"), false);
    EXPECT_TRUE(combo.summaryEdit()->text().endsWith(QChar(0x2026)));
    const QString tip = combo.summaryEdit()->toolTip();
    // Shown as text, one name per line: the markup of a device name is escaped.
    EXPECT_TRUE(tip.contains(QStringLiteral("Front door camera<br>&lt;b&gt;Yard&lt;/b&gt; &amp; gate")));
    EXPECT_FALSE(tip.contains(QStringLiteral("<b>")));
    EXPECT_FALSE(tip.contains(QStringLiteral("Garage")));
}

TEST(LumMultiSelectComboBox, WheelChangesNothingAndDoesNotScrollThePage) {
    QScrollArea area;
    auto* page = new QWidget;
    page->setFixedSize(300, 2000);
    auto* combo = new LumMultiSelectComboBox(page);
    combo->resize(150, 30);
    combo->addItem(QStringLiteral("all"));
    combo->addItem(QStringLiteral("A"));
    area.setWidget(page);
    area.resize(320, 300);
    area.show();
    area.verticalScrollBar()->setValue(40);
    const QPoint at(20, 15);
    QWheelEvent wheel(at, combo->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(combo, &wheel);
    EXPECT_EQ(area.verticalScrollBar()->value(), 40);
    EXPECT_EQ(checks(*combo).left(2), QStringLiteral(".."));
}

// With the list closed, the keys that move a plain combo's row tick
// nothing, whether the field or the combo takes them.
TEST(LumMultiSelectComboBox, MovingKeysOnTheClosedFieldTickNothing) {
    Fixture f;
    f.click(2);
    ASSERT_EQ(checks(f.combo), QStringLiteral("..x."));
    const QString summary = f.field();
    for (QWidget* target : {static_cast<QWidget*>(&f.combo), static_cast<QWidget*>(f.combo.summaryEdit())}) {
        for (int key : {Qt::Key_Down, Qt::Key_Up, Qt::Key_PageDown, Qt::Key_PageUp, Qt::Key_End, Qt::Key_Home}) {
            SCOPED_TRACE(key);
            QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
            QApplication::sendEvent(target, &press);
            EXPECT_EQ(checks(f.combo), QStringLiteral("..x."));
            EXPECT_EQ(f.field(), summary);
        }
    }
}

TEST(LumMultiSelectComboBox, OpenListShowsItsBorderAndBackground) {
    struct Case {
        const char* name;
        const char* listSheet;  // what the caller gave the list, if anything
        const char* border;
    };
    const Case cases[] = {
        {"its own look", "", "#cccccc"},
        {"a caller's sheet is kept", "QListView{border:1px solid #FF0000;background-color:#FFFFFF;}", "#ff0000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QWidget window;
        window.resize(300, 300);
        auto* combo = new LumMultiSelectComboBox(&window);
        combo->setGeometry(10, 10, 200, 30);
        combo->addItem(QStringLiteral("all"));
        combo->addItem(QStringLiteral("A"));
        if (*c.listSheet) combo->listView()->setStyleSheet(QString::fromLatin1(c.listSheet));
        window.show();
        combo->showPopup();
        auto* popup = combo->findChild<QFrame*>(QString(), Qt::FindDirectChildrenOnly);
        ASSERT_NE(popup, nullptr);
        ASSERT_TRUE(waitUntil([&] { return popup->isVisible(); }));
        QListView* list = combo->listView();
        const QImage shot = popup->grab().toImage();
        const QPoint edge = list->mapTo(popup, QPoint(0, list->height() / 2));
        EXPECT_EQ(QColor(shot.pixel(edge)).name(), QString::fromLatin1(c.border));
        EXPECT_EQ(QColor(shot.pixel(edge + QPoint(1, 0))).name(), QStringLiteral("#ffffff"));
    }
}

// A person's clicks under a real X server.
TEST(LumMultiSelectComboBoxX11, FieldOpensRowsToggleAndFieldOrOutsideCloses) {
    HALVO_REQUIRE_X11();
    using halvo::test::gui::xdotool;
    QWidget window;
    window.setGeometry(100, 100, 400, 400);
    auto* combo = new LumMultiSelectComboBox(&window);
    combo->setGeometry(20, 20, 200, 30);
    combo->addItem(QStringLiteral("all"));
    combo->addItem(QStringLiteral("A"));
    combo->addItem(QStringLiteral("B"));
    // Pointer moves seen by this probe tell that every earlier X event was handled.
    struct Probe : QWidget {
        int moves = 0;
        using QWidget::QWidget;
        void mouseMoveEvent(QMouseEvent*) override { ++moves; }
    };
    auto* probe = new Probe(&window);
    probe->setGeometry(300, 300, 80, 80);
    probe->setMouseTracking(true);
    window.show();
    ASSERT_TRUE(waitUntil([&] { return window.isVisible() && window.windowHandle()->isExposed(); }));
    auto settle = [&] {
        const int before = probe->moves;
        const QPoint p = probe->mapToGlobal(QPoint(10 + before % 50, 40));
        return xdotool({"mousemove", std::to_string(p.x()), std::to_string(p.y())}) &&
               waitUntil([&] { return probe->moves > before; });
    };
    auto container = [&] { return combo->findChild<QFrame*>(QString(), Qt::FindDirectChildrenOnly); };
    auto popupOpen = [&] { return container() && container()->isVisible(); };
    auto clickAt = [&](QPoint global) {
        return xdotool({"mousemove", std::to_string(global.x()), std::to_string(global.y())}) &&
               xdotool({"click", "1"});
    };
    const QPoint field = combo->summaryEdit()->mapToGlobal(combo->summaryEdit()->rect().center());

    ASSERT_TRUE(clickAt(field));
    ASSERT_TRUE(waitUntil(popupOpen)) << "a click on the field opens the popup";
    QListView* list = combo->listView();
    ASSERT_TRUE(waitUntil([&] { return list->visualRect(list->model()->index(1, 0)).height() > 0; }));
    const QRect rowA = list->visualRect(list->model()->index(1, 0));
    ASSERT_TRUE(clickAt(list->viewport()->mapToGlobal(rowA.center())));
    ASSERT_TRUE(waitUntil([&] { return combo->itemInfo(1).checked; }));
    const QRect rowB = list->visualRect(list->model()->index(2, 0));
    ASSERT_TRUE(clickAt(list->viewport()->mapToGlobal(rowB.center())));
    ASSERT_TRUE(waitUntil([&] { return combo->itemInfo(2).checked; }));
    EXPECT_TRUE(combo->itemInfo(0).checked) << "A and B check all";
    EXPECT_TRUE(popupOpen()) << "row clicks leave the popup open";

    ASSERT_TRUE(clickAt(field));
    ASSERT_TRUE(waitUntil([&] { return !popupOpen(); })) << "a click on the field closes it";
    // It stays closed: the release of that click does not reopen it.
    ASSERT_TRUE(settle());
    EXPECT_FALSE(popupOpen());

    ASSERT_TRUE(clickAt(field));
    ASSERT_TRUE(waitUntil(popupOpen));
    ASSERT_TRUE(clickAt(window.mapToGlobal(QPoint(380, 200))));
    EXPECT_TRUE(waitUntil([&] { return !popupOpen(); })) << "a click outside closes it";
    ASSERT_TRUE(settle());
    EXPECT_FALSE(popupOpen());
    EXPECT_EQ(checks(*combo).left(3), QStringLiteral("xxx"));
}

}  // namespace
