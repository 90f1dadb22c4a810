#pragma once

// A device tree over the simulated platform, as the panel builds it: the
// device cache in a fresh folder under a test key, the platform serving a
// generated enterprise, a real loader over it and the receiver filling a
// model shown in a tree view. GUI (test) thread only.
//
// The steps are separate so that a test can serve its own lists or rules;
// each one reports through gtest assertions, so wrap it in
// ASSERT_NO_FATAL_FAILURE.

// Before any Qt header: the gateway headers use "signals" as a plain name.
#include "tests/business/halvo/device_list_sim.h"
#include "business/halvo/current_project.h"
#include "business/halvo/device_tree_cache_db.h"
#include "business/halvo/halvo_protocol_spec.h"
#include "business/halvo/monitor_loader_v2.h"
#include "business/halvo/monitor_points.h"
// clang-format off
#include "app/devicetree/halvo_device_item_delegate.h"
#include "app/devicetree/halvo_device_tree_loader.h"
#include "app/devicetree/halvo_device_tree_model_util.h"
#include "app/devicetree/halvo_device_tree_receiver.h"
// clang-format on

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QStandardItemModel>
#include <QTreeView>

#include <cstdint>
#include <functional>
#include <memory>
#include <shared_mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/gui/gui_session.h"
#include "tests/support/sqlcipher_cli.h"
#include "tests/support/temp_dir.h"
#include "util/sql/sqlite_encrypted.h"

namespace halvo::test::devicetree {

struct DeviceTreeSimRig {
    // `treeMode` is the tree's (delegate's and receiver's) mode.
    explicit DeviceTreeSimRig(int treeMode = HalvoDeviceTreeModelUtil::kModePreview)
        : mode(treeMode), delegate(treeMode) {}
    // The receiver and loader go before the cache they write to is closed.
    ~DeviceTreeSimRig() {
        receiver.reset();
        loader.reset();
        kbusiness::HalvoBusiness::DeviceTreeCacheDb::instance()->close();
    }
    DeviceTreeSimRig(const DeviceTreeSimRig&) = delete;
    DeviceTreeSimRig& operator=(const DeviceTreeSimRig&) = delete;

    // Opens the device cache under a key made from `keySalt` and forgets
    // what an earlier test learnt of the platform's protocol.
    void openCache(uint32_t keySalt) {
        const std::string path = dir.file("dev.db");
        kutil::sql::SQLiteEncrypted::setKey(path, makeDatabaseKey(keySalt));
        ASSERT_EQ(kbusiness::HalvoBusiness::DeviceTreeCacheDb::instance()->open(path), 0);
        kbusiness::HalvoBusiness::HalvoProtocolSpec::instance().reset();
    }

    // Qt's model checker on the model from now until the rig goes, failing
    // the test at the first fault.
    void checkModel() {
        tester = std::make_unique<QAbstractItemModelTester>(&model,
                                                            QAbstractItemModelTester::FailureReportingMode::Fatal);
    }

    // The platform serving `served` (and `rules`).
    void startPlatform(const nlohmann::json& served, const nlohmann::json& rules = nlohmann::json::array()) {
        ASSERT_TRUE(platform::startDeviceLists(sim, served, rules)) << sim.error();
    }

    // `id` becomes the current project; with `cached` the device cache
    // holds it first (level 1), as after the project list was read.
    void makeProjectCurrent(const std::string& id, bool cached) {
        if (cached) {
            kbusiness::HalvoBusiness::project::Project p;
            p.projectId = id;
            p.level = 1;
            kbusiness::HalvoBusiness::DeviceTreeCacheDb::Projects projects{{p.projectId, p}};
            ASSERT_EQ(kbusiness::HalvoBusiness::DeviceTreeCacheDb::instance()->saveProjects(projects, false), 0);
        }
        ASSERT_EQ(kbusiness::HalvoBusiness::project::setCurrentProjectId(id), 0);
        projectId = id;
    }

