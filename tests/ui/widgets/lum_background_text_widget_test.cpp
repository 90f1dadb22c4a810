/*
 * Renders the widget onto a white image and counts the pixels that are not white, so anything
 * drawn over its white styled background shows up as ink. The test sets text, line and image flag
 * while text is off and expects no ink, then turns text on.
 */
#include "ui/widgets/lum_background_text_widget.h"

#include <gtest/gtest.h>

#include <QImage>

#include "tests/support/gui/image_check.h"

namespace {

using halvo::test::gui::colourAt;

// How many pixels differ from the plain styled background.
int inkedPixels(LumBackgroundTextWidget& widget) {
    QImage image(widget.size(), QImage::Format_ARGB32);
    image.fill(Qt::white);
    widget.render(&image);
    int inked = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (colourAt(image, x, y) != QColor(Qt::white)) ++inked;
    return inked;
}

TEST(LumBackgroundTextWidget, DrawsTextAndLineOnlyWhileTextIsOn) {
    LumBackgroundTextWidget widget;
    widget.setStyleSheet(QStringLiteral("background: #FFFFFF;"));
    widget.setAttribute(Qt::WA_StyledBackground);
    widget.resize(800, 100);
    widget.setText(QStringLiteral("nothing here"));
    widget.setTextTop(50);
    widget.setShowBottomLine(true);
    widget.setShowImage(true);
    EXPECT_EQ(inkedPixels(widget), 0);

    widget.setShowText(true);
    EXPECT_GT(inkedPixels(widget), 0);
    QImage image(widget.size(), QImage::Format_ARGB32);
    image.fill(Qt::white);
    widget.render(&image);
    // The widget is 100 high, so y = 99 is its last row. Grey at x = 16 and white at x = 10 show
    // that the line keeps a margin on the left.
    EXPECT_EQ(colourAt(image, 16, 99), QColor(0xE6, 0xE6, 0xE6));
    EXPECT_EQ(colourAt(image, 10, 99), QColor(Qt::white));
}

}  // namespace
