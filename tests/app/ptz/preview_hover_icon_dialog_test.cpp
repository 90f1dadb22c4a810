// The hover popup shows one picture, unscaled, at its top-left corner on a
// transparent background: without a picture nothing of it shows.

#include "app/ptz/preview_hover_icon_dialog.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QDialog>
#include <QImage>
#include <QSize>

#include <string>

#include "tests/support/gui/image_check.h"
#include "tests/support/temp_dir.h"

namespace {

const QColor kIconColour(200, 30, 40);

// An opaque picture file of one colour.
QString writePicture(const halvo::test::TempDir& dir, const std::string& name, QSize size) {
    QImage picture(size, QImage::Format_ARGB32);
    picture.fill(kIconColour);
    const QString path = QString::fromStdString(dir.file(name));
    EXPECT_TRUE(picture.save(path, "PNG")) << path.toStdString();
    return path;
}

QImage shown(PreviewHoverIconDialog& dialog) {
    return dialog.grab().toImage().convertToFormat(QImage::Format_ARGB32);
}

// Whether every pixel of `area` is fully transparent.
bool transparentIn(const QImage& image, const QRect& area) {
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            if (qAlpha(image.pixel(x, y)) != 0) return false;
        }
    }
    return true;
}

TEST(PreviewHoverIcon, WithoutAPictureItKeepsItsSizeAndShowsNothing) {
    QDialog plain;
    plain.setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    const halvo::test::TempDir dir;
    struct Case {
        const char* name;
        QString path;
    };
    const Case cases[] = {
        {"an empty path", QString()},
        {"a path that does not load", QString::fromStdString(dir.file("missing.png"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PreviewHoverIconDialog dialog(c.path);
        if (c.path.isEmpty()) EXPECT_EQ(dialog.size(), plain.size());
        EXPECT_TRUE(dialog.testAttribute(Qt::WA_TranslucentBackground));
        EXPECT_TRUE(dialog.windowFlags() & Qt::FramelessWindowHint);
        EXPECT_TRUE(dialog.windowFlags() & Qt::WindowStaysOnTopHint);
        // Sized for a picture later, it still shows nothing of its own.
        dialog.setFixedSize(48, 48);
        const QImage image = shown(dialog);
        ASSERT_EQ(image.size(), QSize(48, 48));
        EXPECT_TRUE(transparentIn(image, image.rect()));
    }
}

TEST(PreviewHoverIcon, ThePictureSetsTheSizeUnlessItIsFixed) {
    const halvo::test::TempDir dir;
    const QString small = writePicture(dir, "small.png", QSize(24, 24));
    const QString large = writePicture(dir, "large.png", QSize(48, 40));
    struct Case {
        const char* name;
        QString built;     // the path the popup is built with
        QSize fixed;       // a size the caller fixes first; none when empty
        QString set;       // the path given afterwards; none when empty
        QSize size;        // the popup's size then
        QSize picture;     // the painted area at the top-left corner
    };
    const Case cases[] = {
        {"built with a picture", small, {}, {}, {24, 24}, {24, 24}},
        {"an empty popup given a picture", QString(), {}, small, {24, 24}, {24, 24}},
        {"a picture given in place of another", large, {}, small, {24, 24}, {24, 24}},
        {"a fixed size keeps its size, the picture is not scaled", QString(), {48, 48}, small, {48, 48}, {24, 24}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PreviewHoverIconDialog dialog(c.built);
        if (!c.fixed.isEmpty()) dialog.setFixedSize(c.fixed);
        if (!c.set.isEmpty()) dialog.setIconPath(c.set);
        EXPECT_EQ(dialog.size(), c.size);
        const QImage image = shown(dialog);
        EXPECT_EQ(image.size(), c.size);
        if (image.size() != c.size) continue;
        EXPECT_TRUE(halvo::test::gui::colourNear(halvo::test::gui::colourAt(image, 0, 0), kIconColour, 2));
        EXPECT_TRUE(halvo::test::gui::colourNear(
            halvo::test::gui::colourAt(image, c.picture.width() - 1, c.picture.height() - 1), kIconColour, 2));
        if (c.size != c.picture) {
            // Right of the picture and below it.
            const QPoint corner(c.size.width() - 1, c.size.height() - 1);
            EXPECT_TRUE(transparentIn(image, QRect(QPoint(c.picture.width(), 0), corner)));
            EXPECT_TRUE(transparentIn(image, QRect(QPoint(0, c.picture.height()), corner)));
        }
    }
}

}  // namespace
