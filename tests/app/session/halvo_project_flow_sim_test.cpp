// The session's project side against the simulated platform, with the
// device-tree cache in a temporary dev.db: what the enterprise list, the
// project list and a project switch lead to on the switch-project button,
// in the window's other steps (recorded) and in the server's request log;
// the switcher dropping down under the button and the refresh question.

#include "app/session/halvo_project_flow.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QCursor>
#include <QEvent>
#include <QPushButton>
#include <QSignalSpy>
#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/customgroup/halvo_custom_group_manager.h"
#include "app/devicetree/halvo_enterprise_loader.h"
#include "app/devicetree/halvo_project_loader.h"
#include "app/devicetree/switch_project_dialog.h"
#include "app/session/project_button_text.h"
#include "business/halvo/current_project.h"
#include "business/halvo/device_tree_cache_db.h"
#include "business/halvo/enterprise.h"
#include "business/halvo/halvo_protocol_spec.h"
#include "business/halvo/project_region_tree_loader.h"
#include "platform/secret_store/secret_store.h"
#include "tests/app/account/account_manager_fixture.h"
#include "tests/app/devicetree/gui_signal_waiter.h"
#include "tests/app/session/held_page_wait.h"
#include "tests/business/halvo/device_list_sim.h"
#include "tests/support/gui/gui_session.h"
#include "tests/support/log_capture.h"
#include "tests/support/sqlcipher_cli.h"
#include "tests/support/temp_dir.h"
#include "util/sql/sqlite_encrypted.h"

