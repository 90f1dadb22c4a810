#pragma once

#include <functional>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <QList>
#include <QModelIndex>
#include <QStandardItem>
#include <QVariant>

#include "app/devicetree/monitor_points_ref.h"
#include "business/halvo/monitor_info.h"
#include "business/halvo/project.h"
#include "business/halvo/region.h"
#include "business/halvo/shared_monitor_list.h"
#include "business/halvo/storage_info.h"

class QStandardItemModel;

// The one item scheme of every device tree: the kind, the numbered data
// roles and the three check states, with the functions that build, find,
// check and count items. GUI thread only.
namespace HalvoDeviceTreeModelUtil {

// Item kinds (role kRoleKind).
enum Kind { kProject = 1, kRegion = 2, kDevice = 3, kChannel = 4, kLoadMore = 5, kLoading = 6, kCustomGroup = 7 };
// Check states (role kRoleCheckState).
enum CheckState { kUnchecked = 1, kPartlyChecked = 2, kChecked = 3 };
// A storage of this type is the cloud; it is flagged (kRoleHasCloudStorage),
// never listed.
constexpr int kCloudStorageType = 4;

enum Role {
    kRoleKind = 257,
    kRoleProjectOrder = 258,
    kRoleOrder = 259,
    kRoleDepth = 260,
    kRoleProjectLevel = 261,
    kRoleHasChildren = 262,
    kRoleRegionId = 263,
    kRoleProjectId = 264,
    kRoleName = 265,
    kRoleGroupMemberCount = 266,
    kRoleDeviceId = 268,
    kRoleCheckState = 269,
    kRolePreviewing = 270,
    kRolePlayingBack = 271,
    kRoleCurrentStorageId = 272,
    kRoleStorageIds = 273,
    kRoleStorageNames = 274,
    kRoleOnline = 275,
    kRoleOnlineCount = 276,
    kRoleDeviceCount = 277,
    kRoleCloudStorageState = 279,
    kRoleHasCloudStorage = 280,
    kRoleListPosition = 287,
    kRoleChannel = 288,
    kRoleSensorType = 289,
    kRoleHasChannelItems = 290,
    kRoleHasPlaceholder = 291,
    kRolePlaceholderSortKey = 292,
};

// Tree modes shared by the panels, the receiver and the delegate.
enum Mode {
    kModeDevicePlayback = 0,
    kModePreview = 1,
    kModeSingleChoice = 2,
    kModeCloudPlayback = 3,
    kModeWithPermission = 4,
    kModeGroupEditor = 5,
    kModeRegions = 6,
    kModePicker = 7,
};

// Projects, regions, devices and channels. Under a model sorted by name
// (role 265) it orders by Chinese collation; by any other role as the base.
class HalvoDeviceTreeItem : public QStandardItem {
public:
    HalvoDeviceTreeItem() = default;
    // An item with the other's roles (and flags), in no model, with no
    // children: rows of one kind start from a prototype of their common
    // roles instead of setting each one in turn.
    HalvoDeviceTreeItem(const HalvoDeviceTreeItem& other) : QStandardItem(other) {}
    HalvoDeviceTreeItem& operator=(const HalvoDeviceTreeItem&) = delete;

