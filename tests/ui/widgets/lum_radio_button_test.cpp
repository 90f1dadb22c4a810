#include "ui/widgets/lum_radio_button.h"

#include <gtest/gtest.h>

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QTest>

#include "tests/support/gui/image_check.h"

namespace {

using halvo::test::gui::colourAt;
using halvo::test::gui::colourNear;

// A row of tabs: the checked one is styled through QRadioButton's own
// selectors, and no radio indicator is drawn.
TEST(RadioButton, PaintsAsATabStyledByRadioSelectors) {
    QWidget row;
    row.setStyleSheet(QStringLiteral("QRadioButton{background:#FF0000;border:none;color:#FF0000;}"
                                     "QRadioButton:checked{background:#0000FF;color:#0000FF;}"));
    auto* layout = new QHBoxLayout(&row);
    QButtonGroup group;
    LumRadioButton* tabs[2];
    for (auto*& tab : tabs) {
        tab = new LumRadioButton(&row);
        tab->setFixedSize(60, 24);
        layout->addWidget(tab);
        group.addButton(tab);
    }
    tabs[0]->setChecked(true);
    row.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&row));
    const QImage first = tabs[0]->grab().toImage();
    const QImage second = tabs[1]->grab().toImage();
    // Where a radio indicator would sit (left, vertically centred) and the middle.
    for (const QPoint p : {QPoint(6, 12), QPoint(30, 12)}) {
        EXPECT_TRUE(colourNear(colourAt(first, p.x(), p.y()), QColor(0, 0, 255), 2));
        EXPECT_TRUE(colourNear(colourAt(second, p.x(), p.y()), QColor(255, 0, 0), 2));
    }
    QTest::mouseClick(tabs[1], Qt::LeftButton);
    EXPECT_TRUE(tabs[1]->isChecked());
    EXPECT_FALSE(tabs[0]->isChecked());
    EXPECT_TRUE(colourNear(colourAt(tabs[1]->grab().toImage(), 30, 12), QColor(0, 0, 255), 2));
}

}  // namespace