    // A loader over the platform (a server login, so its listings are paged
    // when the platform's protocol is of version 2) and the receiver behind
    // it; the codes the loader finishes with go into `finishes`.
    void buildTree() {
        buildLoader();
        view.setModel(&model);
        view.setItemDelegate(&delegate);
        receiver = std::make_unique<HalvoDeviceTreeReceiver>(
            &model, &view, &delegate, mode, loader.get(), MonitorPointsRef{points, &mutex},
            [] { return kbusiness::HalvoBusiness::HalvoProtocolSpec::instance().isVersion2(); });
    }
    // The loader alone, for a widget that builds its own tree behind it.
    void buildLoader() {
        HalvoDeviceTreeLoader::Environment env;
        env.gateway = sim.gateway();
        env.isCloudLogin = [] { return false; };
        env.currentUserFolder = [] { return std::string("/data/user"); };
        env.monitorPoints = points;
        env.monitorPointsMutex = &mutex;
        loader = HalvoDeviceTreeLoader::create(env);
        QObject::connect(loader.get(), &HalvoDeviceTreeLoader::signalLoadTreeFinish, &view,
                         [this](int code) { finishes.push_back(code); });
    }

    // The small generated enterprise in `lists`, served with `rules` (and
    // the region of its first camera refused for lack of rights when
    // `denyCameraRegion`), its first project cached and current, and the
    // tree built over it (only the loader without `withTree`).
    void serveSmall(const nlohmann::json& rules = nlohmann::json::array(), bool denyCameraRegion = false,
                    bool withTree = true) {
        lists = platform::generatedDeviceLists("small");
        ASSERT_FALSE(lists.is_discarded()) << "gen_scenario.py failed";
        nlohmann::json served = lists;
        served["denied_regions"] = nlohmann::json::array();
        if (denyCameraRegion) served["denied_regions"].push_back(regionWithDevices());
        ASSERT_NO_FATAL_FAILURE(startPlatform(served, rules));
        ASSERT_NO_FATAL_FAILURE(makeProjectCurrent(lists["projects"][0]["projectId"].get<std::string>(), true));
        if (withTree) buildTree();
        else buildLoader();
    }

    // A region of the lists that holds cameras (the first camera's).
    std::string regionWithDevices() const {
        for (const nlohmann::json& d : lists["devices"]) {
            if (d.value("deviceType", "") != kbusiness::HalvoBusiness::deviceList::MonitorLoaderV2::kRecorderType)
                return d.value("regionId", "");
        }
        return {};
    }

    // Runs the GUI thread's events until `done` holds; false after the
    // deadline (loads over the platform are slow on a loaded machine).
    static bool waitUntil(const std::function<bool()>& done, int timeoutMs = kLoadTimeoutMs) {
        return gui::waitUntil(done, timeoutMs);
    }
    // Until the loader has finished once.
    bool waitFinished(int timeoutMs = kLoadTimeoutMs) {
        return waitUntil([this] { return !finishes.empty(); }, timeoutMs);
    }

    static constexpr int kLoadTimeoutMs = 120000;
    const int mode;
    TempDir dir;
    platform::PlatformSim sim;
    nlohmann::json lists;
    std::string projectId;
    std::shared_ptr<kbusiness::HalvoBusiness::deviceList::MonitorPoints> points =
        std::make_shared<kbusiness::HalvoBusiness::deviceList::MonitorPoints>();
    std::shared_mutex mutex;  // guards *points against the loader's threads
    QStandardItemModel model;
    std::unique_ptr<QAbstractItemModelTester> tester;
    HalvoDeviceItemDelegate delegate;
    QTreeView view;
    std::shared_ptr<HalvoDeviceTreeLoader> loader;
    std::unique_ptr<HalvoDeviceTreeReceiver> receiver;
    std::vector<int> finishes;
};

}  // namespace halvo::test::devicetree
