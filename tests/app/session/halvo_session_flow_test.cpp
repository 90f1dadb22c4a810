#include "app/session/halvo_session_flow.h"
#include "app/registry/service_registry.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QLineEdit>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTest>
#include <QTreeView>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <shared_mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/account/check_authority_manager.h"
#include "app/account/user_data_folder_manager.h"
#include "app/custom_layout/custom_layout_manager.h"
#include "app/customgroup/halvo_custom_group_manager.h"
#include "app/devicetree/halvo_device_tree_loader.h"
#include "app/devicetree/halvo_device_tree_model_util.h"
#include "app/devicetree/halvo_device_tree_widget.h"
#include "app/devicetree/halvo_project_loader.h"
#include "app/halvo_app_config_manager.h"
#include "app/session/halvo_project_flow.h"
#include "business/halvo/current_project.h"
#include "business/halvo/device_tree_cache_db.h"
#include "business/halvo/halvo_device_info_manager.h"
#include "business/halvo/halvo_protocol_spec.h"
#include "business/halvo/monitor_points.h"
#include "business/halvo/project_region_tree_loader.h"
#include "business/transfer/downloader_db_manager.h"
#include "platform/secret_store/secret_store.h"
#include "tests/app/account/account_manager_fixture.h"
#include "tests/app/session/held_page_wait.h"
#include "tests/business/halvo/device_list_sim.h"
#include "app/play/play_extended_info_sqlite.h"
#include "business/media/window_config_context.h"
#include "tests/support/gui/gui_session.h"
#include "tests/support/child_process.h"
#include "tests/support/log_capture.h"
#include "tests/support/sqlcipher_cli.h"
#include "tests/support/temp_dir.h"

namespace {

namespace hb = kbusiness::HalvoBusiness;
using hb::DeviceTreeCacheDb;
using nlohmann::json;

constexpr int kDeadlineMs = 120000;

// A session over stores of the test's own data root, the window's part
// recorded as the names of the calls.
class SessionFlowTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::SecretStore::setBackend(platform::SecretStore::Backend::KeyFile);
        // One user key for the whole process, as in the program: some stores
        // keep the key they were first given.
        platform::SecretStore::setKeyFolder(halvo::test::accounts::keyFolder());
        key_ = platform::SecretStore::secret(platform::SecretStore::kDatabaseKey);
        ASSERT_EQ(key_.size(), 32u);
        HalvoAppConfigManager::instance().openDatabases(root_.path());
        HalvoAppConfigManager::instance().setDataRootPath(root_.path() + "/");
    }
    void TearDown() override {
        UserDataFolderManager::instance().close();
        HalvoAppConfigManager::instance().closeDatabases();
        HalvoAppConfigManager::instance().setDataRootPath({});
    }
    HalvoSessionFlow::Environment environment() {
        HalvoSessionFlow::Environment env;
        env.rights = CheckAuthorityManager::create();
        HalvoCustomGroupManager::Environment groups = HalvoCustomGroupManager::Environment::process();
        groups.dataRoot = [this] { return root_.path(); };
        env.groups = HalvoCustomGroupManager::create(groups);
        env.dataRoot = [this] { return root_.path(); };
        env.serverAddress = [this] { return server_; };
        env.loginOf = [](bool cloud) { return cloud ? SessionLogin::cloud() : SessionLogin::server(2, true); };
        env.window.show = [this] { calls_.push_back("show"); };
        env.window.hide = [this] { calls_.push_back("hide"); };
        env.window.close = [this] { calls_.push_back("close"); };
        env.window.closeAndQuit = [this] { calls_.push_back("quit"); };
        env.window.selectPreview = [this] { calls_.push_back("preview"); };
        env.window.setTrayVisible = [this](bool on) { calls_.push_back(on ? "tray on" : "tray off"); };
        env.window.setCloudLogin = [this](bool cloud) { calls_.push_back(cloud ? "cloud" : "server"); };
        // As a play page opens its window configuration.
        env.openWindowConfigs = [this](const std::string& folder) {
            windowConfig_ = std::make_unique<kbusiness::media::WindowConfigContext>(
                folder + "/" + HalvoSessionFlow::kWindowConfigName, "");
        };
        // As it closes it: a configuration of no file.
        env.closeWindowConfigs = [this] {
            windowConfig_ = std::make_unique<kbusiness::media::WindowConfigContext>("", "");
        };
        return env;
    }
    // The file opens with the user's key and holds tables; it refuses to
    // open without it.
    void expectKeyed(const std::string& path) {
        SCOPED_TRACE(path);
        struct stat st {};
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        const auto keyed = halvo::test::sqlcipher(path, "SELECT count(*) > 0 FROM sqlite_master;", key_);
        EXPECT_EQ(keyed.exitCode, 0) << keyed.err;
        EXPECT_EQ(keyed.out, "1\n");
        const auto plain = halvo::test::sqlcipher(path, "SELECT count(*) FROM sqlite_master;");
        EXPECT_FALSE(plain.exitCode == 0 && plain.err.empty()) << plain.out;
    }
    halvo::test::TempDir root_;
    std::string key_;
    std::string server_ = "127.0.0.1";
    std::vector<std::string> calls_;
    std::unique_ptr<kbusiness::media::WindowConfigContext> windowConfig_;
};

