/*
 * Draws an item frame into an image and reads pixels back, and checks that tool tip text is
 * escaped inside its HTML.
 */
#include "ui/widgets/lum_style_item_delegate.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include "tests/support/gui/image_check.h"

namespace {

using halvo::test::gui::colourAt;

TEST(LumStyleItemDelegate, FramesShrinkAndToolTipsKeepTheirLine) {
    LumStyleItemDelegate delegate;
    QImage image(40, 40, QImage::Format_ARGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    delegate.setFrameColor(Qt::red);
    delegate.setFillColor(Qt::green);
    QRect rect(0, 0, 40, 40);
    delegate.drawItemFrame(&painter, rect, true);
    painter.end();
    // The rectangle passed in is itself shrunk by 4 on each side, 40 - 2 * 4 = 32, so pixel (2, 2)
    // keeps the white fill.
    EXPECT_EQ(rect, QRect(4, 4, 32, 32));
    EXPECT_EQ(colourAt(image, 4, 20), QColor(Qt::red));
    EXPECT_EQ(colourAt(image, 20, 20), QColor(Qt::green));
    EXPECT_EQ(colourAt(image, 2, 2), QColor(Qt::white));
    EXPECT_EQ(LumStyleItemDelegate::toolTipHtml("a <b> & c"),
              QStringLiteral("<p style='white-space:pre'>a &lt;b&gt; &amp; c"));
}

}  // namespace
