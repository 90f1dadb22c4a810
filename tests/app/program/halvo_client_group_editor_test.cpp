// The device tree panel's group tab in the client program as a person uses
// it: logged in to the simulated management server, the tab without groups
// shows "添加分组", and a click on it opens the custom group editor in a
// dialog of its own, which Escape closes again. Screenshots of both are kept
// next to the test. On a version-1 server, whose groups are one set for the
// whole server, the tab takes a user working in a sub-project back to the
// root project.

// The network layer's headers use Qt's keywords as plain names.
#define QT_NO_KEYWORDS

#include <gtest/gtest.h>

#include <QStandardPaths>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/account/user_data_folder_manager.h"
#include "app/account/user_database_key.h"
#include "app/registry/service_registry.h"
#include "app/session/halvo_session_flow.h"
#include "app/session/session_login.h"
#include "business/halvo/current_project.h"
#include "business/halvo/device_tree_cache_db.h"
#include "platform/secret_store/secret_store.h"
#include "tests/app/program/program_rig.h"
#include "tests/app/program/server_login.h"
#include "tests/app/program/screenshot_checks.h"
#include "tests/support/bus_session.h"

namespace {

namespace hb = kbusiness::HalvoBusiness;
namespace p = halvo::test::program;
using halvo::test::ChildProcess;
using halvo::test::runCommand;
using halvo::test::Simulator;
using halvo::test::TempDir;

// The group tab ("本地播放列表"), right of the device tab in the panel's
// title row, from the main window's top-left corner.
constexpr int kGroupTabX = 104;
constexpr int kGroupTabY = 104;
// The panel's column below its title row, from the window's left edge.
constexpr int kPanelLeft = 8;
constexpr int kPanelWidth = 150;
constexpr int kPanelBodyTop = 125;
// "添加分组": 96 x 32, white on #1785E6.
constexpr int kAddButtonWidth = 96;
constexpr int kAddButtonHeight = 32;
// The editor's dialog is far larger than the panel's button or a tool tip.
constexpr int kEditorMinWidth = 400;
constexpr int kEditorMinHeight = 300;
// The editor dialog's title bar, and the room its close button takes at
// the bar's right.
constexpr int kTitleBarHeight = 56;
constexpr int kCloseButtonRoom = 80;

// Where `area` of `shot` is exactly `colour`: the bounding box.
QRect extentOf(const QImage& shot, const QRect& area, QColor colour) {
    QRect box;
    const QRect inside = area.intersected(shot.rect());
    for (int y = inside.top(); y <= inside.bottom(); ++y) {
        for (int x = inside.left(); x <= inside.right(); ++x) {
            if (QColor(shot.pixel(x, y)) == colour) box |= QRect(x, y, 1, 1);
        }
    }
    return box;
}

TEST(ClientGroupEditor, AddGroupOnTheEmptyGroupTabOpensTheEditor) {
    if (!halvo::test::inBusSession()) return;
    TempDir dir;
    Simulator server(Simulator::Kind::Server);
    std::string why;
    ASSERT_TRUE(p::startManagementServer(server, dir, "v2", &why)) << why;
    p::ProgramRig rig;
    ASSERT_TRUE(rig.start(&why)) << why;
    p::ServerLogin login;
    ASSERT_TRUE(login.logIn(rig, server, &why)) << why;

    // The tab without groups: "添加分组" in the middle of the panel. The
    // window may still move or the tab not yet have switched: the button is
    // looked for until it shows.
    const QColor blue(0x17, 0x85, 0xE6);
    QRect button;
    ASSERT_TRUE(p::waitFor([&] {
        if (!login.mainShown()) return false;
        p::clickAt(login.g.x + kGroupTabX, login.g.y + kGroupTabY);
        const QImage shot = p::rootScreenshot(dir.file("groups.png"));
        if (shot.isNull()) return false;
        const p::Geometry& g = login.g;
        button = extentOf(shot, QRect(g.x + kPanelLeft, g.y + kPanelBodyTop, kPanelWidth, g.height - kPanelBodyTop - 8),
                          blue);
        return button.width() == kAddButtonWidth && button.height() == kAddButtonHeight;
    })) << "the add button's blue: " << button.width() << " x " << button.height() << "\n"
        << rig.output("client.out");
    runCommand({"cp", dir.file("groups.png"), "halvo_client_no_groups.png"});

    p::clickAt(button.center().x(), button.center().y());
    std::string editor;
    p::Geometry e;
    ASSERT_TRUE(p::waitFor([&] {
        for (const std::string& w : p::windowsOf(login.client.pid())) {
            if (w != login.main && p::geometryOf(w, &e) && e.width >= kEditorMinWidth && e.height >= kEditorMinHeight) {
                editor = w;
                return true;
            }
        }
        return false;
    })) << "no editor opened\n"
        << rig.output("client.out");
    // A dialog of its own in front of the main window: its title bar and
    // body are drawn (not the black of an unmapped window), and the bar's
    // only text, its title, is centred over the dialog. The dialog is mapped
    // (and may still be placed) before it is painted, so on a loaded
    // machine the first screenshot can show what lay there before: the
    // screen is looked at until the dialog shows drawn.
    QImage shot;
    QRect dialog;
    QRect title;
    const auto drawnDialog = [&] {
        if (!p::geometryOf(editor, &e)) return false;
        shot = p::rootScreenshot("halvo_client_group_editor.png");
        if (shot.isNull()) return false;
        dialog = QRect(e.x, e.y, e.width, e.height);
        const QImage grey = shot.convertToFormat(QImage::Format_Grayscale8);
        title = p::inkOf(grey, QRect(e.x + 1, e.y + 1, e.width - kCloseButtonRoom, kTitleBarHeight), p::kInkLimit);
        return p::shareOf(shot, dialog, Qt::black) < 0.05 && !title.isEmpty() &&
               std::abs(title.center().x() - dialog.center().x()) <= 3;
    };
    p::waitFor(drawnDialog);
    ASSERT_FALSE(shot.isNull());
    EXPECT_LT(p::shareOf(shot, dialog, Qt::black), 0.05);
    ASSERT_FALSE(title.isEmpty()) << "no title";
    EXPECT_NEAR(title.center().x(), dialog.center().x(), 3) << "the title";

    // Escape leaves the editor without a group.
    p::pressKey(editor, "Escape");
    ASSERT_TRUE(p::waitFor([&] {
        for (const std::string& w : p::windowsOf(login.client.pid())) {
            if (w == editor) return false;
        }
        return true;
    })) << "the editor stayed open";
    ASSERT_TRUE(p::waitFor([&] { return login.mainShown(); }));
    ASSERT_TRUE(p::quitFromMainWindow(login.client.pid(), login.main)) << rig.output("client.out");
    EXPECT_EQ(p::exitCodeOf(login.client), 0) << rig.output("client.out");
}

// The projects of the simulated server's enterprise (program_rig.h): the
// root and its one sub-project.
constexpr const char* kRootProject = "P1";
constexpr const char* kSubProject = "P2";

// The user's device-tree cache as the program keeps it, before the first
// start: the server's two projects, the sub-project current.
void storeSubProjectAsCurrent() {
    platform::SecretStore::setBackend(platform::SecretStore::Backend::KeyFile);
    const std::string data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation).toStdString();
    UserDataFolderManager folders;
    ASSERT_EQ(folders.open(data + "/" + ServiceRegistry::kFolderSuffix), 0);
    const SessionLogin login = SessionLogin::server(1, false);
    ASSERT_EQ(login.registerUserFolder(folders, p::kServerUser, "127.0.0.1", std::time(nullptr)), 0);
    const std::string cache = folders.currentFolder() + "/" + HalvoSessionFlow::kDeviceTreeCacheName;
    folders.close();
    ASSERT_TRUE(registerUserDatabaseKey(cache));
    const std::shared_ptr<hb::DeviceTreeCacheDb> db = hb::DeviceTreeCacheDb::instance();
    ASSERT_EQ(db->open(cache), 0) << cache;
    hb::DeviceTreeCacheDb::Projects projects;
    hb::project::Project& root = projects[kRootProject];
    root.projectId = kRootProject;
    root.name = "总部";
    root.enterpriseId = "E1";
    root.level = 1;
    root.hasChildren = true;
    hb::project::Project& sub = projects[kSubProject];
    sub.projectId = kSubProject;
    sub.name = "仓库";
    sub.enterpriseId = "E1";
    sub.parentId = kRootProject;
    sub.level = 2;
    ASSERT_EQ(db->saveProjects(projects, false), 0);
    ASSERT_EQ(hb::project::setCurrentProjectId(kSubProject), 0);
    db->close();
}

