// The live preview as a person uses it: logged in through the dialog, a
// click on each of the first four cameras in the device tree plays it in
// the next window of the 2x2 grid. What the cells show is read from the
// screen (each camera's code band, its frame band moving on), and what
// was asked of the management server and of the cameras from their logs.

#include <gtest/gtest.h>

#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/e2e/preview_rig.h"
#include "tests/e2e/preview_steps.h"
#include "tests/support/bus_session.h"
#include "tests/support/sqlcipher_cli.h"

namespace {

using halvo::test::inBusSession;
using halvo::test::runCommand;
using halvo::test::program::clickAt;
using halvo::test::program::waitFor;
using namespace halvo::test::e2e;

constexpr int kCameras = 4;

std::string mountOf(int n) { return CameraWall::mount(n); }

class PreviewLive : public PreviewRigTest {};

TEST_F(PreviewLive, TreeClicksFillTheFirstFourWindowsWithLivePictures) {
    if (!inBusSession() || !setUpRig()) return;
    playFirstFour(rig_, screen_.get());
    if (HasFatalFailure()) return;
    // All four still show their own camera, each live.
    for (int n = 0; n < kCameras; ++n) {
        SCOPED_TRACE(cameraName(n));
        fbprobe_rect picture{};
        ASSERT_TRUE(showsCamera(rig_, screen_.get(), n, n, &picture));
        EXPECT_TRUE(isLive(screen_.get(), picture));
    }

    const auto commands = channelCommands(rig_);
    for (int n = 0; n < kCameras; ++n) {
        SCOPED_TRACE(cameraName(n));
        const size_t added = firstIndex(commands, "addPreviewChn", deviceId(n));
        const size_t fetched = firstIndex(commands, "getPreviewUrl", deviceId(n));
        EXPECT_LT(added, commands.size());
        EXPECT_LT(added, fetched);
        EXPECT_LT(fetched, commands.size());
        EXPECT_TRUE(cameraAsked(rig_, "PLAY", n));
    }
    // Only the clicked cameras were opened.
    EXPECT_EQ(firstIndex(commands, "addPreviewChn", deviceId(kCameras)), commands.size());
    EXPECT_FALSE(cameraAsked(rig_, "PLAY", kCameras));
    EXPECT_TRUE(rig_.client().running()) << rig_.clientOutput();
}

TEST_F(PreviewLive, ClosingAWindowEndsItsChannelAndItsRtspSession) {
    if (!inBusSession() || !setUpRig()) return;
    playFirstFour(rig_, screen_.get());
    if (HasFatalFailure()) return;
    constexpr int kClosed = 3;
    ScreenRect cell;
    ASSERT_TRUE(rig_.probe(cellPath(kClosed), &cell));
    // The cell shows its close button while the pointer is over it. A click
    // that lands while the button is being hidden or shown again does
    // nothing, so the click is repeated until the channel is deleted.
    const auto deleted = [&] {
        const auto commands = channelCommands(rig_);
        return firstIndex(commands, "delPreviewChn", deviceId(kClosed)) < commands.size();
    };
    int nudge = 0;
    int clicks = 0;
    EXPECT_TRUE(waitFor(
        [&] {
            if (deleted()) return true;
            nudge = 1 - nudge;
            runCommand({"xdotool", "mousemove", std::to_string(cell.x + cell.width / 2 + nudge),
                        std::to_string(cell.y + cell.height / 2)});
            ScreenRect close;
            if (rig_.probe(cellPath(kClosed) + "/btnClose", &close)) {
                clickAt(close.x + close.width / 2, close.y + close.height / 2);
                ++clicks;
                waitFor(deleted, 3000);
            }
            return deleted();
        },
        kPlayDeadlineMs));
    if (clicks > 1) std::fprintf(stderr, "the close button took %d clicks\n", clicks);
    EXPECT_TRUE(waitFor([&] { return cameraAsked(rig_, "TEARDOWN", kClosed); }, kPlayDeadlineMs));
    // The window is empty again; the others go on with their own cameras.
    fbprobe_rect picture{};
    EXPECT_TRUE(
        waitFor([&] { return !showsCamera(rig_, screen_.get(), kClosed, kClosed, &picture); }, kPlayDeadlineMs));
    const auto commands = channelCommands(rig_);
    for (int n = 0; n < kClosed; ++n) {
        SCOPED_TRACE(cameraName(n));
        ASSERT_TRUE(showsCamera(rig_, screen_.get(), n, n, &picture));
        EXPECT_TRUE(isLive(screen_.get(), picture));
        EXPECT_EQ(firstIndex(commands, "delPreviewChn", deviceId(n)), commands.size());
        EXPECT_FALSE(cameraAsked(rig_, "TEARDOWN", n));
    }
    EXPECT_TRUE(rig_.client().running()) << rig_.clientOutput();
}

// The regular files below `folder` whose bytes hold `text`.
std::vector<std::string> filesHolding(const std::string& folder, const std::string& text) {
    std::vector<std::string> out;
    std::error_code error;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder, error)) {
        if (!entry.is_regular_file(error)) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (bytes.find(text) != std::string::npos) out.push_back(entry.path().string());
    }
    return out;
}