TEST_F(SessionFlowTest, StartOpensTheUsersStoresKeyedInItsFolder) {
    HalvoSessionFlow flow(environment());
    ASSERT_EQ(flow.startSession(SessionLogin::server(2, true), "alice"), 0);
    EXPECT_TRUE(flow.hasSession());
    EXPECT_EQ(flow.userFolder(), UserDataFolderManager::instance().currentFolder());
    EXPECT_EQ(flow.userFolder().rfind(root_.path() + "/", 0), 0u) << flow.userFolder();
    EXPECT_TRUE(flow.playSettings().isOpen());
    // The pages read the registry's store: that is the one the login opened.
    EXPECT_TRUE(ServiceRegistry::instance().playExtendedInfo()->isOpen());
    for (const char* name :
         {"dev.db", "deviceInfo.db", "customGroup.db", "playExtendedInfo.db", "windowConfig.db", "authority.db"}) {
        expectKeyed(flow.userFolder() + "/" + name);
    }
    EXPECT_EQ(calls_, (std::vector<std::string>{"show", "tray on", "server"}));
}

TEST_F(SessionFlowTest, EachLoginKindAndServerHasItsOwnFolder) {
    HalvoSessionFlow flow(environment());
    ASSERT_EQ(flow.startSession(SessionLogin::cloud(), "alice"), 0);
    const std::string cloud = flow.userFolder();
    ASSERT_EQ(flow.startSession(SessionLogin::server(2, true), "alice"), 0);
    const std::string first = flow.userFolder();
    server_ = "127.0.0.2";
    ASSERT_EQ(flow.startSession(SessionLogin::server(1, false), "alice"), 0);
    const std::string second = flow.userFolder();
    EXPECT_NE(cloud, first);
    EXPECT_NE(first, second);
    EXPECT_NE(cloud, second);
    for (const std::string& folder : {cloud, first, second}) expectKeyed(folder + "/dev.db");
}

