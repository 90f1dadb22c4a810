// The client program logging in to the simulated management server as a
// person does: the login typed into the dialog by xdotool, then what the
// server was asked, in which order (its request log), and the main window
// that shows, kept as a screenshot next to the test.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>


#include "tests/app/program/program_rig.h"
#include "tests/app/program/screenshot_checks.h"
#include "tests/support/bus_session.h"

// The font library keeps its caches for the life of the process that drew
// the reference texts. This program has GoogleTest's main, not the GUI
// tests' one: the picture tests' application runs on Qt's offscreen
// platform, whose screen objects are never freed.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\nleak:libqoffscreen.so\n"; }

namespace {

using halvo::test::ChildProcess;
using halvo::test::runCommand;
using halvo::test::Simulator;
using halvo::test::TempDir;
using halvo::test::program::Geometry;
using halvo::test::program::geometryOf;
using halvo::test::program::ProgramRig;
using halvo::test::program::typeServerLogin;
using halvo::test::program::waitFor;
using halvo::test::program::windowsOf;
using halvo::test::program::kInkSlack;
using halvo::test::program::kMainWindowMinWidth;
using halvo::test::program::kMargin;
using halvo::test::program::kTitleHeight;
using Paths = std::vector<std::string>;

// The main window's form, from its top-left corner (below the margin and
// the title bar): the tab row's top margin and the spacer before the tabs;
// a two-character tab's width and the tab bar's height.
constexpr int kNaviTop = 8;
constexpr int kTabSpacer = 12;
constexpr int kTabWidth = 88;
constexpr int kTabHeight = 32;
// Left of this the title bar holds the logo and the product name.
constexpr int kTitleTextEnd = 200;

constexpr const char* kModuleSpec = "/korrin/protocol/v1/getModuleSpec";
constexpr const char* kCurrentUser = "/korrin/account/v1/getCurrentUser";
constexpr const char* kEnterprises = "/korrin/resource/v1/getEnterpriseList";
constexpr const char* kRootProjects = "/korrin/resource/v1/getRootProjects";
constexpr const char* kSetCurrent = "/korrin/resource/v1/setCurrentProject";
constexpr const char* kUtilityPages = "/korrin/protocol/v1/getUtilityBrowserPage";

// Whether the process `pid` has a file whose path holds `part` mapped.
bool mapsFile(pid_t pid, const std::string& part) {
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    for (std::string line; std::getline(maps, line);) {
        if (line.find(part) != std::string::npos) return true;
    }
    return false;
}

size_t firstOf(const Paths& paths, const std::string& path) {
    return static_cast<size_t>(std::find(paths.begin(), paths.end(), path) - paths.begin());
}

// What a person sees of the main window in the screenshot: the grey border,
// the white title bar, the preview tab blue over the range the form gives
// it, and the name of the user who logged in.
void checkScreenshot(const std::string& file, const Geometry& g) {
    namespace p = halvo::test::program;
    QImage shot(QString::fromStdString(file));
    ASSERT_FALSE(shot.isNull()) << file;
    shot = shot.convertToFormat(QImage::Format_RGB32);
    const QRect window(g.x, g.y, g.width, g.height);
    EXPECT_GT(p::ringShare(shot, window, QColor(0xCC, 0xCC, 0xCC)), 0.99) << "the #CCCCCC border";

    const QRect title(window.left() + kTitleTextEnd, window.top() + 1, window.width() / 2 - kTitleTextEnd,
                      kMargin + kTitleHeight - 1);
    EXPECT_EQ(p::shareOf(shot, title, Qt::white), 1.0) << "the white title bar";

    // The first tab is drawn one pixel inside its cell, as the bar's edge tabs are.
    const QColor blue(0x17, 0x85, 0xE6);
    const QRect tab(window.left() + kMargin + kTabSpacer + 1, window.top() + kMargin + kTitleHeight + kNaviTop + 1,
                    kTabWidth - 2, kTabHeight - 2);
    EXPECT_GT(p::shareOf(shot, tab, blue), 0.7) << "the preview tab";
    EXPECT_EQ(p::shareOf(shot, QRect(tab.left() - 3, tab.top(), 2, tab.height()), blue), 0.0);
    EXPECT_LT(p::shareOf(shot, tab.translated(kTabWidth, 0), blue), 0.05) << "the playback tab";

    // The account label is the only dark text in the right half of the
    // title bar: its ink has the extent of the user's name rendered in the
    // program's font (the form's placeholder "admin" is far narrower).
    const QRect shown = p::accountLabelInk(shot, window);
    const QRect expected = p::renderedInk(QString::fromUtf8(halvo::test::program::kServerUser), p::kAccountPixels);
    ASSERT_FALSE(expected.isEmpty());
    EXPECT_NEAR(shown.width(), expected.width(), kInkSlack) << "the user name";
    EXPECT_NEAR(shown.height(), expected.height(), kInkSlack) << "the user name";
}

class ClientLogin : public testing::TestWithParam<const char*> {};

TEST_P(ClientLogin, TypedServerLoginAsksInOrderAndShowsTheMainWindow) {
    if (!halvo::test::inBusSession()) return;
    const std::string mode = GetParam();
    TempDir dir;
    Simulator server(Simulator::Kind::Server);
    std::string why;
    ASSERT_TRUE(halvo::test::program::startManagementServer(server, dir, mode, &why)) << why;
    ProgramRig rig;
    ASSERT_TRUE(rig.start(&why)) << why;
    // This bus has no unlocked keyring to ask.
    setenv("HALVO_SECRET_STORE", "keyfile", 1);
    ChildProcess client;
    ASSERT_TRUE(rig.startClient(client, "client.out"));
    std::vector<std::string> windows;
    ASSERT_TRUE(waitFor([&] { return !(windows = windowsOf(client.pid())).empty(); })) << rig.output("client.out");
    ASSERT_TRUE(typeServerLogin(windows.front(), server.port("https")));

    // The main window: the client's window at least kMainWindowMinWidth wide.
    Geometry main;
    ASSERT_TRUE(waitFor([&] {
        for (const std::string& w : windowsOf(client.pid())) {
            if (geometryOf(w, &main) && main.width >= kMainWindowMinWidth) return true;
        }
        return false;
    })) << rig.output("client.out");
    // The project is current once its rights are asked: the last step of the load.
    Paths paths;
    ASSERT_TRUE(waitFor([&] {
        paths = halvo::test::program::requestPaths(server);
        return firstOf(paths, kSetCurrent) < paths.size();
    })) << rig.output("client.out");
    // The window may have moved since it first showed: its place now.
    ASSERT_TRUE(waitFor([&] {
        for (const std::string& w : windowsOf(client.pid())) {
            if (geometryOf(w, &main) && main.width >= kMainWindowMinWidth) return true;
        }
        return false;
    }));
    // Nothing has played: FFmpeg's libraries, which the program loads on its
    // first call of them, are not in it (linked, they held up every start).
    EXPECT_FALSE(mapsFile(client.pid(), "/libavcodec.so")) << "FFmpeg loaded before anything played";
    const std::string shot = "halvo_client_" + mode + "_login.png";
    runCommand({"import", "-window", "root", shot});

    std::string all;
    for (const std::string& p : paths) all += p + " ";
    const size_t spec = firstOf(paths, kModuleSpec);
    const size_t login = std::min(firstOf(paths, "/korrin/account/v1/app/login"),
                                  firstOf(paths, "/korrin/account/v2/app/login"));
    const size_t roots = firstOf(paths, kRootProjects);
    ASSERT_LT(login, paths.size()) << all;
    EXPECT_LT(spec, login) << all;
    EXPECT_LT(login, roots) << all;
    EXPECT_LT(roots, firstOf(paths, kSetCurrent)) << all;
    if (mode == "v2") {
        // A version-2 module spec lists no web-page versions: the pages are
        // not asked (the session starts, and would ask, before its projects).
        EXPECT_EQ(firstOf(paths, kUtilityPages), paths.size()) << all;
        // A version-2 server's projects wait for the current user, and its
        // enterprise comes before them.
        const size_t user = firstOf(paths, kCurrentUser);
        EXPECT_LT(login, user) << all;
        EXPECT_LT(user, firstOf(paths, kEnterprises)) << all;
        EXPECT_LT(firstOf(paths, kEnterprises), roots) << all;
    } else {
        // A version-1 server knows no enterprises: its projects load at once.
        EXPECT_EQ(firstOf(paths, kEnterprises), paths.size()) << all;
        // Its module spec lists the web-page versions: the pages are asked
        // once logged in.
        ASSERT_TRUE(waitFor([&] {
            paths = halvo::test::program::requestPaths(server);
            return firstOf(paths, kUtilityPages) < paths.size();
        })) << all;
        EXPECT_LT(login, firstOf(paths, kUtilityPages)) << all;
    }
    client.stop();
    ASSERT_NO_FATAL_FAILURE(checkScreenshot(shot, main));
}

INSTANTIATE_TEST_SUITE_P(Servers, ClientLogin, testing::Values("v1", "v2"));

}  // namespace