// After a session of three playing cameras and one whose mount is refused,
// logged at the most verbose level, the handed-out URLs' password is in no
// file the client wrote below its home (data, settings, logs, and its
// standard output and error, kept there too); the refused camera's window
// shows the error table's text.
TEST_F(PreviewLive, TheHandedOutPasswordIsInNothingTheClientWrites) {
    if (!inBusSession()) return;
    setenv("HALVO_TEST_LOG_LEVEL", "0", 1);
    constexpr int kRefused = 3;
    if (!setUpRig(64, {kRefused})) return;
    playFirstFour(rig_, screen_.get(), kRefused);
    if (HasFatalFailure()) return;
    clickCamera(rig_, kRefused);
    if (HasFatalFailure()) return;
    char refusedMount[24];
    std::snprintf(refusedMount, sizeof refusedMount, "/refused/%02d", kRefused);
    EXPECT_TRUE(waitFor([&] { return mountAsked(rig_, "DESCRIBE", refusedMount); }, kPlayDeadlineMs));
    // The failed window's error line and retry button show; no picture.
    ScreenRect error;
    ScreenRect retry;
    EXPECT_TRUE(waitFor(
        [&] { return rig_.probe(cellPath(kRefused) + "/labelError", &error) && hasInk(screen_.get(), error); },
        kPlayDeadlineMs))
        << rig_.clientOutput();
    EXPECT_TRUE(rig_.probe(cellPath(kRefused) + "/btnRetry", &retry));
    fbprobe_rect picture{};
    EXPECT_FALSE(showsCamera(rig_, screen_.get(), kRefused, kRefused, &picture));
    EXPECT_FALSE(mountAsked(rig_, "PLAY", refusedMount));
    // The others play on.
    for (int n = 0; n < kRefused; ++n) {
        SCOPED_TRACE(cameraName(n));
        EXPECT_TRUE(showsCamera(rig_, screen_.get(), n, n, &picture));
    }
    // The verbose log was written at all, so its silence means something.
    const std::string home = std::getenv("HOME");
    const std::string output = rig_.clientOutput();
    EXPECT_NE(output.find("\33[37mV/"), std::string::npos) << output.substr(0, 2000);
    rig_.client().stop();
    EXPECT_EQ(filesHolding(home, CameraWall::kPassword), std::vector<std::string>{});
    EXPECT_EQ(rig_.clientOutput().find(CameraWall::kPassword), std::string::npos);
}

// The stream types the client asked addPreviewChn for `device`, in order
// (0 the major stream, 1 the minor).
std::vector<int> streamTypesAsked(PreviewRig& rig, const std::string& device) {
    std::vector<int> out;
    for (const std::string& line : rig.server().logLines()) {
        const nlohmann::json e = nlohmann::json::parse(line, nullptr, false);
        if (!e.is_object() || !e.contains("channel") || !e["channel"].is_object()) continue;
        const nlohmann::json& c = e["channel"];
        if (c.value("command", "") == "addPreviewChn" && c.value("device", "") == device && c.contains("streamType"))
            out.push_back(c.value("streamType", -1));
    }
    return out;
}

