#include "ui/widgets/lum_monospaced_font_label.h"

#include <gtest/gtest.h>

#include <QLabel>

namespace {

// Rows that hold any pixel darker than the background.
int inkHeight(const QImage& image) {
    int top = -1;
    int bottom = -1;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qGray(image.pixel(x, y)) < 200) {
                if (top < 0) top = y;
                bottom = y;
                break;
            }
    return top < 0 ? 0 : bottom - top + 1;
}

QImage render(QLabel& label, int pixelSize) {
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(pixelSize);
    label.setFont(font);
    label.setText(QStringLiteral("HgjX"));
    label.setStyleSheet(QStringLiteral("QLabel{background: white; color: black;}"));
    label.setAutoFillBackground(true);
    label.resize(120, 40);
    QImage image(label.size(), QImage::Format_RGB32);
    image.fill(Qt::white);
    label.render(&image);
    return image;
}

TEST(LumMonospacedFontLabel, DrawsTextAtHalfSize) {
    LumMonospacedFontLabel half;
    half.setTextColor(Qt::black);
    QLabel plain;
    plain.setAlignment(Qt::AlignLeft | Qt::AlignTop);
    const int halfInk = inkHeight(render(half, 24));
    const int plainInk = inkHeight(render(plain, 12));
    ASSERT_GT(plainInk, 4);
    EXPECT_NEAR(halfInk, plainInk, 2);

    LumMonospacedFontLabel::halveWidgetSize(&half);
    const QSize full = half.sizeHint();
    EXPECT_EQ(half.size(), QSize(full.width() / 2, full.height() / 2));
}

}  // namespace
