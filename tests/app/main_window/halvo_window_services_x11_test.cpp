#include "app/main_window/halvo_window_services.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QStringList>
#include <QTimer>
#include <QWindow>

#include "app/main_window/halvo_main_window.h"
#include "app/main_window/ui_halvo_main_window_class.h"
#include "tests/app/main_window/app_config_fixture.h"
#include "tests/support/gui/gui_session.h"

namespace {

struct MotorCalls : HalvoWindowServices::Pages {
    explicit MotorCalls(QStringList* log) : log(log) {}
    void closeMotorControl(int reason) override { *log << QString("ptz %1").arg(reason); }
    void hideFloatingPanels() override { *log << "panels"; }
    QStringList* log;
};

// Runs `open`, which opens `menu` modally; where the menu showed (its
// top-left corner on the screen), then closes it. (-1, -1) when it did not
// show within the limit.
QPoint menuOpenedAt(QMenu* menu, const std::function<void()>& open) {
    QPoint at(-1, -1);
    QTimer poll;
    poll.setInterval(5);
    QElapsedTimer clock;
    clock.start();
    // open() blocks in the menu's own event loop, so this timer is what measures the menu and lets
    // open() return. After 10 s it closes the menu anyway, and `at` keeps its (-1, -1).
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (QApplication::activePopupWidget() == menu && menu->isVisible()) {
            at = menu->geometry().topLeft();
            menu->close();
            poll.stop();
        } else if (clock.elapsed() > 10000) {
            menu->close();
            poll.stop();
        }
    });
    poll.start();
    open();
    return at;
}

// The recorder is installed before the window is shown and log_ is not cleared afterwards, so each
// test's first comparison also covers calls made while showing.
class WindowServicesX11 : public ::testing::Test {
protected:
    void SetUp() override {
        HALVO_REQUIRE_X11();
        window_ = std::make_unique<HalvoMainWindow>();
        window_->services()->setPages(std::make_unique<MotorCalls>(&log_));
        window_->show();
        // A window can be visible before the window system has exposed it, and the tests compare
        // real screen positions.
        ASSERT_TRUE(halvo::test::gui::waitUntil([&] { return window_->isVisible() && window_->windowHandle()->isExposed(); }));
    }
    Ui_HalvoMainWindowClass* ui() { return window_->form(); }
    // Where a menu of `width` should open under `button`: its right edge
    // less `shift`, 4 px below its bottom edge.
    static QPoint under(QWidget* button, int shift) {
        // The - 1 gives the last pixel inside the button. A button at (100, 50) sized 80 x 30 with
        // shift 60 gives x = 179 - 60 = 119 and y = 79 + 4 = 83.
        const QPoint corner = button->mapToGlobal(QPoint(0, 0));
        return QPoint(corner.x() + button->width() - 1 - shift, corner.y() + button->height() - 1 + 4);
    }

    halvo::test::AppConfigFolder folder_;
    std::unique_ptr<HalvoMainWindow> window_;
    QStringList log_;
};

TEST_F(WindowServicesX11, TheAccountMenuOpensUnderItsButtonFromTheButtonAndTheLabel) {
    QMenu* menu = window_->accountMenu();
    const QPoint fromButton = menuOpenedAt(menu, [&] { ui()->btnAccountMenu->click(); });
    // The menu's width is read after it has been shown, when it has its final size.
    EXPECT_EQ(fromButton, under(ui()->btnAccountMenu, menu->width()));
    EXPECT_EQ(log_, QStringList{"ptz 1"});
    log_.clear();
    const QPoint fromLabel = menuOpenedAt(menu, [&] {
        QMouseEvent press(QEvent::MouseButtonPress, QPointF(2, 2), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(ui()->labelAccount, &press);
    });
    EXPECT_EQ(fromLabel, fromButton);
    // The label adds "ptz 2" ahead of the button's "ptz 1"; the list comparison fixes that order
    // too.
    EXPECT_EQ(log_, (QStringList{"ptz 2", "ptz 1"}));
    EXPECT_TRUE(menu->windowFlags() & Qt::NoDropShadowWindowHint);
}

TEST_F(WindowServicesX11, TheHelpMenuIsCentredOnItsButton) {
    QMenu* menu = window_->helpMenu();
    const QPoint at = menuOpenedAt(menu, [&] { ui()->btnHelp->click(); });
    // Half the width as shift puts the menu's middle below the button's right edge.
    EXPECT_EQ(at, under(ui()->btnHelp, menu->width() / 2));
    EXPECT_EQ(log_, (QStringList{"ptz 1", "ptz 4", "panels"}));
}

}  // namespace
