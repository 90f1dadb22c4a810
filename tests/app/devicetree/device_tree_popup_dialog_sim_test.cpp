// The device picker over the simulated platform's small enterprise, loaded
// by a device tree loader into a temporary dev.db: the check clicks and the
// picked list, the search line, a reload (finished, and one the platform
// holds back), and the rights requests a load makes in each mode (the
// server's request log).

#include "app/devicetree/device_tree_popup_dialog.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLineEdit>
#include <QSignalSpy>
#include <QStandardItem>
#include <QStandardItemModel>
#include <QTest>
#include <QTreeView>

#include <memory>
#include <set>
#include <shared_mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/account/check_authority_manager.h"
#include "app/devicetree/halvo_device_tree_loader.h"
#include "app/devicetree/halvo_device_tree_model_util.h"
#include "business/halvo/current_project.h"
#include "business/halvo/device_tree_cache_db.h"
#include "business/halvo/halvo_protocol_spec.h"
#include "business/halvo/monitor_points.h"
#include "business/halvo/project_region_tree_loader.h"
#include "tests/app/devicetree/gui_signal_waiter.h"
#include "tests/business/halvo/device_list_sim.h"
#include "tests/support/sqlcipher_cli.h"
#include "tests/support/temp_dir.h"
#include "util/sql/sqlite_encrypted.h"

namespace {

namespace hb = kbusiness::HalvoBusiness;
namespace dl = kbusiness::HalvoBusiness::deviceList;
namespace util = HalvoDeviceTreeModelUtil;
using halvo::test::platform::PlatformSim;
using kbusiness::HalvoBusiness::ProjectRegionTreeLoader;
using nlohmann::json;

constexpr const char* kAuthorityCheck = "/korrin/account/v1/deviceAuthorityCheck";
constexpr int kDeadlineMs = 120000;

// Every item of the model in tree order.
void collect(QStandardItem* parent, std::vector<QStandardItem*>& out) {
    for (int r = 0; r < parent->rowCount(); ++r) {
        out.push_back(parent->child(r));
        collect(parent->child(r), out);
    }
}

class Picker : public testing::Test {
protected:
    void SetUp() override {
        path_ = dir_.file("dev.db");
        kutil::sql::SQLiteEncrypted::setKey(path_, halvo::test::makeDatabaseKey(7804));
        ASSERT_EQ(hb::DeviceTreeCacheDb::instance()->open(path_), 0);
        hb::HalvoProtocolSpec::instance().reset();
        lists_ = halvo::test::platform::generatedDeviceLists("small");
        ASSERT_FALSE(lists_.is_discarded()) << "gen_scenario.py failed";
        ASSERT_TRUE(halvo::test::platform::startDeviceLists(sim_, lists_, rules_)) << sim_.error();
        hb::project::Project p;
        p.projectId = lists_["projects"][0]["projectId"].get<std::string>();
        p.level = 1;
        ASSERT_EQ(hb::DeviceTreeCacheDb::instance()->saveProjects({{p.projectId, p}}, false), 0);
        ASSERT_EQ(hb::project::setCurrentProjectId(p.projectId), 0);
        projectId_ = p.projectId;
        HalvoDeviceTreeLoader::Environment env;
        env.gateway = sim_.gateway();
        env.isCloudLogin = [this] { return cloudLogin_; };
        env.currentUserFolder = [] { return std::string("/data/user"); };
        env.monitorPoints = points_;
        env.monitorPointsMutex = &mutex_;
        loader_ = HalvoDeviceTreeLoader::create(env);
        CheckAuthorityManager::Environment rights;
        rights.isCloudLogin = [] { return false; };
        rights.spec = &hb::HalvoProtocolSpec::instance();
        rights.gateway = sim_.gateway();
        rights_ = CheckAuthorityManager::create(rights);
        // Connected before any popup's handler: a version-1 server's lists
        // carry no management right, so every third camera is made a
        // managed one here, as a later answer would have made it.
        QObject::connect(loader_.get(), &HalvoDeviceTreeLoader::signalLoadTreeFinish, &waiter_, [this](int code) {
            finishes_.push_back(code);
            std::unique_lock<std::shared_mutex> lock(mutex_);
            int n = 0;
            for (const dl::MonitorInfo& m : points_->monitorsOfProject(projectId_, true)) {
                if (n++ % 3 != 0) continue;
                dl::MonitorInfo managed = m;
                managed.managePermission = 1;
                points_->putDevice(managed);
            }
        });
    }
    void TearDown() override {
        popup_.reset();
        loader_.reset();
        rights_.reset();
        hb::DeviceTreeCacheDb::instance()->close();
    }
    // A popup of `mode` over a finished load.
    void open(int mode, bool version2 = false) {
        DeviceTreePopupDialog::Environment env;
        env.points = MonitorPointsRef{points_, &mutex_};
        env.isVersion2 = [version2] { return version2; };
        env.checkDeviceAuthority = [this](const std::string& id, int type) {
            asked_.push_back(id);
            types_.insert(type);
            rights_->checkDeviceAuthority(id, type);
        };
        popup_ = std::make_unique<DeviceTreePopupDialog>(nullptr, mode, env);
        popup_->loadTree(loader_.get());
        popup_->showAndActivate();
        load();
    }
    void load() {
        const size_t before = finishes_.size();
        if (before == 0) {
            loader_->startOnce();
        } else {
            loader_->loadAll();
        }
        ASSERT_TRUE(waiter_.waitFor([&] { return finishes_.size() > before; }));
        ASSERT_EQ(finishes_.back(), 0);
    }
    std::vector<QStandardItem*> items() {
        std::vector<QStandardItem*> out;
        collect(popup_->model()->invisibleRootItem(), out);
        return out;
    }
    // Polls the GUI thread's events while waiting.
    class Waiter : public halvo::test::devicetree::GuiSignalWaiter {
    public:
        Waiter() : GuiSignalWaiter(kDeadlineMs) {}
        bool waitFor(const std::function<bool()>& done) {
            return GuiSignalWaiter::waitFor([&] {
                wakeSoon();
                return done();
            });
        }

