#include "ui/widgets/highlighted_text.h"

#include <gtest/gtest.h>

#include <QFontMetrics>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <cstdlib>

#include "tests/support/gui/image_check.h"
#include "ui/widgets/lum_style_item_delegate.h"

namespace {

using halvo::test::gui::colourAt;

TEST(HighlightedText, PiecesSplitAtEveryHitIgnoringCase) {
    struct Case {
        const char* name;
        QString text;
        QString search;
        QStringList pieces;
    };
    const Case cases[] = {
        {"mixed case hits", "xABy ab", "ab", {"x", "AB", "y ", "ab"}},
        {"hits kept as written", "xAbyab", "ab", {"x", "Ab", "y", "ab"}},
        {"hits without overlap", "aaaa", "aa", {"aa", "aa"}},
        {"hit at both ends", "abxab", "AB", {"ab", "x", "ab"}},
        {"no hit", "hello", "zz", {"hello"}},
        {"empty search", "hello", "", {"hello"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(highlightPieces(c.text, c.search), c.pieces);
    }
}

// What the columns from x0 to x1 hold: highlight-blue ink, dark grey ink.
struct Ink {
    bool blue = false;
    bool dark = false;
};
Ink inkIn(const QImage& image, int x0, int x1) {
    Ink ink;
    for (int x = std::max(0, x0); x < std::min(image.width(), x1); ++x)
        for (int y = 0; y < image.height(); ++y) {
            const QColor c = colourAt(image, x, y);
            if (c.blue() - c.red() > 80) ink.blue = true;
            if (c.red() < 160 && std::abs(c.red() - c.blue()) < 30) ink.dark = true;
        }
    return ink;
}

QImage drawn(const QString& text, const QString& search, int width, bool* drew = nullptr) {
    QImage image(200, 24, QImage::Format_ARGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setPen(Qt::black);
    const bool result = drawHighlightedText(&painter, text, QRect(0, 0, width, 24), search);
    if (drew) *drew = result;
    return image;
}

TEST(HighlightedText, HitsAreDrawnInTheHighlightColour) {
    const QString text = QStringLiteral("xABy ab");
    const QImage image = drawn(text, "ab", 200);
    QImage probe(1, 1, QImage::Format_ARGB32);
    const QFontMetrics metrics(QPainter(&probe).font());
    int x = 0;
    const QStringList pieces{"x", "AB", "y ", "ab"};
    for (const QString& piece : pieces) {
        SCOPED_TRACE(piece.toStdString());
        const int width = metrics.horizontalAdvance(piece);
        const bool hit = piece.compare("ab", Qt::CaseInsensitive) == 0;
        const Ink ink = inkIn(image, x + 1, x + width - 1);
        EXPECT_EQ(ink.blue, hit);
        if (!hit) { EXPECT_TRUE(ink.dark); }
        x += width;
    }
    EXPECT_EQ(colourAt(image, 1, 1), QColor(Qt::white));
}

TEST(HighlightedText, ACutTextEndsWithTheEllipsisInItsPieceColour) {
    QImage probe(1, 1, QImage::Format_ARGB32);
    const QFontMetrics metrics(QPainter(&probe).font());
    const QString text = QStringLiteral("abcdefghijkl");
    const QString shown = QStringLiteral("abcde") + QChar(0x2026);
    const int width = metrics.horizontalAdvance(shown) + 1;
    ASSERT_EQ(metrics.elidedText(text, Qt::ElideRight, width), shown);
    const QImage image = drawn(text, "def", width);
    const int cut = metrics.horizontalAdvance("abcde");
    EXPECT_TRUE(inkIn(image, cut + 1, cut + metrics.horizontalAdvance(QChar(0x2026)) - 1).blue);
    EXPECT_FALSE(inkIn(image, width + 2, 200).blue);
    EXPECT_FALSE(inkIn(image, width + 2, 200).dark);
}

TEST(HighlightedText, NothingIsDrawnWithoutAHit) {
    for (const QString& search : {QString(), QStringLiteral("zz")}) {
        bool drew = true;
        const QImage image = drawn("abc", search, 200, &drew);
        EXPECT_FALSE(drew);
        EXPECT_FALSE(inkIn(image, 0, 200).dark);
    }
    // The delegate draws the text in the pen colour either way.
    QImage image(200, 24, QImage::Format_ARGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setPen(Qt::black);
    LumStyleItemDelegate delegate;
    delegate.drawElidedItemText(&painter, "abc", QRect(0, 0, 200, 24));
    painter.end();
    EXPECT_TRUE(inkIn(image, 0, 200).dark);
    EXPECT_FALSE(inkIn(image, 0, 200).blue);
}

}  // namespace
