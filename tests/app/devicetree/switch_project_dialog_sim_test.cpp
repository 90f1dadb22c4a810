// The project switcher of a management-server login (version 1) against the
// simulated platform, with the device-tree cache in a temporary dev.db: the
// loads of each show, what a click or a hide makes current (the server's
// request log), also after the keys moved to a project or a root switch
// was refused, and the search box's clear button.

#include "app/devicetree/switch_project_dialog.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>
#include <QStandardItem>
#include <QStandardItemModel>
#include <QTest>

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/devicetree/halvo_project_tree_view.h"
#include "app/devicetree/halvo_project_tree_widget.h"
#include "business/halvo/current_project.h"
#include "business/halvo/device_tree_cache_db.h"
#include "business/halvo/halvo_protocol_spec.h"
#include "business/halvo/project_region_tree_loader.h"
#include "tests/app/devicetree/gui_signal_waiter.h"
#include "tests/app/devicetree/screen_pictures.h"
#include "tests/business/halvo/device_list_sim.h"
#include "tests/support/sqlcipher_cli.h"
#include "tests/support/temp_dir.h"
#include "util/sql/sqlite_encrypted.h"

namespace {

using halvo::test::platform::PlatformSim;
using kbusiness::HalvoBusiness::DeviceTreeCacheDb;
using kbusiness::HalvoBusiness::HalvoProtocolSpec;
using kbusiness::HalvoBusiness::ProjectRegionTreeLoader;
using kbusiness::HalvoBusiness::project::getCurrentProjectId;
using kbusiness::HalvoBusiness::project::setCurrentProjectId;
using nlohmann::json;

constexpr const char* kSetCurrent = "/korrin/resource/v1/setCurrentProject";
constexpr int kDeadlineMs = 60000;
constexpr int kIdRole = 260;
constexpr int kTickRole = 262;

// P1 > P2, beside P4: root projects of a management server.
json projects() {
    return {{"enterprises", json::array()},
            {"projects", json::array({{{"projectId", "P1"}, {"projectName", "北京"}},
                                      {{"projectId", "P2"}, {"projectName", "上海"}, {"parentId", "P1"}},
                                      {{"projectId", "P4"}, {"projectName", "广州"}}})},
            {"regions", json::array()}};
}

class Events : public halvo::test::devicetree::GuiSignalWaiter {
public:
    explicit Events(SwitchProjectDialog& dialog) : GuiSignalWaiter(kDeadlineMs) {
        connect(&dialog, &SwitchProjectDialog::signalCurProjectChanged, this, [this] {
            changed++;
            wake();
        });
        connect(dialog.projectLoader(), &HalvoProjectLoader::signalSetCurrentProject, this, [this](int code) {
            setCodes.push_back(code);
            wake();
        });
        connect(dialog.projectLoader(), &HalvoProjectLoader::signalLoadProjectFinish, this, [this](int) {
            finished++;
            wake();
        });
    }
    using GuiSignalWaiter::waitFor;
    int changed = 0;
    int finished = 0;
    std::vector<int> setCodes;
};

class Switcher : public testing::Test {
protected:
    void SetUp() override {
        path_ = dir_.file("dev.db");
        kutil::sql::SQLiteEncrypted::setKey(path_, halvo::test::makeDatabaseKey(7803));
        ASSERT_EQ(DeviceTreeCacheDb::instance()->open(path_), 0);
        HalvoProtocolSpec::instance().reset();
        sim_ = std::make_unique<PlatformSim>();
        ASSERT_TRUE(halvo::test::platform::startDeviceLists(*sim_, projects(), rules())) << sim_->error();
        dialog_ = std::make_unique<SwitchProjectDialog>(nullptr, sim_->gateway(), [] { return false; });
        events_ = std::make_unique<Events>(*dialog_);
    }
    // What the simulated platform answers otherwise than by default.
    virtual json rules() const { return json::array(); }
    void TearDown() override {
        events_.reset();
        dialog_.reset();
        if (sim_) sim_->stop();
        DeviceTreeCacheDb::instance()->close();
    }
    // Shows the popup and waits for the tree to be filled.
    void showLoaded() {
        const int before = events_->finished;
        dialog_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog_.get()));
        ASSERT_TRUE(events_->waitFor([&] { return events_->finished > before; }));
        ASSERT_TRUE(dialog_->findChild<QPushButton*>("btnRefresh")->isEnabled());
        ASSERT_EQ(dialog_->projectTree()->projectModel()->rowCount(), 2);
    }
    void clickProject(const QString& id) {
        HalvoProjectTreeView* view = dialog_->projectTree()->projectView();
        view->viewport()->grab();  // the delegate learns where names are
        QStandardItemModel* model = dialog_->projectTree()->projectModel();
        const auto hits = model->match(model->index(0, 0), kIdRole, id, 1, Qt::MatchExactly | Qt::MatchRecursive);
        ASSERT_EQ(hits.size(), 1);
        const QRect row = view->visualRect(hits.first());
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, QPoint(row.left() + 40, row.center().y()));
    }
    // One set-current request named `id`, it succeeded and `id` is current.
    void expectMadeCurrent(const char* id) {
        ASSERT_TRUE(events_->waitFor([&] { return !events_->setCodes.empty(); }));
        EXPECT_EQ(events_->setCodes, std::vector<int>{0});
        EXPECT_EQ(events_->changed, 1);
        EXPECT_EQ(getCurrentProjectId(), id);
        const auto bodies = halvo::test::platform::bodiesOf(*sim_, kSetCurrent, 1);
        ASSERT_EQ(bodies.size(), 1u);
        EXPECT_EQ(bodies[0], (json{{"projectId", id}}));
    }

    halvo::test::TempDir dir_;
    std::string path_;
    std::unique_ptr<PlatformSim> sim_;
    std::unique_ptr<SwitchProjectDialog> dialog_;
    std::unique_ptr<Events> events_;
};