    private:
        void wakeSoon() { QTimer::singleShot(20, this, [this] { wake(); }); }
    };

    halvo::test::TempDir dir_;
    std::string path_;
    PlatformSim sim_;
    json lists_;
    std::string projectId_;
    std::shared_ptr<dl::MonitorPoints> points_ = std::make_shared<dl::MonitorPoints>();
    std::shared_mutex mutex_;
    std::shared_ptr<HalvoDeviceTreeLoader> loader_;
    std::shared_ptr<CheckAuthorityManager> rights_;
    std::unique_ptr<DeviceTreePopupDialog> popup_;
    Waiter waiter_;
    // A management server's (version 1) region lists carry no multi-sensor
    // flag; the platform's lists of a public-cloud login do.
    bool cloudLogin_ = false;
    // What the platform is told to do besides serving the lists.
    json rules_ = json::array();
    std::vector<int> finishes_;
    std::vector<std::string> asked_;
    std::set<int> types_;
};

// The owner places the popup under its selector button; showing it again
// leaves it there instead of centring it on the page.
TEST_F(Picker, AShowLeavesThePopupWhereItsOwnerPutIt) {
    QWidget page;
    page.setGeometry(100, 100, 700, 500);
    page.show();
    DeviceTreePopupDialog::Environment env;
    env.points = MonitorPointsRef{points_, &mutex_};
    env.isVersion2 = [] { return true; };
    env.checkDeviceAuthority = [](const std::string&, int) {};
    DeviceTreePopupDialog popup(&page, DeviceTreePopupDialog::kMessageMode, env);
    // As the owners do: show it, then put it under the button.
    for (const QPoint at : {QPoint(130, 160), QPoint(400, 170)}) {
        popup.showAndActivate();
        popup.move(at);
        popup.hide();
        popup.showAndActivate();
        EXPECT_EQ(popup.pos(), at) << "shown again";
        popup.hide();
    }
}

TEST_F(Picker, CheckClicksPickDevicesAndChannelsInTheOrderChecked) {
    ASSERT_NO_FATAL_FAILURE(open(DeviceTreePopupDialog::kMessageMode));
    QStandardItemModel* model = popup_->model();
    QStandardItem* project = model->item(0);
    ASSERT_NE(project, nullptr);
    ASSERT_EQ(project->data(util::kRoleKind).toInt(), util::kProject);
    QSignalSpy text(popup_.get(), &DeviceTreePopupDialog::signalShowSelectDeviceText);

    // The project: every device and channel below it, appended.
    popup_->slotTreeItemCheckClick(project->index());
    const QList<QStandardItem*> all = util::collectCheckedItems(model, project->index(), true);
    ASSERT_FALSE(all.isEmpty());
    EXPECT_EQ(popup_->checkedItems(), all);
    for (QStandardItem* item : all) EXPECT_EQ(item->data(util::kRoleCheckState).toInt(), util::kChecked);
    ASSERT_EQ(text.count(), 1);
    EXPECT_TRUE(text.at(0).at(0).toBool());

    popup_->clearChecked();
    EXPECT_TRUE(popup_->checkedItems().isEmpty());
    for (QStandardItem* item : all) EXPECT_EQ(item->data(util::kRoleCheckState).toInt(), util::kUnchecked);

    // A partly checked region: one device checked, then the region emptied.
    QStandardItem* region = nullptr;
    for (QStandardItem* item : items()) {
        if (item->data(util::kRoleKind).toInt() == util::kRegion &&
            util::collectCheckedItems(model, item->index(), true).size() >= 2) {
            region = item;
            break;
        }
    }
    ASSERT_NE(region, nullptr);
    const QList<QStandardItem*> below = util::collectCheckedItems(model, region->index(), true);
    popup_->slotTreeItemCheckClick(below.first()->index());
    ASSERT_EQ(region->data(util::kRoleCheckState).toInt(), util::kPartlyChecked);
    EXPECT_EQ(popup_->checkedItems().size(), 1);
    popup_->slotTreeItemCheckClick(region->index());
    EXPECT_TRUE(popup_->checkedItems().isEmpty());
    for (QStandardItem* item : below) EXPECT_EQ(item->data(util::kRoleCheckState).toInt(), util::kUnchecked);
    EXPECT_FALSE(text.last().at(0).toBool());
}

// The small load's two-sensor camera, as a public-cloud login's lists bring
// it: its check box picks its two channel rows, never the device row
// itself, both when clicked alone and as part of its project.
class PickerOfCloudLogin : public Picker {
protected:
    void SetUp() override {
        cloudLogin_ = true;
        Picker::SetUp();
    }
};

TEST_F(PickerOfCloudLogin, ATwoSensorDeviceGivesItsChannels) {
    ASSERT_NO_FATAL_FAILURE(open(DeviceTreePopupDialog::kMessageMode));
    QStandardItemModel* model = popup_->model();
    QStandardItem* camera = nullptr;
    QList<QStandardItem*> sensors;
    for (QStandardItem* item : items()) {
        if (item->data(util::kRoleKind).toInt() != util::kDevice) continue;
        QList<QStandardItem*> channels;
        for (int r = 0; r < item->rowCount(); ++r) {
            QStandardItem* child = item->child(r);
            if (child->data(util::kRoleKind).toInt() == util::kChannel &&
                !child->data(util::kRoleSensorType).toString().isEmpty()) {
                channels << child;
            }
        }
        if (channels.size() == 2) {
            camera = item;
            sensors = channels;
            break;
        }
    }
    ASSERT_NE(camera, nullptr) << "the small load holds a two-sensor camera";

    popup_->slotTreeItemCheckClick(camera->index());
    EXPECT_EQ(popup_->checkedItems(), sensors);
    EXPECT_EQ(camera->data(util::kRoleCheckState).toInt(), util::kChecked);
    for (QStandardItem* channel : sensors) EXPECT_EQ(channel->data(util::kRoleCheckState).toInt(), util::kChecked);
    popup_->slotTreeItemCheckClick(camera->index());
    EXPECT_TRUE(popup_->checkedItems().isEmpty());
    for (QStandardItem* channel : sensors) {
        EXPECT_EQ(channel->data(util::kRoleCheckState).toInt(), util::kUnchecked);
    }

    popup_->slotTreeItemCheckClick(model->item(0)->index());
    const QList<QStandardItem*> picked = popup_->checkedItems();
    EXPECT_FALSE(picked.contains(camera));
    for (QStandardItem* channel : sensors) EXPECT_EQ(picked.count(channel), 1);
}

TEST_F(Picker, TheSearchLineFiltersAtOnceAndANewLoadDropsThePicks) {
    ASSERT_NO_FATAL_FAILURE(open(DeviceTreePopupDialog::kMessageMode));
    QStandardItem* device = nullptr;
    for (QStandardItem* item : items()) {
        if (item->data(util::kRoleKind).toInt() == util::kDevice) {
            device = item;
            break;
        }
    }
    ASSERT_NE(device, nullptr);
    const QString name = device->data(util::kRoleName).toString();
    popup_->searchLineEdit()->setText(name);
    QTreeView* view = popup_->treeView();
    int shownDevices = 0;
    for (QStandardItem* item : items()) {
        const QModelIndex i = item->index();
        if (view->isRowHidden(i.row(), i.parent())) continue;
        if (item->data(util::kRoleKind).toInt() == util::kDevice) {
            ++shownDevices;
            EXPECT_TRUE(item->data(util::kRoleName).toString().contains(name, Qt::CaseInsensitive));
        }
    }
    EXPECT_GE(shownDevices, 1);
    popup_->searchLineEdit()->clear();
    for (QStandardItem* item : items()) EXPECT_FALSE(view->isRowHidden(item->row(), item->index().parent()));

    popup_->slotTreeItemCheckClick(popup_->model()->item(0)->index());
    ASSERT_FALSE(popup_->checkedItems().isEmpty());
    ASSERT_NO_FATAL_FAILURE(load());
    EXPECT_TRUE(popup_->checkedItems().isEmpty());
}

// The platform holds back the project list of every load after the first:
// a reload has started (and emptied the model) but does not finish while
// the test looks, as with a load that is cancelled on the way.
class PickerOfHeldReload : public Picker {
protected:
    void SetUp() override {
        rules_ = json::array({{{"match", {{"path", ProjectRegionTreeLoader::kRootProjectsPath}}},
                               {"skip", 1},
                               {"delay_ms", 60000}}});
        Picker::SetUp();
    }
};

// Picks are items of the model: they leave the list with their rows, both a
// region taken out and the whole tree, which a load clears when it starts.
TEST_F(PickerOfHeldReload, PicksLeaveWithTheirRowsBeforeALoadFinishes) {
    ASSERT_NO_FATAL_FAILURE(open(DeviceTreePopupDialog::kMessageMode));
    QStandardItemModel* model = popup_->model();
    popup_->slotTreeItemCheckClick(model->item(0)->index());
    const QList<QStandardItem*> all = popup_->checkedItems();
    // The region with the fewest picks below it (the outer ones hold all).
    QStandardItem* region = nullptr;
    int fewest = all.size();
    for (QStandardItem* item : items()) {
        const int n = util::collectCheckedItems(model, item->index(), true).size();
        if (item->data(util::kRoleKind).toInt() == util::kRegion && n > 0 && n < fewest) {
            region = item;
            fewest = n;
        }
    }
    ASSERT_NE(region, nullptr);
    const QList<QStandardItem*> below = util::collectCheckedItems(model, region->index(), true);
    ASSERT_LT(below.size(), all.size()) << "the project holds devices outside the region";
    QList<QStandardItem*> kept;
    for (QStandardItem* item : all) {
        if (!below.contains(item)) kept << item;
    }
    model->removeRow(region->row(), region->index().parent());
    EXPECT_EQ(popup_->checkedItems(), kept);

    const size_t finished = finishes_.size();
    loader_->loadAll();
    ASSERT_EQ(sim_.entriesOf(ProjectRegionTreeLoader::kRootProjectsPath, 2).size(), 2u)
        << "the reload's request reached the platform";
    QCoreApplication::processEvents();
    ASSERT_EQ(finishes_.size(), finished) << "the reload is still under way";
    EXPECT_EQ(popup_->model()->rowCount(), 0);
    // What an owner reads of the picks, and the owner's clearing of them.
    const QList<QStandardItem*> picked = popup_->checkedItems();
    EXPECT_TRUE(picked.isEmpty());
    for (QStandardItem* item : picked) EXPECT_FALSE(item->data(util::kRoleDeviceId).toString().isEmpty());
    popup_->clearChecked();
    EXPECT_TRUE(popup_->checkedItems().isEmpty());
}

TEST_F(Picker, RightsAreAskedOnlyInExportModeForDevicesNotManaged) {
    struct Row {
        const char* name;
        int mode;
        bool version2;
        bool asks;
    };
    const std::vector<Row> rows = {
        {"export search, version 1", DeviceTreePopupDialog::kExportMode, false, true},
        {"export search, version 2", DeviceTreePopupDialog::kExportMode, true, false},
        {"message search", DeviceTreePopupDialog::kMessageMode, false, false},
    };
    size_t logged = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        asked_.clear();
        types_.clear();
        ASSERT_NO_FATAL_FAILURE(open(row.mode, row.version2));
        std::set<std::string> expected;
        std::set<std::string> managed;
        for (QStandardItem* item : items()) {
            if (item->data(util::kRoleKind).toInt() != util::kDevice) continue;
            const std::string id = item->data(util::kRoleDeviceId).toString().toStdString();
            dl::MonitorInfo monitor;
            std::shared_lock<std::shared_mutex> lock(mutex_);
            points_->findMonitorPoint(id, monitor);
            (monitor.managePermission == 1 ? managed : expected).insert(id);
        }
        ASSERT_FALSE(managed.empty()) << "the scenario holds managed devices";
        if (!row.asks) {
            EXPECT_TRUE(asked_.empty());
            continue;
        }
        EXPECT_EQ(std::set<std::string>(asked_.begin(), asked_.end()), expected);
        EXPECT_EQ(asked_.size(), expected.size());
        EXPECT_EQ(types_, std::set<int>{DeviceTreePopupDialog::kExportAuthorityType});
        // What reached the server.
        logged += expected.size();
        std::set<std::string> sent;
        for (const json& body : halvo::test::platform::bodiesOf(sim_, kAuthorityCheck, logged)) {
            sent.insert(body.value("devId", ""));
            EXPECT_EQ(body.value("authType", 0), DeviceTreePopupDialog::kExportAuthorityType);
        }
        EXPECT_EQ(sent, expected);
    }
}

}  // namespace