// The download pages keep their list through the process-wide location the
// session sets: each user's list is his own keyed file in his folder, so the
// items restored after a login are that user's and none of the user before.
TEST_F(SessionFlowTest, TheDownloadListIsTheSignedInUsersOwn) {
    namespace kt = kbusiness::transfer;
    kt::DownloadListRecord item;
    item.deviceId = "CAM-1";
    item.status = 3;
    HalvoSessionFlow flow(environment());
    ASSERT_EQ(flow.startSession(SessionLogin::server(2, true), "alice"), 0);
    const std::string alice = flow.userFolder();
    item.path = "/downloads/alice.mp4";
    ASSERT_TRUE(kt::makeDownloaderDBManager()->InsertOrReplace(item));
    expectKeyed(alice + "/" + kt::DownloaderDBManager::kFileSuffix);

    flow.releaseSession();
    ASSERT_EQ(flow.startSession(SessionLogin::cloud(), "bob"), 0);
    const std::string bob = flow.userFolder();
    ASSERT_NE(bob, alice);
    auto list = kt::makeDownloaderDBManager();
    EXPECT_EQ(list->GetCountByStatus({0, 1, 2, 3, 4, 5}), 0) << "bob's list holds alice's items";
    item.path = "/downloads/bob.mp4";
    ASSERT_TRUE(list->InsertOrReplace(item));
    list.reset();
    expectKeyed(bob + "/" + kt::DownloaderDBManager::kFileSuffix);
    const auto aliceRows = halvo::test::sqlcipher(alice + "/" + kt::DownloaderDBManager::kFileSuffix,
                                                  "SELECT Path FROM DownloadList;", key_);
    EXPECT_EQ(aliceRows.exitCode, 0) << aliceRows.err;
    EXPECT_EQ(aliceRows.out, "/downloads/alice.mp4\n");
}

// The window shows before the login loads the user's rights, and the
// preview plays its windows at once: at each show the rights read are
// nobody's, never those of the user before (alice's sound right at bob's
// show would let bob hear her cameras).
TEST_F(SessionFlowTest, TheWindowShowsWithNoneOfTheRightsOfTheUserBefore) {
    HalvoSessionFlow::Environment env = environment();
    const std::shared_ptr<CheckAuthorityManager> rights = env.rights;
    std::vector<std::string> shown;
    env.window.show = [&] {
        shown.push_back(std::string(rights->hasDeviceAuthority("audioVoice") ? "sound" : "no sound") +
                        (rights->menuList().empty() ? "" : ", menus"));
    };
    HalvoSessionFlow flow(env);
    ASSERT_EQ(flow.startSession(SessionLogin::server(2, true), "alice"), 0);
    ASSERT_EQ(rights->setRight("audioVoice", 1), 0);
    flow.releaseSession();
    // Alice's next login loads her right from her store.
    ASSERT_EQ(flow.startSession(SessionLogin::server(2, true), "alice"), 0);
    ASSERT_TRUE(rights->hasDeviceAuthority("audioVoice"));
    flow.releaseSession();
    EXPECT_FALSE(rights->hasDeviceAuthority("audioVoice")) << "the logout kept the user's rights";
    ASSERT_EQ(flow.startSession(SessionLogin::server(2, true), "bob"), 0);
    EXPECT_FALSE(rights->hasDeviceAuthority("audioVoice"));
    EXPECT_EQ(shown, (std::vector<std::string>{"no sound", "no sound", "no sound"}));
    flow.releaseSession();
}

// The served lists' first project cached and current in the open dev.db.
void cacheProjectOf(const json& lists) {
    DeviceTreeCacheDb::Projects cached;
    hb::project::Project p;
    p.projectId = lists["projects"][0]["projectId"].get<std::string>();
    p.level = 1;
    p.enterpriseId = lists["projects"][0]["enterpriseId"].get<std::string>();
    cached[p.projectId] = p;
    ASSERT_EQ(DeviceTreeCacheDb::instance()->saveProjects(cached, false), 0);
    ASSERT_EQ(hb::project::setCurrentProjectId(p.projectId), 0);
}

