/*
 * Paints the widget off screen and judges it by its pixels. paintCode turns a text into an image
 * on a white background. One test compares that image, module by module, with the matrix encode
 * returns for the same text; another saves it and has a separate barcode program read it back. The
 * last one looks at the length limit, where encode gives nothing and the picture must stay blank.
 */
#include "ui/widgets/lum_qr_code_widget.h"

#include <gtest/gtest.h>

#include <QTest>

#include "tests/support/child_process.h"
#include "tests/support/gui/image_check.h"
#include "tests/support/temp_dir.h"

namespace {

using halvo::test::gui::colourAt;

QImage paintCode(const QString& text, int width, int height) {
    LumQRCodeWidget widget;
    // The quiet zone and a blank result show the window background, so it has to be a known white
    // for the pixel comparisons below.
    widget.setAutoFillBackground(true);
    QPalette palette = widget.palette();
    palette.setColor(QPalette::Window, Qt::white);
    widget.setPalette(palette);
    widget.resize(width, height);
    widget.setText(text);
    return widget.grab().toImage();
}

TEST(QRCode, ModulesFillOneSquareWithAOneModuleMargin) {
    const QString text = QStringLiteral("halvo-device-00000017");  // 21 bytes: version 2
    const auto matrix = LumQRCodeWidget::encode(text);
    ASSERT_TRUE(matrix);
    ASSERT_EQ(matrix->size, 25);
    const QImage image = paintCode(text, 200, 300);
    // The square takes the shorter side, 200, and holds 25 modules plus a margin module at each
    // end: 27 steps of about 7.4 pixels.
    const double m = 200.0 / 27;
    for (int y = 0; y < 25; ++y)
        for (int x = 0; x < 25; ++x) {
            // The 1.5 skips the margin module and lands in the middle of a module, away from
            // blurred edges: x = 0 samples pixel 11.
            const QColor shown = colourAt(image, int((x + 1.5) * m), int((y + 1.5) * m));
            ASSERT_EQ(shown, matrix->dark[size_t(y) * 25 + x] ? QColor(Qt::black) : QColor(Qt::white)) << x << "," << y;
        }
    for (int x = 0; x < 200; x += 7) {
        EXPECT_EQ(colourAt(image, x, int(m / 2)), QColor(Qt::white)) << "the top quiet row";
        EXPECT_EQ(colourAt(image, x, 210), QColor(Qt::white)) << "nothing below the square";
    }
}

TEST(QRCode, AReaderReadsTheTextBack) {
    if (!halvo::test::haveProgram("zbarimg")) GTEST_SKIP() << "zbarimg is missing";
    halvo::test::TempDir dir;
    for (const char* text : {"SN:HALVO-123456789", "设备二维码：前门摄像机"}) {
        SCOPED_TRACE(text);
        const std::string path = dir.file("code.png");
        // A reader wants a quiet zone on every side: the widget keeps one on
        // the left and top, the unpainted rest of the widget gives the others.
        ASSERT_TRUE(paintCode(QString::fromUtf8(text), 240, 240).save(QString::fromStdString(path), "PNG"));
        const auto read = halvo::test::runCommand({"zbarimg", "--quiet", "--raw", path});
        ASSERT_EQ(read.exitCode, 0) << read.err;
        EXPECT_EQ(read.out, std::string(text) + "\n");
    }
}

TEST(QRCode, TooLongTextsPaintNothing) {
    const QString longText(5000, QLatin1Char('x'));
    EXPECT_FALSE(LumQRCodeWidget::encode(longText));
    EXPECT_FALSE(LumQRCodeWidget::encode(QString(100000, QLatin1Char('7'))));
    const QImage image = paintCode(longText, 100, 100);
    // Size and format come from the painted image, so only differing pixels can make the
    // comparison fail.
    QImage blank(image.size(), image.format());
    blank.fill(Qt::white);
    EXPECT_EQ(image, blank);
    EXPECT_TRUE(LumQRCodeWidget::encode(QString(2953, QLatin1Char('x')))) << "the largest symbol's byte capacity";
    EXPECT_FALSE(LumQRCodeWidget::encode(QString(2954, QLatin1Char('x'))));
}

}  // namespace
