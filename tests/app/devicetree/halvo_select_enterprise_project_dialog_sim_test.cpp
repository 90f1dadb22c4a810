// The cloud's enterprise and project chooser against the simulated platform,
// with the device-tree cache in a temporary dev.db: the row and projects it
// opens on, what a click on an enterprise stores, what "确定" and "取消"
// send (the platform's request log) and end with, and its failed and empty
// pages.

#include "app/devicetree/halvo_select_enterprise_project_dialog.h"

#include <gtest/gtest.h>

#include <QPushButton>
#include <QStandardItemModel>
#include <QTest>
#include <QTreeView>

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/devicetree/halvo_project_tree_widget.h"
#include "business/halvo/current_project.h"
#include "business/halvo/device_tree_cache_db.h"
#include "business/halvo/enterprise.h"
#include "business/halvo/halvo_protocol_spec.h"
#include "business/halvo/project_region_tree_loader.h"
#include "tests/app/devicetree/gui_signal_waiter.h"
#include "tests/business/halvo/device_list_sim.h"
#include "tests/support/sqlcipher_cli.h"
#include "tests/support/temp_dir.h"
#include "util/sql/sqlite_encrypted.h"

namespace {

using Dialog = HalvoSelectEnterpriseProjectDialog;
using halvo::test::platform::once;
using halvo::test::platform::PlatformSim;
using kbusiness::HalvoBusiness::DeviceTreeCacheDb;
using kbusiness::HalvoBusiness::HalvoProtocolSpec;
using kbusiness::HalvoBusiness::ProjectRegionTreeLoader;
using kbusiness::HalvoBusiness::enterprise::currentEnterpriseId;
using kbusiness::HalvoBusiness::enterprise::Enterprises;
using kbusiness::HalvoBusiness::enterprise::setCurrentEnterpriseId;
using kbusiness::HalvoBusiness::project::getCurrentProjectId;
using kbusiness::HalvoBusiness::project::setCurrentProjectId;
using nlohmann::json;

constexpr const char* kEnterprises = "/korrin/resource/v1/getEnterpriseList";
constexpr const char* kSetCurrent = "/korrin/resource/v1/setCurrentProject";
constexpr int kDeadlineMs = 60000;

// E1 (root P1 > P2) and E2 (root P3).
json twoEnterprises(bool withList = true) {
    json enterprises = json::array();
    if (withList) {
        enterprises = json::array({{{"enterpriseId", "E1"}, {"enterpriseName", "企业一"}, {"enterpriseCode", "one"},
                                    {"owner", 1}, {"projects", {"P1"}}},
                                   {{"enterpriseId", "E2"}, {"enterpriseName", "企业二"}, {"enterpriseCode", "two"},
                                    {"owner", 0}, {"projects", {"P3"}}}});
    }
    return {{"enterprises", enterprises},
            {"projects", json::array({{{"projectId", "P1"}, {"projectName", "北京"}, {"enterpriseId", "E1"}},
                                      {{"projectId", "P2"}, {"projectName", "上海"}, {"enterpriseId", "E1"},
                                       {"parentId", "P1"}},
                                      {{"projectId", "P3"}, {"projectName", "广州"}, {"enterpriseId", "E2"}}})},
            {"regions", json::array()}};
}

class Events : public halvo::test::devicetree::GuiSignalWaiter {
public:
    explicit Events(Dialog& dialog) : GuiSignalWaiter(kDeadlineMs) {
        connect(&dialog, &QDialog::finished, this, [this](int result) {
            results.push_back(result);
            wake();
        });
        connect(dialog.projectLoader(), &HalvoProjectLoader::signalLoadProjectFinish, this, [this](int) {
            loads++;
            wake();
        });
        connect(dialog.enterpriseLoader(), &HalvoEnterpriseLoader::signalGetEnterprises, this,
                [this](int, const std::vector<HalvoEnterpriseLoader::Enterprise>&) {
                    lists++;
                    wake();
                });
    }
    using GuiSignalWaiter::waitFor;
    std::vector<int> results;
    int loads = 0;
    int lists = 0;
};

class Chooser : public testing::Test {
protected:
    void SetUp() override {
        path_ = dir_.file("dev.db");
        kutil::sql::SQLiteEncrypted::setKey(path_, halvo::test::makeDatabaseKey(7811));
        ASSERT_EQ(DeviceTreeCacheDb::instance()->open(path_), 0);
        HalvoProtocolSpec::instance().reset();
        Enterprises::instance().clear();
    }
    void TearDown() override {
        events_.reset();
        dialog_.reset();
        if (sim_) sim_->stop();
        Enterprises::instance().clear();
        DeviceTreeCacheDb::instance()->close();
    }
    void serve(const json& lists, const json& rules = json::array()) {
        sim_ = std::make_unique<PlatformSim>();
        ASSERT_TRUE(halvo::test::platform::startDeviceLists(*sim_, lists, rules)) << sim_->error();
        dialog_ = std::make_unique<Dialog>(nullptr, sim_->gateway());
        events_ = std::make_unique<Events>(*dialog_);
    }
    // Shows the chooser and waits for its list and the projects it loads.
    void showLoaded(int wantedPage = Dialog::kEnterprisePage) {
        const int loads = events_->loads;
        dialog_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog_.get()));
        ASSERT_TRUE(events_->waitFor([&] { return events_->lists > 0; }));
        ASSERT_TRUE(events_->waitFor([&] { return dialog_->currentPage() != Dialog::kLoadingPage; }));
        ASSERT_EQ(dialog_->currentPage(), wantedPage);
        if (wantedPage == Dialog::kEnterprisePage) {
            ASSERT_TRUE(events_->waitFor([&] { return events_->loads > loads; }));
        }
    }
    void clickEnterprise(int row) {
        QTreeView* view = dialog_->enterpriseView();
        const QRect r = view->visualRect(dialog_->enterpriseModel()->index(row, 0));
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, r.center());
    }
    // The root project ids the chooser's loads asked the platform for.
    std::vector<std::string> rootsAsked() {
        std::vector<std::string> out;
        for (const json& e : sim_->loggedEntriesOf(ProjectRegionTreeLoader::kRootProjectsPath)) {
            const json body = json::parse(e.value("body", ""), nullptr, false);
            out.push_back(body.is_object() ? body.value("projectId", "") : "");
        }
        return out;
    }

    halvo::test::TempDir dir_;
    std::string path_;
    std::unique_ptr<PlatformSim> sim_;
    std::unique_ptr<Dialog> dialog_;
    std::unique_ptr<Events> events_;
};

