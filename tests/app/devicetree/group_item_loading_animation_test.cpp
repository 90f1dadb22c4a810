// The loading rows' spinner: its frame steps wrap after twelve, and each
// step draws the next frame of the strip centred in the row's rectangle.

#include "app/devicetree/group_item_loading_animation.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <QRect>

namespace {

// What paint() leaves on a transparent canvas of `canvas` size for `rect`.
QImage painted(const GroupItemLoadingAnimation& a, QSize canvas, QRect rect) {
    QImage image(canvas, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds uninitialised pixels, so without this fill the comparisons with
    // transparent areas would read garbage.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    a.paint(&painter, rect);
    return image;
}

// Cuts one frame out of the horizontal strip: at a strip width of 192, w is 16 and index 3 starts
// at x = 48. The conversion gives it the same pixel format as painted(), so the two images compare
// like for like.
QImage frameOf(const GroupItemLoadingAnimation& a, int index) {
    const int w = a.sprite().width() / GroupItemLoadingAnimation::kFrameCount;
    return a.sprite().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied).copy(w * index, 0, w,
                                                                                        a.sprite().height());
}

TEST(GroupItemLoadingAnimation, TwelveStepsReturnToTheFirstFrame) {
    GroupItemLoadingAnimation a;
    ASSERT_FALSE(a.sprite().isNull()) << "spinner strip missing from the resources";
    EXPECT_EQ(a.sprite().width(), 12 * 16);
    EXPECT_EQ(a.frameIndex(), 0);
    std::vector<int> seen;
    for (int i = 0; i < 12; ++i) {
        // Calling the slot directly advances the frame without a running timer or event loop.
        a.slotTimeOut();
        seen.push_back(a.frameIndex());
    }
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 0}));
}

TEST(GroupItemLoadingAnimation, DrawsTheCurrentFrameCentredEvenInASmallerRect) {
    struct Row {
        const char* name;
        QRect rect;
        QPoint frameTopLeft;
    };
    // With a 16 by 16 frame, the first row gives 10 + (40 - 16) / 2 = 22 and 6 + (24 - 16) / 2 =
    // 10. In the second the margins are negative, 20 + (6 - 16) / 2 = 15 and 20 + (4 - 16) / 2 =
    // 14, so the frame spills over the rect on every side.
    const std::vector<Row> rows = {
        {"a row of 40 by 24 at (10, 6)", QRect(10, 6, 40, 24), QPoint(22, 10)},
        {"a rect smaller than the frame", QRect(20, 20, 6, 4), QPoint(15, 14)},
    };
    GroupItemLoadingAnimation a;
    ASSERT_FALSE(a.sprite().isNull());
    for (int step = 0; step < 3; ++step) {
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(row.name) + ", frame " + std::to_string(a.frameIndex()));
            const QImage image = painted(a, QSize(64, 48), row.rect);
            const QImage expected = frameOf(a, a.frameIndex());
            EXPECT_EQ(image.copy(QRect(row.frameTopLeft, expected.size())), expected);
            // Nothing outside the frame's square.
            QImage outside = image;
            QPainter clear(&outside);
            // Under the default source-over mode a transparent fill would change nothing; Clear
            // really erases the frame's pixels.
            clear.setCompositionMode(QPainter::CompositionMode_Clear);
            clear.fillRect(QRect(row.frameTopLeft, expected.size()), Qt::transparent);
            clear.end();
            QImage empty(outside.size(), outside.format());
            empty.fill(Qt::transparent);
            EXPECT_EQ(outside, empty);
        }
        // Consecutive frames differ, so a stuck index would show.
        EXPECT_NE(frameOf(a, a.frameIndex()), frameOf(a, (a.frameIndex() + 1) % 12));
        // Advances only after both rects were checked, so frames 0, 1 and 2 are each drawn in
        // both.
        a.slotTimeOut();
    }
}

}  // namespace
