#include "app/program/picture_warm_up.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
#include <QPixmap>
#include <QPixmapCache>
#include <QString>
#include <memory>
#include <vector>

#include "app/program/program_resources.h"
#include "tests/support/temp_dir.h"

namespace {

QString write(const halvo::test::TempDir& dir, const char* name, const QImage& image) {
    const QString file = QString::fromStdString(dir.file(name));
    EXPECT_TRUE(image.save(file, "PNG")) << name;
    return file;
}

// What QPixmap::load makes of the file, without the cache.
QImage loadedUncached(const QString& file) { return QPixmap::fromImage(QImageReader(file).read()).toImage(); }

// Pixmaps need a GUI application, made once for the suite and gone before
// the process's own statics.
class PictureWarmUpTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        app_ = std::make_unique<QGuiApplication>(argc_, argv_);
    }
    static void TearDownTestSuite() {
        QPixmapCache::clear();
        app_.reset();
    }
    void SetUp() override { QPixmapCache::clear(); }

private:
    static inline int argc_ = 1;
    static inline char name_[] = "picture_warm_up_test";
    static inline char* argv_[] = {name_, nullptr};
    static inline std::unique_ptr<QGuiApplication> app_;
};

// Each picture the thread decoded is found by a widget's own load of its
// file, with the pixels that load would have made: translucent, opaque
// (an alpha channel with no transparent pixel, which Qt stores opaque),
// grey, and one of the program's resources. Unreadable files are left out.
TEST_F(PictureWarmUpTest, AWidgetsLoadFindsTheDecodedPictureWithItsOwnPixels) {
    registerProgramResources();
    halvo::test::TempDir dir;
    QImage translucent(7, 5, QImage::Format_ARGB32);
    translucent.fill(QColor(10, 200, 30, 90));
    translucent.setPixelColor(3, 2, QColor(255, 0, 0, 0));
    QImage opaque(9, 4, QImage::Format_ARGB32);
    opaque.fill(QColor(40, 50, 60));
    QImage grey(6, 6, QImage::Format_Grayscale8);
    grey.fill(128);
    const std::vector<QString> readable = {
        write(dir, "translucent.png", translucent),
        write(dir, "opaque.png", opaque),
        write(dir, "grey.png", grey),
        QStringLiteral(":/HalvoClient/Resources/illustration/PrivateClouds.png"),
    };
    const QString missing = QString::fromStdString(dir.file("missing.png"));
    const QString notPicture = QString::fromStdString(dir.file("text.png"));
    {
        QFile f(notPicture);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("not a picture");
    }

    PictureWarmUp warmUp;
    std::vector<QString> files = readable;
    files.push_back(missing);
    files.push_back(notPicture);
    warmUp.start(files);
    warmUp.finish();

    for (const QString& file : readable) {
        QPixmap cached;
        ASSERT_TRUE(QPixmapCache::find(PictureWarmUp::pixmapCacheKey(file), &cached)) << qPrintable(file);
        const QPixmap loaded(file);
        EXPECT_EQ(loaded.cacheKey(), cached.cacheKey()) << qPrintable(file);
        const QImage expected = loadedUncached(file);
        ASSERT_FALSE(expected.isNull()) << qPrintable(file);
        EXPECT_EQ(loaded.toImage().format(), expected.format()) << qPrintable(file);
        EXPECT_EQ(loaded.toImage(), expected) << qPrintable(file);
    }
    QPixmap none;
    EXPECT_FALSE(QPixmapCache::find(PictureWarmUp::pixmapCacheKey(missing), &none));
    EXPECT_FALSE(QPixmapCache::find(PictureWarmUp::pixmapCacheKey(notPicture), &none));
    EXPECT_TRUE(QPixmap(missing).isNull());
    EXPECT_TRUE(QPixmap(notPicture).isNull());
}

// The key is Qt's: a file loaded by QPixmap itself is cached under it.
TEST_F(PictureWarmUpTest, TheKeyIsTheOneQPixmapLoadCachesUnder) {
    halvo::test::TempDir dir;
    QImage image(3, 3, QImage::Format_RGB32);
    image.fill(Qt::blue);
    const QString file = write(dir, "blue.png", image);
    const QPixmap loaded(file);
    QPixmap cached;
    ASSERT_TRUE(QPixmapCache::find(PictureWarmUp::pixmapCacheKey(file), &cached));
    EXPECT_EQ(cached.cacheKey(), loaded.cacheKey());
}

// install(count) returns with the first `count` pictures in the cache,
// while the thread may still work; a picture a widget loaded meanwhile
// keeps the pixmap that load made.
TEST_F(PictureWarmUpTest, InstallWaitsForTheFirstPicturesAndKeepsOnesLoadedMeanwhile) {
    halvo::test::TempDir dir;
    std::vector<QString> files;
    for (int i = 0; i < 12; ++i) {
        QImage image(64, 64, QImage::Format_ARGB32);
        image.fill(QColor(i * 20, 0, 0, 200));
        files.push_back(write(dir, ("p" + std::to_string(i) + ".png").c_str(), image));
    }
    const QPixmap loadedFirst(files[1]);

    PictureWarmUp warmUp;
    warmUp.start(files);
    warmUp.install(3);
    for (int i = 0; i < 3; ++i) {
        QPixmap cached;
        EXPECT_TRUE(QPixmapCache::find(PictureWarmUp::pixmapCacheKey(files[i]), &cached)) << i;
    }
    QPixmap second;
    ASSERT_TRUE(QPixmapCache::find(PictureWarmUp::pixmapCacheKey(files[1]), &second));
    EXPECT_EQ(second.cacheKey(), loadedFirst.cacheKey());
    warmUp.finish();
    for (const QString& file : files) {
        QPixmap cached;
        EXPECT_TRUE(QPixmapCache::find(PictureWarmUp::pixmapCacheKey(file), &cached)) << qPrintable(file);
    }
}

}  // namespace