// The first user logs out while the tree's load waits for the platform; the
// next user signs in with no current project, so no project reset ends that
// load. The login does: the loader counts no load, and once the next user
// has chosen a project, the first user's answer (its project under another
// name) has reached neither that user's tree nor that user's dev.db.
TEST_F(SessionFlowTest, TheNextUsersLoginEndsTheTreeLoadOfTheUserBefore) {
    hb::HalvoProtocolSpec::instance().reset();
    const std::string go = root_.file("go");
    const json lists = halvo::test::platform::generatedDeviceLists("small");
    ASSERT_FALSE(lists.is_discarded()) << "gen_scenario.py failed";
    const json held = halvo::test::platform::once(hb::ProjectRegionTreeLoader::kRootProjectsPath,
                                                  {{"hold_until", go}, {"patch", {{"result.0.projectName", "GONE"}}}});
    halvo::test::platform::PlatformSim sim;
    ASSERT_TRUE(halvo::test::platform::startDeviceLists(sim, lists, json::array({held}))) << sim.error();
    std::shared_mutex pointsMutex;
    HalvoDeviceTreeLoader::Environment tree;
    tree.gateway = sim.gateway();
    tree.isCloudLogin = [] { return false; };
    tree.currentUserFolder = [] { return UserDataFolderManager::instance().currentFolder(); };
    tree.monitorPoints = std::make_shared<hb::deviceList::MonitorPoints>();
    tree.monitorPointsMutex = &pointsMutex;
    const std::shared_ptr<HalvoDeviceTreeLoader> loader = HalvoDeviceTreeLoader::create(tree);
    QSignalSpy finishes(loader.get(), &HalvoDeviceTreeLoader::signalLoadTreeFinish);
    std::vector<std::string> names;
    QObject::connect(loader.get(), &HalvoDeviceTreeLoader::signalLoadProjects,
                     [&](const std::vector<hb::project::Project>& list) {
                         for (const auto& p : list) names.push_back(p.name);
                     });
    HalvoSessionFlow::Environment env = environment();
    env.resetDeviceTreeForUser = [&] { loader->resetForCurrentUser(); };
    HalvoSessionFlow flow(env);

    ASSERT_EQ(flow.startSession(SessionLogin::server(1, false), "alice"), 0);
    ASSERT_NO_FATAL_FAILURE(cacheProjectOf(lists));
    loader->resetForCurrentUser();
    loader->startOnce();
    ASSERT_EQ(sim.entriesOf(hb::ProjectRegionTreeLoader::kRootProjectsPath, 1).size(), 1u);
    flow.releaseSession();

    ASSERT_EQ(flow.startSession(SessionLogin::server(1, false), "bob"), 0);
    ASSERT_EQ(hb::project::getCurrentProjectId(), "");
    EXPECT_FALSE(loader->isLoading()) << "the user before's load still runs";
    std::ofstream(go).put('1');
    // The project the next user chooses, as the project's reset loads it.
    ASSERT_NO_FATAL_FAILURE(cacheProjectOf(lists));
    loader->resetForCurrentUser();
    loader->startOnce();
    ASSERT_TRUE(finishes.wait(kDeadlineMs));
    ASSERT_EQ(finishes.size(), 1);
    EXPECT_EQ(finishes.front().front().toInt(), 0);
    EXPECT_EQ(sim.entriesOf(hb::ProjectRegionTreeLoader::kRootProjectsPath, 2).size(), 2u);
    EXPECT_EQ(std::count(names.begin(), names.end(), "GONE"), 0) << "the user before's project reached the tree";
    DeviceTreeCacheDb::Projects saved;
    DeviceTreeCacheDb::instance()->loadProjects(true, saved);
    for (const auto& [id, p] : saved) EXPECT_NE(p.name, "GONE") << "saved in the next user's dev.db";
    DeviceTreeCacheDb::instance()->close();
}