TEST_F(Switcher, EachShowAsksForTheRootProjectsAgain) {
    for (size_t show = 1; show <= 2; ++show) {
        SCOPED_TRACE(show);
        ASSERT_NO_FATAL_FAILURE(showLoaded());
        EXPECT_EQ(sim_->entriesOf(ProjectRegionTreeLoader::kRootProjectsPath, show).size(), show);
        dialog_->hide();
    }
}

TEST_F(Switcher, AClickMakesTheProjectCurrentAndHides) {
    ASSERT_EQ(setCurrentProjectId("P1"), 0);
    ASSERT_NO_FATAL_FAILURE(showLoaded());
    ASSERT_NO_FATAL_FAILURE(clickProject("P4"));
    EXPECT_FALSE(dialog_->isVisible());
    ASSERT_NO_FATAL_FAILURE(expectMadeCurrent("P4"));
}

TEST_F(Switcher, ClickingTheCurrentProjectHidesAndChangesNothing) {
    ASSERT_EQ(setCurrentProjectId("P1"), 0);
    ASSERT_NO_FATAL_FAILURE(showLoaded());
    ASSERT_NO_FATAL_FAILURE(clickProject("P1"));
    EXPECT_FALSE(dialog_->isVisible());
    ASSERT_TRUE(events_->waitFor([&] { return !events_->setCodes.empty(); }));
    EXPECT_EQ(events_->changed, 0);
    EXPECT_EQ(getCurrentProjectId(), "P1");
}

TEST_F(Switcher, ASelectionIsCommittedByHiding) {
    ASSERT_EQ(setCurrentProjectId("P1"), 0);
    ASSERT_NO_FATAL_FAILURE(showLoaded());
    // As the keyboard selects: the tree's selection changes, nothing is sent.
    dialog_->selectProject("P2");
    EXPECT_TRUE(dialog_->isVisible());
    dialog_->hide();
    ASSERT_TRUE(events_->waitFor([&] { return !events_->setCodes.empty(); }));
    EXPECT_EQ(events_->changed, 1);
    EXPECT_EQ(getCurrentProjectId(), "P2");
    EXPECT_EQ(halvo::test::platform::bodiesOf(*sim_, kSetCurrent, 1).at(0), (json{{"projectId", "P2"}}));

    // A hide without another selection sends nothing more.
    ASSERT_NO_FATAL_FAILURE(showLoaded());
    dialog_->hide();
    ASSERT_NO_FATAL_FAILURE(showLoaded());
    EXPECT_EQ(sim_->entriesOf(kSetCurrent, 1).size(), 1u);
}

