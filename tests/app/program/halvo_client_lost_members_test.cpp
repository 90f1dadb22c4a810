// The user's custom groups across real runs of the client program: a group
// whose member's device is no longer on the platform. A device tree load
// that failed on one region's page may only have missed devices, so every
// member is still in customGroup.db after the program has ended; a load
// that came back whole drops the member whose device it did not bring, and
// only that one. The store is seeded before the first start the way the
// program keeps it, and read back with the sqlcipher command line once the
// process is gone.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QStandardPaths>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/account/user_data_folder_manager.h"
#include "app/customgroup/custom_group_store.h"
#include "app/registry/service_registry.h"
#include "app/session/halvo_session_flow.h"
#include "app/session/session_login.h"
#include "platform/secret_store/secret_store.h"
#include "tests/app/program/program_rig.h"
#include "tests/app/program/screenshot_checks.h"
#include "tests/support/bus_session.h"
#include "tests/support/fixed_seed.h"
#include "tests/support/sqlcipher_cli.h"

namespace {

namespace p = halvo::test::program;
using halvo::test::ChildProcess;
using halvo::test::CommandResult;
using halvo::test::runCommand;
using halvo::test::Simulator;
using halvo::test::TempDir;
using nlohmann::json;

// The version-1 platform's devices of one region, page by page.
constexpr const char* kRegionDevicesPath = "/korrin/regionDevice/v1/getDeviceInRegionWithPermission";
constexpr int kRefusedPageCode = -30001;
constexpr const char* kGroupId = "lost-members-group";
constexpr const char* kGroupName = "大门";
constexpr const char* kFirstRun = "failed";

// A version-1 server knows no projects for groups: one set for the server.
constexpr const char* kServerGroupsProject = "";

// The generated enterprise and the ids the test works with.
struct Scenario {
    json lists;              // what the platform serves: `gone` taken out
    std::string kept[2];     // two cameras of one region, members that stay
    std::string gone;        // a member whose camera is no longer listed
    std::string refusedRegion;  // another region, its page refused in run 1
};

bool isCamera(const json& d, const std::string& project) {
    return d.value("projectId", "") == project && d.value("deviceType", "") != "NETWORKVIDEORECORDER" &&
           d.value("extend", json::object()).value("channelList", json::array()).empty();
}

// The small generated enterprise (printed seed) and the choice of members.
bool makeScenario(Scenario* s, std::string* why) {
    const uint32_t seed = halvo::test::testSeed();
    std::printf("scenario small seed %u\n", seed);
    const CommandResult r = runCommand({"/usr/bin/python3", Simulator::simDir() + "/server/gen_scenario.py", "--seed",
                                        std::to_string(seed), "--size", "small"});
    s->lists = json::parse(r.out, nullptr, false);
    if (r.exitCode != 0 || !s->lists.is_object()) {
        *why = "gen_scenario.py: " + r.err;
        return false;
    }
    const std::string project = s->lists["projects"][0].value("projectId", "");
    std::map<std::string, std::vector<std::string>> byRegion;
    for (const json& d : s->lists["devices"])
        if (isCamera(d, project)) byRegion[d.value("regionId", "")].push_back(d.value("deviceIndex", ""));
    for (const auto& [region, cameras] : byRegion) {
        if (cameras.size() < 2) continue;
        s->kept[0] = cameras[0];
        s->kept[1] = cameras[1];
        for (const auto& [other, others] : byRegion) {
            if (other == region) continue;
            s->refusedRegion = other;
            if (others.size() > 1) s->gone = others.back();
            break;
        }
        if (s->gone.empty() && cameras.size() > 2) s->gone = cameras.back();
        break;
    }
    if (s->kept[0].empty() || s->refusedRegion.empty() || s->gone.empty()) {
        *why = "the scenario has no two regions with three cameras between them";
        return false;
    }
    json& devices = s->lists["devices"];
    devices.erase(std::remove_if(devices.begin(), devices.end(),
                                 [&](const json& d) { return d.value("deviceIndex", "") == s->gone; }),
                  devices.end());
    s->lists["storages"].erase(s->gone);
    return true;
}

// Every request for the region's devices refused, retries too.
json refusingRegion(const std::string& region) {
    return json::array({{{"match", {{"path", kRegionDevicesPath}, {"body_contains", "\"" + region + "\""}}},
                         {"reply", {{"error_code", kRefusedPageCode}}}}});
}

std::string lines(std::vector<std::string> ids) {
    std::sort(ids.begin(), ids.end());
    std::string out;
    for (const std::string& id : ids) out += id + "\n";
    return out;
}

class ClientLostMembers : public testing::Test {
protected:
    // The user's folder as the program's login makes it (the data root
    // below the home's data folder, the server user's folder key), with
    // customGroup.db holding the one group and its three members, under
    // the key of the secret store's key file that the program reads.
    void seedGroups() {
        platform::SecretStore::setBackend(platform::SecretStore::Backend::KeyFile);
        const std::string data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation).toStdString();
        const std::string root = data + "/" + ServiceRegistry::kFolderSuffix;
        UserDataFolderManager folders;
        ASSERT_EQ(folders.open(root), 0) << root;
        const SessionLogin login = SessionLogin::server(1, false);
        ASSERT_EQ(login.registerUserFolder(folders, p::kServerUser, "127.0.0.1", std::time(nullptr)), 0);
        userFolder_ = folders.currentFolder();
        folders.close();

