#include <gtest/gtest.h>

#include <QWidget>
#include <QWindow>

#include "app/guide/guide_dialog.h"
#include "tests/support/gui/gui_session.h"

namespace {

using halvo::test::gui::waitUntil;

bool nearWhite(const std::array<uint8_t, 3>& rgb) { return rgb[0] > 235 && rgb[1] > 235 && rgb[2] > 235; }

// What a person sees below the bubble: its white pointer where the page
// asked for it, and the dark window behind it elsewhere along that row.
TEST(GuideDialogX11, ThePointerAPersonSeesHangsWhereThePageAsked) {
    HALVO_REQUIRE_X11();
    auto* server = halvo::test::gui::x11();
    ASSERT_TRUE(server);
    ASSERT_TRUE(halvo::test::gui::startCompositor());
    QWidget backdrop;
    backdrop.setWindowFlags(Qt::FramelessWindowHint);
    backdrop.setStyleSheet(QStringLiteral("background: #202020;"));
    backdrop.setGeometry(0, 0, 600, 500);
    backdrop.show();
    ASSERT_TRUE(waitUntil([&] { return backdrop.windowHandle() && backdrop.windowHandle()->isExposed(); }));

    struct Case {
        int position;
        int tipX;       // the pointer's column inside the bubble
        int elsewhere;  // a column of the same row without pointer
    };
    for (const Case& c : {Case{5, 120, 40}, Case{6, 13, 120}}) {
        GuideDialog bubble(true, true, false, &backdrop);
        bubble.setText(QStringLiteral("新增鱼眼功能，支持多视图模式切换<br>与视角调整"));
        bubble.showGuide(c.position);
        bubble.move(150, 150);
        ASSERT_TRUE(waitUntil([&] { return bubble.windowHandle() && bubble.windowHandle()->isExposed(); }));
        ASSERT_TRUE(waitUntil([&] { return halvo::test::gui::windowOrigin(bubble.winId()).x == 150; }));
        const int row = 150 + 142;
        bool seen = waitUntil([&] {
            const auto shot = server->grab();
            if (shot.width == 0) return false;
            return nearWhite(shot.at(150 + c.tipX, row)) && !nearWhite(shot.at(150 + c.elsewhere, row)) &&
                   nearWhite(shot.at(150 + 120, 150 + 100));
        });
        if (!seen) {
            const auto shot = server->grab();
            shot.savePpm(halvo::test::gui::failureFolder() + "/guide_pointer_" + std::to_string(c.position) + ".ppm");
        }
        EXPECT_TRUE(seen) << "position " << c.position;
        bubble.hide();
    }
    halvo::test::gui::stopCompositor();
}

}  // namespace