// "Open all" of the region's menu on a region of four cameras fills the
// four windows of the 2x2 grid, each on the major stream.
TEST_F(PreviewLive, OpenAllOfARegionOfFourPlaysTheFourWindowsOnTheMajorStream) {
    if (!inBusSession() || !setUpRig(kCameras)) return;
    ScreenRect row;
    ASSERT_TRUE(regionRow(rig_, &row)) << rig_.clientOutput();
    const auto allShown = [&] {
        fbprobe_rect picture{};
        for (int n = 0; n < kCameras; ++n) {
            if (!showsCamera(rig_, screen_.get(), n, n, &picture)) return false;
        }
        return true;
    };
    EXPECT_TRUE(openAllOf(rig_, row, deviceId(0)));
    EXPECT_TRUE(waitFor(allShown, kPlayDeadlineMs)) << rig_.clientOutput();
    for (int n = 0; n < kCameras; ++n) {
        SCOPED_TRACE(cameraName(n));
        fbprobe_rect picture{};
        ASSERT_TRUE(showsCamera(rig_, screen_.get(), n, n, &picture));
        EXPECT_TRUE(isLive(screen_.get(), picture));
        EXPECT_EQ(streamTypesAsked(rig_, deviceId(n)), std::vector<int>{0});
        EXPECT_TRUE(cameraAsked(rig_, "PLAY", n));
    }
    EXPECT_TRUE(rig_.client().running()) << rig_.clientOutput();
}

// A double click on a window of the 2x2 grid shows that window alone over
// the whole grid; a second one brings back the four.
TEST_F(PreviewLive, DoubleClickShowsOneWindowAndAgainFour) {
    if (!inBusSession() || !setUpRig(kCameras)) return;
    playFirstFour(rig_, screen_.get());
    if (HasFatalFailure()) return;
    constexpr int kChosen = 2;
    ScreenRect grid;
    ASSERT_TRUE(rig_.probe(cellPath(kChosen), &grid));
    ScreenRect first;
    ASSERT_TRUE(rig_.probe(cellPath(0), &first));
    const auto alone = [&] { return aloneOverGrid(rig_, kChosen, grid); };
    const auto four = [&] {
        ScreenRect r;
        for (int n = 0; n < kCameras; ++n) {
            if (!rig_.probe(cellPath(n), &r) || r.width > grid.width + 8) return false;
        }
        return true;
    };
    ASSERT_TRUE(doubleClickUntil(rig_, kChosen, alone));
    fbprobe_rect picture{};
    EXPECT_TRUE(waitFor([&] { return showsCamera(rig_, screen_.get(), kChosen, kChosen, &picture); },
                        kPlayDeadlineMs));
    EXPECT_GT(picture.width, grid.width);
    EXPECT_TRUE(isLive(screen_.get(), picture));

    ASSERT_TRUE(doubleClickUntil(rig_, kChosen, four));
    for (int n = 0; n < kCameras; ++n) {
        SCOPED_TRACE(cameraName(n));
        EXPECT_TRUE(waitFor([&] { return showsCamera(rig_, screen_.get(), n, n, &picture); }, kPlayDeadlineMs));
        EXPECT_TRUE(isLive(screen_.get(), picture));
    }
    EXPECT_TRUE(rig_.client().running()) << rig_.clientOutput();
}

