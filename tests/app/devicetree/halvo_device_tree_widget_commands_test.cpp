// The device tree panel's commands that reach beyond the tree, offscreen:
// device settings from the context menu (the dual-sensor rule, a camera of
// a recorder, a device whose information is still to load), refresh with
// the devices it hands on, and the move to the root project that opening
// the group tab asks of an older management server.

#include "app/devicetree/halvo_device_tree_widget.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTreeView>
#include <memory>
#include <set>
#include <shared_mutex>
#include <thread>

#include "app/devicetree/halvo_device_tree_model_util.h"
#include "app/registry/halvo_connect_helper.h"
#include "business/halvo/halvo_device_info.h"
#include "business/halvo/monitor_points.h"

namespace {

namespace util = HalvoDeviceTreeModelUtil;
namespace hb = kbusiness::HalvoBusiness;
namespace dl = kbusiness::HalvoBusiness::deviceList;

QStandardItem* add(QStandardItem* parent, int kind, const QString& id, const QString& name) {
    auto* item = new util::HalvoDeviceTreeItem;
    item->setData(kind, util::kRoleKind);
    item->setData(name, util::kRoleName);
    item->setData(id, util::kRoleDeviceId);
    item->setData(-1, util::kRoleChannel);
    item->setData(util::kUnchecked, util::kRoleCheckState);
    item->setData(true, util::kRoleHasChildren);
    item->setData(true, util::kRoleOnline);
    parent->appendRow(item);
    return item;
}

class PanelCommandsTest : public ::testing::Test {
protected:
    void SetUp() override {
        points_ = std::make_shared<dl::MonitorPoints>(nullptr);
        HalvoDeviceTreeWidget::Environment env;
        env.isCloudLogin = [this] { return cloud_; };
        env.mayManage = [](const QString&) { return true; };
        env.points = MonitorPointsRef{points_, &mutex_};
        env.findDeviceInfo = [this](const std::string& id) {
            auto it = records_.find(id);
            return it == records_.end() ? nullptr : it->second;
        };
        env.loadDeviceInfo = [this](const std::string& id, std::function<void(int32_t)> done) {
            loads_.push_back(id);
            // As the loader does: the result comes from one of its threads.
            threads_.emplace_back([done] { done(-7); });
        };
        env.reloadDeviceInfos = [this](const std::set<std::string>& ids) { reloaded_.push_back(ids); };
        env.isServerSpecVersion2 = [this] { return version2_; };
        env.connectHelper = &helper_;
        panel_ = std::make_unique<HalvoDeviceTreeWidget>(env);
        panel_->setTreeMode(util::kModePreview);
        panel_->show();
        project_ = add(panel_->model()->invisibleRootItem(), util::kProject, "p", "Project");
        region_ = add(project_, util::kRegion, "r", "Lobby");
    }
    void TearDown() override {
        for (std::thread& t : threads_) t.join();
        panel_.reset();
    }
    QStandardItem* device(const QString& id, bool dualSensor = false) {
        QStandardItem* item = add(region_, util::kDevice, id, "name of " + id);
        item->setData(dualSensor, util::kRoleHasChannelItems);
        return item;
    }
    void record(const std::string& id, const std::string& parent, int channel, bool loaded) {
        auto info = std::make_shared<hb::HalvoDeviceInfo>(id, parent, channel, 0);
        info->setLoadedFor(0, loaded);
        records_[id] = info;
    }
    // The operator's right click on the item, then "设置".
    void openSettings(QStandardItem* item) {
        panel_->slotLoadTreeFinish(0);
        panel_->treeView()->expandAll();
        panel_->treeView()->setCurrentIndex(item->index());
        panel_->slotRightClick(panel_->treeView()->visualRect(item->index()).center());
        QMenu* menu = nullptr;
        for (QMenu* m : panel_->findChildren<QMenu*>()) {
            if (m->isVisible()) menu = m;
        }
        ASSERT_NE(menu, nullptr);
        QAction* settings = nullptr;
        for (QAction* a : menu->actions()) {
            if (a->text() == QString::fromUtf8("设置")) settings = a;
        }
        ASSERT_NE(settings, nullptr);
        settings->trigger();
        menu->hide();
    }

