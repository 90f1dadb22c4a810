// The custom layout guide offscreen, as a person sees it: the set-up button
// asks for the grid editor, and each camera-kind button shows its example
// with its underline, the darker text and the caption of what merging does.

#include "app/custom_layout/custom_layout_guide_widget.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTest>

#include <vector>

#include "tests/support/gui/gui_session.h"
#include "tests/support/gui/image_check.h"

namespace {

using halvo::test::gui::colourAt;
using halvo::test::gui::colourNear;

class CustomLayoutGuide : public testing::Test {
protected:
    void SetUp() override {
        guide_.resize(824, 600);
        guide_.show();
        ASSERT_TRUE(halvo::test::gui::waitUntil([this] { return guide_.isVisible(); }));
    }
    template <typename T>
    T* child(const char* name) {
        T* w = guide_.findChild<T*>(name);
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    // The colour at the middle of a child, as painted in the whole guide.
    QColor middleOf(const QImage& picture, const char* name) {
        QWidget* w = child<QWidget>(name);
        const QPoint at = w->mapTo(&guide_, w->rect().center());
        return colourAt(picture, at.x(), at.y());
    }
    // The darkest pixel of a button as painted in the whole guide: its text.
    QColor ink(const QImage& picture, QPushButton* button) {
        const QRect area(button->mapTo(&guide_, QPoint(0, 0)), button->size());
        QColor darkest = Qt::white;
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x) {
                const QColor c = colourAt(picture, x, y);
                if (c.lightness() < darkest.lightness()) darkest = c;
            }
        return darkest;
    }

    CustomLayoutGuideWidget guide_;
};

TEST_F(CustomLayoutGuide, TheSetUpButtonAsksForTheGridEditor) {
    QSignalSpy setting(&guide_, &CustomLayoutGuideWidget::signalSettingCustomLayout);
    QTest::mouseClick(child<QPushButton>("btnSetting"), Qt::LeftButton);
    EXPECT_EQ(setting.size(), 1);
    // The example block is centred in the guide.
    const QWidget* content = child<QWidget>("contentWidget");
    EXPECT_EQ(content->geometry(), QRect((824 - 642) / 2, (600 - 497) / 2, 642, 497));
}

TEST_F(CustomLayoutGuide, EachCameraKindButtonShowsItsExample) {
    const QColor underline(0x17, 0x85, 0xE6);
    const QColor white(0xFF, 0xFF, 0xFF);
    const QColor chosen(0x33, 0x33, 0x33);
    const QColor other(0x66, 0x66, 0x66);
    struct Case {
        const char* name;
        const char* click;  // null: as first shown; "": the slot called with no sender
        int page;
        bool multiSensor;
        const char* caption;
    };
    const std::vector<Case> cases = {
        {"as first shown", nullptr, 0, true, "自定义后（将左右两个画面合并）"},
        {"corridor", "btnCorridor", 1, false, "自定义后（将上下两个画面合并）"},
        {"corridor again", "btnCorridor", 1, false, "自定义后（将上下两个画面合并）"},
        {"no sender changes nothing", "", 1, false, "自定义后（将上下两个画面合并）"},
        {"two-lens", "btnMultiSensor", 0, true, "自定义后（将左右两个画面合并）"},
    };
    auto* example = child<QStackedWidget>("exampleWidget");
    auto* multiSensor = child<QPushButton>("btnMultiSensor");
    auto* corridor = child<QPushButton>("btnCorridor");
    ASSERT_TRUE(example && multiSensor && corridor);
    EXPECT_EQ(multiSensor->text(), QStringLiteral("双目拼接摄像机"));
    EXPECT_EQ(corridor->text(), QStringLiteral("走廊模式摄像机"));
    EXPECT_EQ(child<QLabel>("labelBeforeSet")->text(), QStringLiteral("自定义前"));
    EXPECT_EQ(child<QLabel>("labelExample")->text(), QStringLiteral("效果示例"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.click && *c.click) {
            QTest::mouseClick(child<QPushButton>(c.click), Qt::LeftButton);
        } else if (c.click) {
            guide_.slotButtonClick();
        }
        const QImage picture = guide_.grab().toImage();
        EXPECT_EQ(example->currentIndex(), c.page);
        EXPECT_TRUE(colourNear(middleOf(picture, "lineMultiSensor"), c.multiSensor ? underline : white, 8));
        EXPECT_TRUE(colourNear(middleOf(picture, "lineCorridor"), c.multiSensor ? white : underline, 8));
        EXPECT_TRUE(colourNear(ink(picture, multiSensor), c.multiSensor ? chosen : other, 24));
        EXPECT_TRUE(colourNear(ink(picture, corridor), c.multiSensor ? other : chosen, 24));
        EXPECT_EQ(child<QLabel>("labelAfterSet")->text(), QString::fromUtf8(c.caption));
    }
}

}  // namespace