// The cameras clicked in the reverse order (window n shows camera 3 - n)
// and the one-window layout are shown again after a restart of the client,
// each camera in its window.
TEST_F(PreviewLive, ARestartShowsTheSameCamerasWindowsAndLayout) {
    if (!inBusSession() || !setUpRig(kCameras)) return;
    const auto cameraOfWindow = [](int window) { return kCameras - 1 - window; };
    for (int w = 0; w < kCameras; ++w) {
        SCOPED_TRACE("window " + std::to_string(w));
        clickCamera(rig_, cameraOfWindow(w));
        if (HasFatalFailure()) return;
        fbprobe_rect picture{};
        ASSERT_TRUE(waitFor([&] { return showsCamera(rig_, screen_.get(), w, cameraOfWindow(w), &picture); },
                            kPlayDeadlineMs))
            << rig_.clientOutput();
    }
    const std::string firstOutput = rig_.clientOutput();
    rig_.client().stop();
    std::string why;
    ASSERT_TRUE(rig_.logInAgain(&why)) << why << "\nfirst run:\n" << firstOutput;
    for (int w = 0; w < kCameras; ++w) {
        SCOPED_TRACE("window " + std::to_string(w));
        fbprobe_rect picture{};
        EXPECT_TRUE(waitFor([&] { return showsCamera(rig_, screen_.get(), w, cameraOfWindow(w), &picture); },
                            kPlayDeadlineMs))
            << rig_.clientOutput();
        EXPECT_TRUE(isLive(screen_.get(), picture));
        // Opened anew by the second run, on the stream of its window.
        EXPECT_EQ(streamTypesAsked(rig_, deviceId(cameraOfWindow(w))), (std::vector<int>{0, 0}));
    }
    // Window 2 alone over the grid, by a double click, is what the next
    // run shows.
    constexpr int kAlone = 2;
    ScreenRect quarter;
    ASSERT_TRUE(rig_.probe(cellPath(kAlone), &quarter));
    ASSERT_TRUE(doubleClickUntil(rig_, kAlone, [&] { return aloneOverGrid(rig_, kAlone, quarter); }));
    rig_.client().stop();
    ASSERT_TRUE(rig_.logInAgain(&why)) << why;
    fbprobe_rect shown{};
    EXPECT_TRUE(waitFor(
        [&] {
            return aloneOverGrid(rig_, kAlone, quarter) &&
                   showsCamera(rig_, screen_.get(), kAlone, cameraOfWindow(kAlone), &shown);
        },
        kPlayDeadlineMs))
        << rig_.clientOutput();
    EXPECT_GT(shown.width, quarter.width);
    EXPECT_TRUE(isLive(screen_.get(), shown));
    EXPECT_TRUE(rig_.client().running()) << rig_.clientOutput();
}

// The wall's lines for `camera`'s DESCRIBEs, in order.
std::vector<nlohmann::json> describesOf(PreviewRig& rig, int camera) {
    return mountRequests(rig, "DESCRIBE", mountOf(camera));
}

// A camera that refuses its first DESCRIBE shows the failed window (error
// line, retry button), and plays after the window's one retry, 30 s later.
TEST_F(PreviewLive, ACameraRefusedOncePlaysAfterOneRetry) {
    constexpr int kBusy = 0;
    constexpr int kRetryMs = 30000;
    if (!inBusSession() || !setUpRig(kCameras, {}, {kBusy})) return;
    clickCamera(rig_, kBusy);
    if (HasFatalFailure()) return;
    ScreenRect error;
    ScreenRect retry;
    EXPECT_TRUE(waitFor(
        [&] {
            return rig_.probe(cellPath(0) + "/labelError", &error) && hasInk(screen_.get(), error) &&
                   rig_.probe(cellPath(0) + "/btnRetry", &retry);
        },
        kPlayDeadlineMs))
        << rig_.clientOutput();
    ASSERT_EQ(describesOf(rig_, kBusy).size(), 1u);
    EXPECT_EQ(describesOf(rig_, kBusy)[0].value("status", 0), 503);
    EXPECT_FALSE(cameraAsked(rig_, "PLAY", kBusy));
    // The retry, by the window's own timer, plays it.
    fbprobe_rect picture{};
    EXPECT_TRUE(waitFor([&] { return showsCamera(rig_, screen_.get(), 0, kBusy, &picture); },
                        kRetryMs + kPlayDeadlineMs))
        << rig_.clientOutput();
    EXPECT_TRUE(isLive(screen_.get(), picture));
    const auto describes = describesOf(rig_, kBusy);
    ASSERT_EQ(describes.size(), 2u);
    EXPECT_FALSE(describes[1].contains("status"));
    EXPECT_TRUE(cameraAsked(rig_, "PLAY", kBusy));
    EXPECT_TRUE(rig_.client().running()) << rig_.clientOutput();
}

