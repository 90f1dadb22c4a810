/*
 * Checks a list delegate that paints a delete button on hovered rows and turns a press on it into
 * a signal. Painting is tested without a window: List calls the delegate's paint on an image, and
 * ButtonStyle counts the push buttons drawn on the way. Presses go to a shown view, since they
 * need real row positions. The last test feeds the button's style setting to Qt and listens for
 * parse warnings.
 */
#include "ui/widgets/lum_select_list_delegate.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QListView>
#include <QPainter>
#include <QProxyStyle>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTest>

#include "tests/support/gui/gui_session.h"

namespace {

using halvo::test::gui::waitUntil;

// Counts the push buttons drawn through it.
class ButtonStyle : public QProxyStyle {
public:
    // Mutable because drawControl is const in QStyle and still has to count.
    mutable int buttons = 0;
    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override {
        if (element == CE_PushButton) ++buttons;
        QProxyStyle::drawControl(element, option, painter, widget);
    }
};

// A view with three rows, wired to the delegate and the counting style. The delegate is a child of
// the view and goes with it; the style is deleted by hand.
struct List {
    QListView view;
    QStandardItemModel model;
    ButtonStyle* style = new ButtonStyle;
    LumSelectListDelegate* delegate = new LumSelectListDelegate(&view);

    List() {
        for (const char* text : {"first", "second", "third"}) model.appendRow(new QStandardItem(text));
        view.setStyle(style);
        view.setModel(&model);
        view.setItemDelegate(delegate);
        view.resize(200, 150);
    }
    // QWidget::setStyle does not take ownership. The view drops the style before it is deleted, so
    // that its own destruction, which comes later, does not use a dead pointer.
    ~List() {
        view.setStyle(nullptr);
        delete style;
    }
    // Paints one row as the view would, hovered; whether a button was drawn.
    bool paintsButton(int row, QImage* into = nullptr) {
        QImage image(200, 30, QImage::Format_ARGB32);
        image.fill(Qt::white);
        QPainter painter(&image);
        QStyleOptionViewItem option;
        option.initFrom(&view);
        option.rect = QRect(0, 0, 200, 30);
        // The hover state is set by hand, as no mouse is over the view here.
        option.state |= QStyle::State_MouseOver;
        // The counter runs on over the life of the list, so only its change during this call tells
        // whether this row drew a button.
        const int before = style->buttons;
        delegate->paint(&painter, option, model.index(row, 0));
        // Painting is finished before the image is handed out as a copy.
        painter.end();
        if (into) *into = image;
        return style->buttons > before;
    }
};

TEST(LumSelectListDelegate, DeleteButtonShowsOnHoveredRowsThatAllowIt) {
    List l;
    EXPECT_FALSE(l.paintsButton(0));
    l.delegate->setDeleteButtonEnabled(true);
    // Row 1 opts out through its model data, while row 0 keeps the button.
    l.model.setData(l.model.index(1, 0), true, LumSelectListDelegate::NoDeleteButtonRole);
    EXPECT_TRUE(l.paintsButton(0));
    EXPECT_FALSE(l.paintsButton(1));
    l.delegate->setDeleteButtonEnabled(false);
    EXPECT_FALSE(l.paintsButton(0));
}

TEST(LumSelectListDelegate, AddItemRowDrawsOnlyItsTextAndImage) {
    List l;
    l.delegate->setDeleteButtonEnabled(true);
    l.delegate->setAddItemRow(true, QStringLiteral("add"), 2);
    // The row is hovered and chosen as well, so neither state may bring the button back on the add
    // row.
    l.model.setData(l.model.index(2, 0), true, LumSelectListDelegate::ChosenRole);
    QImage image;
    EXPECT_FALSE(l.paintsButton(2, &image));
    EXPECT_TRUE(l.paintsButton(0));
    // The 16 pixel button leaves 9 pixels at the right, 200 - 9 - 16 = 175, and is centred in the
    // height: 10 + (30 - 16) / 2 = 17.
    EXPECT_EQ(LumSelectListDelegate::deleteButtonRect(QRect(0, 10, 200, 30)), QRect(175, 17, 16, 16));
}

TEST(LumSelectListDelegate, PressOnTheButtonDeletesInsteadOfSelecting) {
    List l;
    l.delegate->setDeleteButtonEnabled(true);
    QSignalSpy deleted(l.delegate, &LumSelectListDelegate::deleteItem);
    l.view.show();
    // Rows have no geometry until the view has laid them out; waiting for the last one covers the
    // others.
    ASSERT_TRUE(waitUntil([&] { return l.view.visualRect(l.model.index(2, 0)).height() > 0; }));
    const QRect row = l.view.visualRect(l.model.index(1, 0));
    // The button is placed from the width of the view, while top and height come from the row.
    const QRect button = LumSelectListDelegate::deleteButtonRect(QRect(row.x(), row.y(), l.view.width(), row.height()));
    QTest::mousePress(l.view.viewport(), Qt::LeftButton, {}, button.center());
    ASSERT_EQ(deleted.size(), 1);
    EXPECT_EQ(deleted.last().at(0).toInt(), 1);
    // The press is used up by the button: the signal carries row 1, yet the row does not become
    // selected.
    EXPECT_FALSE(l.view.selectionModel()->isSelected(l.model.index(1, 0)));
    QTest::mouseRelease(l.view.viewport(), Qt::LeftButton, {}, button.center());

    // The same row pressed far left of the button is selected as usual, and the count of deletions
    // stays at one.
    QTest::mousePress(l.view.viewport(), Qt::LeftButton, {}, QPoint(20, row.center().y()));
    EXPECT_EQ(deleted.size(), 1);
    EXPECT_TRUE(l.view.selectionModel()->isSelected(l.model.index(1, 0)));
}

// A bare image path is wrapped into a border-image rule for QPushButton, while a setting that is
// already a full rule passes through unchanged.
TEST(LumSelectListDelegate, TheRemoveButtonSettingBecomesAStyleSheetQtParses) {
    const struct {
        const char* setting;
        const char* sheet;
    } kRows[] = {
        {":/HalvoClient/Resources/Common/delete_normal.png",
         "QPushButton{border-image: url(:/HalvoClient/Resources/Common/delete_normal.png);}"},
        {"QPushButton{border:none;}", "QPushButton{border:none;}"},
        {"", ""},
    };
    for (const auto& row : kRows) {
        SCOPED_TRACE(row.setting);
        const QString sheet = LumSelectListDelegate::removeButtonStyleSheet(QString::fromLatin1(row.setting));
        EXPECT_EQ(sheet, QString::fromLatin1(row.sheet));
        // Qt reads it without "Could not parse stylesheet".
        QPushButton button;
        button.setStyleSheet(sheet);
        bool warned = false;
        // A message handler is a plain function pointer, so the lambda cannot capture. The static
        // pointer is its way to reach the flag of the current row.
        static bool* sink = nullptr;
        sink = &warned;
        const QtMessageHandler old = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& m) {
            if (m.contains(QStringLiteral("Could not parse stylesheet")) && sink) *sink = true;
        });
        // A new button reads its style sheet when it is polished, so forcing that here makes any
        // warning arrive while the handler is installed.
        button.ensurePolished();
        (void)button.iconSize();
        // The old handler returns before the pointer is cleared and the flag goes out of scope, so
        // no later message can write to it.
        qInstallMessageHandler(old);
        sink = nullptr;
        EXPECT_FALSE(warned);
    }
}

}  // namespace
