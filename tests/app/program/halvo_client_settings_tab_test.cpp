// The settings tab in the client program: logged in to the simulated
// management server, a click on "设置" shows the settings page, its grey
// navigation column with the chosen entry marked, and not an empty page.
// The screenshot of the page is kept next to the test.

#include <gtest/gtest.h>
#include <QImage>
#include <string>

#include "tests/app/program/program_rig.h"
#include "tests/app/program/screenshot_checks.h"
#include "tests/app/program/server_login.h"
#include "tests/support/bus_session.h"

namespace {

namespace p = halvo::test::program;
using halvo::test::runCommand;
using halvo::test::Simulator;
using halvo::test::TempDir;

// The fourth tab's middle, from the main window's top-left corner.
constexpr int kSettingsTabX = 324;
constexpr int kSettingsTabY = 64;
// The settings page's navigation column, from the window's top-left corner.
constexpr int kColumnLeft = 8;
constexpr int kColumnTop = 88;
constexpr int kColumnWidth = 160;
constexpr int kColumnHeight = 200;

TEST(ClientSettingsTab, TheSettingsTabShowsItsNavigationWithTheChosenEntry) {
    if (!halvo::test::inBusSession()) return;
    TempDir dir;
    Simulator server(Simulator::Kind::Server);
    std::string why;
    ASSERT_TRUE(p::startManagementServer(server, dir, "v1", &why)) << why;
    p::ProgramRig rig;
    ASSERT_TRUE(rig.start(&why)) << why;
    p::ServerLogin login;
    ASSERT_TRUE(login.logIn(rig, server, &why)) << why;
    ASSERT_TRUE(p::waitFor([&] { return login.mainShown(); })) << rig.output("client.out");

    p::clickAt(login.g.x + kSettingsTabX, login.g.y + kSettingsTabY);
    const QColor column(0xF5, 0xF5, 0xF5);
    const QColor chosen(0xCD, 0xEA, 0xFA);
    double columnShare = 0;
    double chosenShare = 0;
    const bool shown = p::waitFor([&] {
        // The pointer out of the way of the entries' hover looks.
        runCommand({"xdotool", "mousemove", "--sync", std::to_string(login.g.x + login.g.width / 2),
                    std::to_string(login.g.y + 20)});
        const QImage shot = p::rootScreenshot("halvo_client_settings_tab.png");
        if (shot.isNull()) return false;
        const QRect area(login.g.x + kColumnLeft, login.g.y + kColumnTop, kColumnWidth, kColumnHeight);
        columnShare = p::shareOf(shot, area, column);
        chosenShare = p::shareOf(shot, area, chosen);
        return columnShare > 0.3 && chosenShare > 0.02;
    });
    EXPECT_TRUE(shown) << "navigation column " << columnShare << ", chosen entry " << chosenShare;
    ASSERT_TRUE(p::quitFromMainWindow(login.client.pid(), login.main)) << rig.output("client.out");
    EXPECT_EQ(p::exitCodeOf(login.client), 0) << rig.output("client.out");
}

}  // namespace