// How often the client asked the server for `device`'s preview URL.
size_t urlRequestsOf(PreviewRig& rig, const std::string& device) {
    size_t n = 0;
    for (const std::string& line : rig.server().logLines()) {
        const nlohmann::json e = nlohmann::json::parse(line, nullptr, false);
        if (e.is_object() && e.value("path", "") == "/korrin/preview/v1/getPreviewUrl" &&
            e.value("body", "").find("\"" + device + "\"") != std::string::npos)
            ++n;
    }
    return n;
}

// A camera the server says the network keeps from the client (-600719,
// reason 19) shows the failed window and is not tried again, while a
// camera that failed after it for a reason worth a retry is retried and
// plays: by then the first one's retry would have come too.
TEST_F(PreviewLive, ACameraCutOffByTheNetworkIsNeverRetried) {
    constexpr int kCutOff = 1;
    constexpr int kBusy = 0;
    constexpr int kRetryMs = 30000;
    const nlohmann::json rules = nlohmann::json::array(
        {{{"match", {{"path", "/korrin/preview/v1/getPreviewUrl"}, {"body_contains", "\"" + deviceId(kCutOff) + "\""}}},
          {"error_code", -600719}}});
    if (!inBusSession() || !setUpRig(kCameras, {}, {kBusy}, rules)) return;
    const auto failedShown = [&](int window) {
        ScreenRect error;
        ScreenRect retry;
        return rig_.probe(cellPath(window) + "/labelError", &error) && hasInk(screen_.get(), error) &&
               rig_.probe(cellPath(window) + "/btnRetry", &retry);
    };
    clickCamera(rig_, kCutOff);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(waitFor([&] { return failedShown(0); }, kPlayDeadlineMs)) << rig_.clientOutput();
    EXPECT_EQ(urlRequestsOf(rig_, deviceId(kCutOff)), 1u);
    // The camera that retries, in the next window.
    clickCamera(rig_, kBusy);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(waitFor([&] { return describesOf(rig_, kBusy).size() == 1 && failedShown(1); }, kPlayDeadlineMs))
        << rig_.clientOutput();
    fbprobe_rect picture{};
    EXPECT_TRUE(waitFor([&] { return showsCamera(rig_, screen_.get(), 1, kBusy, &picture); },
                        kRetryMs + kPlayDeadlineMs))
        << rig_.clientOutput();
    // The cut-off camera: asked once, still failed, never played.
    EXPECT_EQ(urlRequestsOf(rig_, deviceId(kCutOff)), 1u);
    EXPECT_TRUE(failedShown(0));
    EXPECT_FALSE(cameraAsked(rig_, "DESCRIBE", kCutOff));
    EXPECT_TRUE(rig_.client().running()) << rig_.clientOutput();
}

// Drags the picture at `from` onto `to` as a person does: press, a few
// moves, release; then the pointer leaves the grid, since the button bar a
// cell shows under the pointer covers part of the picture's code band.
void dragFromTo(const ScreenRect& from, const ScreenRect& to) {
    const int x0 = from.x + from.width / 2, y0 = from.y + from.height / 2;
    const int x1 = to.x + to.width / 2, y1 = to.y + to.height / 2;
    runCommand({"xdotool", "mousemove", "--sync", std::to_string(x0), std::to_string(y0), "mousedown", "1"});
    constexpr int kSteps = 6;
    for (int i = 1; i <= kSteps; ++i) {
        runCommand({"xdotool", "mousemove", "--sync", std::to_string(x0 + (x1 - x0) * i / kSteps),
                    std::to_string(y0 + (y1 - y0) * i / kSteps)});
    }
    runCommand({"xdotool", "mouseup", "1"});
    runCommand({"xdotool", "mousemove", "--sync", "1", "1"});
}

// The windows of a drag in the 2x2 grid: {from, to}.
struct Drag {
    int from = 0;
    int to = 0;
};
class PreviewDrag : public PreviewRigTest, public ::testing::WithParamInterface<Drag> {};