TEST_F(Chooser, OpensOnTheStoredEnterpriseAndLoadsItsRootProject) {
    setCurrentEnterpriseId("E2");
    ASSERT_EQ(setCurrentProjectId("P3"), 0);
    ASSERT_NO_FATAL_FAILURE(serve(twoEnterprises()));
    ASSERT_NO_FATAL_FAILURE(showLoaded());
    EXPECT_EQ(dialog_->enterpriseHeader(), QStringLiteral("企业（2）"));
    ASSERT_EQ(dialog_->enterpriseModel()->rowCount(), 2);
    EXPECT_EQ(dialog_->enterpriseView()->currentIndex().row(), 1);
    const QModelIndex first = dialog_->enterpriseModel()->index(0, 0);
    EXPECT_EQ(first.data(Dialog::kEnterpriseCodeRole).toString(), QStringLiteral("one"));
    EXPECT_EQ(first.data(Dialog::kRootProjectIdRole).toString(), QStringLiteral("P1"));
    EXPECT_EQ(rootsAsked(), std::vector<std::string>{"P3"});
    EXPECT_EQ(dialog_->projectTree()->selectedProjectId(), QStringLiteral("P3"));
}

TEST_F(Chooser, AClickedEnterpriseIsStoredEvenWhenTheChoiceIsCancelled) {
    setCurrentEnterpriseId("E1");
    ASSERT_EQ(setCurrentProjectId("P1"), 0);
    ASSERT_NO_FATAL_FAILURE(serve(twoEnterprises()));
    ASSERT_NO_FATAL_FAILURE(showLoaded());
    const int loads = events_->loads;
    ASSERT_NO_FATAL_FAILURE(clickEnterprise(1));
    EXPECT_EQ(currentEnterpriseId(), "E2");
    ASSERT_TRUE(events_->waitFor([&] { return events_->loads > loads; }));
    EXPECT_EQ(rootsAsked(), (std::vector<std::string>{"P1", "P3"}));
    QTest::mouseClick(dialog_->findChild<QPushButton*>("btnCancel"), Qt::LeftButton);
    EXPECT_EQ(events_->results, std::vector<int>{0});
    EXPECT_FALSE(dialog_->projectChanged());
    EXPECT_EQ(currentEnterpriseId(), "E2");
    // The platform was not asked to change the project.
    EXPECT_TRUE(sim_->loggedEntriesOf(kSetCurrent).empty());
}

