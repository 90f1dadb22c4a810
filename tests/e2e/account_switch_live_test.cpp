// Another operator at the same running client: the first user plays
// cameras, leaves by the account menu's "退出登录", and a second user with
// a wall of his own logs in; later his session is ended by the server (an
// expired token on a reply) and the first user logs in again. What each
// user sees is read from the screen (the cells' code bands, the tree's
// rows, the name in the title bar), what the cameras were asked from the
// wall's log.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <QImage>
#include <QRect>
#include <QString>

#include <nlohmann/json.hpp>

#include "tests/app/program/screenshot_checks.h"
#include "tests/e2e/preview_rig.h"
#include "tests/e2e/preview_steps.h"
#include "tests/support/bus_session.h"

namespace {

using halvo::test::inBusSession;
using halvo::test::runCommand;
using halvo::test::TempDir;
using halvo::test::program::waitFor;
using namespace halvo::test::e2e;

// The first user's wall: cam-00 .. cam-03 in "Wall"/"Four"; the second
// user's: cam-04 .. cam-07 in "Yard"/"Gate".
constexpr int kCameras = 4;
constexpr int kFirstOfOther = kCameras;
constexpr const char* kOtherUser = "night-shift-watch";
constexpr const char* kOtherPassword = "pw-Other-9c1e";
// The first user plays this many cameras, one window each.
constexpr int kPlayed = 3;
// The window the first user shows alone over the grid.
constexpr int kAlone = 2;
// Its getPreviewUrl is answered with an expired token.
constexpr int kExpiring = kFirstOfOther + 1;
constexpr int kGridWindows = 4;

constexpr const char* kLogoutPath = "/korrin/account/v1/logout";

// The window of the 2x2 grid whose picture reads `camera`, or -1.
int windowShowing(const PreviewRig& rig, const fbprobe* screen, int camera) {
    fbprobe_rect picture{};
    for (int w = 0; w < kGridWindows; ++w) {
        if (showsCamera(rig, screen, w, camera, &picture)) return w;
    }
    return -1;
}

// The cameras shown by any window of the grid, in window order.
std::vector<int> camerasShown(const PreviewRig& rig, const fbprobe* screen) {
    std::vector<int> out;
    for (int w = 0; w < kGridWindows; ++w) {
        ScreenRect area;
        if (!rig.probe(videoAreaPath(w), &area)) continue;
        for (const fbprobe_rect& r : pictureCandidates(area)) {
            int shown = -1;
            if (fbprobe_camera(screen, r, &shown) == 0) {
                out.push_back(shown);
                break;
            }
        }
    }
    return out;
}

// Whether the title bar shows `user`: the ink of the account label has the
// extent of the name rendered in the program's font.
bool titleShows(PreviewRig& rig, const std::string& user, QRect* shown) {
    namespace p = halvo::test::program;
    p::Geometry g;
    if (!p::geometryOf(rig.mainWindow(), &g)) return false;
    TempDir dir;
    const std::string ppm = dir.file("screen.ppm");
    if (!rig.xvfb().grab().savePpm(ppm)) return false;
    const QImage shot = QImage(QString::fromStdString(ppm)).convertToFormat(QImage::Format_RGB32);
    *shown = p::accountLabelInk(shot, QRect(g.x, g.y, g.width, g.height));
    return p::sameExtent(*shown, p::renderedInk(QString::fromStdString(user), p::kAccountPixels));
}

// "退出登录" of the account menu, until the server is asked to log out:
// the menu opens under the title bar's account button, its second entry
// is taken by the keyboard. A menu that did not open is tried again.
bool logOutByMenu(PreviewRig& rig) {
    return waitFor(
        [&] {
            if (rig.serverAsked(kLogoutPath)) return true;
            ScreenRect button;
            if (!rig.probe("object HalvoMainWindowClass/btnAccountMenu", &button)) return false;
            halvo::test::program::clickAt(button.x + button.width / 2, button.y + button.height / 2);
            runCommand({"xdotool", "key", "--delay", "100", "Down", "Down", "Return"});
            return waitFor([&] { return rig.serverAsked(kLogoutPath); }, 3000);
        },
        kPlayDeadlineMs);
}

class AccountSwitch : public PreviewRigTest {};

TEST_F(AccountSwitch, TheNextUserSeesHisOwnTreeAndWindowsAndNothingOfTheUserBefore) {
    if (!inBusSession()) return;
    rig_.setOtherUser(kOtherUser, kCameras);
    const nlohmann::json rules = nlohmann::json::array(
        {{{"match", {{"path", "/korrin/preview/v1/getPreviewUrl"}, {"body_contains", "\"" + deviceId(kExpiring) + "\""}}},
          {"error_code", -82402}}});
    if (!setUpRig(kCameras, {}, {}, rules)) return;

    // The first user: three cameras playing, the third window alone over
    // the grid.
    playFirstFour(rig_, screen_.get(), kPlayed);
    if (HasFatalFailure()) return;
    ScreenRect quarter;
    ASSERT_TRUE(rig_.probe(cellPath(kAlone), &quarter));
    ASSERT_TRUE(doubleClickUntil(rig_, kAlone, [&] { return aloneOverGrid(rig_, kAlone, quarter); }));
    QRect title;
    EXPECT_TRUE(titleShows(rig_, halvo::test::program::kServerUser, &title))
        << title.width() << "x" << title.height();

    ASSERT_TRUE(logOutByMenu(rig_)) << rig_.clientOutput();
    std::string why;
    ASSERT_TRUE(rig_.logInAfterSessionEnd(&why, kOtherUser, kOtherPassword)) << why;

    // His tree: his project, region and cameras; none of the user's before.
    ScreenRect row;
    ASSERT_TRUE(treeRow(rig_, {"Yard", "Gate", cameraName(kFirstOfOther)}, &row)) << rig_.clientOutput();
    for (const std::string& text : {std::string("Wall"), std::string("Four")}) {
        EXPECT_FALSE(rig_.probe("item " + text, &row)) << text;
    }
    for (int n = 0; n < kCameras; ++n) EXPECT_FALSE(rig_.probe("item " + cameraName(n), &row)) << cameraName(n);
    // The first user's cameras are gone from the screen and from the wall;
    // his one-window layout is not this user's: the grid shows four.
    for (int n = 0; n < kPlayed; ++n) {
        SCOPED_TRACE(cameraName(n));
        EXPECT_TRUE(waitFor([&] { return cameraAsked(rig_, "TEARDOWN", n); }, kPlayDeadlineMs));
        EXPECT_EQ(channelCommandsOf(rig_, "addPreviewChn", deviceId(n)), 1u);
    }
    EXPECT_TRUE(waitFor([&] { return camerasShown(rig_, screen_.get()).empty(); }, kPlayDeadlineMs))
        << testing::PrintToString(camerasShown(rig_, screen_.get()));
    EXPECT_FALSE(aloneOverGrid(rig_, kAlone, quarter));
    for (int w = 0; w < kGridWindows; ++w) EXPECT_TRUE(rig_.probe(cellPath(w), &row)) << "window " << w;
    EXPECT_TRUE(waitFor([&] { return titleShows(rig_, kOtherUser, &title); }))
        << title.width() << "x" << title.height();

    // His tree's clicks play his cameras.
    ASSERT_TRUE(treeRow(rig_, {"Yard", "Gate", cameraName(kFirstOfOther)}, &row));
    halvo::test::program::clickAt(row.x + row.width * 3 / 5, row.y + row.height / 2);
    EXPECT_TRUE(waitFor([&] { return windowShowing(rig_, screen_.get(), kFirstOfOther) >= 0; }, kPlayDeadlineMs))
        << rig_.clientOutput();

    // The server ends his session on a reply: the first user logs in again
    // and sees his own tree, nothing of the second user's.
    ASSERT_TRUE(treeRow(rig_, {"Yard", "Gate", cameraName(kExpiring)}, &row));
    halvo::test::program::clickAt(row.x + row.width * 3 / 5, row.y + row.height / 2);
    ASSERT_TRUE(rig_.logInAfterSessionEnd(&why, halvo::test::program::kServerUser,
                                          halvo::test::program::kServerPassword))
        << why;
    ASSERT_TRUE(cameraRow(rig_, cameraName(0), &row)) << rig_.clientOutput();
    for (const std::string& text : {std::string("Yard"), std::string("Gate"), cameraName(kFirstOfOther),
                                    cameraName(kExpiring)}) {
        EXPECT_FALSE(rig_.probe("item " + text, &row)) << text;
    }
    EXPECT_TRUE(waitFor([&] { return cameraAsked(rig_, "TEARDOWN", kFirstOfOther); }, kPlayDeadlineMs));
    // His own windows and layout come back: the one window alone over the
    // grid, live again; the second user's camera in none.
    fbprobe_rect picture{};
    EXPECT_TRUE(waitFor(
        [&] {
            return aloneOverGrid(rig_, kAlone, quarter) && showsCamera(rig_, screen_.get(), kAlone, kAlone, &picture);
        },
        kPlayDeadlineMs))
        << rig_.clientOutput();
    EXPECT_TRUE(isLive(screen_.get(), picture));
    EXPECT_EQ(camerasShown(rig_, screen_.get()), std::vector<int>{kAlone});
    EXPECT_TRUE(waitFor([&] { return titleShows(rig_, halvo::test::program::kServerUser, &title); }))
        << title.width() << "x" << title.height();
    EXPECT_TRUE(rig_.client().running()) << rig_.clientOutput();
}

}  // namespace
