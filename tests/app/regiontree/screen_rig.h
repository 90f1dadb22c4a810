#pragma once

// A top-level widget shown frameless at a known place of this process's X
// server, with what a person sees of it read back from the framebuffer and
// the pointer moved there by xdotool. GUI (test) thread only.

#include <gtest/gtest.h>

#include <QColor>
#include <QPoint>
#include <QRect>
#include <QWidget>
#include <QWindow>

#include <array>
#include <cstdlib>
#include <functional>
#include <string>

#include "tests/support/gui/gui_session.h"

namespace halvo::test::regiontree {

using Shot = halvo::test::Xvfb::Image;

class ScreenRig {
public:
    static constexpr int kLeft = 40;
    static constexpr int kTop = 30;

    // Shows `window` at (kLeft, kTop) and waits until the server has it there.
    static void place(QWidget* window, int width, int height) {
        window->setWindowFlags(Qt::FramelessWindowHint);
        window->setGeometry(kLeft, kTop, width, height);
        window->show();
        ASSERT_TRUE(gui::waitUntil([&] { return window->windowHandle() && window->windowHandle()->isExposed(); }));
        ASSERT_TRUE(gui::waitUntil([&] { return gui::windowOrigin(window->winId()).x == kLeft; }));
    }

    // A child's rectangle (or `inner`, in the child's coordinates) on the screen.
    static QRect onScreen(const QWidget* child, QRect inner = QRect()) {
        if (inner.isNull()) inner = child->rect();
        const QPoint topLeft = child->mapTo(child->window(), inner.topLeft()) + QPoint(kLeft, kTop);
        return QRect(topLeft, inner.size());
    }

    static bool pointAt(const QPoint& p) {
        return gui::xdotool({"mousemove", std::to_string(p.x()), std::to_string(p.y())});
    }
    static bool click(const QPoint& p) {
        return gui::xdotool({"mousemove", std::to_string(p.x()), std::to_string(p.y()), "click", "1"});
    }

    static bool near(const std::array<uint8_t, 3>& c, const char* hex, int tolerance = 6) {
        const QColor want(hex);
        return std::abs(c[0] - want.red()) <= tolerance && std::abs(c[1] - want.green()) <= tolerance &&
               std::abs(c[2] - want.blue()) <= tolerance;
    }
    // How many pixels of `r` are near `hex`.
    static int count(const Shot& shot, const QRect& r, const char* hex, int tolerance = 6) {
        int n = 0;
        for (int y = r.top(); y <= r.bottom(); ++y) {
            for (int x = r.left(); x <= r.right(); ++x) n += near(shot.at(x, y), hex, tolerance) ? 1 : 0;
        }
        return n;
    }

    // Until a grab of the screen satisfies `check`; the last grab is kept
    // as <file> in the failure folder when it never did.
    static bool screenShows(const std::function<bool(const Shot&)>& check, const char* file) {
        auto* server = gui::x11();
        if (!server) return false;
        const bool seen = gui::waitUntil([&] {
            const Shot shot = server->grab();
            return shot.width > 0 && check(shot);
        });
        if (!seen) server->grab().savePpm(gui::failureFolder() + "/" + file);
        return seen;
    }
};

}  // namespace halvo::test::regiontree
