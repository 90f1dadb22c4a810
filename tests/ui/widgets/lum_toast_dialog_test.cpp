#include "ui/widgets/lum_toast_dialog.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QTimer>

#include "ui/widgets/lum_base_widget.h"

// The toast window with its timer's slot called directly: what shows, for
// how long, and where, without waiting for any time to pass.

namespace {

class LumToastDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        toast = LumToastDialog::instance();
        // One window per process: leave it idle and without a fixed ratio.
        toast->setFixedVerticalRatio(-1.0f);
        for (int i = 0; i < 200 && toast->timer()->isActive(); ++i) toast->slotTimeOut();
        window.setGeometry(100, 80, 400, 300);
        window.show();
    }
    void TearDown() override {
        for (int i = 0; i < 200 && toast->timer()->isActive(); ++i) toast->slotTimeOut();
    }

    LumToastDialog* toast = nullptr;
    LumBaseWidget window;
};

TEST_F(LumToastDialogTest, ABurstPlaysFullThenShortThenFull) {
    window.showToastFor(QStringLiteral("first"), 1500);
    window.showToastFor(QStringLiteral("second"), 1500);
    window.showToastFor(QStringLiteral("third"), 1200);
    ASSERT_TRUE(toast->isVisible());
    EXPECT_EQ(toast->currentText(), QStringLiteral("first"));
    EXPECT_EQ(toast->timer()->interval(), 1500);
    EXPECT_EQ(toast->queuedCount(), 2);

    toast->slotTimeOut();
    EXPECT_EQ(toast->currentText(), QStringLiteral("second"));
    EXPECT_EQ(toast->timer()->interval(), LumToastDialog::kBurstStepMs);

    toast->slotTimeOut();
    EXPECT_EQ(toast->currentText(), QStringLiteral("third"));
    EXPECT_EQ(toast->timer()->interval(), 1200);

    toast->slotTimeOut();
    EXPECT_FALSE(toast->isVisible());
    EXPECT_FALSE(toast->timer()->isActive());
}

TEST_F(LumToastDialogTest, OnlyARepeatOfTheLastQueuedTextIsDropped) {
    window.showToastFor(QStringLiteral("same"), 1500);
    window.showToastFor(QStringLiteral("same"), 900);  // equals the one on screen: queued
    EXPECT_EQ(toast->queuedCount(), 1);
    window.showToastFor(QStringLiteral("same"), 900);  // repeats the last queued: dropped
    EXPECT_EQ(toast->queuedCount(), 1);
    window.showToastFor(QStringLiteral("other"), 700);
    window.showToastFor(QStringLiteral("other"), 700);
    EXPECT_EQ(toast->queuedCount(), 2);

    // The queued twin of the text on screen is consumed without effect.
    toast->slotTimeOut();
    EXPECT_EQ(toast->currentText(), QStringLiteral("same"));
    EXPECT_EQ(toast->timer()->interval(), 1500);
    EXPECT_EQ(toast->queuedCount(), 1);
    toast->slotTimeOut();
    EXPECT_EQ(toast->currentText(), QStringLiteral("other"));
    EXPECT_EQ(toast->timer()->interval(), 700);
}

TEST_F(LumToastDialogTest, AQueuedToastKeepsTheAnchorOfItsPost) {
    window.showToastFor(QStringLiteral("on screen"), 1500);
    const QRect whenPosted = LumToastDialog::widgetScreenRect(&window);
    window.showTranslucentSuccessToast(QStringLiteral("queued"));
    window.move(window.pos() + QPoint(150, 90));
    ASSERT_NE(LumToastDialog::widgetScreenRect(&window), whenPosted);
    toast->slotTimeOut();
    EXPECT_EQ(toast->currentText(), QStringLiteral("queued"));
    EXPECT_EQ(toast->anchor(), whenPosted);
    EXPECT_FLOAT_EQ(toast->verticalRatio(), 0.5f);
}