constexpr const char* kRootRegions = "/korrin/resource/v1/getRootRegions";

// The simulator's request log, each path with the project its body names:
// "path projectId".
std::vector<std::string> projectRequests(const Simulator& server) {
    std::vector<std::string> out;
    for (const std::string& line : server.logLines()) {
        const nlohmann::json e = nlohmann::json::parse(line, nullptr, false);
        if (!e.is_object()) continue;
        const nlohmann::json body = nlohmann::json::parse(e.value("body", ""), nullptr, false);
        const std::string project = body.is_object() ? body.value("projectId", "") : std::string();
        out.push_back(e.value("path", "") + " " + project);
    }
    return out;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string all;
    for (const std::string& line : lines) all += line + "\n";
    return all;
}

TEST(ClientGroupTab, OnAVersion1ServerTheTabGoesBackToTheRootProject) {
    if (!halvo::test::inBusSession()) return;
    TempDir dir;
    Simulator server(Simulator::Kind::Server);
    std::string why;
    ASSERT_TRUE(p::startManagementServer(server, dir, "v1", &why)) << why;
    p::ProgramRig rig;
    ASSERT_TRUE(rig.start(&why)) << why;
    ASSERT_NO_FATAL_FAILURE(storeSubProjectAsCurrent());
    p::ServerLogin login;
    ASSERT_TRUE(login.logIn(rig, server, &why)) << why;
    const std::string setSub = hb::project::kSetCurrentProjectPath + std::string(" ") + kSubProject;
    const std::string setRoot = hb::project::kSetCurrentProjectPath + std::string(" ") + kRootProject;
    const std::string rootRegions = kRootRegions + std::string(" ") + kRootProject;
    // The login goes on in the stored sub-project.
    std::vector<std::string> asked;
    ASSERT_TRUE(p::waitFor([&] {
        asked = projectRequests(server);
        return std::find(asked.begin(), asked.end(), setSub) != asked.end();
    })) << joined(asked) << rig.output("client.out");
    ASSERT_EQ(std::count(asked.begin(), asked.end(), setRoot), 0) << joined(asked);

    // The tab is clicked until the root project is made current (the
    // window may still move; a click on the open tab changes nothing), and
    // the tree then loads again from the root.
    ASSERT_TRUE(p::waitFor([&] {
        if (!login.mainShown()) return false;
        p::clickAt(login.g.x + kGroupTabX, login.g.y + kGroupTabY);
        asked = projectRequests(server);
        const auto made = std::find(asked.begin(), asked.end(), setRoot);
        return std::find(made, asked.end(), rootRegions) != asked.end();
    })) << "the tab did not go back to the root project\n"
        << joined(asked) << rig.output("client.out");
    ASSERT_TRUE(p::waitFor([&] { return login.mainShown(); }));
    ASSERT_TRUE(p::quitFromMainWindow(login.client.pid(), login.main)) << rig.output("client.out");
    EXPECT_EQ(p::exitCodeOf(login.client), 0) << rig.output("client.out");
}

}  // namespace