// The first user logs out while the project side's walk waits for the
// platform mid-way (P1, P2 and P4 are in, P3's page is held); the next user
// signs in and his dev.db opens before his own project load starts. The
// held page then comes: none of the first user's projects, fetched or late,
// is saved into the next user's dev.db.
TEST_F(SessionFlowTest, TheNextUsersCacheGetsNoneOfTheProjectWalkOfTheUserBefore) {
    hb::HalvoProtocolSpec::instance().reset();
    const std::string go = root_.file("go-projects");
    json held = halvo::test::platform::once(hb::ProjectRegionTreeLoader::kProjectChildrenPath, {{"hold_until", go}});
    held["match"]["body_contains"] = "\"P2\"";
    halvo::test::platform::PlatformSim sim;
    ASSERT_TRUE(halvo::test::platform::startDeviceLists(sim, halvo::test::platform::fourProjects(), json::array({held})))
        << sim.error();
    const SessionLogin login = SessionLogin::server(1, false);
    HalvoProjectFlow::Environment side;
    side.gateway = sim.gateway();
    side.login = [login] { return login; };
    HalvoProjectFlow projects(side);
    QSignalSpy finishes(projects.projectLoader(), &HalvoProjectLoader::signalLoadProjectFinish);
    HalvoSessionFlow::Environment env = environment();
    env.stopProjectLoads = [&] { projects.stopLoading(); };
    HalvoSessionFlow flow(env);

    ASSERT_EQ(flow.startSession(login, "alice"), 0);
    ASSERT_EQ(hb::project::getCurrentProjectId(), "");
    projects.loadProjectsAfterLogin();
    // P1's children, then P2's, which the platform holds.
    ASSERT_EQ(sim.entriesOf(hb::ProjectRegionTreeLoader::kProjectChildrenPath, 2).size(), 2u);
    flow.releaseSession();
    ASSERT_EQ(flow.startSession(login, "bob"), 0);
    const std::string bobCache = flow.userFolder() + "/" + HalvoSessionFlow::kDeviceTreeCacheName;
    ASSERT_EQ(DeviceTreeCacheDb::instance()->path(), bobCache);

    halvo::test::LogCapture log;
    std::ofstream(go).put('1');
    // The held page has come; a walk that ends has saved what it had.
    ASSERT_TRUE(halvo::test::session::waitForHeldPage(finishes, log, kDeadlineMs));
    QCoreApplication::processEvents();
    EXPECT_TRUE(finishes.isEmpty()) << "the walk of the user before ended in the next user's session";
    const auto saved = halvo::test::sqlcipher(
        bobCache, "SELECT ID FROM Projects UNION ALL SELECT ID FROM DevTreeProjects ORDER BY 1;", key_);
    ASSERT_EQ(saved.exitCode, 0) << saved.err;
    EXPECT_EQ(saved.out, "") << "the user before's projects are in the next user's dev.db";
    sim.stop();
    DeviceTreeCacheDb::instance()->close();
}

// The names the panel's device tree shows, every row down to the devices.
std::vector<std::string> shownNames(const HalvoDeviceTreeWidget& panel) {
    std::vector<std::string> names;
    const QAbstractItemModel* model = panel.treeView()->model();
    std::vector<QModelIndex> pending{QModelIndex()};
    while (!pending.empty()) {
        const QModelIndex parent = pending.back();
        pending.pop_back();
        for (int r = 0; r < model->rowCount(parent); ++r) {
            const QModelIndex index = model->index(r, 0, parent);
            names.push_back(index.data(HalvoDeviceTreeModelUtil::kRoleName).toString().toStdString());
            pending.push_back(index);
        }
    }
    return names;
}

