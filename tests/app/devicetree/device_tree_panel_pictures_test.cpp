// The pictures of the device tree panel, offscreen: every picture its
// style sheets name is there to draw, and the title bar's buttons show
// their picture rather than an empty box.

#include "app/devicetree/halvo_device_tree_widget.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSet>
#include <QTest>
#include <algorithm>
#include <memory>
#include <shared_mutex>

#include "app/devicetree/halvo_custom_group_tree_widget.h"
#include "app/devicetree/halvo_device_tree_model_util.h"
#include "app/devicetree/select_storage_position_dialog.h"
#include "business/halvo/monitor_points.h"
#include "tests/support/gui/image_check.h"

namespace {

namespace util = HalvoDeviceTreeModelUtil;
namespace gui = halvo::test::gui;
namespace dl = kbusiness::HalvoBusiness::deviceList;

class PanelPicturesTest : public ::testing::Test {
protected:
    void SetUp() override {
        points_ = std::make_shared<dl::MonitorPoints>(nullptr);
        HalvoDeviceTreeWidget::Environment env;
        env.isCloudLogin = [] { return false; };
        env.points = MonitorPointsRef{points_, &mutex_};
        env.isServerSpecVersion2 = [] { return true; };
        panel_ = std::make_unique<HalvoDeviceTreeWidget>(env);
        panel_->setTreeMode(util::kModePreview);
        panel_->resize(300, 600);
        panel_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(panel_.get()));
    }
    // Every resource a style sheet of the widget or its children names.
    static QSet<QString> namedPictures(QWidget* root) {
        QList<QWidget*> widgets = root->findChildren<QWidget*>();
        widgets << root;
        static const QRegularExpression url(R"(url\(\s*["']?(:[^"')]+)["']?\s*\))");
        QSet<QString> out;
        for (QWidget* w : widgets) {
            auto it = url.globalMatch(w->styleSheet());
            while (it.hasNext()) out.insert(it.next().captured(1).trimmed());
        }
        return out;
    }

    std::shared_ptr<dl::MonitorPoints> points_;
    std::shared_mutex mutex_;
    std::unique_ptr<HalvoDeviceTreeWidget> panel_;
};

TEST_F(PanelPicturesTest, EveryPictureTheStyleSheetsNameIsThere) {
    QSet<QString> named = namedPictures(panel_.get());
    named += namedPictures(panel_->storageDialog());
    // The group tab's and the sort button's other states name more.
    panel_->findChild<QPushButton*>("btnOrder")->click();
    named += namedPictures(panel_.get());
    panel_->findChild<QPushButton*>("btnOrder")->click();
    named += namedPictures(panel_.get());
    ASSERT_FALSE(named.isEmpty());
    QStringList missing;
    for (const QString& path : named) {
        if (!QFile::exists(path)) missing << path;
    }
    missing.sort();
    EXPECT_TRUE(missing.isEmpty()) << missing.join("\n").toStdString();
}

// Pixels a person tells from the button's plain face: grey or coloured
// picture strokes inside the rim (a button without its picture draws an
// empty box: a rim around a plain face).
int pictureDots(const QImage& image) {
    int dots = 0;
    const QColor face = gui::colourAt(image, image.width() / 2, 3);
    for (int y = 3; y < image.height() - 3; ++y) {
        for (int x = 3; x < image.width() - 3; ++x) {
            const QColor c = gui::colourAt(image, x, y);
            if (c.alpha() > 128 && !gui::colourNear(c, face, 40)) ++dots;
        }
    }
    return dots;
}

TEST_F(PanelPicturesTest, TheTitleBarButtonsShowTheirPictures) {
    panel_->slotLoadTreeFinish(0);
    panel_->findChild<QRadioButton*>("btnGroupTab")->click();  // shows the add button
    for (const char* name : {"btnRefresh", "btnAddDev", "btnSearch"}) {
        SCOPED_TRACE(name);
        auto* button = panel_->findChild<QPushButton*>(name);
        ASSERT_NE(button, nullptr);
        ASSERT_TRUE(button->isVisible());
        const QImage picture = button->grab().toImage();
        EXPECT_GT(pictureDots(picture), 6) << gui::keepPicture(picture, std::string("title_button_") + name);
    }
    panel_->findChild<QRadioButton*>("btnDeviceTab")->click();  // shows the sort button
    auto* order = panel_->findChild<QPushButton*>("btnOrder");
    ASSERT_TRUE(order->isVisible());
    const QImage picture = order->grab().toImage();
    EXPECT_GT(pictureDots(picture), 6) << gui::keepPicture(picture, "title_button_btnOrder");
}

}  // namespace
