#include "ui/widgets/lum_loading_dialog.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QTimer>

#include <thread>

#include "ui/widgets/lum_loading_button.h"

namespace {

TEST(LumLoadingDialog, ClosedFromAWorkerReturnsItsCode) {
    LumLoadingDialog d;
    d.setText(QStringLiteral("loading"));
    EXPECT_EQ(d.size(), QSize(200, 48));
    EXPECT_EQ(d.windowFlags(), Qt::Window | Qt::FramelessWindowHint);
    std::thread worker;
    QTimer::singleShot(0, &d, [&] {
        EXPECT_TRUE(d.loadingMark()->loading);
        EXPECT_FALSE(d.loadingMark()->isEnabled());
        // The long operation ends on another thread.
        worker = std::thread([&d] { emit d.signalExit(5); });
    });
    EXPECT_EQ(d.exec(), 5);
    worker.join();
    EXPECT_FALSE(d.loadingMark()->loading);
    EXPECT_TRUE(d.loadingMark()->isEnabled());
}

TEST(LumLoadingDialog, ASecondShowRestartsAtTheFirstFrame) {
    LumLoadingDialog d;
    QTimer::singleShot(0, &d, [&] {
        for (int i = 0; i < 3; ++i) d.loadingMark()->slotTimeOut();
        EXPECT_EQ(d.loadingMark()->frame, 3);
        emit d.signalExit(1);
    });
    EXPECT_EQ(d.exec(), 1);
    int frameAtShow = -1;
    QTimer::singleShot(0, &d, [&] {
        frameAtShow = d.loadingMark()->frame;
        emit d.signalExit(2);
    });
    EXPECT_EQ(d.exec(), 2);
    EXPECT_EQ(frameAtShow, 0);
}

}  // namespace