// The first user loads the project's tree and searches it, then logs out;
// the next user signs in with no current project yet, and the project step
// either resets the trees with none or keeps them (its list failed; the
// chooser is up or was left). The preview's panel shows none of the first
// user's projects, regions or devices, nor what he searched for: nothing
// there for a click to play in the next user's session.
TEST_F(SessionFlowTest, TheNextUserSeesNoneOfTheTreeOfTheUserBefore) {
    struct Row {
        const char* name;
        bool treesReset;  // the project step resets the trees
    };
    const Row rows[] = {{"trees reset without a project", true}, {"trees kept", false}};
    hb::HalvoProtocolSpec::instance().reset();
    const json lists = halvo::test::platform::generatedDeviceLists("small");
    ASSERT_FALSE(lists.is_discarded()) << "gen_scenario.py failed";
    halvo::test::platform::PlatformSim sim;
    ASSERT_TRUE(halvo::test::platform::startDeviceLists(sim, lists, json::array())) << sim.error();
    std::shared_mutex pointsMutex;
    const auto points = std::make_shared<hb::deviceList::MonitorPoints>();
    HalvoDeviceTreeLoader::Environment tree;
    tree.gateway = sim.gateway();
    tree.isCloudLogin = [] { return false; };
    tree.currentUserFolder = [] { return UserDataFolderManager::instance().currentFolder(); };
    tree.monitorPoints = points;
    tree.monitorPointsMutex = &pointsMutex;
    const std::shared_ptr<HalvoDeviceTreeLoader> loader = HalvoDeviceTreeLoader::create(tree);
    HalvoDeviceTreeWidget::Environment panelEnv;
    panelEnv.isCloudLogin = [] { return false; };
    panelEnv.points = MonitorPointsRef{points, &pointsMutex};
    HalvoDeviceTreeWidget panel(panelEnv);
    panel.setTreeMode(1);
    panel.loadTree(loader.get());
    panel.show();
    auto* search = panel.findChild<QLineEdit*>(QStringLiteral("searchLineEdit"));
    ASSERT_NE(search, nullptr);
    QSignalSpy finishes(loader.get(), &HalvoDeviceTreeLoader::signalLoadTreeFinish);
    HalvoSessionFlow::Environment env = environment();
    env.resetDeviceTreeForUser = [&] { loader->resetForCurrentUser(); };
    HalvoSessionFlow flow(env);

    int loads = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string suffix = std::to_string(loads);
        ASSERT_EQ(flow.startSession(SessionLogin::server(1, false), "alice-" + suffix), 0);
        ASSERT_NO_FATAL_FAILURE(cacheProjectOf(lists));
        // As the project step does once the project is current.
        panel.resetGroupView();
        loader->resetForCurrentUser();
        loader->startOnce();
        ++loads;
        ASSERT_TRUE(finishes.size() >= loads || finishes.wait(kDeadlineMs));
        ASSERT_FALSE(shownNames(panel).empty()) << "the first user's tree is empty";
        QTest::keyClicks(search, QStringLiteral("Cam"));
        ASSERT_EQ(search->text(), QStringLiteral("Cam"));
        flow.releaseSession();

        ASSERT_EQ(flow.startSession(SessionLogin::server(1, false), "bob-" + suffix), 0);
        ASSERT_EQ(hb::project::getCurrentProjectId(), "");
        if (row.treesReset) panel.resetGroupView();
        QCoreApplication::processEvents();
        EXPECT_EQ(shownNames(panel), std::vector<std::string>{}) << "the user before's rows are in this user's tree";
        EXPECT_EQ(search->text(), QString()) << "the user before's search is in this user's panel";
        EXPECT_EQ(finishes.size(), loads) << "a load started without a project";
        flow.releaseSession();
    }
    DeviceTreeCacheDb::instance()->close();
}

// The next user's key cannot be had (the key file's folder cannot be made):
// the device-tree cache closes rather than stay on the file of the user
// before, whose current project the next user's session would work in.
TEST_F(SessionFlowTest, ALoginWhoseCacheCannotBeKeyedLeavesNoCacheOfTheUserBefore) {
    HalvoSessionFlow flow(environment());
    ASSERT_EQ(flow.startSession(SessionLogin::server(2, true), "alice"), 0);
    ASSERT_EQ(hb::project::setCurrentProjectId("P-alice"), 0);
    flow.releaseSession();
    const std::string blocker = root_.file("blocker");
    std::ofstream(blocker) << "not a folder";
    platform::SecretStore::setKeyFolder(blocker + "/keys");
    const int rc = flow.startSession(SessionLogin::server(2, true), "bob");
    platform::SecretStore::setKeyFolder(halvo::test::accounts::keyFolder());
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(DeviceTreeCacheDb::instance()->path(), "");
    EXPECT_EQ(hb::project::getCurrentProjectId(), "") << "the user before's project is this user's";
}

