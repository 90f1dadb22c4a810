#include "ui/widgets/lum_progress_bar_dialog.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTest>
#include <QTimer>

#include <cmath>

#include "tests/support/gui/image_check.h"
#include "ui/widgets/lum_progress_pie.h"
#include "ui/widgets/lum_warning_info_widget.h"

namespace {

using halvo::test::gui::colourAt;
using halvo::test::gui::colourNear;

TEST(ProgressBarDialog, ProgressCountsAndTotals) {
    LumProgressBarDialog dialog(nullptr, false);
    LumProgressBarWidget* body = dialog.progressWidget();
    dialog.setMessage(QStringLiteral("设置中 %1/7"), QStringLiteral("批量设置"));
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("批量设置"));
    struct Row {
        int done, total, percent;
        const char* hint;
    };
    const Row rows[] = {{3, 7, 42, "设置中 3/7"}, {7, 7, 100, "设置中 7/7"}, {2, 0, 100, "设置中 2/7"}, {1, -4, 100, "设置中 1/7"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::Message() << row.done << "/" << row.total);
        dialog.setProgress(row.done, row.total);
        EXPECT_EQ(body->progressBar()->value(), row.percent);
        EXPECT_EQ(body->hintLabel()->text(), QString::fromUtf8(row.hint));
    }
    EXPECT_EQ(body->hintLabel()->width(), LumProgressBarWidget::kHintWidth);
    body->setMessage(QStringLiteral("no count"));
    body->setProgressCount(5);
    EXPECT_EQ(body->hintLabel()->text(), QStringLiteral("no count"));
}

TEST(ProgressBarDialog, RunsModallyKeepsTheTitleAndShowsTheResult) {
    LumProgressBarDialog dialog(nullptr, true);
    LumProgressBarWidget* body = dialog.progressWidget();
    QSignalSpy started(body, &LumProgressBarWidget::signalStart);
    dialog.setMessage(QStringLiteral("first"), QStringLiteral("title"));
    bool sawRunning = false;
    QTimer::singleShot(0, &dialog, [&] {
        sawRunning = dialog.isVisible();
        EXPECT_EQ(body->hintLabel()->text(), QStringLiteral("done 0"));
        EXPECT_EQ(body->pages()->currentIndex(), 0);
        dialog.done(1);
    });
    EXPECT_EQ(dialog.execWithMessage(QStringLiteral("done %1"), QString()), 1);
    EXPECT_TRUE(sawRunning);
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("title")) << "an empty title keeps the old one";
    EXPECT_EQ(started.count(), 1);

    dialog.showResult(2);
    dialog.setResultMessage(QStringLiteral("结果"), QStringLiteral("全部成功"));
    EXPECT_EQ(body->pages()->currentIndex(), 1);
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("结果"));
    const QList<QLabel*> labels = body->resultWidget()->findChildren<QLabel*>();
    bool shown = false;
    for (QLabel* label : labels) shown = shown || label->text() == QStringLiteral("全部成功");
    EXPECT_TRUE(shown);
}

// While the operation runs there is no OK to press (Return must not end it
// early); the result page offers OK alone, which the user confirms with.
TEST(ProgressBarDialog, OkOnlyOnTheResultPageCancelOnlyWhileRunningWhenAsked) {
    for (const bool showCancel : {false, true}) {
        SCOPED_TRACE(showCancel ? "with cancel" : "without cancel");
        LumProgressBarDialog dialog(nullptr, showCancel);
        EXPECT_TRUE(dialog.okButton()->isHidden());
        EXPECT_EQ(dialog.cancelButton()->isHidden(), !showCancel);
        EXPECT_FALSE(dialog.actionWidget()->isHidden()) << "the bar stays as the frame made it";

        bool openAfterReturn = false;
        QTimer::singleShot(0, &dialog, [&] {
            QTest::keyClick(&dialog, Qt::Key_Return);
            openAfterReturn = dialog.isVisible();
            dialog.showResult(4);
            EXPECT_FALSE(dialog.okButton()->isHidden());
            EXPECT_TRUE(dialog.cancelButton()->isHidden());
            EXPECT_FALSE(dialog.actionWidget()->isHidden());
            EXPECT_FALSE(dialog.progressWidget()->resultWidget()->imageLabel()->isHidden());
            dialog.okButton()->click();
        });
        EXPECT_EQ(dialog.execWithMessage(QStringLiteral("%1/3"), QStringLiteral("批量")), 1);
        EXPECT_TRUE(openAfterReturn);
        EXPECT_EQ(dialog.progressWidget()->pages()->currentIndex(), 1);
    }
}

// Angle of a point around the widget centre, clockwise from twelve o'clock.
double clockAngle(double dx, double dy) {
    const double a = std::atan2(dx, -dy) * 180.0 / M_PI;
    return a < 0 ? a + 360 : a;
}

TEST(ProgressPie, SliceGrowsClockwiseFromTwelve) {
    LumProgressPie pie;
    pie.resize(200, 200);
    const QColor done(0x1F, 0x8C, 0xE1);
    const QColor rest(0xE6, 0xE6, 0xE6);
    struct Row {
        double value;
        double degrees;
    };
    for (const Row& row : {Row{25, 90}, Row{100, 360}, Row{0, 0}, Row{60, 216}}) {
        SCOPED_TRACE(row.value);
        pie.setValue(row.value);
        const QImage image = pie.grab().toImage();
        // Sample a ring at 60 logical units, skipping 3 degrees around the edges.
        for (int step = 0; step < 72; ++step) {
            const double angle = step * 5 + 2.5;
            if (std::abs(angle - row.degrees) < 3 || angle < 3 || angle > 357) continue;
            const double rad = angle * M_PI / 180.0;
            const int x = int(std::lround(100 + 60 * std::sin(rad)));
            const int y = int(std::lround(100 - 60 * std::cos(rad)));
            ASSERT_NEAR(clockAngle(x - 100, y - 100), angle, 3);
            EXPECT_TRUE(colourNear(colourAt(image, x, y), angle < row.degrees ? done : rest, 3)) << angle;
        }
        EXPECT_TRUE(colourNear(colourAt(image, 100, 4), Qt::white, 3)) << "the outer disc beyond the pie";
    }
}

TEST(ProgressPie, TextIsTheTruncatedValueAndNonSquareSizesCentre) {
    // As a ring, so only the text is drawn over the inner disc.
    const auto ring = [](double value) {
        LumProgressPie pie;
        pie.setPieMode(0);
        pie.setTextVisible(true);
        pie.setFontSize(40);
        pie.resize(100, 100);
        pie.setValue(value);
        return pie.grab().toImage().copy(25, 25, 50, 50);
    };
    EXPECT_EQ(ring(99.9), ring(99.0)) << "99.9 is written as 99";
    EXPECT_NE(ring(99.9), ring(100.0));
    EXPECT_NE(ring(99.9), ring(9.0));

    LumProgressPie wide;
    wide.resize(100, 60);
    wide.setValue(50);
    LumProgressPie square;
    square.resize(60, 60);
    square.setValue(50);
    const QImage wideImage = wide.grab().toImage();
    EXPECT_EQ(wideImage.copy(20, 0, 60, 60), square.grab().toImage());
    EXPECT_EQ(colourAt(wideImage, 10, 30), wide.palette().color(QPalette::Window)) << "nothing left of the square";
}

}  // namespace
