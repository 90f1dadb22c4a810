// The whole preview tree of a generated enterprise, loaded from the root by
// a real device tree loader over the simulated platform and built by the
// receiver with Qt's model checker attached, dumped item by item and
// compared with what tests/sim/server/expected_tree.jq works out from the
// scenario without the client.

#include "app/devicetree/halvo_device_tree_receiver.h"

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QStandardItemModel>
#include <QStringList>
#include <QTimer>
#include <QTreeView>

#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/devicetree/halvo_device_item_delegate.h"
#include "app/devicetree/halvo_device_tree_loader.h"
#include "app/devicetree/halvo_device_tree_model_util.h"
#include "business/halvo/current_project.h"
#include "business/halvo/device_tree_cache_db.h"
#include "business/halvo/halvo_protocol_spec.h"
#include "business/halvo/monitor_points.h"
#include "tests/business/halvo/device_list_sim.h"
#include "tests/support/child_process.h"
#include "tests/support/simulator.h"
#include "tests/support/sqlcipher_cli.h"
#include "tests/support/temp_dir.h"
#include "util/sql/sqlite_encrypted.h"

namespace {

namespace hb = kbusiness::HalvoBusiness;
namespace dl = kbusiness::HalvoBusiness::deviceList;
namespace util = HalvoDeviceTreeModelUtil;
using halvo::test::platform::PlatformSim;
using nlohmann::json;

bool runUntil(const std::function<bool()>& done, int timeoutMs = 300000) {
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

json roleValue(const QModelIndex& index, int role) {
    const QVariant v = index.data(role);
    if (!v.isValid()) return nullptr;
    if (v.type() == QVariant::StringList) {
        json list = json::array();
        for (const QString& s : v.toStringList()) list.push_back(s.toStdString());
        return list;
    }
    if (v.type() == QVariant::String) return v.toString().toStdString();
    return v.toInt();
}

// The item's own id in a path: its project, region or device id.
std::string idOf(const QModelIndex& index) {
    switch (index.data(util::kRoleKind).toInt()) {
        case util::kProject:
            return index.data(util::kRoleProjectId).toString().toStdString();
        case util::kRegion:
            return index.data(util::kRoleRegionId).toString().toStdString();
        case util::kDevice:
            return index.data(util::kRoleDeviceId).toString().toStdString();
        case util::kChannel:
            return index.data(util::kRoleDeviceId).toString().toStdString() + "#" +
                   std::to_string(index.data(util::kRoleChannel).toInt());
        default:
            return "kind " + std::to_string(index.data(util::kRoleKind).toInt());
    }
}

// Every item's kind, name, counts (276/277) and storage roles (272-274),
// keyed by its path of ids.
std::map<std::string, json> dumpTree(const QStandardItemModel& model) {
    std::map<std::string, json> rows;
    std::function<void(const QModelIndex&, const json&)> walk = [&](const QModelIndex& parent, const json& path) {
        for (int r = 0; r < model.rowCount(parent); ++r) {
            const QModelIndex index = model.index(r, 0, parent);
            json own = path;
            own.push_back(idOf(index));
            const json row = {{"path", own},
                              {"kind", index.data(util::kRoleKind).toInt()},
                              {"name", roleValue(index, util::kRoleName)},
                              {"online", roleValue(index, util::kRoleOnlineCount)},
                              {"total", roleValue(index, util::kRoleDeviceCount)},
                              {"current", roleValue(index, util::kRoleCurrentStorageId)},
                              {"ids", roleValue(index, util::kRoleStorageIds)},
                              {"names", roleValue(index, util::kRoleStorageNames)}};
            const auto [_, added] = rows.emplace(own.dump(), row);
            EXPECT_TRUE(added) << "two items at " << own.dump();
            walk(index, own);
        }
    };
    walk(QModelIndex(), json::array());
    return rows;
}

class TreeDumpOverPlatform : public testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        path_ = dir_.file("dev.db");
        kutil::sql::SQLiteEncrypted::setKey(path_, halvo::test::makeDatabaseKey(7531));
        ASSERT_EQ(hb::DeviceTreeCacheDb::instance()->open(path_), 0);
        hb::HalvoProtocolSpec::instance().reset();
    }
    void TearDown() override {
        receiver_.reset();
        loader_.reset();
        hb::DeviceTreeCacheDb::instance()->close();
    }

