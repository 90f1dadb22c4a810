#pragma once

// The steps the end-to-end tests of the preview page share: a test fixture
// that brings the rig up and logs in, the screen kept when a test failed,
// the cameras' request log, clicks on the tree's cameras, and the reads of
// a cell's frame and of drawn text.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/e2e/preview_rig.h"
#include "tests/support/temp_dir.h"

namespace halvo::test::e2e {

// Keeps the screen as <test name>.png in the working folder when the test
// has failed by the time it goes, so a person sees what the cells showed.
class ScreenOnFailure {
public:
    explicit ScreenOnFailure(const PreviewRig& rig) : rig_(rig) {}
    ~ScreenOnFailure() {
        if (!::testing::Test::HasFailure()) return;
        const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(info->test_suite_name()) + "." + info->name();
        // A parametrized test's names hold slashes.
        for (char& c : name) {
            if (c == '/') c = '_';
        }
        TempDir dir;
        const std::string ppm = dir.file("screen.ppm");
        if (!rig_.xvfb().grab().savePpm(ppm)) return;
        runCommand({"convert", ppm, name + ".png"});
        std::fprintf(stderr, "screen kept as %s.png\n", name.c_str());
    }

private:
    const PreviewRig& rig_;
};

// The wall's log lines of `method` on `mount` ("/cam/03"), in order.
inline std::vector<nlohmann::json> mountRequests(PreviewRig& rig, const std::string& method,
                                                 const std::string& mount) {
    std::vector<nlohmann::json> out;
    for (const std::string& line : rig.wall().requests()) {
        const nlohmann::json e = nlohmann::json::parse(line, nullptr, false);
        if (e.is_object() && e.value("event", "") == method && e.value("path", "") == mount) out.push_back(e);
    }
    return out;
}
inline bool mountAsked(PreviewRig& rig, const std::string& method, const std::string& mount) {
    return !mountRequests(rig, method, mount).empty();
}
inline bool cameraAsked(PreviewRig& rig, const std::string& method, int camera) {
    return mountAsked(rig, method, CameraWall::mount(camera));
}

// How often the server was asked `command` ("addPreviewChn") for `device`.
inline size_t channelCommandsOf(PreviewRig& rig, const std::string& command, const std::string& device) {
    size_t n = 0;
    for (const auto& c : channelCommands(rig)) n += c.first == command && c.second == device;
    return n;
}

// A click on camera n's tree row; a fatal failure when it does not show.
inline void clickCamera(PreviewRig& rig, int n) {
    ScreenRect item;
    ASSERT_TRUE(cameraRow(rig, cameraName(n), &item)) << rig.clientOutput();
    // Away from the row's check box, on its name.
    program::clickAt(item.x + item.width * 3 / 5, item.y + item.height / 2);
}

// Clicks cam-00 .. cam-(count-1) in the tree, each in turn showing in the
// next window; fatal failures when one does not.
inline void playFirstFour(PreviewRig& rig, const fbprobe* screen, int count = 4) {
    for (int n = 0; n < count; ++n) {
        SCOPED_TRACE(cameraName(n));
        clickCamera(rig, n);
        if (::testing::Test::HasFatalFailure()) return;
        // The focus moves on after each play, so camera n lands in window n.
        fbprobe_rect picture{};
        ASSERT_TRUE(program::waitFor([&] { return showsCamera(rig, screen, n, n, &picture); }, kPlayDeadlineMs))
            << rig.clientOutput();
    }
}

// Double clicks on `window` until `done` holds: two presses within the
// cell's double-click time; a pair that the loaded machine spread too far
// apart is a mere click, and is repeated.
inline bool doubleClickUntil(const PreviewRig& rig, int window, const std::function<bool()>& done) {
    return program::waitFor(
        [&] {
            if (done()) return true;
            ScreenRect cell;
            if (!rig.probe(cellPath(window), &cell)) return false;
            runCommand({"xdotool", "mousemove", "--sync", std::to_string(cell.x + cell.width / 3),
                        std::to_string(cell.y + cell.height / 3), "click", "--repeat", "2", "--delay", "60", "1"});
            return program::waitFor(done, 2000);
        },
        kPlayDeadlineMs);
}

// Whether `window` alone is shown over the grid: the first other window of
// the four is hidden and `window` is wider than `quarter`, one of the four.
inline bool aloneOverGrid(const PreviewRig& rig, int window, const ScreenRect& quarter) {
    ScreenRect r;
    return !rig.probe(cellPath(window == 0 ? 1 : 0), &r) && rig.probe(cellPath(window), &r) &&
           r.width > 2 * quarter.width - 8;
}

// Whether the rectangle holds pixels of more than one colour: something,
// such as text, is drawn on its background.
inline bool hasInk(const fbprobe* screen, const ScreenRect& r) {
    uint8_t first[3] = {};
    if (r.width <= 0 || r.height <= 0 || fbprobe_pixel(screen, r.x, r.y, first) != 0) return false;
    for (int y = r.y; y < r.y + r.height; ++y) {
        for (int x = r.x; x < r.x + r.width; ++x) {
            uint8_t rgb[3] = {};
            if (fbprobe_pixel(screen, x, y, rgb) == 0 && (rgb[0] != first[0] || rgb[1] != first[1] || rgb[2] != first[2]))
                return true;
        }
    }
    return false;
}

// The rig up and logged in, its screen open.
class PreviewRigTest : public ::testing::Test {
protected:
    // False (with a failure) when a piece did not come up.
    bool setUpRig(int cameras = 64, const std::vector<int>& refused = {}, const std::vector<int>& refusedOnce = {},
                  const nlohmann::json& rules = nlohmann::json::array()) {
        std::string why;
        if (!rig_.start(&why, cameras, refused, refusedOnce, rules) || !rig_.logIn(&why)) {
            ADD_FAILURE() << why;
            return false;
        }
        screen_.reset(rig_.openScreen());
        if (!screen_) ADD_FAILURE() << "cannot read the screen's framebuffer file";
        return static_cast<bool>(screen_);
    }

    PreviewRig rig_;
    ScreenOnFailure keep_{rig_};
    Screen screen_{nullptr, &fbprobe_close};
};

}  // namespace halvo::test::e2e