        CustomGroup group;
        group.ProjectID = kServerGroupsProject;
        group.GroupID = kGroupId;
        group.GroupName = kGroupName;
        for (const std::string& id : {scenario_.kept[0], scenario_.gone, scenario_.kept[1]})
            group.devices.push_back({id, "camera " + id, kGroupId, 0});
        CustomGroupStore store;
        ASSERT_EQ(store.open(userFolder_), 0) << userFolder_;
        ASSERT_EQ(store.save(kServerGroupsProject, {group}), 0);
        ASSERT_EQ(store.close(), 0);
        key_ = platform::SecretStore::secret(platform::SecretStore::kDatabaseKey);
        ASSERT_EQ(key_.size(), platform::SecretStore::kSecretBytes);
    }

    std::string query(const std::string& file, const std::string& sql) {
        const CommandResult r = halvo::test::sqlcipher(userFolder_ + "/" + file, sql, key_);
        EXPECT_EQ(r.exitCode, 0) << file << ": " << r.err;
        return r.out;
    }
    std::string members() {
        return query(CustomGroupStore::kFileName,
                     "SELECT DeviceID FROM CustomGroupDeviceTable WHERE ParentGroupID = '" + std::string(kGroupId) +
                         "' ORDER BY DeviceID;");
    }
    // One run of the program: the server of `rules` over the first run's
    // certificate (trusted on first use, so the same one again), the login
    // typed, the tree's load waited for, and the program closed by its
    // close button and the exit question, ending with 0.
    void runOnce(const std::string& name, const json& rules) {
        Simulator server(Simulator::Kind::Server);
        std::string why;
        const json business = {{"device_lists", scenario_.lists}};
        if (!haveCertificate_) {
            ASSERT_TRUE(p::startManagementServer(server, dir_, "v1", &why, business, rules)) << why;
            haveCertificate_ = true;
        } else {
            ASSERT_TRUE(p::startSimulatedServer(server, dir_, "v1", dir_.file("tls-cert.pem"), dir_.file("tls-key.pem"),
                                                &why, business, rules))
                << why;
        }
        ChildProcess client;
        const std::string output = name + ".out";
        ASSERT_TRUE(rig_.startClient(client, output));
        std::vector<std::string> windows;
        ASSERT_TRUE(p::waitFor([&] { return !(windows = p::windowsOf(client.pid())).empty(); }))
            << rig_.output(output);
        // The second start opens on the server page the first one used.
        ASSERT_TRUE(p::typeServerLogin(windows.front(), server.port("https"), false, name == kFirstRun));
        std::string main;
        p::Geometry g;
        const auto mainShown = [&] {
            return p::findMainWindow(client.pid(), p::kMainWindowMinWidth, p::kLoginDialogWidth, &main, &g);
        };
        ASSERT_TRUE(p::waitFor(mainShown)) << rig_.output(output);
        // The panel shows the project's counts once the tree's load has
        // ended, after it has rebuilt its groups from what the load brought.
        ASSERT_TRUE(p::waitFor([&] { return treeShowsCounts(name, main); }, kLoadDeadlineMs))
            << "the tree's load never ended: its first row has " << shownWidth_ << " px of ink\n"
            << pathsOf(server) << rig_.output(output);
        if (!rules.empty()) {
            // The fault was met: the refused region was asked for.
            const std::string log = pathsOf(server);
            EXPECT_NE(log.find(kRegionDevicesPath + std::string(" ") + scenario_.refusedRegion), std::string::npos)
                << log;
        }
        // The window may have moved since it first showed: its place now.
        ASSERT_TRUE(p::waitFor(mainShown));
        // The first run answers the exit question by the keyboard, the
        // second by the pointer.
        ASSERT_TRUE(p::quitFromMainWindow(client.pid(), main, name == kFirstRun)) << rig_.output(output);
        EXPECT_EQ(p::exitCodeOf(client), 0) << rig_.output(output);
        ASSERT_FALSE(client.running());
    }