TEST_F(Chooser, SaveSendsOnlyAChangedChoiceAndClosesWithOne) {
    struct Row {
        const char* name;
        const char* pick;  // project selected before "确定"; null: the current one
        bool changed;
    };
    const std::vector<Row> rows = {
        {"nothing changed: closes at once, nothing sent", nullptr, false},
        {"another project: made current, then closes", "P2", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        setCurrentEnterpriseId("E1");
        ASSERT_EQ(setCurrentProjectId("P1"), 0);
        ASSERT_NO_FATAL_FAILURE(serve(twoEnterprises()));
        ASSERT_NO_FATAL_FAILURE(showLoaded());
        if (row.pick) dialog_->projectTree()->selectProject(QString::fromLatin1(row.pick));
        QTest::mouseClick(dialog_->findChild<QPushButton*>("btnSave"), Qt::LeftButton);
        ASSERT_TRUE(events_->waitFor([&] { return !events_->results.empty(); }));
        EXPECT_EQ(events_->results, std::vector<int>{1});
        EXPECT_EQ(dialog_->projectChanged(), row.changed);
        if (row.changed) {
            const auto bodies = halvo::test::platform::bodiesOf(*sim_, kSetCurrent, 1);
            ASSERT_EQ(bodies.size(), 1u);
            EXPECT_EQ(bodies[0], (json{{"projectId", row.pick}}));
            EXPECT_EQ(getCurrentProjectId(), row.pick);
        } else {
            EXPECT_TRUE(sim_->loggedEntriesOf(kSetCurrent).empty());
            EXPECT_EQ(getCurrentProjectId(), "P1");
        }
        events_.reset();
        dialog_.reset();
        sim_.reset();
    }
}

TEST_F(Chooser, AFailedOrEmptyListShowsItsPage) {
    struct Row {
        const char* name;
        bool withList;
        json rules;
        int page;
        QString header;
    };
    const json refused = json::array({once(kEnterprises, {{"reply", {{"error_code", -30001}}}})});
    const std::vector<Row> rows = {
        {"a refused list", true, refused, Dialog::kFailedPage, QStringLiteral("企业")},
        {"no enterprise: the count is set before the emptiness test", false, json::array(), Dialog::kEmptyPage,
         QStringLiteral("企业（0）")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        setCurrentEnterpriseId("");
        ASSERT_NO_FATAL_FAILURE(serve(twoEnterprises(row.withList), row.rules));
        ASSERT_NO_FATAL_FAILURE(showLoaded(row.page));
        EXPECT_EQ(dialog_->enterpriseHeader(), row.header);
        EXPECT_EQ(dialog_->enterpriseModel()->rowCount(), 0);
        EXPECT_TRUE(dialog_->findChild<QPushButton*>("btnRefresh")->isEnabled());
        EXPECT_TRUE(dialog_->isVisible());
        events_.reset();
        dialog_.reset();
        sim_.reset();
    }
}

}  // namespace
