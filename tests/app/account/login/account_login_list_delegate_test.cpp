#include "app/account/login/account_login_list_delegate.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QListView>
#include <QMouseEvent>
#include <QPainter>
#include <QProxyStyle>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTest>

#include "tests/support/gui/gui_session.h"
#include "tests/support/gui/image_check.h"

namespace {

using halvo::test::gui::colourNear;
using halvo::test::gui::waitUntil;

constexpr int kRowWidth = 240;
constexpr int kRowHeight = 30;

// Counts the push buttons drawn through it and where the last one went.
class ButtonStyle : public QProxyStyle {
public:
    mutable int buttons = 0;
    mutable QRect lastRect;
    mutable QStyle::State lastState;
    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override {
        if (element == CE_PushButton) {
            ++buttons;
            lastRect = option->rect;
            lastState = option->state;
        }
        QProxyStyle::drawControl(element, option, painter, widget);
    }
};

struct AccountList {
    QListView view;
    QStandardItemModel model;
    ButtonStyle* style = new ButtonStyle;
    AccountLoginListDelegate* delegate = new AccountLoginListDelegate(&view);

    AccountList() {
        for (const char* text : {"admin", "operator", "guest"}) model.appendRow(new QStandardItem(text));
        view.setStyle(style);
        view.setModel(&model);
        view.setItemDelegate(delegate);
        view.resize(kRowWidth, 150);
    }
    ~AccountList() {
        view.setStyle(nullptr);
        delete style;
    }
    static QRect rowRect(int row) { return QRect(0, row * kRowHeight, kRowWidth, kRowHeight); }
    // Tells the delegate of a mouse event at `pos` over `row`, as the view would.
    bool send(QEvent::Type type, const QPoint& pos, int row) {
        QMouseEvent event(type, pos, Qt::LeftButton, type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                          Qt::NoModifier);
        QStyleOptionViewItem option;
        option.initFrom(&view);
        option.rect = rowRect(row);
        QAbstractItemDelegate* base = delegate;
        return base->editorEvent(&event, &model, option, model.index(row, 0));
    }
    // Paints one row as the view would (hovered or not) on white; the picture.
    QImage paintRow(int row, bool hovered, int* buttonsDrawn = nullptr) {
        QImage image(kRowWidth, kRowHeight * 3, QImage::Format_ARGB32);
        image.fill(Qt::white);
        QPainter painter(&image);
        QStyleOptionViewItem option;
        option.initFrom(&view);
        option.rect = rowRect(row);
        if (hovered) option.state |= QStyle::State_MouseOver;
        const int before = style->buttons;
        delegate->paint(&painter, option, model.index(row, 0));
        painter.end();
        if (buttonsDrawn) *buttonsDrawn = style->buttons - before;
        return image.copy(rowRect(row));
    }
};

TEST(AccountLoginListDelegate, HoverFillsOnlyTheHoveredRowAndTheButtonFollowsTheMouse) {
    AccountList l;
    l.delegate->setDeleteButtonEnabled(true);
    EXPECT_EQ(l.delegate->margin(), 11);
    // The mouse moves over row 1, on its text.
    EXPECT_TRUE(l.send(QEvent::MouseMove, QPoint(30, kRowHeight + 15), 1));

    int buttons = 0;
    const QImage hovered = l.paintRow(1, true, &buttons);
    EXPECT_EQ(buttons, 1);
    // Light blue at 38/255 over white, away from text and button.
    EXPECT_TRUE(colourNear(hovered.pixelColor(kRowWidth / 2, 2), QColor(220, 239, 255), 3));
    EXPECT_EQ(l.style->lastRect, QRect(kRowWidth - 1 - 24, kRowHeight + 7, 16, 16));
    EXPECT_FALSE(l.style->lastState & QStyle::State_MouseOver);

    // Other rows: no fill, no button, even while the view calls them hovered.
    const QImage other = l.paintRow(0, false, &buttons);
    EXPECT_EQ(buttons, 0);
    EXPECT_TRUE(colourNear(other.pixelColor(kRowWidth / 2, 2), Qt::white, 0));
    l.paintRow(2, true, &buttons);
    EXPECT_EQ(buttons, 0);

    // With the mouse over the button itself the button is drawn hovered.
    const QRect button = AccountLoginListDelegate::deleteButtonRect(AccountList::rowRect(1));
    l.send(QEvent::MouseMove, button.center(), 1);
    l.paintRow(1, true, &buttons);
    EXPECT_EQ(buttons, 1);
    EXPECT_TRUE(l.style->lastState & QStyle::State_MouseOver);

    // Switched off: no row carries a button and events go to the base.
    l.delegate->setDeleteButtonEnabled(false);
    l.paintRow(1, true, &buttons);
    EXPECT_EQ(buttons, 0);
}

TEST(AccountLoginListDelegate, RowsMayOptOutOfTheButtonAndTakeGreyOrBlueText) {
    AccountList l;
    l.delegate->setDeleteButtonEnabled(true);
    l.model.setData(l.model.index(0, 0), true, AccountLoginListDelegate::NoDeleteButtonRole);
    l.model.setData(l.model.index(0, 0), QStringLiteral("████"), Qt::DisplayRole);
    l.model.setData(l.model.index(1, 0), QStringLiteral("████"), Qt::DisplayRole);
    l.model.setData(l.model.index(1, 0), true, AccountLoginListDelegate::BlueTextRole);
    l.model.setData(l.model.index(2, 0), QStringLiteral("████"), Qt::DisplayRole);
    l.model.setData(l.model.index(2, 0), true, AccountLoginListDelegate::GreyTextRole);
    l.model.setData(l.model.index(2, 0), true, AccountLoginListDelegate::BlueTextRole);

    l.send(QEvent::MouseMove, QPoint(30, 15), 0);
    int buttons = 0;
    l.paintRow(0, true, &buttons);
    EXPECT_EQ(buttons, 0);
    // Block glyphs give solid text colour just right of the margin.
    struct Row {
        int row;
        QColor text;
    };
    const Row rows[] = {{0, QColor(51, 51, 51)}, {1, QColor(20, 146, 255)}, {2, QColor(153, 153, 153)}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.row);
        const QImage image = l.paintRow(r.row, false);
        EXPECT_TRUE(colourNear(image.pixelColor(14, kRowHeight / 2), r.text, 8));
        // Nothing left of the margin.
        EXPECT_TRUE(colourNear(image.pixelColor(9, kRowHeight / 2), Qt::white, 0));
    }
}