    // Whether the device tree's first row, the project, shows its
    // "(online/total)" after the name: its dark ink at least as wide as the
    // name with the narrowest counts rendered in the program's font.
    bool treeShowsCounts(const std::string& name, const std::string& window) {
        p::Geometry g;
        if (!p::geometryOf(window, &g)) return false;
        // In the test's own folder: runs side by side share the working one.
        const std::string file = dir_.file(name + "_tree.png");
        runCommand({"import", "-window", "root", file});
        QImage shot(QString::fromStdString(file));
        if (shot.isNull()) return false;
        const QImage grey = shot.convertToFormat(QImage::Format_Grayscale8);
        // The tree's column, left of the frame's right border; its rows.
        const QRect column(g.x + p::kMargin, g.y + kTreeTop, kTreeWidth, kTreeRowsHeight);
        const QRect ink = p::inkOf(grey, column, p::kInkLimit);
        if (ink.isEmpty()) return false;
        // The first row: the ink down to its first blank pixel row.
        int bottom = ink.top();
        while (bottom < column.bottom() && !p::inkOf(grey, QRect(column.left(), bottom + 1, column.width(), 1),
                                                     p::kInkLimit)
                                                 .isEmpty())
            ++bottom;
        const QRect row = p::inkOf(grey, QRect(column.left(), ink.top(), column.width(), bottom - ink.top() + 1),
                                   p::kInkLimit);
        shownWidth_ = row.width();
        const QString project = QString::fromStdString(scenario_.lists["projects"][0].value("projectName", ""));
        const QRect expected = p::renderedInk(project + QStringLiteral("(0/0)"), kTreePixels);
        return !expected.isEmpty() && row.width() >= expected.width() - p::kInkSlack;
    }

    // The request log's paths, each with the region a device request asked for.
    static std::string pathsOf(const Simulator& server) {
        std::string all;
        for (const std::string& line : server.logLines()) {
            const json e = json::parse(line, nullptr, false);
            if (!e.is_object()) continue;
            all += e.value("path", "");
            const json body = json::parse(e.value("body", ""), nullptr, false);
            if (body.is_object() && body.contains("regionId") && body["regionId"].is_string())
                all += " " + body["regionId"].get<std::string>();
            all += "\n";
        }
        return all;
    }

    static constexpr int kLoadDeadlineMs = 120000;
    // The preview page's device tree: below the window's title bar, the tab
    // row, the panel's own title and search rows; the panel's width inside
    // its frame; the delegate's font size.
    static constexpr int kTreeTop = 150;
    static constexpr int kTreeWidth = 190;
    static constexpr int kTreeRowsHeight = 120;
    static constexpr int kTreePixels = 12;
    int shownWidth_ = 0;
    TempDir dir_;
    p::ProgramRig rig_;
    Scenario scenario_;
    bool haveCertificate_ = false;
    std::string userFolder_;
    std::string key_;
};

TEST_F(ClientLostMembers, AFailedPageKeepsEveryMemberAndACompleteLoadDropsTheGoneOne) {
    if (!halvo::test::inBusSession({"dbus-run-session", "xdotool", "sqlcipher"})) return;
    std::string why;
    ASSERT_TRUE(makeScenario(&scenario_, &why)) << why;
    ASSERT_TRUE(rig_.start(&why)) << why;
    // This bus has no unlocked keyring to ask.
    setenv("HALVO_SECRET_STORE", "keyfile", 1);
    ASSERT_NO_FATAL_FAILURE(seedGroups());
    const std::string all = lines({scenario_.kept[0], scenario_.kept[1], scenario_.gone});
    ASSERT_EQ(members(), all);

    // Run 1: one region's page is refused; the cameras of the others come.
    ASSERT_NO_FATAL_FAILURE(runOnce(kFirstRun, refusingRegion(scenario_.refusedRegion)));
    // The program used the seeded store, and kept every member in it.
    const std::vector<std::string> stores = rig_.filesNamed(CustomGroupStore::kFileName);
    ASSERT_EQ(stores.size(), 1u);
    EXPECT_TRUE(std::filesystem::equivalent(stores[0], userFolder_ + "/" + CustomGroupStore::kFileName)) << stores[0];
    EXPECT_EQ(members(), all) << "a failed load dropped a member";

    // Run 2: the same platform answers every page.
    ASSERT_NO_FATAL_FAILURE(runOnce("complete", json::array()));
    EXPECT_EQ(members(), lines({scenario_.kept[0], scenario_.kept[1]})) << "only the gone camera's member goes";
    EXPECT_EQ(query(CustomGroupStore::kFileName, "SELECT GroupID || '|' || GroupName FROM CustomGroupTable;"),
              std::string(kGroupId) + "|" + kGroupName + "\n");
}

}  // namespace