    bool cloud_ = false;
    bool version2_ = true;
    std::shared_ptr<dl::MonitorPoints> points_;
    std::shared_mutex mutex_;
    std::map<std::string, std::shared_ptr<hb::HalvoDeviceInfo>> records_;
    std::vector<std::string> loads_;
    std::vector<std::thread> threads_;
    std::vector<std::set<std::string>> reloaded_;
    HalvoConnectHelper helper_;
    std::unique_ptr<HalvoDeviceTreeWidget> panel_;
    QStandardItem* project_ = nullptr;
    QStandardItem* region_ = nullptr;
};

struct SettingsCase {
    const char* what;
    bool cloud;
    bool dualSensor;
    std::string parent;  // of the record; "-" for no record
    bool loaded;
    // What follows: the toast, or the dialog's config and showRightNow.
    const char* toast;
    const char* configId;
    int channel;
    bool isChannel;
    bool showRightNow;
};

TEST_F(PanelCommandsTest, SettingsOpenOnTheRightDeviceOrSayWhyNot) {
    const SettingsCase cases[] = {
        {"dual sensor, server login", false, true, "", true, "暂不支持双摄设备的设置", nullptr, 0, false, false},
        {"dual sensor, cloud login", true, true, "", true, nullptr, "cam", -1, false, true},
        {"a camera of a recorder", false, false, "nvr", true, nullptr, "nvr", 3, true, true},
        {"parent 0 is no recorder", false, false, "0", true, nullptr, "cam", -1, false, true},
        {"information not loaded", false, false, "", false, nullptr, "cam", -1, false, false},
        {"no record at all", false, true, "-", false, nullptr, "cam", -1, false, false},
    };
    for (const SettingsCase& c : cases) {
        SCOPED_TRACE(c.what);
        cloud_ = c.cloud;
        records_.clear();
        loads_.clear();
        region_->removeRows(0, region_->rowCount());
        QStandardItem* cam = device("cam", c.dualSensor);
        if (c.parent != "-") record("cam", c.parent, 3, c.loaded);
        QSignalSpy toasts(panel_.get(), &HalvoDeviceTreeWidget::signalToastShown);
        QSignalSpy shows(panel_.get(), &HalvoDeviceTreeWidget::signalShowSettingDlg);
        // The application's signal object carries the request to the main window.
        QSignalSpy hub(&helper_, &HalvoConnectHelper::signalShowSettingDlg);
        openSettings(cam);
        if (c.toast) {
            ASSERT_EQ(toasts.count(), 1);
            EXPECT_EQ(toasts.at(0).at(0).toString(), QString::fromUtf8(c.toast));
            EXPECT_EQ(shows.count(), 0);
            EXPECT_EQ(hub.count(), 0);
            continue;
        }
        ASSERT_EQ(hub.count(), 1);
        const SettingDeviceConfig config = hub.at(0).at(0).value<SettingDeviceConfig>();
        EXPECT_EQ(config.deviceId, c.configId);
        EXPECT_EQ(config.channel, c.channel);
        EXPECT_EQ(config.isChannel, c.isChannel);
        EXPECT_EQ(hub.at(0).at(1).toString(), "name of cam");
        EXPECT_EQ(hub.at(0).at(2).toInt(), -1);
        EXPECT_EQ(hub.at(0).at(3).toBool(), c.showRightNow);
        EXPECT_EQ(toasts.count(), 0);
        ASSERT_EQ(shows.count(), 1);
        EXPECT_EQ(shows.at(0).at(0).toString(), c.configId);
        EXPECT_EQ(shows.at(0).at(1).toInt(), c.channel);
        EXPECT_EQ(shows.at(0).at(2).toBool(), c.isChannel);
        EXPECT_EQ(shows.at(0).at(3).toString(), "name of cam");
        EXPECT_EQ(shows.at(0).at(4).toInt(), -1);
        EXPECT_EQ(shows.at(0).at(5).toBool(), c.showRightNow);
        // Only a device still to load is loaded, for its settings.
        EXPECT_EQ(loads_, c.showRightNow ? std::vector<std::string>{} : std::vector<std::string>{"cam"});
    }
}

TEST_F(PanelCommandsTest, TheLoadResultForSettingsReachesTheGuiThread) {
    QStandardItem* cam = device("cam");
    QSignalSpy status(&helper_, &HalvoConnectHelper::signalUpdateSettingDlgLoadStatus);
    openSettings(cam);
    ASSERT_TRUE(status.count() > 0 || status.wait(20000));
    EXPECT_EQ(status.at(0).at(0).toInt(), -7);
}

TEST_F(PanelCommandsTest, RefreshHandsOnEveryDeviceAndEachCamerasRecorder) {
    device("cam1");
    device("cam2");
    device("solo");
    for (const char* id : {"cam1", "cam2", "solo"}) {
        dl::RegionDevice d;
        d.monitor.edit().deviceId = id;
        d.monitor.edit().parentId = std::string(id) == "solo" ? "0" : "nvr";
        points_->putRegionDevice(d);
    }
    panel_->slotLoadTreeFinish(0);
    QSignalSpy refresh(panel_.get(), &HalvoDeviceTreeWidget::signalDevTreeRefresh);
    auto* button = panel_->findChild<QPushButton*>("btnRefresh");
    ASSERT_NE(button, nullptr);
    ASSERT_TRUE(button->isEnabled());
    button->click();
    EXPECT_EQ(refresh.count(), 1);
    ASSERT_EQ(reloaded_.size(), 1u);
    EXPECT_EQ(reloaded_[0], (std::set<std::string>{"cam1", "cam2", "nvr", "solo"}));
}

struct RootCase {
    bool cloud;
    bool version2;
    bool switches;
};

TEST_F(PanelCommandsTest, AnOlderServerMovesToTheRootProjectBeforeTheGroupTabShows) {
    const RootCase cases[] = {{false, false, true}, {false, true, false}, {true, false, false}};
    for (const RootCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "cloud " << c.cloud << ", version 2 " << c.version2);
        cloud_ = c.cloud;
        version2_ = c.version2;
        panel_->findChild<QRadioButton*>("btnDeviceTab")->click();
        std::vector<int> pagesAtSwitch;
        const auto connection = QObject::connect(panel_.get(), &HalvoDeviceTreeWidget::signalSwitch2RootProject,
                                                 [&] { pagesAtSwitch.push_back(panel_->currentPage()); });
        panel_->findChild<QRadioButton*>("btnGroupTab")->click();
        QObject::disconnect(connection);
        ASSERT_EQ(pagesAtSwitch.size(), c.switches ? 1u : 0u);
        if (c.switches) {
            EXPECT_LT(pagesAtSwitch[0], HalvoDeviceTreeWidget::kPageGroups);
        }
        EXPECT_GE(panel_->currentPage(), HalvoDeviceTreeWidget::kPageGroups);
    }
}

}  // namespace