    halvo::test::TempDir dir_;
    std::string path_;
    PlatformSim sim_;
    std::shared_ptr<dl::MonitorPoints> points_ = std::make_shared<dl::MonitorPoints>();
    std::shared_mutex mutex_;
    QStandardItemModel model_;
    HalvoDeviceItemDelegate delegate_{util::kModePreview};
    QTreeView view_;
    std::shared_ptr<HalvoDeviceTreeLoader> loader_;
    std::unique_ptr<HalvoDeviceTreeReceiver> receiver_;
};

TEST_P(TreeDumpOverPlatform, ThePreviewTreeOfEveryProjectIsWhatTheScenarioGives) {
    ASSERT_TRUE(halvo::test::haveProgram("jq"));
    const json lists = halvo::test::platform::generatedDeviceLists(GetParam());
    ASSERT_FALSE(lists.is_discarded()) << "gen_scenario.py failed";
    const std::string scenario = dir_.file("scenario.json");
    std::ofstream(scenario) << lists.dump();
    const halvo::test::CommandResult jq = halvo::test::runCommand(
        {"jq", "-c", "-f", halvo::test::Simulator::simDir() + "/server/expected_tree.jq", scenario});
    ASSERT_EQ(jq.exitCode, 0) << jq.err;
    const json expectedRows = json::parse(jq.out, nullptr, false);
    ASSERT_TRUE(expectedRows.is_array());

    ASSERT_TRUE(halvo::test::platform::startDeviceLists(sim_, lists)) << sim_.error();
    ASSERT_EQ(hb::project::setCurrentProjectId(lists["projects"][0]["projectId"].get<std::string>()), 0);
    HalvoDeviceTreeLoader::Environment env;
    env.gateway = sim_.gateway();
    env.isCloudLogin = [] { return false; };
    env.currentUserFolder = [] { return std::string("/data/user"); };
    env.monitorPoints = points_;
    env.monitorPointsMutex = &mutex_;
    loader_ = HalvoDeviceTreeLoader::create(env);
    view_.setModel(&model_);
    view_.setItemDelegate(&delegate_);
    receiver_ = std::make_unique<HalvoDeviceTreeReceiver>(&model_, &view_, &delegate_, util::kModePreview,
                                                          loader_.get(), MonitorPointsRef{points_, &mutex_});
    std::vector<int> finishes;
    QObject::connect(loader_.get(), &HalvoDeviceTreeLoader::signalLoadTreeFinish, &view_,
                     [&](int code) { finishes.push_back(code); });
    {
        QAbstractItemModelTester tester(&model_, QAbstractItemModelTester::FailureReportingMode::Fatal);
        loader_->loadAll();
        ASSERT_TRUE(runUntil([&] { return !finishes.empty(); }));
    }
    ASSERT_EQ(finishes, std::vector<int>{0});
    EXPECT_FALSE(loader_->isLoading());

    std::map<std::string, json> expected;
    for (const json& row : expectedRows) expected.emplace(row["path"].dump(), row);
    const std::map<std::string, json> shown = dumpTree(model_);
    int differences = 0;
    for (const auto& [path, row] : expected) {
        const auto it = shown.find(path);
        if (it == shown.end()) {
            ADD_FAILURE() << "missing " << row.dump();
        } else if (it->second != row) {
            ADD_FAILURE() << "expected " << row.dump() << "\n     got " << it->second.dump();
        } else {
            continue;
        }
        if (++differences >= 20) break;
    }
    for (const auto& [path, row] : shown) {
        if (differences >= 20) break;
        if (expected.count(path) == 0) {
            ADD_FAILURE() << "unexpected " << row.dump();
            ++differences;
        }
    }
    EXPECT_EQ(shown.size(), expected.size());
}

INSTANTIATE_TEST_SUITE_P(Scenarios, TreeDumpOverPlatform, testing::Values("small", "large"));

}  // namespace