namespace {

using halvo::test::platform::once;
using halvo::test::platform::PlatformSim;
using kbusiness::HalvoBusiness::DeviceTreeCacheDb;
using kbusiness::HalvoBusiness::HalvoProtocolSpec;
using kbusiness::HalvoBusiness::ProjectRegionTreeLoader;
using kbusiness::HalvoBusiness::enterprise::Enterprise;
using kbusiness::HalvoBusiness::enterprise::Enterprises;
using kbusiness::HalvoBusiness::enterprise::setCurrentEnterpriseId;
using kbusiness::HalvoBusiness::enterprise::setCurrentEnterpriseName;
using kbusiness::HalvoBusiness::project::getCurrentProjectId;
using kbusiness::HalvoBusiness::project::listCachedProjectIds;
using kbusiness::HalvoBusiness::project::setCurrentProjectId;
using nlohmann::json;
using Log = std::vector<std::string>;

constexpr const char* kEnterprises = "/korrin/resource/v1/getEnterpriseList";
constexpr const char* kSetCurrent = "/korrin/resource/v1/setCurrentProject";
constexpr int kDeadlineMs = 60000;
constexpr const char* kChoose = "请选择企业和项目";
constexpr const char* kOldText = "旧的按钮文字";
const QString kLongName = QString::fromUtf8("北京市朝阳区望京街道第一分公司的东门停车场与二号仓库");

json refused(const std::string& path) { return json::array({once(path, {{"reply", {{"error_code", -30001}}}})}); }

// E1 holds P1 (its root) and P2; the management server's roots are P1 and P4.
json lists(bool withEnterprises, const QString& p1Name = QString::fromUtf8("北京")) {
    json enterprises = json::array();
    if (withEnterprises) {
        enterprises = json::array({{{"enterpriseId", "E1"}, {"enterpriseName", "企业一"}, {"projects", {"P1"}}}});
    }
    return {{"enterprises", enterprises},
            {"projects", json::array({{{"projectId", "P1"}, {"projectName", p1Name.toStdString()}, {"enterpriseId", "E1"}},
                                      {{"projectId", "P2"}, {"projectName", "上海"}, {"enterpriseId", "E1"},
                                       {"parentId", "P1"}},
                                      {{"projectId", "P4"}, {"projectName", "广州"}, {"enterpriseId", "E1"}}})},
            {"regions", json::array()}};
}

// What the flow asked of the rest of the window, in order, and the ends of
// the enterprise lists it handled.
class Steps : public halvo::test::devicetree::GuiSignalWaiter {
public:
    Steps() : GuiSignalWaiter(kDeadlineMs) {}
    void add(const std::string& step) {
        log.push_back(step);
        wake();
    }
    bool waitFor(const std::string& step) {
        return GuiSignalWaiter::waitFor([&] {
            for (const std::string& s : log) {
                if (s == step) return true;
            }
            return false;
        });
    }
    bool waitUntil(const std::function<bool()>& done) { return GuiSignalWaiter::waitFor(done); }
    bool waitLists(int count) {
        return GuiSignalWaiter::waitFor([&] { return lists >= count; });
    }
    void listDone() {
        lists++;
        wake();
    }
    Log log;
    int lists = 0;
};

class ProjectFlow : public testing::Test {
protected:
    void SetUp() override {
        path_ = dir_.file("dev.db");
        kutil::sql::SQLiteEncrypted::setKey(path_, halvo::test::makeDatabaseKey(8601));
        ASSERT_EQ(DeviceTreeCacheDb::instance()->open(path_), 0);
        HalvoProtocolSpec::instance().reset();
        Enterprises::instance().clear();
        window_ = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(window_.get());
        button_ = new QPushButton(window_.get());
        button_->setFixedSize(200, 32);
        layout->addWidget(button_);
        button_->setText(QString::fromUtf8(kOldText));
        window_->show();
    }
    void TearDown() override {
        flow_.reset();
        if (sim_) sim_->stop();
        window_.reset();
        Enterprises::instance().clear();
        DeviceTreeCacheDb::instance()->close();
    }
    // The flow after a login of `login`, on a platform serving `served`.
    void start(const SessionLogin& login, const json& served, json rules = json::array()) {
        sim_ = std::make_unique<PlatformSim>();
        ASSERT_TRUE(halvo::test::platform::startDeviceLists(*sim_, served, rules)) << sim_->error();
        HalvoProjectFlow::Environment env;
        env.gateway = sim_->gateway();
        login_ = login;
        env.login = [this] { return login_; };
        env.button = button_;
        env.resetDeviceTrees = [this] { steps_.add("reset"); };
        env.reqGetCurrentUser = [this] { steps_.add("currentUser"); };
        env.queryUserMenuList = [this] { steps_.add("menu"); };
        env.startMessageSubscription = [this] { steps_.add("messages"); };
        // The tip and the refresh question stand for modal dialogs: the hook
        // stands for what their own event loops run while they are open.
        env.prompt = [this](const QString& text) {
            steps_.add("prompt " + text.toStdString());
            if (whileTipOpen_) whileTipOpen_();
        };
        env.pagesFollowProject = [this](const std::string& projectId) { steps_.add("pages " + projectId); };
        env.groups = groups_;
        env.runChooser = [this](bool* projectChanged) {
            steps_.add("chooser");
            // Stands for the chooser's own event loop while it is open.
            chooserDepth_++;
            maxChooserDepth_ = std::max(maxChooserDepth_, chooserDepth_);
            if (whileChooserOpen_) whileChooserOpen_();
            chooserDepth_--;
            if (projectChanged) *projectChanged = chooserChanged_;
            return chooserResult_;
        };
        env.playbackBusy = [this] { return playbackBusy_; };
        env.confirmRefresh = [this] {
            steps_.add("confirm");
            if (whileTipOpen_) whileTipOpen_();
            return confirmAnswer_;
        };
        flow_ = std::make_unique<HalvoProjectFlow>(env);
        // Queued after the flow's own handler: runs once the flow has acted.
        QObject::connect(flow_->enterpriseLoader(), &HalvoEnterpriseLoader::signalGetEnterprises, &steps_,
                         [this](int, const std::vector<Enterprise>&) { steps_.listDone(); }, Qt::QueuedConnection);
    }
    QString buttonText() const { return button_->text(); }