// A keyboard user opens P1's branch and walks down to P2: the popup stays
// open with P2 ticked, and hiding it (a click elsewhere) makes P2 current.
TEST_F(Switcher, AProjectReachedWithTheKeysIsCommittedByHiding) {
    ASSERT_EQ(setCurrentProjectId("P1"), 0);
    ASSERT_NO_FATAL_FAILURE(showLoaded());
    HalvoProjectTreeView* view = dialog_->projectTree()->projectView();
    QStandardItemModel* model = dialog_->projectTree()->projectModel();
    view->setFocus();
    QTest::keyClick(view, Qt::Key_Home);
    QTest::keyClick(view, Qt::Key_Right);  // opens P1
    for (int presses = 0; presses < 3 && view->currentIndex().data(kIdRole).toString() != "P2"; ++presses) {
        QTest::keyClick(view, Qt::Key_Down);
    }
    ASSERT_EQ(view->currentIndex().data(kIdRole).toString(), "P2");
    EXPECT_TRUE(dialog_->isVisible());
    ASSERT_EQ(dialog_->projectTree()->selectedProjectId(), "P2");
    const auto ticked = model->match(model->index(0, 0), kTickRole, true, -1, Qt::MatchExactly | Qt::MatchRecursive);
    ASSERT_EQ(ticked.size(), 1);
    EXPECT_EQ(ticked.first().data(kIdRole).toString(), "P2");

    dialog_->hide();
    ASSERT_NO_FATAL_FAILURE(expectMadeCurrent("P2"));
}

class SwitcherRefusingOnce : public Switcher {
protected:
    json rules() const override {
        return json::array({halvo::test::platform::once(kSetCurrent, {{"reply", {{"error_code", -30001}}}})});
    }
};

// The root switch comes while the popup is hidden, and the platform refuses
// it. Opened later, the popup commits by hiding what the keys selected, that
// root project too: the switch before left no request of its own in flight.
TEST_F(SwitcherRefusingOnce, ARootSwitchWhileHiddenLeavesTheNextHideFreeToCommit) {
    ASSERT_EQ(setCurrentProjectId("P1"), 0);
    ASSERT_FALSE(dialog_->isVisible());
    dialog_->switchToRootProject("P4");
    ASSERT_TRUE(events_->waitFor([&] { return !events_->setCodes.empty(); }));
    EXPECT_EQ(events_->setCodes, std::vector<int>{-30001});
    EXPECT_EQ(getCurrentProjectId(), "P1");

    ASSERT_NO_FATAL_FAILURE(showLoaded());
    dialog_->selectProject("P4");
    dialog_->hide();
    ASSERT_TRUE(events_->waitFor([&] { return events_->setCodes.size() >= 2; }));
    EXPECT_EQ(events_->setCodes, (std::vector<int>{-30001, 0}));
    EXPECT_EQ(events_->changed, 1);
    EXPECT_EQ(getCurrentProjectId(), "P4");
    EXPECT_EQ(halvo::test::platform::bodiesOf(*sim_, kSetCurrent, 2).at(1), (json{{"projectId", "P4"}}));
}

