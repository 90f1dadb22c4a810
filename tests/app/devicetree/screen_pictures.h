#pragma once

// A dialog of the device trees on this process's own X server, checked on
// the grabbed screen as a person sees it: where its widgets are on the
// screen, the pointer, and whether a widget shows the picture it should.
// Everything here runs on the GUI (test) thread.

#include <QColor>
#include <QFont>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QPoint>
#include <QPushButton>
#include <QRect>
#include <QString>
#include <QWidget>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/gui/gui_session.h"
#include "tests/support/gui/image_check.h"

namespace halvo::test::devicetree {

class ScreenPlacement {
public:
    // Moves `window` to `origin` of the screen and waits until the X server
    // has it there; false when it never does.
    bool place(QWidget* window, const QPoint& origin) {
        window_ = window;
        origin_ = origin;
        window->move(origin);
        return gui::waitUntil([&] {
            const auto at = gui::windowOrigin(window->winId());
            return at.x == origin.x() && at.y == origin.y();
        });
    }
    // `r` of `widget` (a child of the placed window) as a rectangle of the screen.
    QRect onScreen(const QWidget* widget, const QRect& r) const {
        return r.translated(widget->mapTo(window_, QPoint(0, 0)) + origin_);
    }
    QRect onScreen(const QWidget* widget) const { return onScreen(widget, widget->rect()); }

private:
    QWidget* window_ = nullptr;
    QPoint origin_;
};

inline bool pointAt(const QPoint& p) { return gui::xdotool({"mousemove", std::to_string(p.x()), std::to_string(p.y())}); }

// Until a grab of the screen satisfies `check`; the last grab is kept as
// `file` in the failure folder when it never does (and every time
// HALVO_SCREENSHOT_DIR is set).
inline bool screenShows(const std::function<bool(const Xvfb::Image&)>& check, const std::string& file) {
    auto* server = gui::x11();
    if (!server) return false;
    const bool seen = gui::waitUntil([&] {
        const auto shot = server->grab();
        return shot.width > 0 && check(shot);
    });
    if (!seen || std::getenv("HALVO_SCREENSHOT_DIR")) {
        server->grab().savePpm(gui::failureFolder() + "/" + file);
    }
    return seen;
}

inline bool near(const std::array<uint8_t, 3>& c, const QColor& want, int tolerance) {
    return std::abs(c[0] - want.red()) <= tolerance && std::abs(c[1] - want.green()) <= tolerance &&
           std::abs(c[2] - want.blue()) <= tolerance;
}

// `picture` drawn over a plain `background`, as a widget with that picture
// as its face shows it.
inline QImage pictureOver(const QImage& picture, const QColor& background) {
    QImage out(picture.size(), QImage::Format_RGB32);
    out.fill(background);
    QPainter painter(&out);
    painter.drawImage(0, 0, picture);
    return out;
}

// `name` and then `count` right after it as the rows write them (12-pixel
// "Microsoft YaHei" in a text box 20 pixels high) in `pen` on `background`.
inline QImage writtenText(const QString& name, const QString& count, const QColor& pen, const QColor& background) {
    QFont font(QStringLiteral("Microsoft YaHei"));
    font.setPixelSize(12);
    const QFontMetrics metrics(font);
    const int nameWidth = metrics.horizontalAdvance(name);
    QImage image(nameWidth + metrics.horizontalAdvance(count) + 2, 20, QImage::Format_RGB32);
    image.fill(background);
    QPainter painter(&image);
    painter.setFont(font);
    painter.setPen(pen);
    painter.drawText(QRect(0, 0, image.width(), 20), Qt::AlignLeft | Qt::AlignVCenter, name);
    painter.drawText(QRect(nameWidth, 0, image.width() - nameWidth, 20), Qt::AlignLeft | Qt::AlignVCenter, count);
    return image;
}

// The least mean difference between `text` and a grabbed `picture`
// anywhere inside its `row`: near 0 where the row shows it.
inline double bestMatch(const QImage& picture, const QRect& row, const QImage& text) {
    double best = std::numeric_limits<double>::max();
    const QImage rgb = picture.convertToFormat(QImage::Format_RGB32);
    for (int top = row.top(); top + text.height() <= row.bottom() + 1; ++top) {
        for (int left = row.left(); left + text.width() <= row.right() + 1; ++left) {
            best = std::min(best, gui::meanAbsoluteDifference(rgb.copy(left, top, text.width(), text.height()), text));
        }
    }
    return best;
}

// Mean over the pixels and colour channels of |screen - wanted| (0 to 255)
// in the top `rows` rows of `wanted` placed at `at`.
inline double differenceAt(const Xvfb::Image& shot, const QPoint& at, const QImage& wanted, int rows) {
    double sum = 0;
    for (int y = 0; y < rows; ++y) {
        for (int x = 0; x < wanted.width(); ++x) {
            const auto c = shot.at(at.x() + x, at.y() + y);
            const QColor w = wanted.pixelColor(x, y);
            sum += std::abs(c[0] - w.red()) + std::abs(c[1] - w.green()) + std::abs(c[2] - w.blue());
        }
    }
    return sum / (3.0 * wanted.width() * rows);
}

// Pixels of the screen's `r` farther than 40 in some channel from `background`:
// what tells a picture from an empty face.
inline int inkedPixels(const Xvfb::Image& shot, const QRect& r, const QColor& background) {
    int inked = 0;
    for (int y = r.top(); y <= r.bottom(); ++y) {
        for (int x = r.left(); x <= r.right(); ++x) {
            if (!near(shot.at(x, y), background, 40)) ++inked;
        }
    }
    return inked;
}

// Whether the 16x16 `button` on the placed window shows `picture` (a file
// in the shared Common folder) over the white it sits on, and not an empty
// face. The pointer goes to the button's bottom edge when `hovered`, else
// to `away`; the pointer's hand is drawn below its tip, so the bottom row
// is not compared. The grab is kept as `file` when it never does.
inline ::testing::AssertionResult buttonShows(const ScreenPlacement& screen, const QWidget* button,
                                              const char* picture, bool hovered, const QPoint& away,
                                              const std::string& file) {
    const QRect r = screen.onScreen(button);
    if (!button->isVisible() || r.size() != QSize(16, 16)) {
        return ::testing::AssertionFailure() << "the button is hidden or not 16x16";
    }
    const QImage image(QStringLiteral(":/HalvoClient/Resources/Common/") + QLatin1String(picture));
    if (image.size() != QSize(16, 16)) return ::testing::AssertionFailure() << picture << " is not a 16x16 picture";
    const QImage wanted = pictureOver(image, Qt::white);
    if (!pointAt(hovered ? QPoint(r.right() - 1, r.bottom()) : away)) {
        return ::testing::AssertionFailure() << "the pointer did not move";
    }
    const bool seen = screenShows(
        [&](const Xvfb::Image& shot) {
            return inkedPixels(shot, r, Qt::white) > 10 && differenceAt(shot, r.topLeft(), wanted, 15) < 6;
        },
        file);
    if (seen) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "not " << picture << "; see " << gui::failureFolder() << "/" << file;
}

// One look of a picture button: its object name, the state's name, whether
// the pointer is over it, whether it is enabled, and the picture it shows.
struct PictureButtonLook {
    const char* button;
    const char* state;
    bool hovered;
    bool enabled;
    const char* picture;  // in the shared Common folder
};

// The refresh and search buttons in their normal, hovered and disabled
// looks, and the clear button `clear` (it keeps one picture) normal and
// hovered, disabled too when `clearDisabled`.
inline std::vector<PictureButtonLook> refreshSearchClearLooks(const char* clear, bool clearDisabled) {
    std::vector<PictureButtonLook> looks = {
        {"btnRefresh", "normal", false, true, "refresh_nor.png"},
        {"btnRefresh", "hover", true, true, "refresh_hover.png"},
        {"btnRefresh", "disabled", false, false, "refresh_dis.png"},
        {"btnSearch", "normal", false, true, "search_nor.png"},
        {"btnSearch", "hover", true, true, "search_hover.png"},
        {"btnSearch", "disabled", false, false, "search_dis.png"},
        {clear, "normal", false, true, "clear.png"},
        {clear, "hover", true, true, "clear.png"},
    };
    if (clearDisabled) looks.push_back({clear, "disabled", false, false, "clear.png"});
    return looks;
}

// Each look of `looks` on the buttons below `window`, placed by `screen`:
// `enable` puts a button in or out of its enabled look. A grab that never
// shows its picture is kept as "<prefix><button>_<state>.ppm".
inline void expectLooks(const ScreenPlacement& screen, QWidget& window, const std::vector<PictureButtonLook>& looks,
                        const std::function<void(QPushButton*, bool)>& enable, const QPoint& away,
                        const std::string& prefix) {
    for (const PictureButtonLook& look : looks) {
        SCOPED_TRACE(std::string(look.button) + " " + look.state);
        auto* button = window.findChild<QPushButton*>(QLatin1String(look.button));
        ASSERT_NE(button, nullptr);
        enable(button, look.enabled);
        EXPECT_TRUE(buttonShows(screen, button, look.picture, look.hovered, away,
                                prefix + look.button + "_" + look.state + ".ppm"));
        enable(button, true);
    }
}

// Whether the screen's `r` turns through the refresh spinner: one frame of
// the strip over `window` (the colour the button fills itself with) and
// then another. `framesSeen` says how many frames were told apart.
inline bool screenTurnsSpinner(const QRect& r, const QColor& window, const std::string& file, size_t* framesSeen) {
    constexpr int kFrames = 12;
    const QImage strip(QStringLiteral(":/HalvoClient/Resources/loading/refresh_loading_all.png"));
    if (strip.size() != QSize(r.width() * kFrames, r.height())) return false;
    std::vector<QImage> frames;
    for (int i = 0; i < kFrames; ++i) {
        frames.push_back(pictureOver(strip.copy(i * r.width(), 0, r.width(), r.height()), window));
    }
    std::set<size_t> seen;
    const bool turning = screenShows(
        [&](const Xvfb::Image& shot) {
            for (size_t i = 0; i < frames.size(); ++i) {
                if (differenceAt(shot, r.topLeft(), frames[i], r.height()) < 6) seen.insert(i);
            }
            return seen.size() >= 2;
        },
        file);
    *framesSeen = seen.size();
    return turning;
}

}  // namespace halvo::test::devicetree
