#include "app/devicetree/halvo_device_tree_model_util.h"

#include <algorithm>
#include <iterator>
#include <map>
#include <mutex>

#include <QCollator>
#include <QLocale>
#include <QSignalBlocker>
#include <QStandardItemModel>
#include <QStringList>

#include "app/devicetree/halvo_device_row_item.h"
#include "business/halvo/monitor_points.h"

namespace dl = kbusiness::HalvoBusiness::deviceList;
using kbusiness::HalvoBusiness::project::Project;

namespace HalvoDeviceTreeModelUtil {

namespace {

constexpr const char* kRecorderType = "NETWORKVIDEORECORDER";

QString text(const std::string& s) { return QString::fromStdString(s); }

// The placeholder row sorts last among its siblings; the sort is stable.
void keepPlaceholderLast(QStandardItem* parent) {
    if (!parent->data(kRoleHasPlaceholder).toBool()) return;
    QStandardItemModel* model = parent->model();
    if (!model) return;
    const int previous = model->sortRole();
    model->setSortRole(kRolePlaceholderSortKey);
    parent->sortChildren(0, Qt::AscendingOrder);
    model->setSortRole(previous);
}

// A project's item: the top-level rows first (where projects usually are),
// so that finding one does not walk every row of the projects before it.
QStandardItem* projectItem(QStandardItemModel* model, const QString& projectId) {
    if (!model) return nullptr;
    for (int r = 0; r < model->rowCount(); ++r) {
        QStandardItem* top = model->item(r);
        if (top && top->data(kRoleKind).toInt() == kProject && top->data(kRoleProjectId).toString() == projectId) {
            return top;
        }
    }
    return itemByRole(model, kRoleProjectId, projectId);
}

bool hasKind4(const MonitorPointsRef& points, const std::string& deviceId) {
    if (!points.points) return false;
    std::shared_lock<std::shared_mutex> lock(*points.mutex);
    return points.points->hasKind4Storage(deviceId);
}

}  // namespace

bool HalvoDeviceTreeItem::operator<(const QStandardItem& other) const {
    const QStandardItemModel* m = model();
    if (!m || m->sortRole() != kRoleName) return QStandardItem::operator<(other);
    // Paging rows stay below the rows of their region in an ascending sort.
    // An item cannot tell a descending one (Qt swaps the operands), which
    // puts them first; the panel's sort then moves them back by rank.
    const int key = data(kRolePlaceholderSortKey).toInt();
    const int otherKey = other.data(kRolePlaceholderSortKey).toInt();
    if (key != otherKey) return key < otherKey;
    // One collator for every comparison of a sort: building one is costly.
    static const QCollator collator{QLocale(QLocale::Chinese, QLocale::AnyCountry)};
    return collator.compare(data(kRoleName).toString(), other.data(kRoleName).toString()) < 0;
}

QModelIndex findIndexByRole(QStandardItemModel* model, int role, const QVariant& value) {
    if (!model || model->rowCount() == 0) return {};
    const QModelIndexList hits =
        model->match(model->index(0, 0), role, value, 1, Qt::MatchExactly | Qt::MatchRecursive);
    return hits.isEmpty() ? QModelIndex() : hits.first();
}

QStandardItem* itemByRole(QStandardItemModel* model, int role, const QVariant& value) {
    const QModelIndex index = findIndexByRole(model, role, value);
    return index.isValid() ? model->itemFromIndex(index) : nullptr;
}

void forEachItem(QStandardItem* item, const std::function<void(QStandardItem*)>& visit) {
    for (int r = 0; r < item->rowCount(); ++r) {
        QStandardItem* child = item->child(r);
        if (!child) continue;
        visit(child);
        forEachItem(child, visit);
    }
}

QModelIndex findProjectIndex(QStandardItemModel* model, const QString& projectId) {
    return findIndexByRole(model, kRoleProjectId, projectId);
}

QModelIndex findModelIndexById(QStandardItemModel* model, const QString& deviceId, int channel) {
    if (!model || model->rowCount() == 0) return {};
    const QModelIndexList hits =
        model->match(model->index(0, 0), kRoleDeviceId, deviceId, -1, Qt::MatchExactly | Qt::MatchRecursive);
    for (const QModelIndex& hit : hits) {
        if (hit.data(kRoleChannel).toInt() == channel) return hit;
    }
    if (channel == -1 && !hits.isEmpty()) return hits.first();
    return {};
}

void fillProjectItem(QStandardItemModel* model, QStandardItem* item, const Project& project) {
    const int depth = model->rowCount() == 0 ? 1 : project.level - topLevelLevel(model) + 1;
    item->setData(kProject, kRoleKind);
    item->setData(project.order, kRoleProjectOrder);
    item->setData(depth, kRoleDepth);
    item->setData(project.level, kRoleProjectLevel);
    item->setData(project.hasChildren, kRoleHasChildren);
    item->setData(text(project.projectId), kRoleProjectId);
    item->setData(text(project.name), kRoleName);
    item->setData(kUnchecked, kRoleCheckState);
    item->setData(false, kRolePreviewing);
    item->setData(QStringLiteral("-1"), kRoleRegionId);
}

void fillRegionItem(QStandardItemModel* model, QStandardItem* item, const dl::Region& region,
                    const QStandardItem* parentRegion) {
    int depth = 0;
    if (!region.parentRegionId.empty()) {
        if (parentRegion) {
            depth = parentRegion->data(kRoleDepth).toInt() + 1;
        } else {
            const QModelIndex parent = findIndexByRole(model, kRoleRegionId, text(region.parentRegionId));
            if (parent.isValid()) depth = parent.data(kRoleDepth).toInt() + 1;
        }
    } else if (const QStandardItem* project = projectItem(model, text(region.projectId))) {
        depth = project->data(kRoleDepth).toInt() + static_cast<int>(region.level);
    }
    item->setData(kRegion, kRoleKind);
    item->setData(static_cast<int>(region.order), kRoleOrder);
    item->setData(depth, kRoleDepth);
    item->setData(region.hasChildren, kRoleHasChildren);
    item->setData(text(region.regionId), kRoleRegionId);
    item->setData(text(region.name), kRoleName);
    item->setData(kUnchecked, kRoleCheckState);
    item->setData(false, kRolePreviewing);
    item->setData(QStringLiteral("-1"), kRoleProjectId);
    item->setData(0, kRolePlaceholderSortKey);
}

namespace {

// The roles of a device's item; `cloud` says whether one of its storages is
// the cloud.
void fillDeviceRoles(QStandardItem* item, const dl::MonitorInfo& monitor, bool cloud) {
    item->setData(kDevice, kRoleKind);
    item->setData(0, kRoleOrder);
    item->setData(text(monitor.deviceId), kRoleDeviceId);
    item->setData(text(monitor.deviceName), kRoleName);
    item->setData(monitor.channelIndex, kRoleChannel);
    item->setData(monitor.isOnline, kRoleOnline);
    item->setData(kUnchecked, kRoleCheckState);
    item->setData(cloud, kRoleHasCloudStorage);
    item->setData(1, kRoleCloudStorageState);
    item->setData(QStringLiteral("-1"), kRoleRegionId);
    item->setData(QStringLiteral("-1"), kRoleProjectId);
    item->setData(0, kRolePlaceholderSortKey);
}

void fillChannelRoles(QStandardItem* item, const dl::MonitorInfo& device, const dl::SensorChannelInfo& channel,
                      int index, bool cloud) {
    item->setData(kChannel, kRoleKind);
    item->setData(text(device.deviceId), kRoleDeviceId);
    item->setData(channel.channelId, kRoleChannel);
    item->setData(text(channel.channelName), kRoleName);
    item->setData(text(channel.sensorType), kRoleSensorType);
    item->setData(device.isOnline, kRoleOnline);
    item->setData(kUnchecked, kRoleCheckState);
    item->setData(cloud, kRoleHasCloudStorage);
    item->setData(1, kRoleCloudStorageState);
    item->setData(QStringLiteral("-1"), kRoleRegionId);
    item->setData(QStringLiteral("-1"), kRoleProjectId);
    item->setData(index, kRoleListPosition);
}

// The roles that every new device row (and every new channel row) shares:
// those fillDeviceRoles (fillChannelRoles) gives, less the ones the row
// reads from its source. A row shares the prototype's list until a role of
// its own is set; set one by one, each role searched and grew the item's
// list again.
const HalvoDeviceTreeItem& devicePrototype() {
    static const HalvoDeviceTreeItem prototype = [] {
        HalvoDeviceTreeItem item;
        fillDeviceRoles(&item, dl::MonitorInfo(), false);
        HalvoDeviceRowItem::dropSourceRoles(item);
        return item;
    }();
    return prototype;
}

const HalvoDeviceTreeItem& channelPrototype() {
    static const HalvoDeviceTreeItem prototype = [] {
        HalvoDeviceTreeItem item;
        fillChannelRoles(&item, dl::MonitorInfo(), dl::SensorChannelInfo(), 0, false);
        HalvoDeviceRowItem::dropSourceRoles(item);
        return item;
    }();
    return prototype;
}

bool hasCloudStorage(const dl::SharedStorageList& list) {
    return std::any_of(list.begin(), list.end(),
                       [](const dl::StorageInfo& s) { return s.storageType == kCloudStorageType; });
}

}  // namespace

void fillDeviceItem(QStandardItem* item, const dl::MonitorInfo& monitor, const MonitorPointsRef& points) {
    fillDeviceRoles(item, monitor, hasKind4(points, monitor.deviceId));
}

void fillChannelItem(QStandardItem* item, const dl::MonitorInfo& device, const dl::SensorChannelInfo& channel,
                     int index, const MonitorPointsRef& points) {
    fillChannelRoles(item, device, channel, index, hasKind4(points, device.deviceId));
}

void setStorageRoles(QStandardItem* item, const dl::SharedStorageList& list) {
    if (auto* row = dynamic_cast<HalvoDeviceRowItem*>(item)) {
        row->setStorages(list);
        return;
    }
    bool cloud = false;
    QStringList ids;
    QStringList names;
    ids.reserve(static_cast<int>(list.size()));
    names.reserve(static_cast<int>(list.size()));
    for (const dl::StorageInfo& s : list) {
        if (s.storageType == kCloudStorageType) {
            cloud = true;
            continue;
        }
        ids << text(s.storageDevId);
        names << text(s.storageDevName);
    }
    // Most rows already hold the flag: a set of the same value would still
    // search and copy the role list and tell the model.
    const QVariant held = item->data(kRoleHasCloudStorage);
    if (held.userType() != QMetaType::Bool || held.toBool() != cloud) item->setData(cloud, kRoleHasCloudStorage);
    if (ids.isEmpty()) return;
    item->setData(ids.first(), kRoleCurrentStorageId);
    item->setData(ids, kRoleStorageIds);
    item->setData(names, kRoleStorageNames);
}

void setStorageRolesOfRows(QStandardItemModel* model, const std::vector<StorageRow>& rows) {
    if (!model || rows.empty()) return;
    // The first and last row changed under each parent.
    std::map<QStandardItem*, std::pair<int, int>> runs;
    {
        const QSignalBlocker quiet(model);
        for (const StorageRow& row : rows) {
            QStandardItem* item = row.first;
            if (!item || !row.second) continue;
            setStorageRoles(item, *row.second);
            // A row not in the model yet has no one to tell.
            if (item->model() != model) continue;
            QStandardItem* parent = item->parent() ? item->parent() : model->invisibleRootItem();
            const int at = item->row();
            const auto [run, made] = runs.try_emplace(parent, at, at);
            if (!made) {
                run->second.first = std::min(run->second.first, at);
                run->second.second = std::max(run->second.second, at);
            }
        }
    }
    const QVector<int> roles = {kRoleHasCloudStorage, kRoleCurrentStorageId, kRoleStorageIds, kRoleStorageNames};
    for (const auto& [parent, run] : runs) {
        Q_EMIT model->dataChanged(parent->child(run.first)->index(), parent->child(run.second)->index(), roles);
    }
}

void applyStorageToDevice(QStandardItemModel* model, const std::string& deviceId,
                          const std::vector<dl::StorageInfo>& list) {
    if (list.empty()) return;
    if (QStandardItem* item = itemByRole(model, kRoleDeviceId, text(deviceId))) setStorageRoles(item, list);
}

void resetCurrentStorage(QStandardItem* item) {
    if (item->data(kRoleKind).toInt() != kDevice || item->data(kRoleCheckState).toInt() != kUnchecked) return;
    const QStringList ids = item->data(kRoleStorageIds).toStringList();
    if (ids.size() > 1) item->setData(ids.first(), kRoleCurrentStorageId);
}

QModelIndex addProjectItem(QStandardItemModel* model, const Project& project) {
    if (!model) return {};
    QStandardItem* parent = project.parentId.empty() ? nullptr : itemByRole(model, kRoleProjectId, text(project.parentId));
    if (!parent) parent = model->invisibleRootItem();
    auto* item = new HalvoDeviceTreeItem;
    fillProjectItem(model, item, project);
    parent->appendRow(item);
    if (parent != model->invisibleRootItem()) parent->setData(true, kRoleHasChildren);
    return item->index();
}

namespace {

QStandardItem* findOrCreateRegion(QStandardItemModel* model, const std::string& regionId, const OnCreated& onCreated,
                                  RegionItems& regionItems, const MonitorPointsRef& points,
                                  std::set<std::string>& chain);

// `chain` holds the regions whose items are being made below this one's
// call: a looping or too deep chain hangs the region under its project.
QStandardItem* addRegion(QStandardItemModel* model, const dl::Region& region, const OnCreated& onCreated,
                         RegionItems& regionItems, const MonitorPointsRef& points, std::set<std::string>& chain) {
    if (!model) return nullptr;
    QStandardItem* parent = nullptr;
    const bool chainOk = chain.insert(region.regionId).second && chain.size() <= kMaxRegionDepth;
    if (!region.parentRegionId.empty() && chainOk) {
        parent = findOrCreateRegion(model, region.parentRegionId, onCreated, regionItems, points, chain);
    }
    const bool underRegion = parent != nullptr;
    if (!parent) parent = projectItem(model, text(region.projectId));
    if (!parent) return nullptr;
    // One row per region, however it was reached.
    if (const auto it = regionItems.find(region.regionId); it != regionItems.end() && it->second) return it->second;
    auto* item = new HalvoDeviceTreeItem;
    fillRegionItem(model, item, region, underRegion ? parent : nullptr);
    parent->appendRow(item);
    keepPlaceholderLast(parent);
    regionItems[region.regionId] = item;
    parent->setData(true, kRoleHasChildren);
    if (onCreated) onCreated(item->index());
    return item;
}

QStandardItem* findOrCreateRegion(QStandardItemModel* model, const std::string& regionId, const OnCreated& onCreated,
                                  RegionItems& regionItems, const MonitorPointsRef& points,
                                  std::set<std::string>& chain) {
    if (const auto it = regionItems.find(regionId); it != regionItems.end() && it->second) return it->second;
    dl::Region region;
    {
        if (!points.points) return nullptr;
        std::shared_lock<std::shared_mutex> lock(*points.mutex);
        if (!points.points->findRegion(regionId, region)) return nullptr;
    }
    return addRegion(model, region, onCreated, regionItems, points, chain);
}

}  // namespace

QStandardItem* addRegionItem(QStandardItemModel* model, const dl::Region& region, const OnCreated& onCreated,
                             RegionItems& regionItems, const MonitorPointsRef& points) {
    std::set<std::string> chain;
    return addRegion(model, region, onCreated, regionItems, points, chain);
}

QStandardItem* findOrCreateRegionItem(QStandardItemModel* model, const std::string& regionId,
                                      const OnCreated& onCreated, RegionItems& regionItems,
                                      const MonitorPointsRef& points) {
    std::set<std::string> chain;
    return findOrCreateRegion(model, regionId, onCreated, regionItems, points, chain);
}

bool passesModeFilter(const dl::MonitorInfo& monitor, int mode) {
    if (monitor.deviceType == kRecorderType) return mode == kModePicker;
    if (monitor.managePermission != -1) return true;
    switch (mode) {
        case kModeDevicePlayback:
            return monitor.hasPlaybackPermission;
        case kModePreview:
            return monitor.hasPreviewPermission;
        case kModeWithPermission:
            return monitor.hasPlaybackPermission || monitor.hasPreviewPermission;
        case kModePicker:
            return true;
        default:
            return false;
    }
}

namespace {

// Takes the item's row out of its parent, or of the model at the top; the
// parent it leaves, if any.
QStandardItem* takeOutRow(QStandardItem* item) {
    QStandardItem* parent = item->parent();
    if (parent) {
        parent->removeRow(item->row());
    } else if (QStandardItemModel* model = item->model()) {
        model->removeRow(item->row());
    }
    return parent;
}

// Takes a device's row out, and its share of its parents' check states;
// the parent it leaves, if any.
QStandardItem* takeOutDeviceRow(QStandardItem* item) {
    QStandardItem* parent = takeOutRow(item);
    if (parent) updateParentsCheckState(parent->rowCount() > 0 ? parent->child(0) : parent);
    return parent;
}

// Takes out `item` when it is a region left without rows, and each parent
// region this leaves without rows in turn: a region shows only with
// something below it. The item that stays has its checks follow its rows.
void takeOutEmptyRegions(QStandardItem* item) {
    bool tookOut = false;
    while (item && item->data(kRoleKind).toInt() == kRegion && item->rowCount() == 0) {
        if (!item->parent() && !item->model()) return;
        item = takeOutRow(item);
        tookOut = true;
    }
    if (item && tookOut) updateParentsCheckState(item->rowCount() > 0 ? item->child(0) : item);
}

// Gives a device's row and its channel rows the device's fresh record in
// place, so that what was done to the row (checked, opened, selected)
// stays; false when the row cannot show it there: in another region, with
// other sensors, or a row made elsewhere.
bool takeFreshRecord(QStandardItem* item, const dl::SharedMonitor& record, int position) {
    auto* row = dynamic_cast<HalvoDeviceRowItem*>(item);
    const QStandardItem* parent = item->parent();
    const int sensors = record->supportMultiSensor ? static_cast<int>(record->channelInfosForMulti.size()) : 0;
    if (!row || !parent || parent->data(kRoleRegionId).toString() != text(record->regionId) ||
        item->data(kRoleHasChannelItems).toBool() != record->supportMultiSensor || item->rowCount() != sensors) {
        return false;
    }
    for (int j = 0; j < sensors; ++j) {
        if (!dynamic_cast<HalvoDeviceRowItem*>(item->child(j))) return false;
    }
    row->setDevice(record, position);
    for (int j = 0; j < sensors; ++j) static_cast<HalvoDeviceRowItem*>(item->child(j))->setDevice(record, j);
    return true;
}

}  // namespace

QStandardItem* addDevices(QStandardItemModel* model, const dl::SharedMonitorList& monitors, int mode,
                          DeviceRows& deviceRows, const ParentCallback& parentOf,
                          const MonitorPointsRef& points, MonitorSource source) {
    if (monitors.empty()) return nullptr;
    if (mode == kModeRegions) return parentOf();
    const bool page = source == MonitorSource::kPage;
    // The regions kept rows were taken out of, themselves taken out at the
    // end when nothing is left below them: a row of this page may go back.
    std::vector<QPersistentModelIndex> left;
    const auto takeOutLeft = [&] {
        for (const QPersistentModelIndex& index : left) {
            if (index.isValid()) takeOutEmptyRegions(model->itemFromIndex(index));
        }
    };
    const auto takeOut = [&](QStandardItem* item) {
        QStandardItem* parent = takeOutDeviceRow(item);
        if (parent && (left.empty() || left.back() != parent->index())) left.emplace_back(parent->index());
    };
    // The places in `monitors` of those shown and, unless from the points,
    // their rows, each found once (other entries of the map may come and
    // go; these stay put).
    std::vector<size_t> passed;
    std::vector<DeviceRow*> rowsOf;
    for (size_t i = 0; i < monitors.size(); ++i) {
        const bool passes = passesModeFilter(monitors[i], mode);
        if (source == MonitorSource::kPoints || (page && passes)) {
            if (passes) passed.push_back(i);
        } else if (page) {
            // Its fresh record no longer shows here (its rights were
            // withdrawn): a row of its kept one goes.
            const auto it = deviceRows.find(monitors[i].deviceId);
            if (it == deviceRows.end() || it->second.heard || !it->second.listed || !it->second.item) continue;
            takeOut(it->second.item);
            deviceRows.erase(it);
        } else if (passes) {
            const auto it = deviceRows.find(monitors[i].deviceId);
            if (it == deviceRows.end() || !it->second.heard) continue;
            passed.push_back(i);
            rowsOf.push_back(&it->second);
        }
    }
    // A page's devices count as heard before any parent is asked for, even
    // when their region has no row yet.
    if (page) {
        rowsOf.reserve(passed.size());
        for (size_t i = 0; i < passed.size(); ++i) {
            DeviceRow& row = deviceRows[monitors[passed[i]].deviceId];
            if (!row.heard) {
                row.heard = true;
                const int position = static_cast<int>(i) + 1;
                if (row.listed && row.item && !takeFreshRecord(row.item, monitors.record(passed[i]), position)) {
                    takeOut(row.item);
                    row.listed = false;
                }
            }
            rowsOf.push_back(&row);
        }
    }
    QStandardItem* parent = passed.empty() ? nullptr : parentOf();
    if (!parent) {
        takeOutLeft();
        return nullptr;
    }
    // Appended together: one insertion for the model's views, not one per row.
    QList<QStandardItem*> made;
    struct SensorRows {
        QStandardItem* device;
        dl::SharedMonitor monitor;
        bool cloud;
    };
    std::vector<SensorRows> multiSensor;
    // The devices' storages, which give their cloud flag too, in one pass
    // under one lock: a page comes in the points' order, so each device is
    // most often the entry after the one before. The lists are shared,
    // never changed in place, so they stay whole after the lock is let go
    // even if a device's list is replaced.
    std::vector<dl::SharedStorageList> storages(passed.size());
    if (points.points) {
        std::shared_lock<std::shared_mutex> lock(*points.mutex);
        const dl::MonitorPoints::Devices& devices = points.points->devices();
        auto it = devices.end();
        for (size_t i = 0; i < passed.size(); ++i) {
            const std::string& id = monitors[passed[i]].deviceId;
            const auto next = it == devices.end() ? it : std::next(it);
            it = next != devices.end() && next->first == id ? next : devices.find(id);
            if (it != devices.end()) storages[i] = it->second.storageList;
        }
    }
    for (size_t i = 0; i < passed.size(); ++i) {
        const dl::MonitorInfo& m = monitors[passed[i]];
        const int position = static_cast<int>(i) + 1;
        DeviceRow& row = rowsOf.empty() ? deviceRows[m.deviceId] : *rowsOf[i];
        if (row.listed) continue;
        row.listed = true;
        const bool cloud = hasCloudStorage(storages[i]);
        dl::SharedMonitor record = monitors.record(passed[i]);
        auto* item = new HalvoDeviceRowItem(devicePrototype(), record, -1, position, cloud);
        // Appended below, all of them; a row another caller put in first
        // stays the one storages go to.
        if (!row.item) row.item = item;
        if (m.supportMultiSensor) {
            item->setData(true, kRoleHasChildren);
            item->setData(true, kRoleHasChannelItems);
            multiSensor.push_back({item, std::move(record), cloud});
        }
        // An empty list would only set the cloud flag the row already has.
        if (!storages[i].empty()) item->setStorages(storages[i]);
        made << item;
    }
    if (!made.isEmpty()) {
        parent->setData(true, kRoleHasChildren);
        parent->appendRows(made);
    }
    // The channel rows join their device only once it is in place: a batch
    // append hands the model to the rows it inserts but not to their
    // children, whose indexes would stay invalid (never checked, never found).
    for (const SensorRows& rows : multiSensor) {
        const int sensors = static_cast<int>(rows.monitor->channelInfosForMulti.size());
        for (int j = 0; j < sensors; ++j) {
            rows.device->appendRow(new HalvoDeviceRowItem(channelPrototype(), rows.monitor, j, j, rows.cloud));
        }
    }
    keepPlaceholderLast(parent);
    const QPersistentModelIndex stays(parent->index());
    takeOutLeft();
    return stays.isValid() ? parent : nullptr;
}

void removeUnheardRows(QStandardItem* region, DeviceRows& deviceRows, bool belowSubRegions) {
    std::vector<std::pair<QStandardItem*, DeviceRows::iterator>> unheard;
    const auto note = [&](QStandardItem* item) {
        if (item->data(kRoleKind).toInt() != kDevice) return;
        const auto it = deviceRows.find(item->data(kRoleDeviceId).toString().toStdString());
        if (it != deviceRows.end() && it->second.item == item && it->second.listed && !it->second.heard) {
            unheard.emplace_back(item, it);
        }
    };
    if (belowSubRegions) {
        forEachItem(region, note);
    } else {
        for (int r = 0; r < region->rowCount(); ++r) {
            if (QStandardItem* child = region->child(r)) note(child);
        }
    }
    // A region only empties once its last row goes, so no later row of the
    // list is inside one taken out.
    for (const auto& [item, it] : unheard) {
        takeOutEmptyRegions(takeOutDeviceRow(item));
        deviceRows.erase(it);
    }
}

void setChildrenCheckState(QStandardItem* item, int state) {
    if (!item->hasChildren()) return;
    if (!item->data(kRoleHasChildren).toBool() && item->data(kRoleGroupMemberCount).toInt() < 1) return;
    for (int r = 0; r < item->rowCount(); ++r) {
        QStandardItem* child = item->child(r);
        child->setData(state, kRoleCheckState);
        resetCurrentStorage(child);
        setChildrenCheckState(child, state);
    }
}

void updateParentsCheckState(QStandardItem* item) {
    for (QStandardItem* parent = item->parent(); parent; parent = parent->parent()) {
        int checked = 0;
        int partly = 0;
        for (int r = 0; r < parent->rowCount(); ++r) {
            const int s = parent->child(r)->data(kRoleCheckState).toInt();
            checked += s == kChecked ? 1 : 0;
            partly += s == kPartlyChecked ? 1 : 0;
        }
        const int state = checked == parent->rowCount() ? kChecked : (checked > 0 || partly > 0 ? kPartlyChecked
                                                                                                : kUnchecked);
        parent->setData(state, kRoleCheckState);
    }
}

void setItemCheckStateRecursive(QStandardItemModel* model, int mode, int state, const QModelIndex& index) {
    if (!model || !index.isValid()) return;
    if ((mode == kModeCloudPlayback && state == kChecked) || mode == kModeSingleChoice) {
        const QModelIndexList all = model->match(model->index(0, 0), kRoleCheckState, kChecked, -1,
                                                 Qt::MatchExactly | Qt::MatchRecursive);
        for (const QModelIndex& i : all) {
            if (mode == kModeSingleChoice || i.data(kRoleKind).toInt() == kDevice) {
                model->setData(i, kUnchecked, kRoleCheckState);
            }
        }
    }
    QStandardItem* item = model->itemFromIndex(index);
    item->setData(state, kRoleCheckState);
    resetCurrentStorage(item);
    if (mode == kModeSingleChoice || mode == kModeCloudPlayback) return;
    setChildrenCheckState(item, state);
    updateParentsCheckState(item);
}

namespace {

bool isPlainDevice(const QStandardItem* item) {
    return item->data(kRoleKind).toInt() == kDevice && !item->data(kRoleHasChannelItems).toBool();
}

void collectBelow(const QStandardItem* item, bool descend, QList<QStandardItem*>& out) {
    for (int r = 0; r < item->rowCount(); ++r) {
        QStandardItem* child = item->child(r);
        const int kind = child->data(kRoleKind).toInt();
        if (kind == kChannel || isPlainDevice(child)) {
            out << child;
        } else if (kind == kDevice || (descend && (kind == kProject || kind == kRegion))) {
            collectBelow(child, true, out);
        }
    }
}

}  // namespace

QList<QStandardItem*> collectCheckedItems(QStandardItemModel* model, const QModelIndex& index, bool descend) {
    QList<QStandardItem*> out;
    QStandardItem* item = model ? model->itemFromIndex(index) : nullptr;
    if (!item) return out;
    const int kind = item->data(kRoleKind).toInt();
    if (kind == kChannel || isPlainDevice(item)) return {item};
    if (kind < kProject || kind > kDevice) return out;
    collectBelow(item, descend, out);
    return out;
}

namespace {

void countItem(QStandardItem* item, int& online, int& total) {
    online = 0;
    total = 0;
    for (int r = 0; r < item->rowCount(); ++r) {
        QStandardItem* child = item->child(r);
        const int kind = child->data(kRoleKind).toInt();
        if (kind == kProject || kind == kRegion) {
            int o = 0;
            int t = 0;
            if (child->hasChildren()) {
                countItem(child, o, t);
                child->setData(o, kRoleOnlineCount);
                child->setData(t, kRoleDeviceCount);
            }
            online += o;
            total += t;
        } else if (kind == kDevice) {
            ++total;
            online += child->data(kRoleOnline).toBool() ? 1 : 0;
        }
    }
}

}  // namespace

bool countOnline(QStandardItemModel* model, const QModelIndex& index, int& online, int& total) {
    QStandardItem* item = model ? model->itemFromIndex(index) : nullptr;
    if (!item || !item->hasChildren() || item->data(kRoleKind).toInt() == kDevice) return false;
    countItem(item, online, total);
    item->setData(online, kRoleOnlineCount);
    item->setData(total, kRoleDeviceCount);
    return true;
}

void updateCounts(QStandardItemModel* model) {
    if (!model) return;
    for (int r = 0; r < model->rowCount(); ++r) {
        int online = 0;
        int total = 0;
        countOnline(model, model->index(r, 0), online, total);
    }
}

bool setPlaceholderRow(QStandardItem* item, bool show, int kind) {
    item->setData(show, kRoleHasPlaceholder);
    for (int r = 0; r < item->rowCount(); ++r) {
        if (item->child(r)->data(kRoleKind).toInt() != kind) continue;
        if (show) return false;
        item->removeRow(r);
        return true;
    }
    if (!show) return false;
    // Of the item class, so that a sort by name keeps it last too.
    auto* row = new HalvoDeviceTreeItem;
    row->setData(kind, kRoleKind);
    row->setData(item->data(kRoleRegionId), kRoleRegionId);
    row->setData(1, kRolePlaceholderSortKey);
    item->appendRow(row);
    return true;
}

void copyChildren(QStandardItem* destination, const QStandardItem* source) {
    if (!destination || !source) return;
    for (int r = 0; r < source->rowCount(); ++r) {
        QStandardItem* clone = source->child(r)->clone();
        destination->appendRow(clone);
        copyChildren(clone, source->child(r));
    }
}

int topLevelLevel(QStandardItemModel* model) {
    if (!model || model->rowCount() == 0) return -1;
    return model->index(0, 0).data(kRoleProjectLevel).toInt();
}

bool hasTopLevelRows(QStandardItemModel* model) { return model && model->rowCount() > 0; }

}  // namespace HalvoDeviceTreeModelUtil
