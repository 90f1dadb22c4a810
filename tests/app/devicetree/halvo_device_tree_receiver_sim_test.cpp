// The receiver behind a real device tree loader over the simulated
// platform's small enterprise, with Qt's model checker attached during
// every load: the whole tree, a region page that fails and is asked again
// from its load-more row, and a region refused for lack of rights.

#include "app/devicetree/halvo_device_tree_receiver.h"

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QStandardItemModel>
#include <QTimer>
#include <QTreeView>

#include <functional>
#include <memory>
#include <set>
#include <shared_mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "app/devicetree/halvo_device_item_delegate.h"
#include "app/devicetree/halvo_device_tree_loader.h"
#include "app/devicetree/halvo_device_tree_model_util.h"
#include "business/halvo/current_project.h"
#include "business/halvo/device_tree_cache_db.h"
#include "business/halvo/halvo_protocol_spec.h"
#include "business/halvo/monitor_loader_v2.h"
#include "business/halvo/monitor_points.h"
#include "tests/business/halvo/device_list_sim.h"
#include "tests/support/sqlcipher_cli.h"
#include "tests/support/temp_dir.h"
#include "util/sql/sqlite_encrypted.h"

namespace {

namespace hb = kbusiness::HalvoBusiness;
namespace dl = kbusiness::HalvoBusiness::deviceList;
namespace util = HalvoDeviceTreeModelUtil;
using halvo::test::platform::once;
using halvo::test::platform::PlatformSim;
using nlohmann::json;

// Runs the GUI thread's events until `done` holds; false after the deadline.
bool runUntil(const std::function<bool()>& done, int timeoutMs = 120000) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeoutMs) return false;
        QEventLoop loop;
        QTimer::singleShot(20, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

class ReceiverOverPlatform : public testing::Test {
protected:
    void SetUp() override {
        path_ = dir_.file("dev.db");
        kutil::sql::SQLiteEncrypted::setKey(path_, halvo::test::makeDatabaseKey(7521));
        ASSERT_EQ(hb::DeviceTreeCacheDb::instance()->open(path_), 0);
        hb::HalvoProtocolSpec::instance().reset();
    }
    void TearDown() override {
        receiver_.reset();
        loader_.reset();
        hb::DeviceTreeCacheDb::instance()->close();
    }
    // With `denyCameraRegion` the authorised list refuses the region of the
    // scenario's first camera for lack of rights.
    void serve(const json& rules, bool denyCameraRegion = false) {
        lists_ = halvo::test::platform::generatedDeviceLists("small");
        ASSERT_FALSE(lists_.is_discarded()) << "gen_scenario.py failed";
        json served = lists_;
        served["denied_regions"] = json::array();
        if (denyCameraRegion) served["denied_regions"].push_back(regionWithDevices());
        ASSERT_TRUE(halvo::test::platform::startDeviceLists(sim_, served, rules)) << sim_.error();
        hb::project::Project p;
        p.projectId = lists_["projects"][0]["projectId"].get<std::string>();
        p.level = 1;
        hb::DeviceTreeCacheDb::Projects cached{{p.projectId, p}};
        ASSERT_EQ(hb::DeviceTreeCacheDb::instance()->saveProjects(cached, false), 0);
        ASSERT_EQ(hb::project::setCurrentProjectId(p.projectId), 0);
        projectId_ = p.projectId;
        HalvoDeviceTreeLoader::Environment env;
        env.gateway = sim_.gateway();
        env.isCloudLogin = [] { return false; };
        env.currentUserFolder = [] { return std::string("/data/user"); };
        env.monitorPoints = points_;
        env.monitorPointsMutex = &mutex_;
        loader_ = HalvoDeviceTreeLoader::create(env);
        view_.setModel(&model_);
        view_.setItemDelegate(&delegate_);
        receiver_ = std::make_unique<HalvoDeviceTreeReceiver>(&model_, &view_, &delegate_, 1, loader_.get(),
                                                              MonitorPointsRef{points_, &mutex_});
        connect();
    }
    void connect() {
        QObject::connect(loader_.get(), &HalvoDeviceTreeLoader::signalLoadTreeFinish, &view_,
                         [this](int code) { finishes_.push_back(code); });
        QObject::connect(loader_.get(), &HalvoDeviceTreeLoader::signalUpdateNum, &view_, [this] { ++pages_; });
    }
    // The load-more or loading row below the region's item, or null.
    QStandardItem* placeholderOf(const std::string& regionId, int kind) {
        QStandardItem* region = util::itemByRole(&model_, util::kRoleRegionId, QString::fromStdString(regionId));
        if (!region || region->data(util::kRoleKind).toInt() != util::kRegion) return nullptr;
        for (int r = 0; r < region->rowCount(); ++r) {
            if (region->child(r)->data(util::kRoleKind).toInt() == kind) return region->child(r);
        }
        return nullptr;
    }
    size_t authorisedAsked() { return sim_.entriesOf(dl::MonitorLoaderV2::kAuthorizedPath, 0).size(); }
    // A region of the scenario that holds cameras (the first device's).
    std::string regionWithDevices() {
        for (const json& d : lists_["devices"]) {
            if (d.value("deviceType", "") != dl::MonitorLoaderV2::kRecorderType) return d.value("regionId", "");
        }
        return {};
    }

    halvo::test::TempDir dir_;
    std::string path_;
    std::string projectId_;
    PlatformSim sim_;
    json lists_;
    std::shared_ptr<dl::MonitorPoints> points_ = std::make_shared<dl::MonitorPoints>();
    std::shared_mutex mutex_;
    QStandardItemModel model_;
    QAbstractItemModelTester tester_{&model_, QAbstractItemModelTester::FailureReportingMode::Fatal};
    HalvoDeviceItemDelegate delegate_{1};
    QTreeView view_;
    std::shared_ptr<HalvoDeviceTreeLoader> loader_;
    std::unique_ptr<HalvoDeviceTreeReceiver> receiver_;
    std::vector<int> finishes_;
    int pages_ = 0;
};

TEST_F(ReceiverOverPlatform, AFailedRegionPageIsAskedAgainFromItsLoadMoreRow) {
    ASSERT_NO_FATAL_FAILURE(
        serve(json::array({once(dl::MonitorLoaderV2::kAuthorizedPath, {{"reply", {{"error_code", -30001}}}})})));
    loader_->startOnce();
    ASSERT_TRUE(runUntil([&] { return !finishes_.empty(); }));
    ASSERT_EQ(finishes_, std::vector<int>{0});
    EXPECT_TRUE(delegate_.isLoaded());
    std::set<std::string> shownRegions;
    for (const json& r : lists_["regions"]) {
        if (util::itemByRole(&model_, util::kRoleRegionId, QString::fromStdString(r["regionId"].get<std::string>()))) {
            shownRegions.insert(r["regionId"].get<std::string>());
        }
    }
    EXPECT_FALSE(shownRegions.empty());
    QStandardItem* project = util::itemByRole(&model_, util::kRoleProjectId, QString::fromStdString(projectId_));
    ASSERT_NE(project, nullptr);
    EXPECT_GT(project->data(util::kRoleDeviceCount).toInt(), 0);

    const std::string region = regionWithDevices();
    ASSERT_FALSE(region.empty());
    const size_t before = authorisedAsked();
    loader_->reloadMonitor(projectId_, region, "0");
    ASSERT_TRUE(runUntil([&] { return placeholderOf(region, util::kLoadMore) != nullptr; }))
        << "the refused page leaves a load-more row";
    const auto first = sim_.entriesOf(dl::MonitorLoaderV2::kAuthorizedPath, before + 1);
    ASSERT_EQ(first.size(), before + 1);
    const json firstBody = json::parse(first.back().value("body", ""), nullptr, false);

    Q_EMIT delegate_.signalGroupItemLoadMore(placeholderOf(region, util::kLoadMore)->index());
    EXPECT_NE(placeholderOf(region, util::kLoading), nullptr) << "the row turns into a loading row";
    ASSERT_TRUE(runUntil([&] {
        return placeholderOf(region, util::kLoading) == nullptr && placeholderOf(region, util::kLoadMore) == nullptr;
    })) << "the answered page removes it";
    const auto again = sim_.entriesOf(dl::MonitorLoaderV2::kAuthorizedPath, before + 2);
    ASSERT_GE(again.size(), before + 2);
    const json secondBody = json::parse(again[before + 1].value("body", ""), nullptr, false);
    EXPECT_EQ(secondBody, firstBody) << "the same request, the same start";
    EXPECT_EQ(secondBody.value("start", ""), "0");
    EXPECT_EQ(receiver_->loadingRowCount(), 0);
}

TEST_F(ReceiverOverPlatform, ARegionRefusedForLackOfRightsShowsNoLoadMoreRow) {
    ASSERT_NO_FATAL_FAILURE(serve(json::array(), true));
    loader_->startOnce();
    ASSERT_TRUE(runUntil([&] { return !finishes_.empty(); }));
    const std::string region = regionWithDevices();
    ASSERT_FALSE(region.empty());
    loader_->reloadMonitor(projectId_, region, "0");
    // The refusal's page ends with the counts of a single page.
    ASSERT_TRUE(runUntil([&] { return pages_ > 0; }));
    const auto asked = sim_.entriesOf(dl::MonitorLoaderV2::kAuthorizedPath, 1);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_TRUE(asked[0].contains("page") && asked[0]["page"].contains("denied")) << asked[0].dump();
    EXPECT_EQ(placeholderOf(region, util::kLoadMore), nullptr);
    EXPECT_EQ(placeholderOf(region, util::kLoading), nullptr);
    EXPECT_EQ(receiver_->loadingRowCount(), 0);
}

}  // namespace