TEST(AccountLoginListDelegate, ALongNameIsElidedBeforeTheButton) {
    AccountList l;
    l.delegate->setDeleteButtonEnabled(true);
    l.model.setData(l.model.index(0, 0), QString(80, QLatin1Char('W')), Qt::DisplayRole);
    l.send(QEvent::MouseMove, QPoint(30, 15), 0);
    const QImage image = l.paintRow(0, true);
    auto inked = [&](int x, int y) {
        const QColor c = image.pixelColor(x, y);
        return c.red() < 150 && c.green() < 150;
    };
    // The rightmost text pixel lies left of the button's room.
    int right = -1;
    for (int x = 0; x < kRowWidth - 32; ++x)
        for (int y = 0; y < kRowHeight; ++y)
            if (inked(x, y)) right = std::max(right, x);
    ASSERT_GT(right, kRowWidth - 32 - 20) << "the text stops short of the button: not elided to the row";
    for (int x = kRowWidth - 32; x < kRowWidth - 24; ++x)
        for (int y = 0; y < kRowHeight; ++y) EXPECT_FALSE(inked(x, y)) << x << "," << y;
    // The last few text columns hold dots on the base line, not the tall
    // strokes of a W cut in half.
    int top = kRowHeight, bottom = -1, wTop = kRowHeight, wBottom = -1;
    for (int y = 0; y < kRowHeight; ++y) {
        for (int x = right - 3; x <= right; ++x)
            if (inked(x, y)) top = std::min(top, y), bottom = std::max(bottom, y);
        for (int x = 11; x < 30; ++x)
            if (inked(x, y)) wTop = std::min(wTop, y), wBottom = std::max(wBottom, y);
    }
    ASSERT_GE(bottom, 0);
    EXPECT_LT(bottom - top, (wBottom - wTop) / 2) << "no ellipsis at the end of the name";
}

TEST(AccountLoginListDelegate, APressOnTheButtonDeletesAndIsConsumedAPressOnTheTextSelects) {
    AccountList l;
    l.delegate->setDeleteButtonEnabled(true);
    QSignalSpy deleted(l.delegate, &AccountLoginListDelegate::deleteItem);
    l.view.show();
    ASSERT_TRUE(waitUntil([&] { return l.view.visualRect(l.model.index(2, 0)).height() > 0; }));
    const QRect row = l.view.visualRect(l.model.index(1, 0));
    const QRect button = AccountLoginListDelegate::deleteButtonRect(row);
    ASSERT_EQ(button.left(), row.right() - 24);
    ASSERT_EQ(button.size(), QSize(16, 16));

    QTest::mousePress(l.view.viewport(), Qt::LeftButton, {}, button.center());
    ASSERT_EQ(deleted.size(), 1);
    EXPECT_EQ(deleted.last().at(0).toInt(), 1);
    EXPECT_FALSE(l.view.selectionModel()->isSelected(l.model.index(1, 0)));
    QTest::mouseRelease(l.view.viewport(), Qt::LeftButton, {}, button.center());

    // Each corner of the 16 x 16 square deletes, a pixel outside it does not.
    struct Case {
        const char* name;
        QPoint at;
        bool deletes;
    };
    const Case cases[] = {
        {"top left", button.topLeft(), true},
        {"bottom right", button.bottomRight(), true},
        {"left of it", button.topLeft() - QPoint(1, 0), false},
        {"right of it", button.topRight() + QPoint(1, 0), false},
        {"on the text", QPoint(20, row.center().y()), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int before = deleted.size();
        QTest::mousePress(l.view.viewport(), Qt::LeftButton, {}, c.at);
        QTest::mouseRelease(l.view.viewport(), Qt::LeftButton, {}, c.at);
        EXPECT_EQ(deleted.size() - before, c.deletes ? 1 : 0);
    }
    // The press on the text reached the view: the row is selected.
    EXPECT_TRUE(l.view.selectionModel()->isSelected(l.model.index(1, 0)));
}

}  // namespace
