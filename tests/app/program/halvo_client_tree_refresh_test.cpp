// The device tree panel's refresh button in the client program: logged in to
// the simulated management server, a click on it has the platform sync the
// project's devices, follows the sync to its end and loads the tree again;
// the panel then looks as it did before the click. A screenshot of the
// refreshed panel is kept next to the test.

#include <gtest/gtest.h>
#include <QImage>
#include <algorithm>
#include <string>
#include <vector>

#include "tests/app/program/program_rig.h"
#include "tests/app/program/server_login.h"
#include "tests/app/program/screenshot_checks.h"
#include "tests/support/bus_session.h"

namespace {

namespace p = halvo::test::program;
using halvo::test::ChildProcess;
using halvo::test::runCommand;
using halvo::test::Simulator;
using halvo::test::TempDir;

// The refresh button, at the right end of the panel's title row, from the
// main window's top-left corner.
constexpr int kRefreshX = 186;
constexpr int kRefreshY = 104;
// The panel, title row to bottom, from the window's left edge.
constexpr int kPanelLeft = 8;
constexpr int kPanelTop = 88;
constexpr int kPanelWidth = 190;

constexpr const char* kSync = "/korrin/deviceManager/v2/syncDevInfo";
constexpr const char* kSyncStatus = "/korrin/deviceManager/v2/syncDevInfoStatus";
constexpr const char* kRootProjects = "/korrin/resource/v1/getRootProjects";
constexpr const char* kRootRegions = "/korrin/resource/v1/getRootRegions";

std::string joined(const std::vector<std::string>& paths) {
    std::string all;
    for (const std::string& path : paths) all += path + "\n";
    return all;
}

// The panel as a person sees it, with the pointer out of the way (a button
// under it shows its hover picture).
QImage panelOf(const p::Geometry& g, const std::string& file) {
    runCommand({"xdotool", "mousemove", "--sync", std::to_string(g.x + g.width / 2), std::to_string(g.y + 20)});
    const QImage shot = p::rootScreenshot(file);
    if (shot.isNull()) return shot;
    return shot.copy(g.x + kPanelLeft, g.y + kPanelTop, kPanelWidth, g.height - kPanelTop - 8);
}

TEST(ClientTreeRefresh, TheRefreshButtonSyncsTheDevicesAndLoadsTheTreeAgain) {
    if (!halvo::test::inBusSession()) return;
    TempDir dir;
    Simulator server(Simulator::Kind::Server);
    std::string why;
    // The sync is done at its first status question.
    ASSERT_TRUE(p::startManagementServer(server, dir, "v2", &why, {{"platform", {{"percent_ramp", {100}}}}})) << why;
    p::ProgramRig rig;
    ASSERT_TRUE(rig.start(&why)) << why;
    p::ServerLogin login;
    ASSERT_TRUE(login.logIn(rig, server, &why)) << why;

    // The first load has ended once it has asked for the regions and the
    // panel stops changing: two pictures in a row alike, and the server
    // asked for nothing in between. (A click during a load is refused.)
    QImage before;
    size_t asked = 0;
    ASSERT_TRUE(p::waitFor([&] {
        if (!login.mainShown()) return false;
        const std::vector<std::string> paths = p::requestPaths(server);
        const size_t now = paths.size();
        const bool regions = std::find(paths.begin(), paths.end(), std::string(kRootRegions)) != paths.end();
        const QImage shot = panelOf(login.g, dir.file("before.png"));
        const bool settled = regions && !shot.isNull() && shot == before && now == asked;
        before = shot;
        asked = now;
        return settled;
    })) << joined(p::requestPaths(server));
    const std::vector<std::string> first = p::requestPaths(server);
    ASSERT_EQ(std::count(first.begin(), first.end(), std::string(kSync)), 0) << joined(first);

    p::clickAt(login.g.x + kRefreshX, login.g.y + kRefreshY);
    // The sync, its status until done, then the tree again, down to the
    // current project's regions.
    std::vector<std::string> after;
    ASSERT_TRUE(p::waitFor([&] {
        after = p::requestPaths(server);
        const auto sync = std::find(after.begin() + first.size(), after.end(), std::string(kSync));
        const auto status = std::find(sync, after.end(), std::string(kSyncStatus));
        const auto projects = std::find(status, after.end(), std::string(kRootProjects));
        return std::find(projects, after.end(), std::string(kRootRegions)) != after.end();
    })) << joined(after);

    // The panel back as it was once the load has ended.
    QImage refreshed;
    ASSERT_TRUE(p::waitFor([&] {
        refreshed = panelOf(login.g, "halvo_client_tree_refreshed.png");
        return refreshed == before;
    })) << "the panel did not come back as it was";
    ASSERT_TRUE(p::quitFromMainWindow(login.client.pid(), login.main)) << rig.output("client.out");
    EXPECT_EQ(p::exitCodeOf(login.client), 0) << rig.output("client.out");
}

}  // namespace