    bool operator<(const QStandardItem& other) const override;
};

// Every region item of one model by region id: the functions that make
// region items record them here and find them here, so one map must serve
// one model for as long as its items live (cleared with the model).
using RegionItems = std::map<std::string, QStandardItem*>;
using OnCreated = std::function<void(const QModelIndex&)>;
// The device rows of one load by device id: whether the load gave the
// device a row (a device listed again gets none), and its row while that is
// in the model.
struct DeviceRow {
    QStandardItem* item = nullptr;
    bool listed = false;
    // A page of this load listed the device. A row listed without it shows
    // a record the monitor points kept from a load before, which may no
    // longer be the device's (renamed, its rights withdrawn, gone).
    bool heard = false;
};
using DeviceRows = std::unordered_map<std::string, DeviceRow>;
using ParentCallback = std::function<QStandardItem*()>;
// Where the monitors given to addDevices come from.
enum class MonitorSource {
    // The monitor points, which may still hold records of a load before.
    kPoints,
    // The same, for a region whose fresh listing has ended: a device no
    // page of this load listed gets no row.
    kPointsOfListedRegion,
    // A page of this load: a row made from a kept record of the device
    // takes this one, or goes when this one does not pass the filter.
    kPage,
};
// How deep a chain of parent regions may go before it counts as a loop.
constexpr size_t kMaxRegionDepth = 64;

QModelIndex findModelIndexById(QStandardItemModel* model, const QString& deviceId, int channel);
QModelIndex findIndexByRole(QStandardItemModel* model, int role, const QVariant& value);
QStandardItem* itemByRole(QStandardItemModel* model, int role, const QVariant& value);
// Every item below `item` (not `item` itself), each before its children.
void forEachItem(QStandardItem* item, const std::function<void(QStandardItem*)>& visit);
QModelIndex findProjectIndex(QStandardItemModel* model, const QString& projectId);

QModelIndex addProjectItem(QStandardItemModel* model, const kbusiness::HalvoBusiness::project::Project& project);
QStandardItem* addRegionItem(QStandardItemModel* model, const kbusiness::HalvoBusiness::deviceList::Region& region,
                             const OnCreated& onCreated, RegionItems& regionItems, const MonitorPointsRef& points);
QStandardItem* findOrCreateRegionItem(QStandardItemModel* model, const std::string& regionId,
                                      const OnCreated& onCreated, RegionItems& regionItems,
                                      const MonitorPointsRef& points);
// The rows of the monitors that pass the mode's filter, appended below
// parent() (asked only when there is one): rows that read their roles
// from the shared records (HalvoDeviceRowItem). A region that a page's
// fresh records leave without rows goes, with each parent region it
// leaves empty.
QStandardItem* addDevices(QStandardItemModel* model,
                          const kbusiness::HalvoBusiness::deviceList::SharedMonitorList& monitors, int mode,
                          DeviceRows& deviceRows, const ParentCallback& parent,
                          const MonitorPointsRef& points, MonitorSource source);
// Takes out every device row of `region` (with `belowSubRegions`, at any
// depth below it) that shows a kept record no page of this load listed:
// the region's fresh listing has ended without naming the device. A
// region left without rows goes, with each parent region it leaves empty.
void removeUnheardRows(QStandardItem* region, DeviceRows& deviceRows, bool belowSubRegions);
// Whether a monitor shows as a row in `mode`.
bool passesModeFilter(const kbusiness::HalvoBusiness::deviceList::MonitorInfo& monitor, int mode);

void fillProjectItem(QStandardItemModel* model, QStandardItem* item,
                     const kbusiness::HalvoBusiness::project::Project& project);
// `parentRegion`, when given, is the item of the region's parent region.
void fillRegionItem(QStandardItemModel* model, QStandardItem* item,
                    const kbusiness::HalvoBusiness::deviceList::Region& region,
                    const QStandardItem* parentRegion = nullptr);
void fillDeviceItem(QStandardItem* item, const kbusiness::HalvoBusiness::deviceList::MonitorInfo& monitor,
                    const MonitorPointsRef& points);
void fillChannelItem(QStandardItem* item, const kbusiness::HalvoBusiness::deviceList::MonitorInfo& device,
                     const kbusiness::HalvoBusiness::deviceList::SensorChannelInfo& channel, int index,
                     const MonitorPointsRef& points);
// The cloud flag and, when a storage is not the cloud, the current storage
// (the first such), the storage ids and names; a row that reads its roles
// from its source takes the list itself (HalvoDeviceRowItem::setStorages).
void setStorageRoles(QStandardItem* item, const kbusiness::HalvoBusiness::deviceList::SharedStorageList& list);
// setStorageRoles for many rows of `model` at once (each row's item with its
// list): the change is told once per run of rows under one parent, rather
// than once per role and row, each of which the views and proxies walk.
using StorageRow = std::pair<QStandardItem*, const kbusiness::HalvoBusiness::deviceList::SharedStorageList*>;
void setStorageRolesOfRows(QStandardItemModel* model, const std::vector<StorageRow>& rows);
void applyStorageToDevice(QStandardItemModel* model, const std::string& deviceId,
                          const std::vector<kbusiness::HalvoBusiness::deviceList::StorageInfo>& list);
void resetCurrentStorage(QStandardItem* item);

void setItemCheckStateRecursive(QStandardItemModel* model, int mode, int state, const QModelIndex& index);
void setChildrenCheckState(QStandardItem* item, int state);
void updateParentsCheckState(QStandardItem* item);
QList<QStandardItem*> collectCheckedItems(QStandardItemModel* model, const QModelIndex& index, bool descend);

void updateCounts(QStandardItemModel* model);
bool countOnline(QStandardItemModel* model, const QModelIndex& index, int& online, int& total);

// Shows or hides the load-more (5) or loading (6) row below `item`; true
// when a row was added or removed.
bool setPlaceholderRow(QStandardItem* item, bool show, int kind);
// Appends a clone of every child of `source` below `destination`, in
// order, with their children; nothing when either is missing.
void copyChildren(QStandardItem* destination, const QStandardItem* source);
int topLevelLevel(QStandardItemModel* model);
bool hasTopLevelRows(QStandardItemModel* model);

}  // namespace HalvoDeviceTreeModelUtil
