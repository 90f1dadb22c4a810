#include "ui/widgets/image_zoom_widget.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QMouseEvent>
#include <QTest>
#include <QWheelEvent>
#include <QtEndian>

#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace {

QString writePicture(const halvo::test::TempDir& dir, const char* name, int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    const QString path = QString::fromStdString(dir.file(name));
    EXPECT_TRUE(image.save(path, "PNG"));
    return path;
}

// A PNG that announces width x height and carries no pixel data.
QString writePngHeader(const halvo::test::TempDir& dir, quint32 width, quint32 height) {
    QByteArray png("\x89PNG\r\n\x1a\n", 8);
    QByteArray ihdr("IHDR", 4);
    uchar size[8];
    qToBigEndian(width, size);
    qToBigEndian(height, size + 4);
    ihdr.append(reinterpret_cast<const char*>(size), 8);
    ihdr.append("\x08\x02\x00\x00\x00", 5);  // 8-bit RGB
    uchar length[4];
    qToBigEndian(quint32(13), length);
    png.append(reinterpret_cast<const char*>(length), 4);
    png.append(ihdr);
    uchar crc[4];
    qToBigEndian(quint32(0), crc);
    png.append(reinterpret_cast<const char*>(crc), 4);
    const QString path = QString::fromStdString(dir.file("huge.png"));
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(png);
    return path;
}

class ZoomView : public ::testing::Test {
protected:
    void SetUp() override {
        view.resize(400, 300);
        view.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    }
    QRect picture() const { return view.pictureLabel()->geometry(); }
    void wheel(const QPoint& at, int delta) {
        QWheelEvent event(QPointF(at), QPointF(view.mapToGlobal(at)), QPoint(), QPoint(0, delta), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(&view, &event);
    }
    void mouse(QEvent::Type type, const QPoint& at) {
        const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(Qt::LeftButton);
        QMouseEvent event(type, at, view.mapToGlobal(at), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                          held, Qt::NoModifier);
        QCoreApplication::sendEvent(&view, &event);
    }

    halvo::test::TempDir dir;
    ImageZoomWidget view;
};

TEST_F(ZoomView, FitsAWidePictureAndZoomsInStepsUpToFive) {
    ASSERT_TRUE(view.loadImage(writePicture(dir, "wide.png", 1000, 500), false));
    EXPECT_EQ(picture(), QRect(0, 50, 400, 200));
    float expected = 1.0f;
    int steps = 0;
    while (expected < ImageZoomWidget::kMaxZoom) {
        expected = std::min(expected * ImageZoomWidget::kZoomInStep, ImageZoomWidget::kMaxZoom);
        wheel(QPoint(200, 150), 120);
        ASSERT_FLOAT_EQ(view.zoom(), expected) << steps;
        ++steps;
    }
    EXPECT_EQ(steps, 17);  // 1.1^17 > 5 > 1.1^16
    wheel(QPoint(200, 150), 120);
    EXPECT_FLOAT_EQ(view.zoom(), 5.0f);
    EXPECT_EQ(picture().width(), 2000);
    EXPECT_TRUE(picture().contains(QPoint(200, 150))) << "zoomed around the pointer";

    QTest::mouseDClick(&view, Qt::LeftButton, {}, QPoint(200, 150));
    EXPECT_FLOAT_EQ(view.zoom(), 1.0f);
    EXPECT_EQ(picture(), QRect(0, 50, 400, 200));

    view.zoomBy(1.05f);
    EXPECT_NE(picture(), QRect(0, 50, 400, 200));
    wheel(QPoint(100, 100), -120);
    EXPECT_FLOAT_EQ(view.zoom(), 1.0f);
    EXPECT_EQ(picture(), QRect(0, 50, 400, 200)) << "recentred";
    wheel(QPoint(100, 100), -120);
    EXPECT_FLOAT_EQ(view.zoom(), 1.0f);

    // A picture loaded into a zoomed view starts fitted.
    wheel(QPoint(200, 150), 120);
    ASSERT_GT(view.zoom(), 1.0f);
    ASSERT_TRUE(view.loadImage(writePicture(dir, "wide2.png", 1000, 500), false));
    EXPECT_FLOAT_EQ(view.zoom(), 1.0f);
    EXPECT_EQ(picture(), QRect(0, 50, 400, 200));
}

TEST_F(ZoomView, MarginsAndUnzoomedPressesDoNothing) {
    ASSERT_TRUE(view.loadImage(writePicture(dir, "tall.png", 300, 600), false));
    EXPECT_EQ(picture(), QRect(125, 0, 150, 300));
    wheel(QPoint(50, 150), 120);
    EXPECT_FLOAT_EQ(view.zoom(), 1.0f);
    mouse(QEvent::MouseButtonPress, QPoint(200, 150));
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    mouse(QEvent::MouseMove, QPoint(300, 150));
    mouse(QEvent::MouseButtonRelease, QPoint(300, 150));
    EXPECT_EQ(picture(), QRect(125, 0, 150, 300));
}

TEST_F(ZoomView, DragsKeepTenPixelsInsideAndRestoreTheCursor) {
    ASSERT_TRUE(view.loadImage(writePicture(dir, "wide.png", 1000, 500), false));
    for (int i = 0; i < 5; ++i) wheel(QPoint(200, 150), 120);
    struct Row {
        QPoint to;
        const char* name;
    };
    for (const Row& row : {Row{QPoint(5000, 150), "far right"}, Row{QPoint(-5000, 150), "far left"},
                           Row{QPoint(200, 5000), "far down"}, Row{QPoint(200, -5000), "far up"}}) {
        SCOPED_TRACE(row.name);
        const QPoint start = picture().center();
        mouse(QEvent::MouseButtonPress, start);
        ASSERT_NE(QApplication::overrideCursor(), nullptr);
        EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::OpenHandCursor);
        mouse(QEvent::MouseMove, (start + row.to) / 2);
        mouse(QEvent::MouseButtonRelease, row.to);
        EXPECT_EQ(QApplication::overrideCursor(), nullptr);
        if (row.to.x() > 1000) { EXPECT_EQ(picture().left(), 390); }
        if (row.to.x() < -1000) { EXPECT_EQ(picture().right(), 10); }
        if (row.to.y() > 1000) { EXPECT_EQ(picture().top(), 290); }
        if (row.to.y() < -1000) { EXPECT_EQ(picture().bottom(), 10); }
        // Back into view for the next row.
        QTest::mouseDClick(&view, Qt::LeftButton, {}, picture().center());
        for (int i = 0; i < 5; ++i) wheel(QPoint(200, 150), 120);
    }
}