// Dragging a window's picture onto another window of the 2x2 grid swaps
// the two cameras where a person sees them, without reopening either;
// after the client quits, windowConfig.db keeps each camera in its new
// window.
TEST_P(PreviewDrag, DraggingAPictureOntoAnotherWindowSwapsTheirCamerasAndRows) {
    if (!inBusSession() || !setUpRig(kCameras)) return;
    playFirstFour(rig_, screen_.get());
    if (HasFatalFailure()) return;
    const int fromWindow = GetParam().from;
    const int toWindow = GetParam().to;
    // The camera window w shows once the swap is done.
    const auto swappedCamera = [&](int w) { return w == fromWindow ? toWindow : w == toWindow ? fromWindow : w; };
    // The places on screen, taken before the drag: what shows there after
    // it is what a person sees, whatever the cells are named then.
    ScreenRect from;
    ScreenRect to;
    ASSERT_TRUE(rig_.probe(videoAreaPath(fromWindow), &from));
    ASSERT_TRUE(rig_.probe(videoAreaPath(toWindow), &to));
    fbprobe_rect picture{};
    const auto swapped = [&] {
        return areaShowsCamera(screen_.get(), from, toWindow, &picture) &&
               areaShowsCamera(screen_.get(), to, fromWindow, &picture);
    };
    const auto unswapped = [&] {
        return areaShowsCamera(screen_.get(), from, fromWindow, &picture) &&
               areaShowsCamera(screen_.get(), to, toWindow, &picture);
    };
    // A drag that a loaded machine took for something else leaves both
    // pictures in place, and is done again.
    int drags = 0;
    EXPECT_TRUE(waitFor(
        [&] {
            if (swapped()) return true;
            if (!unswapped()) return false;
            dragFromTo(from, to);
            ++drags;
            return waitFor(swapped, 5000);
        },
        kPlayDeadlineMs))
        << rig_.clientOutput();
    if (drags > 1) std::fprintf(stderr, "the swap took %d drags\n", drags);
    // Both live in their new places; the other two stay where they were;
    // the cells' names follow their windows.
    ASSERT_TRUE(areaShowsCamera(screen_.get(), from, toWindow, &picture));
    EXPECT_TRUE(isLive(screen_.get(), picture));
    ASSERT_TRUE(areaShowsCamera(screen_.get(), to, fromWindow, &picture));
    EXPECT_TRUE(isLive(screen_.get(), picture));
    EXPECT_TRUE(showsCamera(rig_, screen_.get(), fromWindow, toWindow, &picture));
    EXPECT_TRUE(showsCamera(rig_, screen_.get(), toWindow, fromWindow, &picture));
    for (int n = 0; n < kCameras; ++n) {
        if (n == fromWindow || n == toWindow) continue;
        EXPECT_TRUE(showsCamera(rig_, screen_.get(), n, n, &picture)) << cameraName(n);
    }
    // The swap moved the players: no channel or RTSP session was ended.
    const auto commands = channelCommands(rig_);
    for (int n = 0; n < kCameras; ++n) {
        SCOPED_TRACE(cameraName(n));
        EXPECT_EQ(firstIndex(commands, "delPreviewChn", deviceId(n)), commands.size());
        EXPECT_FALSE(cameraAsked(rig_, "TEARDOWN", n));
    }
    EXPECT_TRUE(rig_.client().running()) << rig_.clientOutput();

    rig_.client().stop();
    const std::string db = fileNamed(std::getenv("HOME"), "windowConfig.db");
    ASSERT_FALSE(db.empty());
    const std::string key = clientDatabaseKey();
    ASSERT_FALSE(key.empty());
    const auto rows = halvo::test::sqlcipher(
        db, "SELECT WindowIndex || '|' || DeviceID FROM WindowInfo WHERE WindowIndex < 4 ORDER BY WindowIndex;", key);
    ASSERT_EQ(rows.exitCode, 0) << rows.err;
    std::string expected;
    for (int w = 0; w < kCameras; ++w) expected += std::to_string(w) + "|" + deviceId(swappedCamera(w)) + "\n";
    EXPECT_EQ(rows.out, expected);
}

// Down a column, and across the grid from the top right to the bottom left.
INSTANTIATE_TEST_SUITE_P(Drags, PreviewDrag, ::testing::Values(Drag{0, 2}, Drag{1, 2}),
                         [](const ::testing::TestParamInfo<Drag>& info) {
                             return "From" + std::to_string(info.param.from) + "To" + std::to_string(info.param.to);
                         });

}  // namespace
