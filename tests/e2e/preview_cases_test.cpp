// Cases of the live preview that a person meets beside plain playing: a
// camera clicked in the tree while a window already shows it. What is
// shown is read from the screen (the cells' frames, the cell's toast, the
// code bands), what was asked from the server's and the cameras' logs.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/e2e/preview_rig.h"
#include "tests/e2e/preview_steps.h"
#include "tests/support/bus_session.h"

namespace {

using halvo::test::inBusSession;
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

// Battery cameras. The server hands out a sleeping camera's URL only once
// it is awake (answering -69601 before), and passes the client's wake-up
// requests to the camera, simulated inside the server.

constexpr int kBattery = 0;
// A cell's status texts are 12 px high: a CJK character is as wide as
// that; an ASCII double quote, and any other ASCII character, with its
// side bearings at most these widths.
constexpr int kStatusGlyphWidth = 12;
constexpr int kQuoteWidth = 8;
constexpr int kAsciiWidth = 8;

// The server's log entries of the get-URL requests for `device`, in order.
std::vector<nlohmann::json> urlRequestsOf(PreviewRig& rig, const std::string& device) {
    std::vector<nlohmann::json> out;
    for (const std::string& line : rig.server().logLines()) {
        const nlohmann::json e = nlohmann::json::parse(line, nullptr, false);
        if (!e.is_object() || !e.contains("channel") || !e["channel"].is_object()) continue;
        if (e["channel"].value("command", "") == "getPreviewUrl" && e["channel"].value("device", "") == device)
            out.push_back(e);
    }
    return out;
}
// The error code the server answered in log entry `e`.
int answeredCode(const nlohmann::json& e) {
    const nlohmann::json reply = nlohmann::json::parse(e.value("reply", ""), nullptr, false);
    return reply.is_object() ? reply.value("error_code", 1) : 1;
}
// How many requests passed to `device` held `word` ("\"wakeup\"").
size_t deviceRequestsWith(PreviewRig& rig, const std::string& device, const std::string& word) {
    size_t n = 0;
    for (const std::string& line : rig.server().logLines()) {
        const nlohmann::json e = nlohmann::json::parse(line, nullptr, false);
        if (!e.is_object() || !e.contains("device") || !e["device"].is_object()) continue;
        n += e["device"].value("id", "") == device && e["device"].value("request", "").find(word) != std::string::npos;
    }
    return n;
}

// What window `window` shows of a battery camera, as a person sees it.
enum class Shown { Other, Waking, Dormant };
Shown batteryLook(PreviewRig& rig, const fbprobe* screen, int window) {
    ScreenRect text;
    ScreenRect spinner;
    ScreenRect button;
    const bool hasText = rig.probe(cellPath(window) + "/labelError", &text) && hasInk(screen, text);
    const bool hasButton = rig.probe(cellPath(window) + "/btnWakingUpLowPower", &button) && hasInk(screen, button);
    const bool hasSpinner = rig.probe(cellPath(window) + "/widgetLoading", &spinner);
    // Waking: the spinner over the count-down text; dormant: the text
    // over the wake-up button.
    if (hasText && hasSpinner && !hasButton) return Shown::Waking;
    if (hasText && hasButton && !hasSpinner) return Shown::Dormant;
    return Shown::Other;
}

// A battery camera asleep when clicked: the server refuses its URL as
// asleep, the client wakes it by itself, the window shows it waking, and
// once it is awake plays it.
TEST_F(PreviewCases, ABatteryCameraAsleepWakesByItselfAndPlays) {
    rig_.setBatteryCamera(kBattery, {{"status", 0}, {"wake_after_s", 4}});
    if (!inBusSession() || !setUpRig(kCameras)) return;
    clickCamera(rig_, kBattery);
    if (HasFatalFailure()) return;
    fbprobe_rect picture{};
    bool waking = false;
    bool wakingBeforePlaying = false;
    EXPECT_TRUE(waitFor(
        [&] {
            waking = waking || batteryLook(rig_, screen_.get(), kBattery) == Shown::Waking;
            if (!showsCamera(rig_, screen_.get(), kBattery, kBattery, &picture)) return false;
            wakingBeforePlaying = waking;
            return true;
        },
        kPlayDeadlineMs))
        << rig_.clientOutput();
    EXPECT_TRUE(wakingBeforePlaying);
    EXPECT_TRUE(isLive(screen_.get(), picture));

    // Refused while asleep, handed out once awake; woken by one request.
    const auto urls = urlRequestsOf(rig_, deviceId(kBattery));
    ASSERT_GE(urls.size(), 2u);
    EXPECT_EQ(urls.front()["channel"].value("low_power", -1), 0);
    EXPECT_EQ(answeredCode(urls.front()), -69601);
    EXPECT_EQ(urls.back()["channel"].value("low_power", -1), 2);
    EXPECT_EQ(answeredCode(urls.back()), 0);
    EXPECT_GE(deviceRequestsWith(rig_, deviceId(kBattery), "\"wakeup_status\""), 1u);
    EXPECT_EQ(deviceRequestsWith(rig_, deviceId(kBattery), "\"wakeup\""), 1u);
    EXPECT_EQ(mountRequests(rig_, "PLAY", CameraWall::mount(kBattery)).size(), 1u);
    EXPECT_TRUE(rig_.client().running()) << rig_.clientOutput();
}

// A battery camera that stays waking: the window shows it waking, then
// dormant with its wake-up button, and nothing is played; once the camera
// can wake, the button wakes it and the window plays it.
TEST_F(PreviewCases, ABatteryCameraThatNeverWakesIsDormantUntilItsButtonWakesIt) {
    rig_.setBatteryCamera(kBattery, {{"status", 0},
                                     {"wake_after_s", nullptr},
                                     {"capability", {{"wakeup_supported", "1"}, {"wakeup_time", "5"}}}});
    if (!inBusSession() || !setUpRig(kCameras)) return;
    clickCamera(rig_, kBattery);
    if (HasFatalFailure()) return;
    bool waking = false;
    // The ink widths of the waking cell's name line and of the dormant
    // cell's text.
    int wakingName = 0;
    int dormant = 0;
    EXPECT_TRUE(waitFor(
        [&] {
            const Shown look = batteryLook(rig_, screen_.get(), kBattery);
            waking = waking || look == Shown::Waking;
            ScreenRect name;
            if (look == Shown::Waking && rig_.probe(cellPath(kBattery) + "/labelDeviceAlias", &name)) {
                wakingName = std::max(wakingName, inkWidth(screen_.get(), name));
            }
            ScreenRect text;
            if (look != Shown::Dormant || !rig_.probe(cellPath(kBattery) + "/labelError", &text)) return false;
            dormant = inkWidth(screen_.get(), text);
            return true;
        },
        kPlayDeadlineMs))
        << rig_.clientOutput();
    EXPECT_TRUE(waking);
    // The waking cover names the camera above its count: "cam-00".
    EXPECT_GT(wakingName, 3 * kAsciiWidth);
    EXPECT_LE(wakingName, 6 * kAsciiWidth);
    // The dormant text names the camera: "cam-00" in quotes, then "已休眠".
    // Without the name only the quotes and the three characters are drawn.
    EXPECT_GT(dormant, 2 * kQuoteWidth + 3 * kStatusGlyphWidth);
    EXPECT_LE(dormant, 2 * kQuoteWidth + 3 * kStatusGlyphWidth + 6 * kAsciiWidth);
    EXPECT_FALSE(cameraAsked(rig_, "DESCRIBE", kBattery));
    const size_t urlsWhenDormant = urlRequestsOf(rig_, deviceId(kBattery)).size();
    EXPECT_GE(urlsWhenDormant, 1u);
    for (const auto& e : urlRequestsOf(rig_, deviceId(kBattery))) EXPECT_NE(answeredCode(e), 0);

    ASSERT_TRUE(rig_.changeBatteryCamera(kBattery, {{"wake_after_s", 0}}));
    // A click the loaded machine lost is given again.
    fbprobe_rect picture{};
    EXPECT_TRUE(waitFor(
        [&] {
            if (urlRequestsOf(rig_, deviceId(kBattery)).size() == urlsWhenDormant) {
                ScreenRect button;
                if (rig_.probe(cellPath(kBattery) + "/btnWakingUpLowPower", &button))
                    halvo::test::program::clickAt(button.x + button.width / 2, button.y + button.height / 2);
            }
            return waitFor([&] { return showsCamera(rig_, screen_.get(), kBattery, kBattery, &picture); }, 5000);
        },
        kPlayDeadlineMs))
        << rig_.clientOutput();
    EXPECT_TRUE(isLive(screen_.get(), picture));
    const auto urls = urlRequestsOf(rig_, deviceId(kBattery));
    ASSERT_GT(urls.size(), urlsWhenDormant);
    EXPECT_EQ(answeredCode(urls.back()), 0);
    EXPECT_EQ(mountRequests(rig_, "PLAY", CameraWall::mount(kBattery)).size(), 1u);
    EXPECT_TRUE(rig_.client().running()) << rig_.clientOutput();
}

// "Open all" of the child region "Rest" while one of its cameras is a
// battery camera asleep: the batch opens every camera of the region, the
// sleeping one is woken by the client and plays with the others.
TEST_F(PreviewCases, OpenAllOfAChildRegionWakesItsBatteryCameraAndPlaysTheOthers) {
    // Four cameras in "Four", four in "Rest"; the first of "Rest" sleeps.
    constexpr int kWall = kFourCameras + 4;
    constexpr int kSleeper = kFourCameras;
    rig_.setBatteryCamera(kSleeper, {{"status", 0}, {"wake_after_s", 4}});
    if (!inBusSession() || !setUpRig(kWall)) return;
    ScreenRect rest;
    ASSERT_TRUE(restRegionRow(rig_, &rest)) << rig_.clientOutput();
    ASSERT_TRUE(openAllOf(rig_, rest, deviceId(kSleeper))) << rig_.clientOutput();

    // The region's cameras fill the four windows in tree order, the
    // sleeper shown waking before it plays.
    bool waking = false;
    for (int w = 0; w < 4; ++w) {
        const int camera = kFourCameras + w;
        SCOPED_TRACE(cameraName(camera));
        fbprobe_rect picture{};
        EXPECT_TRUE(waitFor(
            [&] {
                if (camera == kSleeper) waking = waking || batteryLook(rig_, screen_.get(), w) == Shown::Waking;
                return showsCamera(rig_, screen_.get(), w, camera, &picture);
            },
            kPlayDeadlineMs))
            << rig_.clientOutput();
        EXPECT_TRUE(isLive(screen_.get(), picture));
        // The sleeper's refused play took a channel of its own.
        if (camera != kSleeper) {
            EXPECT_EQ(channelCommandsOf(rig_, "addPreviewChn", deviceId(camera)), 1u);
        }
        EXPECT_EQ(mountRequests(rig_, "PLAY", CameraWall::mount(camera)).size(), 1u);
    }
    EXPECT_TRUE(waking);
    // Only the sleeper was refused and woken; "Four" was not opened.
    const auto urls = urlRequestsOf(rig_, deviceId(kSleeper));
    ASSERT_GE(urls.size(), 2u);
    EXPECT_EQ(answeredCode(urls.front()), -69601);
    EXPECT_EQ(answeredCode(urls.back()), 0);
    EXPECT_EQ(deviceRequestsWith(rig_, deviceId(kSleeper), "\"wakeup\""), 1u);
    for (int camera = kFourCameras + 1; camera < kWall; ++camera) {
        for (const auto& e : urlRequestsOf(rig_, deviceId(camera))) EXPECT_EQ(answeredCode(e), 0) << camera;
    }
    for (int camera = 0; camera < kFourCameras; ++camera) {
        EXPECT_EQ(channelCommandsOf(rig_, "addPreviewChn", deviceId(camera)), 0u) << camera;
    }
    EXPECT_TRUE(rig_.client().running()) << rig_.clientOutput();
}

}  // namespace
