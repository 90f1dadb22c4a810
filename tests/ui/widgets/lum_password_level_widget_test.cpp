#include "ui/widgets/lum_password_level_widget.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLabel>
#include <QTranslator>

#include "tests/support/gui/gui_session.h"
#include "tests/support/gui/image_check.h"

namespace {

using halvo::test::gui::colourNear;

// What the indicator shows: nothing, or a word in a colour with a bar.
struct Shown {
    bool visible;
    QString word;
    QColor colour;
};

class LumPasswordLevelWidgetTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(translator.load(QStringLiteral("VazEzezOR_zh.qm"), QStringLiteral(":/VazEzezOR")));
        QCoreApplication::installTranslator(&translator);
        widget = std::make_unique<LumPasswordLevelWidget>();
        widget->show();
        ASSERT_TRUE(halvo::test::gui::waitUntil([&] { return widget->isVisible(); }));
        message = widget->findChild<QLabel*>(QStringLiteral("labelMessage"));
        image = widget->findChild<QLabel*>(QStringLiteral("labelImage"));
        ASSERT_TRUE(message && image);
    }
    void TearDown() override {
        widget.reset();
        QCoreApplication::removeTranslator(&translator);
    }
    // The word's colour as painted: the darkest pixel of the label.
    QColor paintedWordColour() {
        const QImage picture = message->grab().toImage();
        QColor darkest = Qt::white;
        for (int y = 0; y < picture.height(); ++y)
            for (int x = 0; x < picture.width(); ++x) {
                const QColor c = picture.pixelColor(x, y);
                if (c.lightness() < darkest.lightness()) darkest = c;
            }
        return darkest;
    }
    Shown shown() {
        return {message->isVisible() && image->isVisible(), message->text(), paintedWordColour()};
    }

    QTranslator translator;
    std::unique_ptr<LumPasswordLevelWidget> widget;
    QLabel* message = nullptr;
    QLabel* image = nullptr;
};

TEST_F(LumPasswordLevelWidgetTest, StartsHiddenAtLevelNoneWithItsFixedWidth) {
    EXPECT_EQ(widget->level(), LumPasswordLevelWidget::None);
    EXPECT_FALSE(message->isVisible());
    EXPECT_FALSE(image->isVisible());
    EXPECT_EQ(widget->width(), 60);
    EXPECT_EQ(widget->height(), 32);
    EXPECT_EQ(image->size(), QSize(60, 8));
}

TEST_F(LumPasswordLevelWidgetTest, ASequenceOfLevelsShowsWhatEachCallLeaves) {
    struct Step {
        const char* name;
        int level;
        int length;
        bool visible;
        const char* word;  // null: not looked at
        const char* colour;
    };
    const Step steps[] = {
        {"none at start changes nothing", 3, 12, false, nullptr, nullptr},
        {"strong at 8", 0, 8, true, "强", "#0CAC88"},
        {"same level ignores the length", 0, 2, true, "强", "#0CAC88"},
        {"weak replaces strong", 2, 9, true, "弱", "#FF3E20"},
        {"medium", 1, 30, true, "中", "#FAB844"},
        {"none after medium hides", 3, 12, false, nullptr, nullptr},
        {"medium too short hides but counts", 1, 7, false, nullptr, nullptr},
        {"medium again stays hidden", 1, 9, false, nullptr, nullptr},
        {"strong after that shows", 0, 20, true, "强", "#0CAC88"},
        {"out of range hides", 7, 20, false, nullptr, nullptr},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        widget->setLevel(s.level, s.length);
        EXPECT_EQ(widget->level(), s.level);
        const Shown now = shown();
        EXPECT_EQ(now.visible, s.visible);
        if (s.word) {
            EXPECT_EQ(now.word, QString::fromUtf8(s.word));
            EXPECT_TRUE(colourNear(now.colour, QColor(QLatin1String(s.colour)), 40));
        }
    }
}

TEST_F(LumPasswordLevelWidgetTest, HidingKeepsTheLevel) {
    widget->setLevel(1, 10);
    ASSERT_TRUE(shown().visible);
    widget->hideLevel();
    EXPECT_FALSE(shown().visible);
    EXPECT_EQ(widget->level(), 1);
    widget->setLevel(1, 10);
    EXPECT_FALSE(shown().visible);
}

TEST(LumPasswordLevel, StrengthCodesAndLengthsGiveLevels) {
    struct Case {
        int code;
        int length;
        int level;
    };
    const Case cases[] = {
        {3, 7, 3}, {3, 8, 0}, {4, 8, 1}, {5, 8, 2}, {-2, 20, 2}, {0, 64, 2}, {4, 0, 3}, {3, 64, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.code << " " << c.length);
        EXPECT_EQ(LumPasswordLevelWidget::passwordLevel(c.code, c.length), c.level);
    }
}

}  // namespace
