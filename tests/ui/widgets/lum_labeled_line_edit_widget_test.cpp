/*
 * Checks the fixed size, default texts and setters of a row made of a label and a line edit.
 */
#include "ui/widgets/lum_labeled_line_edit_widget.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>

namespace {

TEST(LumLabeledLineEditWidget, FixedRowOfLabelAndEdit) {
    LumLabeledLineEditWidget row;
    row.show();
    EXPECT_EQ(row.objectName(), QStringLiteral("LumLabeledLineEditWidget"));
    EXPECT_EQ(row.size(), QSize(340, 32));
    EXPECT_EQ(row.label()->text(), QStringLiteral("TextLabel"));
    EXPECT_EQ(row.lineEdit()->size(), QSize(240, 32));
    EXPECT_EQ(row.label()->width(), 88);
    // QRect::right() is the last pixel inside the label, so a label at x 0 ends at 87 and an edit
    // at x 100 gives 100 - 87 - 1 = 12. The widths add up too: 88 + 12 + 240 = 340.
    EXPECT_EQ(row.lineEdit()->x() - row.label()->geometry().right() - 1, 12) << "spacing 12";
    row.setTexts(QStringLiteral("Name"), QStringLiteral("Camera 1"));
    EXPECT_EQ(row.label()->text(), QStringLiteral("Name"));
    EXPECT_EQ(row.text(), QStringLiteral("Camera 1"));
    row.setEditEnabled(false);
    EXPECT_FALSE(row.lineEdit()->isEnabled());
}

}  // namespace
