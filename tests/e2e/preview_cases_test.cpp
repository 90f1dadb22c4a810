// Cases of the live preview that a person meets beside plain playing: a
// camera clicked in the tree while a window already shows it. What is
// shown is read from the screen (the cells' frames, the cell's toast, the
// code bands), what was asked from the server's and the cameras' logs.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/e2e/bus_session.h"
#include "tests/e2e/preview_rig.h"
#include "tests/e2e/preview_steps.h"

namespace {

using halvo::test::program::Geometry;
using halvo::test::program::waitFor;
using namespace halvo::test::e2e;

constexpr int kCameras = 4;

// The colours of a cell's one-pixel frame.
constexpr uint32_t kFocusedFrame = 0x006AFF;
constexpr uint32_t kPlainFrame = 0xC7C7C7;
// The cell toast's box: its border, and the background behind its text.
constexpr uint32_t kToastBorder = 0xCCCCCC;
constexpr uint32_t kToastBackground = 0xFFFFFF;
// The toast stands this far above its cell's lower edge.
constexpr int kToastGap = 16;
// The toast's box: a 1 px border, then 8 px of padding each side.
constexpr int kToastInset = 1 + 8;
// The toast's text is 12 px high; a CJK character is as wide as high.
constexpr int kToastGlyphWidth = 12;

uint32_t pixelAt(const fbprobe* screen, int x, int y) {
    uint8_t rgb[3] = {};
    if (fbprobe_pixel(screen, x, y, rgb) != 0) return 0xFFFFFFFFu;
    return static_cast<uint32_t>(rgb[0]) << 16 | static_cast<uint32_t>(rgb[1]) << 8 | rgb[2];
}

// The colour of window `window`'s frame, read in the middle of its left
// edge (the top edge carries the cell's button bar while the pointer is
// over it); 0xFFFFFFFF when the cell cannot be found.
uint32_t frameColour(const PreviewRig& rig, const fbprobe* screen, int window) {
    ScreenRect frame;
    if (!rig.probe(cellPath(window) + "/cellWidget", &frame)) return 0xFFFFFFFFu;
    return pixelAt(screen, frame.x, frame.y + frame.height / 2);
}

// The width from the first to the last column of `r` that holds a pixel
// of dark text.
int inkWidth(const fbprobe* screen, const ScreenRect& r) {
    int first = -1;
    int last = -1;
    for (int x = r.x; x < r.x + r.width; ++x) {
        for (int y = r.y; y < r.y + r.height; ++y) {
            uint8_t rgb[3] = {};
            if (fbprobe_pixel(screen, x, y, rgb) == 0 && rgb[0] + rgb[1] + rgb[2] < 3 * 0x99) {
                if (first < 0) first = x;
                last = x;
                break;
            }
        }
    }
    return first < 0 ? 0 : last - first + 1;
}

// The cell toast over `cell`: a top-level window of the client centred
// over the cell's lower part, drawn as the toast's bordered white box with
// text in it. Its place on screen in *toast, the width of its text's ink
// in *textWidth, both read at the same look.
bool toastOver(PreviewRig& rig, const fbprobe* screen, const ScreenRect& cell, ScreenRect* toast,
               int* textWidth = nullptr) {
    for (const std::string& w : halvo::test::program::windowsOf(rig.client().pid())) {
        Geometry g;
        if (!halvo::test::program::geometryOf(w, &g) || g.width >= cell.width || g.height >= cell.height / 2) continue;
        const int centre = g.x + g.width / 2 - (cell.x + cell.width / 2);
        const int gap = cell.y + cell.height - (g.y + g.height);
        if (centre < -2 || centre > 2 || gap < kToastGap - 2 || gap > kToastGap + 2) continue;
        // Border all round, white padding inside it, and dark text.
        if (pixelAt(screen, g.x, g.y + g.height / 2) != kToastBorder ||
            pixelAt(screen, g.x + g.width - 1, g.y + g.height / 2) != kToastBorder ||
            pixelAt(screen, g.x + g.width / 2, g.y) != kToastBorder ||
            pixelAt(screen, g.x + 3, g.y + g.height / 2) != kToastBackground)
            continue;
        const ScreenRect text{g.x + kToastInset, g.y + 1, g.width - 2 * kToastInset, g.height - 2};
        if (!hasInk(screen, text)) continue;
        *toast = {g.x, g.y, g.width, g.height};
        if (textWidth) *textWidth = inkWidth(screen, text);
        return true;
    }
    return false;
}

class PreviewCases : public PreviewRigTest {};

// A click on a camera that a window already shows moves the focus frame
// to that window and shows the cell's toast "已经在这里播放了" there; the
// camera is not opened a second time, and the window the focus had is
// left empty.
TEST_F(PreviewCases, AShownCameraIsFocusedAndToastedNotOpenedAgain) {
    if (!inBusSession() || !setUpRig(kCameras)) return;
    constexpr int kPlayed = 3;
    constexpr int kShown = 1;
    playFirstFour(rig_, screen_.get(), kPlayed);
    if (HasFatalFailure()) return;
    // The focus moved on to the free window after the third play.
    EXPECT_TRUE(waitFor([&] { return frameColour(rig_, screen_.get(), kPlayed) == kFocusedFrame; }, kPlayDeadlineMs));
    EXPECT_EQ(frameColour(rig_, screen_.get(), kShown), kPlainFrame);
    ScreenRect cell;
    ASSERT_TRUE(rig_.probe(cellPath(kShown), &cell));

    // The toast lasts 1.5 s; one that a loaded machine showed and hid
    // between two looks is asked for again by another click.
    ScreenRect toast;
    int text = 0;
    int clicks = 0;
    EXPECT_TRUE(waitFor(
        [&] {
            clickCamera(rig_, kShown);
            if (HasFatalFailure()) return true;
            ++clicks;
            return waitFor([&] { return toastOver(rig_, screen_.get(), cell, &toast, &text); }, 3000);
        },
        kPlayDeadlineMs))
        << rig_.clientOutput();
    if (HasFatalFailure()) return;
    if (clicks > 1) std::fprintf(stderr, "the toast took %d clicks\n", clicks);
    // Its text is as wide as the eight characters of "已经在这里播放了"
    // (less their side bearings), not the five of "设备不存在".
    EXPECT_GT(text, 7 * kToastGlyphWidth);
    EXPECT_LE(text, 8 * kToastGlyphWidth);
    EXPECT_TRUE(waitFor([&] { return frameColour(rig_, screen_.get(), kShown) == kFocusedFrame; }, kPlayDeadlineMs));
    EXPECT_EQ(frameColour(rig_, screen_.get(), kPlayed), kPlainFrame);
    // The toast goes by itself.
    EXPECT_TRUE(waitFor([&] { return !toastOver(rig_, screen_.get(), cell, &toast); }, kPlayDeadlineMs));

    // One channel, one URL and one RTSP session for the camera, however
    // often it was clicked; it still plays in its window, and the window
    // that had the focus stays empty.
    EXPECT_EQ(channelCommandsOf(rig_, "addPreviewChn", deviceId(kShown)), 1u);
    EXPECT_EQ(channelCommandsOf(rig_, "getPreviewUrl", deviceId(kShown)), 1u);
    EXPECT_EQ(channelCommandsOf(rig_, "delPreviewChn", deviceId(kShown)), 0u);
    EXPECT_EQ(mountRequests(rig_, "PLAY", CameraWall::mount(kShown)).size(), 1u);
    EXPECT_FALSE(cameraAsked(rig_, "TEARDOWN", kShown));
    fbprobe_rect picture{};
    ASSERT_TRUE(showsCamera(rig_, screen_.get(), kShown, kShown, &picture));
    EXPECT_TRUE(isLive(screen_.get(), picture));
    EXPECT_FALSE(showsCamera(rig_, screen_.get(), kPlayed, kShown, &picture));
    EXPECT_FALSE(cameraAsked(rig_, "DESCRIBE", kPlayed));
    EXPECT_TRUE(rig_.client().running()) << rig_.clientOutput();
}

}  // namespace
