#pragma once

// The custom-group tree over a real custom group manager (in a user folder
// of the test's own) and monitor points: groups and members put in, and the
// tree's and the manager's shapes as "a:d1,d2 b: c:" to compare. The tree is
// made in preview mode and neither shown nor placed: each test shows it as
// it needs. Everything here runs on the GUI (test) thread.

#include <QSignalSpy>
#include <QStringList>
#include <QTreeWidgetItem>

#include <map>
#include <memory>
#include <set>
#include <shared_mutex>
#include <sstream>
#include <string>
#include <vector>

#include "app/customgroup/halvo_custom_group_manager.h"
#include "app/devicetree/halvo_custom_group_tree_widget.h"
#include "app/devicetree/halvo_device_tree_model_util.h"
#include "business/halvo/monitor_points.h"
#include "tests/app/customgroup/custom_group_fixture.h"

namespace halvo::test::devicetree {

class CustomGroupTreeFixture : public CustomGroupFixture {
protected:
    void SetUp() override {
        CustomGroupFixture::SetUp();
        manager_ = make();
        points_ = std::make_shared<kbusiness::HalvoBusiness::deviceList::MonitorPoints>(nullptr);
        tree_ = std::make_unique<HalvoCustomGroupTreeWidget>(manager_, MonitorPointsRef{points_, &mutex_},
                                                             [] { return false; });
        tree_->setTreeMode(HalvoDeviceTreeModelUtil::kModePreview);
        toasts_ = std::make_unique<QSignalSpy>(tree_.get(), &HalvoCustomGroupTreeWidget::signalToastShown);
    }
    void TearDown() override {
        toasts_.reset();
        tree_.reset();
    }
    // A manager of the project "p1" over this test's user folder; a second
    // one reads what the first saved.
    std::shared_ptr<HalvoCustomGroupManager> make() {
        HalvoCustomGroupManager::Environment e;
        e.userFolder = [this] { return folder(); };
        e.dataRoot = [] { return std::string(); };
        auto manager = HalvoCustomGroupManager::create(e);
        manager->open();
        manager->setProjectId("p1");
        return manager;
    }
    void point(const std::string& id, bool online = true) {
        kbusiness::HalvoBusiness::deviceList::RegionDevice d;
        d.monitor.edit().deviceId = id;
        d.monitor.edit().deviceName = id;
        d.monitor.edit().isOnline = online;
        d.monitor.edit().hasPreviewPermission = true;
        d.monitor.edit().hasPlaybackPermission = true;
        points_->putRegionDevice(d);
    }
    // The groups of `groups` ("a:d1,d2 b: c:") into the manager, a named
    // Alpha, b Beta, c Gamma (others after their id), with a monitor point
    // for every member, online unless `offline` names it.
    void addGroups(const std::string& groups, const std::set<std::string>& offline = {}) {
        static const std::map<std::string, std::string> kNames = {{"a", "Alpha"}, {"b", "Beta"}, {"c", "Gamma"}};
        std::istringstream words(groups);
        std::string word;
        while (words >> word) {
            const std::string id = word.substr(0, word.find(':'));
            std::vector<std::string> members;
            std::istringstream list(word.substr(word.find(':') + 1));
            for (std::string member; std::getline(list, member, ',');) members.push_back(member);
            const auto name = kNames.find(id);
            manager_->addGroup(group(id, name == kNames.end() ? id : name->second, "p1", members));
            for (const std::string& member : members) point(member, offline.count(member) == 0);
        }
    }
    // Groups a (d1 d2 d3), b (d4), c () built into the tree, every group open.
    void fill(const std::set<std::string>& offline = {}) {
        addGroups("a:d1,d2,d3 b:d4 c:", offline);
        tree_->loadGroups(true);
        tree_->expandAll();
    }
    static std::string shapeOf(HalvoCustomGroupManager& manager) {
        std::string out;
        for (const CustomGroup& g : manager.groups()) {
            if (!out.empty()) out += " ";
            out += g.GroupID + ":";
            for (size_t i = 0; i < g.devices.size(); ++i) out += (i ? "," : "") + g.devices[i].DeviceID;
        }
        return out;
    }
    std::string shape() const { return shapeOf(*manager_); }
    std::string treeShape() const {
        std::string out;
        for (int g = 0; g < tree_->topLevelItemCount(); ++g) {
            QTreeWidgetItem* group = tree_->topLevelItem(g);
            if (!out.empty()) out += " ";
            out += group->data(0, 285).toString().toStdString() + ":";
            for (int i = 0; i < group->childCount(); ++i) {
                out += (i ? "," : "") +
                       group->child(i)->data(0, HalvoDeviceTreeModelUtil::kRoleDeviceId).toString().toStdString();
            }
        }
        return out;
    }
    QStringList toasts() const {
        QStringList out;
        for (const auto& args : *toasts_) out << args.at(0).toString();
        return out;
    }
    QTreeWidgetItem* top(int i) const { return tree_->topLevelItem(i); }

    std::shared_ptr<HalvoCustomGroupManager> manager_;
    std::shared_ptr<kbusiness::HalvoBusiness::deviceList::MonitorPoints> points_;
    std::shared_mutex mutex_;
    std::unique_ptr<HalvoCustomGroupTreeWidget> tree_;
    std::unique_ptr<QSignalSpy> toasts_;
};

}  // namespace halvo::test::devicetree