    halvo::test::TempDir dir_;
    std::string path_;
    std::unique_ptr<QWidget> window_;
    QPushButton* button_ = nullptr;
    std::unique_ptr<PlatformSim> sim_;
    Steps steps_;
    std::unique_ptr<HalvoProjectFlow> flow_;
    bool playbackBusy_ = false;
    bool confirmAnswer_ = false;
    // The session's login as the flow reads it; a test may change it.
    SessionLogin login_ = SessionLogin::cloud();
    std::function<void()> whileChooserOpen_;
    std::function<void()> whileTipOpen_;  // while the reselect tip or the refresh question is open
    int chooserResult_ = 0;
    bool chooserChanged_ = false;
    int chooserDepth_ = 0;
    int maxChooserDepth_ = 0;
    std::shared_ptr<HalvoCustomGroupManager> groups_;
};

TEST_F(ProjectFlow, CloudEnterpriseListLeadsToTheChooserAPromptOrNothing) {
    struct Row {
        const char* name;
        std::string storedProject;
        std::string storedEnterprise;
        bool withEnterprises;
        json rules;
        Log expected;
        const char* buttonAfter;
    };
    const std::vector<Row> rows = {
        {"no stored project and an empty list: the chooser at once", "", "", false, json::array(),
         {"reset", "chooser"}, kChoose},
        {"the stored enterprise has vanished: the tip, then the chooser", "P1", "E9", true, json::array(),
         {"reset", "prompt 企业不存在，请重新选择。", "chooser"}, kChoose},
        {"a failed list while a project is stored changes nothing", "P1", "E1", true, refused(kEnterprises), {},
         kOldText},
        {"no stored project and a failed list: the chooser", "", "", true, refused(kEnterprises), {"reset", "chooser"},
         kChoose},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_EQ(setCurrentProjectId(row.storedProject), 0);
        setCurrentEnterpriseId(row.storedEnterprise);
        button_->setText(QString::fromUtf8(kOldText));
        steps_.log.clear();
        steps_.lists = 0;
        // With no stored project the login asks for the enterprise list.
        ASSERT_NO_FATAL_FAILURE(start(SessionLogin::cloud(), lists(row.withEnterprises), row.rules));
        flow_->enterpriseLoader()->load();
        ASSERT_TRUE(steps_.waitLists(1));
        EXPECT_EQ(steps_.log, row.expected);
        EXPECT_EQ(buttonText(), QString::fromUtf8(row.buttonAfter));
        EXPECT_FALSE(flow_->switcher()->isVisible()) << "the cloud has no switcher";
        flow_.reset();
        sim_.reset();
        Enterprises::instance().clear();
    }
}

// After a cloud login the operator opens the chooser while the login's own
// requests are still on their way; their answers come while it is open, and
// those that would lead to the chooser find it open. Another chooser over it
// would leave the first one behind, to come back with its old selection
// once the second is closed.
TEST_F(ProjectFlow, AnAnswerThatLeadsToTheChooserWhileItIsOpenOpensNoSecond) {
    struct Row {
        const char* name;
        std::string storedProject;
        std::string storedEnterprise;
        json rules;
        const char* lastAnswer;  // the answer that leads to the chooser
    };
    const std::vector<Row> rows = {
        {"an empty enterprise list", "", "", json::array(), "enterprises"},
        {"the stored enterprise has vanished", "P1", "E9", json::array(), "enterprises"},
        {"a failed project walk", "P1", "E1", refused(ProjectRegionTreeLoader::kProjectChildrenPath), "projects"},
        {"a refused set-project", "P1", "E1", refused(kSetCurrent), "set-project"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_EQ(setCurrentProjectId(row.storedProject), 0);
        setCurrentEnterpriseId(row.storedEnterprise);
        steps_.log.clear();
        steps_.lists = 0;
        maxChooserDepth_ = 0;
        const bool emptyList = row.storedProject.empty();
        ASSERT_NO_FATAL_FAILURE(start(SessionLogin::cloud(), lists(!emptyList), row.rules));
        // Queued after the flow's own handlers: the flow has acted on the answer.
        QObject::connect(flow_->projectLoader(), &HalvoProjectLoader::signalLoadProjectFinish, &steps_,
                         [this](int) { steps_.add("projects"); }, Qt::QueuedConnection);
        QObject::connect(flow_->projectLoader(), &HalvoProjectLoader::signalSetCurrentProject, &steps_,
                         [this](int) { steps_.add("set-project"); }, Qt::QueuedConnection);
        const std::string lastAnswer = row.lastAnswer;
        int opened = 0;
        whileChooserOpen_ = [&] {
            if (opened++ > 0) return;
            if (lastAnswer == "enterprises") {
                EXPECT_TRUE(steps_.waitLists(1));
            } else {
                EXPECT_TRUE(steps_.waitFor(lastAnswer));
            }
        };
        flow_->enterpriseLoader()->load();
        button_->click();
        whileChooserOpen_ = nullptr;
        EXPECT_EQ(maxChooserDepth_, 1) << "a chooser opened inside the open one";
        EXPECT_EQ(std::count(steps_.log.begin(), steps_.log.end(), "chooser"), 1);
        flow_.reset();
        sim_.reset();
        Enterprises::instance().clear();
    }
}

// An account event ends the cloud session while the operator has the
// chooser open: the chooser is closed as accepted, and the next login runs
// inside its loop, here to a version-2 server with no project stored yet.
// Its acceptance belongs to the session it was opened in: in the next one it
// would send the server the cloud's enterprise list request, reset the tree,
// write "choose" on the button and drop the switcher down.
TEST_F(ProjectFlow, AChooserClosedAsTheSessionEndsLeadsToNothingInTheNextSession) {
    struct Row {
        const char* name;
        bool sessionEnds;  // while the chooser is open
        bool projectChanged;
        bool listAsked;  // the chooser's own enterprise list
    };
    const std::vector<Row> rows = {
        {"accepted in its own session: the enterprise list again", false, false, true},
        {"closed as the session ended", true, false, false},
        {"closed as the session ended, a project picked before", true, true, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_EQ(setCurrentProjectId("P1"), 0);
        setCurrentEnterpriseId("E1");
        setCurrentEnterpriseName("企业一");
        button_->setText(QString::fromUtf8(kOldText));
        steps_.log.clear();
        steps_.lists = 0;
        // The server the next login reaches knows no cloud enterprise list.
        const json rules = row.sessionEnds ? refused(kEnterprises) : json::array();
        ASSERT_NO_FATAL_FAILURE(start(SessionLogin::cloud(), lists(true), rules));
        chooserResult_ = HalvoProjectFlow::kChooserAccepted;
        chooserChanged_ = row.projectChanged;
        whileChooserOpen_ = [&] {
            if (!row.sessionEnds) return;
            // The session's end, then the next login's start.
            flow_->stopLoading();
            login_ = SessionLogin::server(2, false);
            ASSERT_EQ(setCurrentProjectId(""), 0);
            flow_->stopLoading();
        };
        button_->click();
        whileChooserOpen_ = nullptr;
        // Asked after the chooser returned, on the same gateway: a request
        // the chooser's end made went out before this one.
        const auto later = HalvoEnterpriseLoader::create(sim_->gateway());
        QSignalSpy laterDone(later.get(), &HalvoEnterpriseLoader::signalGetEnterprises);
        later->load();
        ASSERT_TRUE(laterDone.wait(kDeadlineMs));
        if (row.listAsked) {
            ASSERT_TRUE(steps_.waitLists(1));
            EXPECT_EQ(sim_->loggedEntriesOf(kEnterprises).size(), 2u);
            EXPECT_NE(std::find(steps_.log.begin(), steps_.log.end(), "currentUser"), steps_.log.end());
        } else {
            QCoreApplication::processEvents();
            EXPECT_EQ(sim_->loggedEntriesOf(kEnterprises).size(), 1u) << "the ended session's list was asked";
            EXPECT_EQ(steps_.lists, 0);
            EXPECT_EQ(steps_.log, Log{"chooser"});
            EXPECT_EQ(buttonText().toStdString(), kOldText);
            EXPECT_FALSE(flow_->switcher()->isVisible()) << "the switcher dropped down";
        }
        flow_.reset();
        sim_.reset();
        Enterprises::instance().clear();
    }
}

// An account event ends the session while the reselect tip or the refresh
// question is open, and the next login runs inside its loop. The OK pressed
// on it afterwards belongs to the session over: in the next one it would
// open the chooser or drop the switcher down unasked, or walk the next
// user's projects.
TEST_F(ProjectFlow, ATipOrQuestionAnsweredAfterTheSessionEndedLeadsToNothingInTheNextSession) {
    struct Row {
        const char* name;
        bool refresh;  // the refresh question, else the reselect tip
        bool sessionEnds;
        SessionLogin next;  // the login that runs while it is open
        Log expected;
        bool refreshAsked;
    };
    const std::string gone = "prompt 企业不存在，请重新选择。";
    const std::vector<Row> rows = {
        {"the tip in its own session: the chooser follows", false, false, SessionLogin::cloud(),
         {"reset", gone, "chooser"}, false},
        {"the tip, the next login the cloud's: no chooser", false, true, SessionLogin::cloud(), {"reset", gone},
         false},
        {"the tip, the next login a server's: no switcher", false, true, SessionLogin::server(2, false),
         {"reset", gone}, false},
        {"the question in its own session: the refresh", true, false, SessionLogin::server(1, false), {"confirm"},
         true},
        {"the question, the next login a server's: no refresh", true, true, SessionLogin::server(2, false),
         {"confirm"}, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_EQ(setCurrentProjectId("P1"), 0);
        // Gone from the cloud's list: the tip.
        setCurrentEnterpriseId(row.refresh ? "" : "E9");
        steps_.log.clear();
        steps_.lists = 0;
        const SessionLogin first = row.refresh ? SessionLogin::server(1, false) : SessionLogin::cloud();
        ASSERT_NO_FATAL_FAILURE(start(first, lists(!row.refresh)));
        playbackBusy_ = row.refresh;
        confirmAnswer_ = true;
        whileTipOpen_ = [&] {
            if (!row.sessionEnds) return;
            // The session's end, then the next login's start.
            flow_->stopLoading();
            login_ = row.next;
            ASSERT_EQ(setCurrentProjectId(""), 0);
            flow_->stopLoading();
        };
        if (row.refresh) {
            flow_->slotRefreshProject();
        } else {
            flow_->enterpriseLoader()->load();
            ASSERT_TRUE(steps_.waitLists(1));
        }
        whileTipOpen_ = nullptr;
        EXPECT_EQ(steps_.log, row.expected);
        SwitchProjectDialog* switcher = flow_->switcher();
        EXPECT_FALSE(switcher->isVisible()) << "the switcher dropped down";
        auto* refresh = switcher->findChild<QPushButton*>("btnRefresh");
        ASSERT_NE(refresh, nullptr);
        if (row.refreshAsked) {
            EXPECT_FALSE(refresh->isEnabled());
            EXPECT_EQ(sim_->entriesOf(ProjectRegionTreeLoader::kRootProjectsPath, 1).size(), 1u);
        } else {
            EXPECT_TRUE(refresh->isEnabled()) << "a refresh started";
            // Asked after the answer, on the same gateway: a walk the answer
            // started went out before this one.
            const auto later = HalvoEnterpriseLoader::create(sim_->gateway());
            QSignalSpy laterDone(later.get(), &HalvoEnterpriseLoader::signalGetEnterprises);
            later->load();
            ASSERT_TRUE(laterDone.wait(kDeadlineMs));
            EXPECT_TRUE(sim_->loggedEntriesOf(ProjectRegionTreeLoader::kRootProjectsPath).empty())
                << "the next session's projects were walked";
        }
        flow_.reset();
        sim_.reset();
        Enterprises::instance().clear();
    }
    playbackBusy_ = false;
}

// A later login in the same run, of a user with no project stored yet:
// while his lists are still on their way, the button shows nothing of the
// enterprise and project of the user before (kOldText stands for them), as
// on the run's first login.
TEST_F(ProjectFlow, ALaterLoginWithNoProjectStoredShowsNoProjectOfTheUserBefore) {
    struct Row {
        const char* name;
        SessionLogin login;
        int enterpriseLists;   // answered before the held list is asked for
        const char* heldPath;  // the list held back until the check is done
        Log expected;          // the steps the flow took by then
    };
    const std::vector<Row> rows = {
        {"a cloud login: the enterprise list came, its projects are on their way", SessionLogin::cloud(), 1,
         ProjectRegionTreeLoader::kProjectChildrenPath, {"currentUser"}},
        {"a server login: its project list is on its way", SessionLogin::server(1, false), 0,
         ProjectRegionTreeLoader::kRootProjectsPath, {}},
    };
    int held = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_EQ(setCurrentProjectId(""), 0);
        setCurrentEnterpriseId("");
        setCurrentEnterpriseName("");
        button_->setText(QString::fromUtf8(kOldText));
        steps_.log.clear();
        steps_.lists = 0;
        const std::string go = dir_.file("go" + std::to_string(held++));
        const json rules = json::array({once(row.heldPath, {{"hold_until", go}})});
        ASSERT_NO_FATAL_FAILURE(start(row.login, lists(true), rules));
        flow_->loadProjectsAfterLogin();
        if (row.enterpriseLists > 0) {
            ASSERT_TRUE(steps_.waitLists(row.enterpriseLists));
        }
        ASSERT_EQ(sim_->entriesOf(row.heldPath, 1).size(), 1u);
        QCoreApplication::processEvents();
        EXPECT_EQ(steps_.log, row.expected);
        EXPECT_EQ(buttonText(), QString()) << "the user before's project is on the button";
        std::ofstream(go).put('1');
        flow_.reset();
        sim_.reset();
        Enterprises::instance().clear();
    }
}

TEST_F(ProjectFlow, CloudKnownEnterpriseLoadsItsProjectsAndMakesTheStoredOneCurrent) {
    ASSERT_EQ(setCurrentProjectId("P1"), 0);
    setCurrentEnterpriseId("E1");
    setCurrentEnterpriseName("企业一");
    ASSERT_NO_FATAL_FAILURE(start(SessionLogin::cloud(), lists(true)));
    flow_->enterpriseLoader()->load();
    ASSERT_TRUE(steps_.waitFor("menu"));
    EXPECT_EQ(steps_.log, (Log{"currentUser", "messages", "reset", "menu", "messages"}));
    EXPECT_EQ(buttonText(), QString::fromUtf8("企业一/北京"));
    const auto bodies = halvo::test::platform::bodiesOf(*sim_, kSetCurrent, 1);
    ASSERT_EQ(bodies.size(), 1u);
    EXPECT_EQ(bodies[0], (json{{"projectId", "P1"}}));
}

TEST_F(ProjectFlow, ReloadingTheCurrentProjectKeepsCustomGroupsNotYetSaved) {
    // The process's one user key, as the session's other tests have it.
    ::platform::SecretStore::setBackend(::platform::SecretStore::Backend::KeyFile);
    ::platform::SecretStore::setKeyFolder(halvo::test::accounts::keyFolder());
    halvo::test::TempDir userFolder;
    HalvoCustomGroupManager::Environment groupEnv;
    groupEnv.userFolder = [&userFolder] { return userFolder.path(); };
    groupEnv.dataRoot = [&userFolder] { return userFolder.path(); };
    groups_ = HalvoCustomGroupManager::create(groupEnv);
    groups_->open();
    ASSERT_TRUE(groups_->store().isOpen());
    ASSERT_EQ(setCurrentProjectId("P1"), 0);
    setCurrentEnterpriseId("E1");
    groups_->setProjectId("P1");
    ASSERT_EQ(groups_->load(), 0);
    // Made in the editor: in the list only, until the next save point.
    CustomGroup made;
    made.ProjectID = "P1";
    made.GroupID = "1700000000:42";
    made.GroupName = "entrance";
    made.devices.push_back({"dev-1", "gate", made.GroupID, 0});
    groups_->addGroup(made);

    // The chooser accepted without a change: the enterprise list and the
    // current project are fetched again.
    ASSERT_NO_FATAL_FAILURE(start(SessionLogin::cloud(), lists(true)));
    flow_->enterpriseLoader()->load();
    ASSERT_TRUE(steps_.waitUntil([&] { return steps_.log.size() >= 5; }));
    EXPECT_EQ(steps_.log, (Log{"currentUser", "messages", "reset", "menu", "messages"}));
    EXPECT_EQ(groups_->projectId(), "P1");
    ASSERT_EQ(groups_->groupCount(), 1);
    EXPECT_EQ(groups_->groups()[0].GroupName, "entrance");
    ASSERT_EQ(groups_->groups()[0].devices.size(), 1u);
    EXPECT_EQ(groups_->groups()[0].devices[0].DeviceID, "dev-1");
    flow_.reset();
    groups_.reset();
}

TEST_F(ProjectFlow, ServerLoginLoadsProjectsOrOpensTheSwitcher) {
    struct Row {
        const char* name;
        SessionLogin login;
        json rules;
        Log expected;
        bool switcherShown;
    };
    const json refuseRoots = refused(ProjectRegionTreeLoader::kRootProjectsPath);
    const std::vector<Row> rows = {
        {"a version-1 server: the list at once, then its top project", SessionLogin::server(1, false),
         json::array(), {"messages", "reset", "menu", "messages"}, false},
        {"a failed project list: \"choose\" and the switcher", SessionLogin::server(1, false), refuseRoots, {},
         true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_EQ(setCurrentProjectId(""), 0);
        steps_.log.clear();
        ASSERT_NO_FATAL_FAILURE(start(row.login, lists(false, kLongName), row.rules));
        QObject::connect(flow_->projectLoader(), &HalvoProjectLoader::signalLoadProjectFinish, &steps_,
                         [this](int) { steps_.add("finished"); }, Qt::QueuedConnection);
        flow_->loadProjectsAfterLogin();
        ASSERT_TRUE(steps_.waitFor("finished"));
        // The switch that follows a loaded list answers later.
        Log seen;
        ASSERT_TRUE(steps_.waitUntil([&] {
            seen.clear();
            for (const std::string& s : steps_.log) {
                if (s != "finished") seen.push_back(s);
            }
            return seen.size() >= row.expected.size();
        }));
        EXPECT_EQ(seen, row.expected);
        EXPECT_EQ(flow_->switcher()->isVisible(), row.switcherShown);
        if (row.switcherShown) {
            EXPECT_EQ(buttonText(), QString::fromUtf8(kChoose));
        } else {
            EXPECT_EQ(getCurrentProjectId(), "P1");
            // A server's project name is elided in the middle to the button's width.
            EXPECT_EQ(buttonText(), button_->fontMetrics().elidedText(kLongName, Qt::ElideMiddle,
                                                                      ProjectButtonText::kWidthPx));
            EXPECT_NE(buttonText(), kLongName);
        }
        flow_.reset();
        sim_.reset();
    }
}

// The login asks for the stored project; before the platform answers, the
// operator picks another one in the switcher, which is answered first. The
// login's late answer must not make the stored project current again (the
// tree, the groups and the rights would be the old project's under the new
// one's name), and the login still goes on with the project now current.
TEST_F(ProjectFlow, ALateAnswerOfTheLoginsChoiceDoesNotUndoTheSwitchersChoice) {
    ASSERT_EQ(setCurrentProjectId("P1"), 0);
    const std::string go = dir_.file("go");
    ASSERT_NO_FATAL_FAILURE(
        start(SessionLogin::server(1, false), lists(false), json::array({once(kSetCurrent, {{"hold_until", go}})})));
    flow_->loadProjectsAfterLogin();
    HalvoProjectLoader* switcherLoader = flow_->switcher()->projectLoader();
    QObject::connect(switcherLoader, &HalvoProjectLoader::signalSetCurrentProject, &steps_,
                     [this](int code) { steps_.add("switched " + std::to_string(code)); }, Qt::QueuedConnection);
    ASSERT_EQ(sim_->entriesOf(kSetCurrent, 1).size(), 1u);
    flow_->switcher()->setProject("P2");
    ASSERT_TRUE(steps_.waitFor("switched 0"));
    EXPECT_EQ(getCurrentProjectId(), "P2");
    std::ofstream(go).put('1');
    ASSERT_TRUE(steps_.waitFor("messages")) << "the login's answer did not lead it on";
    EXPECT_EQ(getCurrentProjectId(), "P2") << "the login's late answer undid the switch";
    EXPECT_EQ(sim_->entriesOf(kSetCurrent, 2).size(), 2u);
}

TEST_F(ProjectFlow, SwitchButtonTogglesTheSwitcherAndLosingTheFocusElsewhereHidesIt) {
    ASSERT_EQ(setCurrentProjectId("P1"), 0);
    ASSERT_NO_FATAL_FAILURE(start(SessionLogin::server(1, false), lists(false)));
    SwitchProjectDialog* switcher = flow_->switcher();
    button_->click();
    EXPECT_TRUE(switcher->isVisible());
    EXPECT_EQ(switcher->pos(), button_->mapToGlobal(QPoint(HalvoProjectFlow::kSwitcherOffsetX, button_->height())));
    button_->click();
    EXPECT_FALSE(switcher->isVisible());

    button_->click();
    ASSERT_TRUE(switcher->isVisible());
    // Deactivated while the pointer is on the button: the button's click decides.
    QCursor::setPos(button_->mapToGlobal(button_->rect().center()));
    if (button_->rect().contains(button_->mapFromGlobal(QCursor::pos()))) {
        QEvent onButton(QEvent::WindowDeactivate);
        QCoreApplication::sendEvent(switcher, &onButton);
        EXPECT_TRUE(switcher->isVisible());
    }
    QCursor::setPos(button_->mapToGlobal(QPoint(button_->width() + 300, button_->height() + 300)));
    QEvent elsewhere(QEvent::WindowDeactivate);
    QCoreApplication::sendEvent(switcher, &elsewhere);
    EXPECT_FALSE(switcher->isVisible());
    EXPECT_TRUE(steps_.log.empty());
}

// The first user has the switcher open, another project selected but not
// yet chosen, when the session ends (a forced logout leaves no click that
// would close it). The switcher must not stay over the login and the next
// session, to make that selection current when the next user's work takes
// the focus from it.
TEST_F(ProjectFlow, TheSessionsEndClosesTheSwitcherWithoutMakingItsSelectionCurrent) {
    ASSERT_EQ(setCurrentProjectId("P1"), 0);
    ASSERT_NO_FATAL_FAILURE(start(SessionLogin::server(1, false), lists(false)));
    SwitchProjectDialog* switcher = flow_->switcher();
    int walks = 0;
    QObject::connect(switcher->projectLoader(), &HalvoProjectLoader::signalLoadProjectFinish, &steps_, [&](int) {
        walks++;
        steps_.add("walk");
    });
    button_->click();
    ASSERT_TRUE(steps_.waitUntil([&] { return walks == 1; }));
    switcher->selectProject(QStringLiteral("P4"));

    // As the session ends, and the login dialog runs with the window hidden.
    flow_->stopLoading();
    window_->hide();
    EXPECT_FALSE(switcher->isVisible()) << "the leaving user's switcher stays open";
    window_->show();

    // The next session: the window takes the focus, then the user opens
    // the switcher, whose walk goes after anything its closing asked.
    QCursor::setPos(button_->mapToGlobal(QPoint(button_->width() + 300, button_->height() + 300)));
    QEvent elsewhere(QEvent::WindowDeactivate);
    QCoreApplication::sendEvent(switcher, &elsewhere);
    button_->click();
    ASSERT_TRUE(switcher->isVisible());
    ASSERT_TRUE(steps_.waitUntil([&] { return walks == 2; }));
    QCoreApplication::processEvents();
    EXPECT_TRUE(sim_->loggedEntriesOf(kSetCurrent).empty()) << "the leaving user's selection was asked for";
    EXPECT_EQ(getCurrentProjectId(), "P1");
}

TEST_F(ProjectFlow, RefreshAsksOnlyWhilePlaybackHoldsADevice) {
    struct Row {
        const char* name;
        bool busy;
        bool answer;
        Log expected;
        bool reloads;
    };
    const std::vector<Row> rows = {
        {"no playback: no question", false, false, {}, true},
        {"playback, declined: nothing", true, false, {"confirm"}, false},
        {"playback, confirmed", true, true, {"confirm"}, true},
    };
    ASSERT_EQ(setCurrentProjectId("P1"), 0);
    ASSERT_NO_FATAL_FAILURE(start(SessionLogin::server(1, false), lists(false)));
    size_t reloads = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        steps_.log.clear();
        playbackBusy_ = row.busy;
        confirmAnswer_ = row.answer;
        flow_->slotRefreshProject();
        EXPECT_EQ(steps_.log, row.expected);
        if (row.reloads) reloads++;
        // Each reload asks for the root projects; a refused one asks nothing
        // (seen by the count once a later reload has come).
        if (row.reloads) {
            EXPECT_EQ(sim_->entriesOf(ProjectRegionTreeLoader::kRootProjectsPath, reloads).size(), reloads);
        }
    }
    EXPECT_EQ(sim_->loggedEntriesOf(ProjectRegionTreeLoader::kRootProjectsPath).size(), reloads);
}

// The first user's switcher walks the root projects (a show or a refresh)
// and a page is slow; the session ends, and the next user's dev.db opens
// before the page comes. None of the first user's projects goes into it,
// and the switcher's refresh button no longer spins for a load that is over.
TEST_F(ProjectFlow, StoppingTheLoadsEndsTheSwitchersWalkBeforeTheNextUsersCacheOpens) {
    struct Row {
        const char* name;
        std::function<void(HalvoProjectFlow&)> walk;
    };
    const std::vector<Row> rows = {
        {"the walk of a show", [](HalvoProjectFlow& flow) { flow.slotSwitchProjectClick(); }},
        {"the walk of a refresh", [](HalvoProjectFlow& flow) { flow.slotRefreshProject(); }},
    };
    int row = 0;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        ASSERT_EQ(DeviceTreeCacheDb::instance()->open(path_), 0);
        ASSERT_EQ(setCurrentProjectId("P1"), 0);
        const std::string go = dir_.file("go-switcher" + std::to_string(row));
        ASSERT_NO_FATAL_FAILURE(start(SessionLogin::server(1, false), lists(false),
                                      json::array({once(ProjectRegionTreeLoader::kProjectChildrenPath,
                                                        {{"hold_until", go}})})));
        SwitchProjectDialog* switcher = flow_->switcher();
        QSignalSpy finishes(switcher->projectLoader(), &HalvoProjectLoader::signalLoadProjectFinish);
        QSignalSpy pages(switcher->projectLoader(), &HalvoProjectLoader::signalLoadProjects);
        auto* refresh = switcher->findChild<QPushButton*>("btnRefresh");
        r.walk(*flow_);
        ASSERT_EQ(sim_->entriesOf(ProjectRegionTreeLoader::kProjectChildrenPath, 1).size(), 1u);
        ASSERT_FALSE(refresh->isEnabled()) << "no walk under way";

        flow_->stopLoading();
        const int pagesShown = pages.count();
        EXPECT_TRUE(refresh->isEnabled()) << "the refresh button spins for a stopped walk";
        const std::string nextCache = dir_.file("next-user" + std::to_string(row++) + ".db");
        kutil::sql::SQLiteEncrypted::setKey(nextCache, halvo::test::makeDatabaseKey(8602));
        ASSERT_EQ(DeviceTreeCacheDb::instance()->open(nextCache), 0);
        halvo::test::LogCapture log;
        std::ofstream(go).put('1');
        // The held page has come; a walk that ends does so after its save.
        ASSERT_TRUE(halvo::test::session::waitForHeldPage(finishes, log, kDeadlineMs));
        QCoreApplication::processEvents();
        EXPECT_TRUE(finishes.isEmpty()) << "the stopped walk ended in the next user's session";
        EXPECT_EQ(pages.count(), pagesShown) << "the stopped walk's pages reached the switcher's tree";
        EXPECT_TRUE(listCachedProjectIds().empty()) << "the user before's projects are in the next user's dev.db";
        flow_.reset();
        sim_.reset();
    }
}

}  // namespace
