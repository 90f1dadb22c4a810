// The group editor over the device tree the panel shows: the simulated
// platform's small enterprise, loaded by the real loader into the real
// receiver's model.
// Before any Qt header: the gateway headers use "signals" as a plain name.
#include "tests/business/halvo/device_list_sim.h"
#include "business/halvo/current_project.h"
#include "business/halvo/device_tree_cache_db.h"
#include "business/halvo/halvo_protocol_spec.h"
#include "business/halvo/monitor_points.h"
#include "app/registry/service_registry.h"
// clang-format off
#include "app/customgroup/edit/halvo_custom_group_edit_widget.h"
// clang-format on

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QEventLoop>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QStandardItemModel>
#include <QTimer>
#include <QTreeView>

#include <shared_mutex>

#include "app/customgroup/halvo_custom_group_manager.h"
#include "app/devicetree/halvo_device_item_delegate.h"
#include "app/devicetree/halvo_device_tree_loader.h"
#include "app/devicetree/halvo_device_tree_model_util.h"
#include "app/devicetree/halvo_device_tree_receiver.h"
#include "tests/support/sqlcipher_cli.h"
#include "tests/support/temp_dir.h"
#include "util/sql/sqlite_encrypted.h"

namespace {

namespace hb = kbusiness::HalvoBusiness;
namespace dl = kbusiness::HalvoBusiness::deviceList;
using namespace HalvoDeviceTreeModelUtil;
using halvo::test::platform::PlatformSim;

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

// "kind name" of every item, depth first.
QStringList shape(QStandardItem* root) {
    QStringList out;
    for (int r = 0; r < root->rowCount(); ++r) {
        QStandardItem* item = root->child(r);
        out << QString("%1 %2").arg(item->data(kRoleKind).toInt()).arg(item->data(kRoleName).toString());
        out << shape(item);
    }
    return out;
}

class EditorOverPlatform : public testing::Test {
protected:
    void SetUp() override {
        path_ = dir_.file("dev.db");
        kutil::sql::SQLiteEncrypted::setKey(path_, halvo::test::makeDatabaseKey(7533));
        ASSERT_EQ(hb::DeviceTreeCacheDb::instance()->open(path_), 0);
        hb::HalvoProtocolSpec::instance().reset();
        lists_ = halvo::test::platform::generatedDeviceLists("small");
        ASSERT_FALSE(lists_.is_discarded()) << "gen_scenario.py failed";
        json served = lists_;
        served["denied_regions"] = json::array();
        ASSERT_TRUE(halvo::test::platform::startDeviceLists(sim_, served)) << sim_.error();
        hb::project::Project p;
        p.projectId = lists_["projects"][0]["projectId"].get<std::string>();
        p.level = 1;
        hb::DeviceTreeCacheDb::Projects cached{{p.projectId, p}};
        ASSERT_EQ(hb::DeviceTreeCacheDb::instance()->saveProjects(cached, false), 0);
        ASSERT_EQ(hb::project::setCurrentProjectId(p.projectId), 0);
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
        QObject::connect(loader_.get(), &HalvoDeviceTreeLoader::signalLoadTreeFinish, &view_,
                         [this](int code) { finishes_.push_back(code); });
        loader_->startOnce();
        ASSERT_TRUE(runUntil([&] { return !finishes_.empty(); }));
        ASSERT_EQ(finishes_, std::vector<int>{0});
        ServiceRegistry::instance().customGroupManager()->groups().clear();
    }
    void TearDown() override {
        ServiceRegistry::instance().customGroupManager()->groups().clear();
        receiver_.reset();
        loader_.reset();
        hb::DeviceTreeCacheDb::instance()->close();
    }
    using json = nlohmann::json;

    halvo::test::TempDir dir_;
    std::string path_;
    PlatformSim sim_;
    json lists_;
    std::shared_ptr<dl::MonitorPoints> points_ = std::make_shared<dl::MonitorPoints>();
    std::shared_mutex mutex_;
    QStandardItemModel model_;
    HalvoDeviceItemDelegate delegate_{1};
    QTreeView view_;
    std::shared_ptr<HalvoDeviceTreeLoader> loader_;
    std::unique_ptr<HalvoDeviceTreeReceiver> receiver_;
    std::vector<int> finishes_;
};

TEST_F(EditorOverPlatform, TheToAddTreeIsACopyOfThePanelsTreeAndARegionSearchKeepsItsDevices) {
    const QStringList panel = shape(model_.invisibleRootItem());
    ASSERT_GT(panel.size(), 1);
    HalvoCustomGroupEditWidget editor(&model_);
    editor.setEditGroup(0, "");
    auto* toAdd = editor.findChild<QTreeView*>("toAddTreeView");
    auto* copy = static_cast<QStandardItemModel*>(toAdd->model());
    EXPECT_EQ(shape(copy->invisibleRootItem()), panel);
    EXPECT_EQ(editor.findChild<QLineEdit*>("groupNameLineEdit")->text(), "分组1");
    EXPECT_FALSE(editor.findChild<QPushButton*>("btnSave")->isEnabled());

    // A region of the load, searched by its whole name.
    QStandardItem* region = nullptr;
    QList<QStandardItem*> all;
    std::function<void(QStandardItem*)> walk = [&](QStandardItem* item) {
        for (int r = 0; r < item->rowCount(); ++r) {
            all << item->child(r);
            walk(item->child(r));
        }
    };
    walk(copy->invisibleRootItem());
    for (QStandardItem* item : all)
        if (!region && item->data(kRoleKind).toInt() == kRegion && item->rowCount() > 0) region = item;
    ASSERT_NE(region, nullptr);
    editor.findChild<QLineEdit*>("toAddSearchLineEdit")->setText(region->data(kRoleName).toString());
    EXPECT_FALSE(toAdd->isRowHidden(region->row(), region->index().parent()));
    bool deviceNamedLikeIt = false;
    for (const QStandardItem* device : collectCheckedItems(copy, region->index(), true))
        deviceNamedLikeIt = deviceNamedLikeIt ||
                            device->data(kRoleName).toString().contains(region->data(kRoleName).toString(), Qt::CaseInsensitive);
    // A device named like its region would open it; the scenario's names do not.
    ASSERT_FALSE(deviceNamedLikeIt);
    {
        EXPECT_FALSE(toAdd->isExpanded(region->index()));
        for (int r = 0; r < region->rowCount(); ++r) EXPECT_FALSE(toAdd->isRowHidden(r, region->index()));
    }
    editor.findChild<QLineEdit*>("toAddSearchLineEdit")->setText("\u6CA1\u6709\u8FD9\u4E2A\u540D\u5B57");
    EXPECT_EQ(editor.findChild<QStackedWidget*>("toAddDeviceStackedWidget")->currentIndex(), 2);
}

}  // namespace