TEST_F(LumToastDialogTest, RatiosAndDurationsOfTheShorthands) {
    struct Row {
        const char* name;
        std::function<void(LumBaseWidget&)> post;
        float ratio;
        int ms;
        bool icon;
    };
    const std::vector<Row> rows = {
        {"plain", [](LumBaseWidget& w) { w.showToast(QStringLiteral("a")); }, 0.8f, 1500, false},
        {"for", [](LumBaseWidget& w) { w.showToastFor(QStringLiteral("a"), 2500); }, 0.8f, 2500, false},
        {"with opacity", [](LumBaseWidget& w) { w.showToastWithOpacity(QStringLiteral("a"), 0.3f, 900); }, 0.3f, 900, false},
        {"success -1", [](LumBaseWidget& w) { w.showSuccessToast(QStringLiteral("a"), -1); }, 0.8f, 1500, true},
        {"error", [](LumBaseWidget& w) { w.showErrorToast(QStringLiteral("a"), 800); }, 0.8f, 800, true},
        {"warning -1", [](LumBaseWidget& w) { w.showWarningToast(QStringLiteral("a"), -1); }, 0.8f, 1500, true},
        {"custom -1", [](LumBaseWidget& w) {
             w.showCustomToast(QStringLiteral("a"), -1, QString(), QString(), QString(), QString(), 0.6f);
         }, 0.6f, 1500, true},
        {"translucent success", [](LumBaseWidget& w) { w.showTranslucentSuccessToast(QStringLiteral("a")); }, 0.5f, 1500, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        row.post(window);
        EXPECT_FLOAT_EQ(toast->verticalRatio(), row.ratio);
        EXPECT_EQ(toast->timer()->interval(), row.ms);
        EXPECT_EQ(!toast->iconLabel()->isHidden(), row.icon);
        EXPECT_EQ(toast->anchor(), LumToastDialog::widgetScreenRect(&window));
        toast->slotTimeOut();
        ASSERT_FALSE(toast->isVisible());
    }
}

TEST_F(LumToastDialogTest, PlacedAtTheRatioOfItsAnchor) {
    window.showToast(QStringLiteral("placed"));
    const QRect a = toast->anchor();
    const int w = toast->width();
    const int h = toast->height();
    EXPECT_EQ(toast->pos(), QPoint(a.left() + (a.width() - w) / 2, static_cast<int>(a.height() * 0.8 + a.top() - h / 2)));
    toast->slotTimeOut();
    toast->setFixedVerticalRatio(0.25f);
    window.showTranslucentSuccessToast(QStringLiteral("fixed"));
    EXPECT_FLOAT_EQ(toast->verticalRatio(), 0.25f);
}

TEST_F(LumToastDialogTest, WithoutMainWindowAGlobalToastHasANullAnchor) {
    toast->setMainWindow(nullptr);
    window.showGlobalToast(QStringLiteral("global"));
    EXPECT_TRUE(toast->anchor().isNull());
    EXPECT_TRUE(toast->isVisible());
    toast->slotTimeOut();
    toast->setMainWindow(&window);
    window.showGlobalToast(QStringLiteral("global"));
    EXPECT_EQ(toast->anchor(), LumToastDialog::widgetScreenRect(&window));
    toast->setMainWindow(nullptr);
}

TEST_F(LumToastDialogTest, TextsArePlainAndTheQueueIsBounded) {
    window.showToast(QStringLiteral("<img src=x><b>bold</b>"));
    EXPECT_EQ(toast->textLabel()->textFormat(), Qt::PlainText);
    for (int i = 0; i < LumToastDialog::kMaxQueued + 10; ++i) window.showToast(QString::number(i));
    EXPECT_EQ(toast->queuedCount(), LumToastDialog::kMaxQueued);
    EXPECT_EQ(toast->queuedAt(LumToastDialog::kMaxQueued - 1)->text, QString::number(LumToastDialog::kMaxQueued - 1));
}

}  // namespace