TEST_F(ZoomView, UnreadableAndOversizedPicturesAreRefused) {
    EXPECT_FALSE(view.loadImage(QString::fromStdString(dir.file("missing.png")), false));
    EXPECT_FALSE(view.loadImage(writePngHeader(dir, 30000, 30000), false)) << "refused by its header's size";
    EXPECT_FALSE(view.loadImage(QString::fromStdString(dir.file("missing.gif")), true));
    EXPECT_TRUE(view.loadImage(writePicture(dir, "ok.png", 8000, 8000), false)) << "64 megapixels are taken";
    EXPECT_EQ(picture(), QRect(50, 0, 300, 300));
}

TEST_F(ZoomView, PlaysAnAnimatedPictureFitted) {
    if (!halvo::test::haveProgram("ffmpeg")) GTEST_SKIP() << "ffmpeg is missing";
    const std::string gif = dir.file("moving.gif");
    const auto made = halvo::test::runCommand({"ffmpeg", "-nostdin", "-loglevel", "error", "-f", "lavfi", "-i",
                                               "testsrc2=size=64x32:rate=5", "-t", "1", "-y", gif});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    ASSERT_TRUE(view.loadImage(QString::fromStdString(gif), true));
    EXPECT_EQ(picture(), QRect(0, 50, 400, 200));
    ASSERT_NE(view.pictureLabel()->movie(), nullptr);
    EXPECT_EQ(view.pictureLabel()->movie()->state(), QMovie::Running);
}

}  // namespace
