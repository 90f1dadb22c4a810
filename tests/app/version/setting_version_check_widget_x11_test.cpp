// The version page inside its titled dialog on an X server: the texts a
// person reads are drawn, and the title bar's close button of an optional
// download hides the dialog while the download goes on.

#include "app/version/setting_version_check_widget.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>

#include "tests/app/version/version_test_support.h"
#include "tests/support/gui/gui_session.h"
#define slots Q_SLOTS
#define signals Q_SIGNALS
#include "ui/widgets/lum_title_style_dialog.h"
#undef signals
#undef slots

namespace {

using halvo::test::gui::waitUntil;

// Pixels of `image` clearly darker than the page's white.
int darkPixels(const QImage& image) {
    int dark = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (qGray(image.pixel(x, y)) < 160) ++dark;
        }
    }
    return dark;
}

TEST(VersionPageX11, OptionalDownloadClosedFromTheTitleBar) {
    if (!halvo::test::gui::onX11()) GTEST_SKIP() << "needs the X server of its own";
    auto manager = std::make_shared<halvo::test::PageVersionManager>();
    manager->answer(64, 1000);
    LumTitleStyleDialog dialog;
    auto* page = new SettingVersionCheckWidget(manager, ":/HalvoClient/Resources/loading/Loading.gif");
    dialog.setContentWidget(page);
    dialog.setButtonsVisible(false, false, true);
    page->setMode(2, false);
    page->slotGetDownloadingProgress(37);
    dialog.show();
    ASSERT_TRUE(waitUntil([&] { return dialog.isVisible() && page->isVisible(); }));

    auto* status = page->findChild<QLabel*>("labelNewVersionDownloadFinished");
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->text(), "正在下载新版本37%");
    EXPECT_GT(darkPixels(status->grab().toImage()), 20) << "the downloading text is not drawn";
    EXPECT_GT(darkPixels(page->findChild<QPushButton*>("btnCancel")->grab().toImage()), 10);

    QSignalSpy minimised(page, &SettingVersionCheckWidget::signalDialogMinimumClicked);
    auto* exit = dialog.findChild<QPushButton*>("btnExit");
    ASSERT_NE(exit, nullptr);
    exit->click();
    ASSERT_TRUE(waitUntil([&] { return !dialog.isVisible(); }));
    EXPECT_EQ(minimised.count(), 1);
    EXPECT_EQ(dialog.result(), 2);
}

}  // namespace