TEST_F(Switcher, TheClearButtonShowsOnlyWhileThereIsText) {
    ASSERT_NO_FATAL_FAILURE(showLoaded());
    QLineEdit* edit = dialog_->searchLineEdit();
    EXPECT_FALSE(dialog_->cancelButton()->isVisible());
    QTest::sendKeyEvent(QTest::Click, edit, Qt::Key_unknown, QStringLiteral("上"), Qt::NoModifier);
    EXPECT_TRUE(dialog_->cancelButton()->isVisible());
    EXPECT_EQ(dialog_->projectTree()->currentPage(), 1);
    EXPECT_EQ(dialog_->projectTree()->searchModel()->rowCount(), 1);  // 北京 > 上海
    QTest::keyClick(edit, Qt::Key_Backspace);
    EXPECT_FALSE(dialog_->cancelButton()->isVisible());
    EXPECT_EQ(dialog_->projectTree()->currentPage(), 0);
    QTest::sendKeyEvent(QTest::Click, edit, Qt::Key_unknown, QStringLiteral("广"), Qt::NoModifier);
    QTest::mouseClick(dialog_->cancelButton(), Qt::LeftButton);
    EXPECT_TRUE(edit->text().isEmpty());
    EXPECT_FALSE(dialog_->cancelButton()->isVisible());
    EXPECT_EQ(dialog_->projectTree()->currentPage(), 0);
}

// The refresh button and the search box's buttons as a person sees them,
// the popup on its own X server: each grabbed button is its picture for
// the state over the white it sits on, not an empty face.
class SwitcherX11 : public Switcher {
protected:
    void SetUp() override {
        HALVO_REQUIRE_X11();
        Switcher::SetUp();
    }
    // A new platform with these rules, and a new popup talking to it.
    void restartWith(const json& rules) {
        events_.reset();
        dialog_.reset();
        sim_->stop();
        sim_ = std::make_unique<PlatformSim>();
        ASSERT_TRUE(halvo::test::platform::startDeviceLists(*sim_, projects(), rules)) << sim_->error();
        dialog_ = std::make_unique<SwitchProjectDialog>(nullptr, sim_->gateway(), [] { return false; });
        events_ = std::make_unique<Events>(*dialog_);
    }

    static constexpr int kLeft = 60;
    static constexpr int kTop = 50;
    halvo::test::devicetree::ScreenPlacement screen_;
};

// A refresh whose answer the platform holds back: the refresh button turns
// through its spinner in place of its picture, as the main window's
// refresh makes it.
TEST_F(SwitcherX11, TheRefreshButtonTurnsItsSpinnerWhileProjectsLoad) {
    ASSERT_NO_FATAL_FAILURE(restartWith(json::array(
        {{{"match", {{"path", ProjectRegionTreeLoader::kRootProjectsPath}}}, {"skip", 1}, {"delay_ms", 60000}}})));
    ASSERT_NO_FATAL_FAILURE(showLoaded());
    ASSERT_TRUE(screen_.place(dialog_.get(), QPoint(kLeft, kTop)));
    ASSERT_TRUE(halvo::test::devicetree::pointAt(QPoint(kLeft / 2, kTop / 2)));
    dialog_->refreshProject();
    ASSERT_EQ(sim_->entriesOf(ProjectRegionTreeLoader::kRootProjectsPath, 2).size(), 2u);
    auto* refresh = dialog_->findChild<QPushButton*>("btnRefresh");
    ASSERT_NE(refresh, nullptr);
    EXPECT_FALSE(refresh->isEnabled());
    const std::string file = "switcher_btnRefresh_loading.ppm";
    size_t frames = 0;
    EXPECT_TRUE(halvo::test::devicetree::screenTurnsSpinner(screen_.onScreen(refresh),
                                                            refresh->palette().color(QPalette::Window), file, &frames))
        << frames << " frames seen; see " << halvo::test::gui::failureFolder() << "/" << file;
}

TEST_F(SwitcherX11, TheRefreshAndSearchButtonsShowTheirPictures) {
    ASSERT_NO_FATAL_FAILURE(showLoaded());
    ASSERT_TRUE(screen_.place(dialog_.get(), QPoint(kLeft, kTop)));
    QTest::sendKeyEvent(QTest::Click, dialog_->searchLineEdit(), Qt::Key_unknown, QStringLiteral("上"),
                        Qt::NoModifier);  // shows the clear button
    halvo::test::devicetree::expectLooks(
        screen_, *dialog_, halvo::test::devicetree::refreshSearchClearLooks("btnCancel", false),
        [](QPushButton* button, bool enabled) { button->setEnabled(enabled); }, QPoint(kLeft / 2, kTop / 2),
        "switcher_");
}

}  // namespace
