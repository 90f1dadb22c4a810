// The whole preview tree of a generated enterprise, loaded from the root by
// a real device tree loader over the simulated platform and built by the
// receiver with Qt's model checker attached, dumped item by item and
// compared with what tests/sim/server/expected_tree.jq works out from the
// scenario without the client.

#include "app/devicetree/halvo_device_tree_receiver.h"

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QStandardItemModel>
#include <QStringList>

#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/app/devicetree/device_tree_sim_rig.h"
#include "tests/support/child_process.h"
#include "tests/support/simulator.h"

namespace {

namespace util = HalvoDeviceTreeModelUtil;
using nlohmann::json;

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
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(rig_.openCache(7531)); }

    halvo::test::devicetree::DeviceTreeSimRig rig_{util::kModePreview};
};

TEST_P(TreeDumpOverPlatform, ThePreviewTreeOfEveryProjectIsWhatTheScenarioGives) {
    ASSERT_TRUE(halvo::test::haveProgram("jq"));
    const json lists = halvo::test::platform::generatedDeviceLists(GetParam());
    ASSERT_FALSE(lists.is_discarded()) << "gen_scenario.py failed";
    const std::string scenario = rig_.dir.file("scenario.json");
    std::ofstream(scenario) << lists.dump();
    const halvo::test::CommandResult jq = halvo::test::runCommand(
        {"jq", "-c", "-f", halvo::test::Simulator::simDir() + "/server/expected_tree.jq", scenario});
    ASSERT_EQ(jq.exitCode, 0) << jq.err;
    const json expectedRows = json::parse(jq.out, nullptr, false);
    ASSERT_TRUE(expectedRows.is_array());

    ASSERT_NO_FATAL_FAILURE(rig_.startPlatform(lists));
    ASSERT_NO_FATAL_FAILURE(rig_.makeProjectCurrent(lists["projects"][0]["projectId"].get<std::string>(), false));
    rig_.buildTree();
    {
        QAbstractItemModelTester tester(&rig_.model, QAbstractItemModelTester::FailureReportingMode::Fatal);
        rig_.loader->loadAll();
        ASSERT_TRUE(rig_.waitFinished(300000));
    }
    ASSERT_EQ(rig_.finishes, std::vector<int>{0});
    EXPECT_FALSE(rig_.loader->isLoading());

    std::map<std::string, json> expected;
    for (const json& row : expectedRows) expected.emplace(row["path"].dump(), row);
    const std::map<std::string, json> shown = dumpTree(rig_.model);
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