// As above for the stores the play pages read: with the next user's key
// out of reach, what the session leaves them neither shows the marks of
// the user before nor takes the next user's into his file, whether or not
// that user logged out first.
TEST_F(SessionFlowTest, ALoginWhosePlayStoresCannotBeKeyedLeavesNoStoreOfTheUserBefore) {
    struct Store {
        const char* name;
        const char* file;
        // Leaves `mark` in the store as the session has it.
        std::function<void(HalvoSessionFlow&, int mark)> write;
        // The mark the store reads back.
        std::function<int(HalvoSessionFlow&)> read;
        // The mark in the file, as sqlcipher reads it.
        const char* query;
    };
    const Store stores[] = {
        {"window configuration", HalvoSessionFlow::kWindowConfigName,
         [this](HalvoSessionFlow&, int mark) { windowConfig_->SetPageLayout(mark, 0); },
         [this](HalvoSessionFlow&) {
             windowConfig_->ReloadPreviewConfig(0);
             return windowConfig_->GetPreviewConfig(0)->PageLayoutIndex;
         },
         "SELECT PageLayoutIndex FROM WindowConfig WHERE WindowType = 'Preview';"},
        {"play settings", PlayExtendedInfoSqlite::kFileName,
         [](HalvoSessionFlow& flow, int mark) { flow.playSettings().setPreviewScaleMode("CAM-1", mark); },
         [](HalvoSessionFlow& flow) { return flow.playSettings().previewScaleMode("CAM-1"); },
         // sqlcipher has no JSON functions: the one digit after the member's name.
         "SELECT substr(Data, instr(Data, '\"previewScaleMode\":') + 19, 1) FROM PlayExtendedInfo"
         " WHERE DeviceID = 'CAM-1';"},
        {"download list", "_downloader.db",
         [](HalvoSessionFlow&, int mark) {
             kbusiness::transfer::DownloadListRecord item;
             item.path = "/downloads/clip.mp4";
             item.progress = mark;
             kbusiness::transfer::makeDownloaderDBManager()->InsertOrReplace(item);
         },
         [](HalvoSessionFlow&) {
             kbusiness::transfer::DownloadListRecord item;
             return kbusiness::transfer::makeDownloaderDBManager()->GetByPath("/downloads/clip.mp4", item)
                        ? item.progress
                        : -1;
         },
         "SELECT Progress FROM DownloadList WHERE Path = '/downloads/clip.mp4';"},
    };
    const std::string blocker = root_.file("blocker");
    std::ofstream(blocker) << "not a folder";
    constexpr int kBefore = 7;
    constexpr int kNext = 8;
    for (const bool logout : {true, false}) {
        for (const Store& store : stores) {
            SCOPED_TRACE(std::string(store.name) + (logout ? ", after a logout" : ", over the session"));
            HalvoSessionFlow flow(environment());
            ASSERT_EQ(flow.startSession(SessionLogin::server(2, true), "alice"), 0);
            const std::string before = flow.userFolder() + "/" + store.file;
            store.write(flow, kBefore);
            ASSERT_EQ(store.read(flow), kBefore);
            if (logout) flow.releaseSession();
            platform::SecretStore::setKeyFolder(blocker + "/keys");
            const int rc = flow.startSession(SessionLogin::server(2, true), "bob");
            platform::SecretStore::setKeyFolder(halvo::test::accounts::keyFolder());
            ASSERT_EQ(rc, 0);
            EXPECT_NE(store.read(flow), kBefore) << "the user before's mark shows";
            store.write(flow, kNext);
            const auto stored = halvo::test::sqlcipher(before, store.query, key_);
            EXPECT_EQ(stored.exitCode, 0) << stored.err;
            EXPECT_EQ(stored.out, std::to_string(kBefore) + "\n") << "the next user's mark went into that file";
            flow.releaseSession();
        }
    }
}

