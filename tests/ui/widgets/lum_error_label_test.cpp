/*
 * Checks that the error bubble resizes to hold its text label at the configured offset, by setting
 * texts of different lengths and comparing geometry.
 */
#include "ui/widgets/lum_error_label.h"

#include <gtest/gtest.h>

#include <QLabel>

namespace {

TEST(LumErrorLabel, BubbleWidensAroundALongerText) {
    QWidget owner;
    auto* bubble = new LumErrorLabel(&owner);
    EXPECT_TRUE(bubble->windowFlags() & Qt::FramelessWindowHint);
    bubble->setText(QStringLiteral("Short"));
    const int shortWidth = bubble->width();
    EXPECT_EQ(bubble->textLabel()->pos(), QPoint(12, 7));
    bubble->setText(QStringLiteral("A much longer message about the field"));
    EXPECT_GT(bubble->width(), shortWidth);
    // right() is the last column inside, so 1 is added: a label at x 12 and 50 wide ends at 61 and
    // needs a width of 62.
    EXPECT_GE(bubble->width(), bubble->textLabel()->geometry().right() + 1) << "the label fits at its offset";
    EXPECT_GE(bubble->height(), bubble->textLabel()->geometry().bottom() + 1);

    bubble->setTextOffset(30, 2);
    bubble->setText(QStringLiteral("Moved"));
    EXPECT_EQ(bubble->textLabel()->pos(), QPoint(30, 2));
}

}  // namespace