// The default key entry is process-wide and fixed by the first open, so the
// start-up without a key runs in a fresh process (a death test re-executes
// the test program), reporting through its exit code and stderr. The key is
// out of reach at start-up, so no default key is registered; alice's login
// can have it, bob's cannot.
int storesOfAStartUpWithoutAKey() {
    halvo::test::TempDir root;
    const std::string blocker = root.file("blocker");
    std::ofstream(blocker) << "not a folder";
    platform::SecretStore::setBackend(platform::SecretStore::Backend::KeyFile);
    platform::SecretStore::setKeyFolder(blocker + "/keys");
    HalvoAppConfigManager::instance().openDatabases(root.path());
    platform::SecretStore::setKeyFolder(root.file("keys"));
    const std::string key = platform::SecretStore::secret(platform::SecretStore::kDatabaseKey);
    if (key.size() != 32u) return 1;

    HalvoSessionFlow::Environment env;
    env.dataRoot = [&root] { return root.path(); };
    env.serverAddress = [] { return std::string("127.0.0.1"); };
    env.loginOf = [](bool cloud) { return cloud ? SessionLogin::cloud() : SessionLogin::server(2, true); };
    // As the play page opens its custom layouts with the window configuration.
    std::unique_ptr<CustomLayoutManager> layouts;
    env.openWindowConfigs = [&layouts](const std::string& folder) {
        layouts = std::make_unique<CustomLayoutManager>(folder);
    };
    env.closeWindowConfigs = [&layouts] { layouts = std::make_unique<CustomLayoutManager>(std::string()); };
    HalvoSessionFlow flow(env);
    auto& devices = hb::HalvoDeviceInfoManager::instance();

    // The stores of a folder: each is keyed with the user's key when it
    // exists at all, never plain.
    const auto plainStore = [&key](const std::string& folder, bool mustExist) {
        std::string bad;
        for (const char* name : {"deviceInfo.db", CustomLayoutManager::kFileName}) {
            const std::string path = folder + "/" + name;
            struct stat st {};
            std::string why;
            if (stat(path.c_str(), &st) != 0) {
                if (mustExist) why = " (not made)";
            } else if (const auto plain = halvo::test::sqlcipher(path, "SELECT count(*) FROM sqlite_master;");
                       plain.exitCode == 0 && plain.err.empty()) {
                why = " (plain)";
            } else if (halvo::test::sqlcipher(path, "SELECT count(*) FROM sqlite_master;", key).exitCode != 0) {
                why = " (not under the user's key)";
            }
            if (!why.empty()) bad += (bad.empty() ? "" : ", ") + std::string(name) + why;
        }
        return bad;
    };

    bool failed = false;
    if (flow.startSession(SessionLogin::server(2, true), "alice") != 0) return 2;
    const std::string alice = flow.userFolder();
    devices.createNewDevice("DEV-alice", "", 0, 0);
    flow.releaseSession();
    if (const std::string plain = plainStore(alice, true); !plain.empty()) {
        fprintf(stderr, "alice's %s\n", plain.c_str());
        failed = true;
    }

    platform::SecretStore::setKeyFolder(blocker + "/keys");
    if (flow.startSession(SessionLogin::server(2, true), "bob") != 0) return 4;
    const std::string bob = flow.userFolder();
    if (const std::string plain = plainStore(bob, false); !plain.empty()) {
        fprintf(stderr, "bob's %s\n", plain.c_str());
        failed = true;
    }
    if (devices.getCachedDevice("DEV-alice")) {
        fprintf(stderr, "alice's device is served in bob's session\n");
        failed = true;
    }
    devices.createNewDevice("DEV-bob", "", 0, 0);
    flow.releaseSession();
    if (const std::string plain = plainStore(bob, false); !plain.empty()) {
        fprintf(stderr, "after bob's save, his %s\n", plain.c_str());
        failed = true;
    }
    return failed ? 3 : 0;
}

// The key cannot be had at start-up (the keyring locked, the key folder
// unusable): the device store, which holds the devices' passwords and
// tokens, and the custom layouts are never made plain; a login whose key
// cannot be had keeps no store, and no device of the user before.
TEST(SessionFlowDeathTest, AStartUpWithoutAKeyMakesNoPlainStore) {
    if (!halvo::test::haveProgram("sqlcipher")) GTEST_SKIP() << "sqlcipher command line not installed";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::_Exit(storesOfAStartUpWithoutAKey()), ::testing::ExitedWithCode(0), "");
}

}  // namespace
