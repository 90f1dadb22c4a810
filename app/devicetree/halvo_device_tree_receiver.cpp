/*
 * Fills one item model with the projects, regions and device rows a loader signals piece by piece,
 * and keeps the view's opened rows, the loading rows and the counts in step. A load start empties
 * the model and the per-load state. Regions then get rows from records the shared monitor points
 * still hold, pages of monitors add or confirm rows, and the end of a region's listing removes the
 * rows it did not name. Region items and device rows are found through maps of raw pointers, so
 * the model's removal and reset signals must keep those maps current.
 */
#include "app/devicetree/halvo_device_tree_receiver.h"

#include <mutex>

#include <QScopedValueRollback>
#include <QStandardItemModel>
#include <QTimerEvent>
#include <QTreeView>

#include "app/devicetree/halvo_device_item_delegate.h"
#include "app/devicetree/halvo_device_tree_loader.h"
#include "app/registry/service_registry.h"
#include "business/halvo/current_project.h"
#include "business/halvo/monitor_points.h"

namespace dl = kbusiness::HalvoBusiness::deviceList;
namespace util = HalvoDeviceTreeModelUtil;
using kbusiness::HalvoBusiness::project::Project;

HalvoDeviceTreeReceiver::HalvoDeviceTreeReceiver(QStandardItemModel* model, QTreeView* view,
                                                 HalvoDeviceItemDelegate* delegate, int mode,
                                                 HalvoDeviceTreeLoader* loader, MonitorPointsRef points,
                                                 ListingCoversSubRegions listingCoversSubRegions)
    : model_(model),
      view_(view),
      delegate_(delegate),
      mode_(mode),
      loader_(loader),
      points_(std::move(points)),
      listingCoversSubRegions_(std::move(listingCoversSubRegions)) {
    // Needed for signals delivered through an event queue: Qt copies their arguments by meta-type
    // and drops a queued call whose argument type is not registered.
    qRegisterMetaType<dl::RegionMonitorsCallbackParams>("RegionMonitorsCallbackParams");
    qRegisterMetaType<std::vector<dl::Region>>("std::vector<Region>");
    if (loader_) {
        connect(loader_, &HalvoDeviceTreeLoader::signalLoadTreeStart, this, &HalvoDeviceTreeReceiver::slotLoadTreeStart);
        connect(loader_, &HalvoDeviceTreeLoader::signalUserChanged, this, &HalvoDeviceTreeReceiver::slotUserChanged);
        connect(loader_, &HalvoDeviceTreeLoader::signalLoadProjects, this, &HalvoDeviceTreeReceiver::slotLoadProjects);
        connect(loader_, &HalvoDeviceTreeLoader::signalLoadRegions, this, &HalvoDeviceTreeReceiver::slotLoadRegions);
        connect(loader_, &HalvoDeviceTreeLoader::signalLoadMonitors, this, &HalvoDeviceTreeReceiver::slotLoadMonitors);
        connect(loader_, &HalvoDeviceTreeLoader::signalLoadStorage, this, &HalvoDeviceTreeReceiver::slotLoadStorage);
        connect(loader_, &HalvoDeviceTreeLoader::signalLoadTreeFinish, this,
                &HalvoDeviceTreeReceiver::slotLoadTreeFinish);
        // A change of numbers ends in the same recount and repaint as a finished load, so both
        // signals share the slot.
        connect(loader_, &HalvoDeviceTreeLoader::signalUpdateNum, this, &HalvoDeviceTreeReceiver::slotLoadTreeFinish);
        connect(loader_, &HalvoDeviceTreeLoader::signalLoadNVRFinish, this,
                &HalvoDeviceTreeReceiver::signalLoadNVRFinish);
    }
    if (delegate_) {
        connect(delegate_, &HalvoDeviceItemDelegate::signalGroupItemLoadMore, this,
                &HalvoDeviceTreeReceiver::slotReloadMonitor);
    }
    connect(model_, &QAbstractItemModel::rowsInserted, this, &HalvoDeviceTreeReceiver::noteInsertedRows);
    // Connected to the signal before the removal, not after: the handler still has to read ids,
    // children and the opened state from the items.
    connect(model_, &QAbstractItemModel::rowsAboutToBeRemoved, this, &HalvoDeviceTreeReceiver::forgetRemovedRows);
    // QStandardItemModel::clear() resets the model without row-removal signals, so the pointers
    // are dropped here. A listed entry stays with a null item, which keeps the device from getting
    // a second row in this load; an unlisted one is erased, and the iterator that erase returns
    // carries the loop on.
    connect(model_, &QAbstractItemModel::modelAboutToBeReset, this, [this] {
        for (auto it = deviceRows_.begin(); it != deviceRows_.end();) {
            it->second.item = nullptr;
            it = it->second.listed ? std::next(it) : deviceRows_.erase(it);
        }
    });
}

// Records device rows that reach the model by another way than addDevices, which is given
// deviceRows_ itself and runs with addingDevices_ set. Only the inserted rows are looked at, not
// their children. The first row of a device wins: a second one leaves the stored pointer alone. An
// entry made here keeps listed false.
void HalvoDeviceTreeReceiver::noteInsertedRows(const QModelIndex& parent, int first, int last) {
    // Straight from the parent item: no model index per row.
    if (addingDevices_) return;
    // Top-level rows have an invalid parent index, for which itemFromIndex gives null, so their
    // parent is the invisible root.
    QStandardItem* parentItem = parent.isValid() ? model_->itemFromIndex(parent) : model_->invisibleRootItem();
    if (!parentItem) return;
    for (int r = first; r <= last; ++r) {
        QStandardItem* item = parentItem->child(r);
        if (!item || item->data(util::kRoleKind).toInt() != util::kDevice) continue;
        util::DeviceRow& row = deviceRows_[item->data(util::kRoleDeviceId).toString().toStdString()];
        if (!row.item) row.item = item;
    }
}

// The signal names just the topmost removed rows, though everything below them goes too, so a
// stack walks the whole subtree. An entry is dropped only when it points at the very item being
// removed; a device or region whose entry points at another row keeps it.
void HalvoDeviceTreeReceiver::forgetRemovedRows(const QModelIndex& parent, int first, int last) {
    std::vector<QStandardItem*> pending;
    for (int r = first; r <= last; ++r) pending.push_back(model_->itemFromIndex(model_->index(r, 0, parent)));
    while (!pending.empty()) {
        QStandardItem* item = pending.back();
        pending.pop_back();
        if (!item) continue;
        const int kind = item->data(util::kRoleKind).toInt();
        if (kind == util::kDevice) {
            const auto it = deviceRows_.find(item->data(util::kRoleDeviceId).toString().toStdString());
            if (it != deviceRows_.end() && it->second.item == item) {
                // Still listed by this load: a later page of it gets no row.
                it->second.item = nullptr;
                if (!it->second.listed) deviceRows_.erase(it);
            }
        } else if (kind == util::kRegion) {
            // A region left without rows: a later row below it makes it
            // again, opened if it was.
            const QString id = item->data(util::kRoleRegionId).toString();
            const auto it = regionItems_.find(id.toStdString());
            if (it != regionItems_.end() && it->second == item) regionItems_.erase(it);
            // The view can tell whether the row is open only while its index still exists. The id
            // waits in expandedRegionIds_ until expandRegionIfRemembered uses it up.
            if (view_ && view_->isExpanded(item->index()) && !expandedRegionIds_.contains(id)) expandedRegionIds_ << id;
        }
        for (int r = 0; r < item->rowCount(); ++r) pending.push_back(item->child(r));
    }
}

HalvoDeviceTreeReceiver::~HalvoDeviceTreeReceiver() { stopRepaintTimer(); }

bool HalvoDeviceTreeReceiver::sessionListingCoversSubRegions() {
    // The same choice the region walk makes when it asks for the listings.
    return ServiceRegistry::isDeviceApiVersion2();
}

// The order matters: the lists of opened ids are emptied first, so ids left over from the load
// before are not carried on, then refilled from the view, and only then is the model cleared. Ids
// are kept because indexes do not outlive the clear.
void HalvoDeviceTreeReceiver::slotLoadTreeStart() {
    regionStarts_.clear();
    listedRegions_.clear();
    listedSubtrees_.clear();
    unheardRows_ = false;
    regionItems_.clear();
    expandedRegionIds_.clear();
    expandedProjectIds_.clear();
    deviceRows_.clear();
    if (view_ && model_->rowCount() > 0) {
        // Every row, nameless ones included.
        std::vector<QModelIndex> pending{QModelIndex()};
        while (!pending.empty()) {
            const QModelIndex parent = pending.back();
            pending.pop_back();
            for (int r = 0; r < model_->rowCount(parent); ++r) {
                const QModelIndex index = model_->index(r, 0, parent);
                if (view_->isExpanded(index)) {
                    const int kind = index.data(util::kRoleKind).toInt();
                    if (kind == util::kRegion) expandedRegionIds_ << index.data(util::kRoleRegionId).toString();
                    if (kind == util::kProject) expandedProjectIds_ << index.data(util::kRoleProjectId).toString();
                }
                pending.push_back(index);
            }
        }
    }
    model_->clear();
    // The loading rows went with the model: none is left to end their spinner.
    loadingRowCount_ = 0;
    stopRepaintTimer();
    if (delegate_) delegate_->setLoaded(false);
}

// The start of a load remembers the rows open in the outgoing tree, so the lists must be emptied
// after that call, not before it.
void HalvoDeviceTreeReceiver::slotUserChanged() {
    slotLoadTreeStart();
    expandedRegionIds_.clear();
    expandedProjectIds_.clear();
}

void HalvoDeviceTreeReceiver::slotLoadProjects(const std::vector<Project>& projects) {
    for (const Project& p : projects) {
        const QModelIndex index = util::addProjectItem(model_, p);
        if (!index.isValid()) continue;
        const QString id = index.data(util::kRoleProjectId).toString();
        // removeAll both tests and uses up the id, so a project is reopened once per load and a
        // row the user closes later stays closed.
        if (expandedProjectIds_.removeAll(id) > 0 && view_) view_->expand(index);
    }
}

void HalvoDeviceTreeReceiver::expandRegionIfRemembered(const QModelIndex& index) {
    const QString id = index.data(util::kRoleRegionId).toString();
    if (expandedRegionIds_.removeAll(id) > 0 && view_) view_->expand(index);
}

// True when an ended listing already covers the region, by itself or through a parent whose
// listing reached its sub-regions. With C below B below A and A in listedSubtrees_, C tries B,
// reads B's parent A and matches. A parent the points do not know ends the climb with false, and
// kMaxRegionDepth ends a loop of parents. It locks the points itself, so the caller must not hold
// their mutex.
bool HalvoDeviceTreeReceiver::isInListedRegion(const dl::Region& region) const {
    if (listedRegions_.count(region.regionId)) return true;
    if (listedSubtrees_.empty()) return false;
    std::shared_lock<std::shared_mutex> lock(*points_.mutex);
    std::string parent = region.parentRegionId;
    for (size_t depth = 0; !parent.empty() && depth < util::kMaxRegionDepth; ++depth) {
        if (listedSubtrees_.count(parent)) return true;
        dl::Region up;
        if (!points_.points->findRegion(parent, up)) return false;
        parent = up.parentRegionId;
    }
    return false;
}

// Stores each region and shows the devices already known for it, before any page confirms them.
// The region's item is made through the callback, so only when a device needs it.
void HalvoDeviceTreeReceiver::slotLoadRegions(const std::vector<dl::Region>& regions) {
    const util::OnCreated expand = [this](const QModelIndex& index) { expandRegionIfRemembered(index); };
    // The devices known for the whole batch in one pass over the points
    // (making the rows changes no device); the regions are still stored one
    // at a time, as the rows of the later ones look their parents up there.
    std::vector<std::vector<dl::MonitorInfo>> monitors;
    {
        std::vector<std::string> ids;
        ids.reserve(regions.size());
        for (const dl::Region& region : regions) ids.push_back(region.regionId);
        std::shared_lock<std::shared_mutex> lock(*points_.mutex);
        // The result is used by position: monitors[i] belongs to regions[i], so ids must keep the
        // batch's order and length.
        monitors = points_.points->monitorsOfRegions(ids);
    }
    for (size_t i = 0; i < regions.size(); ++i) {
        const dl::Region& region = regions[i];
        {
            // The lock must end with this block: isInListedRegion takes the same mutex, which is
            // not recursive, and would deadlock.
            std::unique_lock<std::shared_mutex> lock(*points_.mutex);
            points_.points->putRegion(region);
        }
        // Listings and regions may arrive in either order. When the region's listing has already
        // ended, kept records that no page named must not come back as rows, as no later removal
        // would follow for them.
        const util::MonitorSource source =
            isInListedRegion(region) ? util::MonitorSource::kPointsOfListedRegion : util::MonitorSource::kPoints;
        const QScopedValueRollback<bool> adding(addingDevices_, true);
        // A device gets its entry here only with a row of a record no page
        // has listed.
        const size_t entries = deviceRows_.size();
        util::addDevices(
            model_, dl::SharedMonitorList(std::move(monitors[i])), mode_, deviceRows_,
            [&] { return util::addRegionItem(model_, region, expand, regionItems_, points_); }, points_, source);
        // Growth from 10 entries to 12 sets the flag; no growth leaves it as it was. It stays set
        // until the next load starts.
        if (deviceRows_.size() > entries) unheardRows_ = true;
    }
    if (loadingRowCount_ > 0) startRepaintTimer();
}

// Counts only real changes: showing a loading row where one already stands returns false and
// leaves the count at 1. Load-more rows do not animate and are not counted.
void HalvoDeviceTreeReceiver::showPlaceholder(QStandardItem* item, bool show, int kind) {
    if (!item) return;
    if (util::setPlaceholderRow(item, show, kind) && kind == util::kLoading) loadingRowCount_ += show ? 1 : -1;
}

// Handles one page in three steps: the placeholder rows of the listed region, the device rows,
// then the removal of unheard rows if the listing has ended. The end is tested before the error
// code, so a finished page with an error still counts as finished.
void HalvoDeviceTreeReceiver::slotLoadMonitors(const dl::RegionMonitorsCallbackParams& params) {
    const util::OnCreated expand = [this](const QModelIndex& index) { expandRegionIfRemembered(index); };
    const std::string& regionId = params.regionId;
    if (params.isFinished || params.errorCode == kNoRightsCode) {
        QStandardItem* item = regionItems_[regionId];
        if (item) {
            showPlaceholder(item, false, util::kLoading);
            if (loadingRowCount_ < 1) stopRepaintTimer();
            showPlaceholder(item, false, util::kLoadMore);
        }
    } else if (params.errorCode != 0) {
        // Kept for slotReloadMonitor: if the page starting at 40 fails, a click on the load-more
        // row asks for 40 again.
        regionStarts_[regionId] = params.start;
        QStandardItem* item = nullptr;
        const auto it = regionItems_.find(regionId);
        if (it == regionItems_.end()) {
            item = util::findOrCreateRegionItem(model_, regionId, expand, regionItems_, points_);
        } else {
            item = it->second;
            showPlaceholder(item, false, util::kLoading);
        }
        showPlaceholder(item, true, util::kLoadMore);
    } else if (!params.monitorsByRegion.empty()) {
        // A region without an item shows no loading row yet; its item is made further down, if one
        // of its devices gets a row.
        const auto it = regionItems_.find(regionId);
        if (it != regionItems_.end() && it->second) showPlaceholder(it->second, true, util::kLoading);
    }
    // One page can hold devices of several regions. Rows go below the region they are grouped
    // under, while the placeholder rows belong to params.regionId.
    for (const auto& [pageRegion, monitors] : params.monitorsByRegion) {
        {
            std::unique_lock<std::shared_mutex> lock(*points_.mutex);
            points_.points->putDevices(monitors);
        }
        // A named copy, because a C++17 lambda cannot capture a structured binding.
        const std::string parentRegion = pageRegion;
        const QScopedValueRollback<bool> adding(addingDevices_, true);
        util::addDevices(
            model_, monitors, mode_, deviceRows_,
            [&] { return util::findOrCreateRegionItem(model_, parentRegion, expand, regionItems_, points_); },
            points_, util::MonitorSource::kPage);
    }
    // The region's listing has ended (a refusal for lack of rights ends it
    // too): what it did not name, of what it covers, is no longer the
    // user's to see. A listing of the region's own devices leaves the rows
    // of its sub-regions to their own listings, which may fail and leave
    // them as they were.
    if ((params.isFinished || params.errorCode == kNoRightsCode) && !regionId.empty() &&
        mode_ != util::kModeRegions) {
        const bool subtree = listingCoversSubRegions_ && listingCoversSubRegions_();
        // Recorded even when the region has no item, so that slotLoadRegions can tell later that
        // its listing has ended.
        listedRegions_.insert(regionId);
        if (subtree) listedSubtrees_.insert(regionId);
        const auto it = regionItems_.find(regionId);
        // Runs after the rows of this last page are added, so its devices already count as heard.
        // The pointer is tested too, because the operator[] lookup above leaves a null entry for a
        // region without an item.
        if (unheardRows_ && it != regionItems_.end() && it->second) {
            util::removeUnheardRows(it->second, deviceRows_, subtree);
        }
    }
    if (loadingRowCount_ > 0) startRepaintTimer();
}

// An empty storage list leaves the row's roles as they were, and a device without a row is
// skipped. The collected pointers refer into `storage`, so they must be used before this slot
// returns.
void HalvoDeviceTreeReceiver::slotLoadStorage(const std::vector<dl::DeviceStoragePair>& storage) {
    if (mode_ == util::kModeRegions) return;
    std::vector<util::StorageRow> rows;
    rows.reserve(storage.size());
    for (const dl::DeviceStoragePair& pair : storage) {
        if (pair.storages.empty()) continue;
        const auto it = deviceRows_.find(pair.deviceId);
        if (it != deviceRows_.end() && it->second.item) rows.emplace_back(it->second.item, &pair.storages);
    }
    util::setStorageRolesOfRows(model_, rows);
}

void HalvoDeviceTreeReceiver::slotLoadTreeFinish() {
    util::updateCounts(model_);
    if (mode_ != util::kModeRegions && delegate_) delegate_->setLoaded(true);
    if (view_) view_->viewport()->update();
}

// Takes an index of the source model only; one from a proxy is ignored and has to be mapped first.
void HalvoDeviceTreeReceiver::slotReloadMonitor(const QModelIndex& index) {
    if (!index.isValid() || index.model() != model_) return;
    // A row that is no longer a load-more row (a second release before it
    // was painted again as a loading row): its page is asked for already.
    if (index.data(util::kRoleKind).toInt() != util::kLoadMore) return;
    // The row turns into a loading row, counted like any other.
    model_->setData(index, util::kLoading, util::kRoleKind);
    // Counted by hand, since the row changes kind in place and does not pass through
    // showPlaceholder, which takes it off the count when the loading row is hidden.
    ++loadingRowCount_;
    startRepaintTimer();
    const std::string regionId = index.data(util::kRoleRegionId).toString().toStdString();
    dl::Region region;
    {
        std::shared_lock<std::shared_mutex> lock(*points_.mutex);
        if (!points_.points->findRegion(regionId, region)) return;
    }
    // A load-more row exists only once its region's start was stored.
    const auto start = regionStarts_.find(regionId);
    if (start == regionStarts_.end() || !loader_) return;
    loader_->reloadMonitor(region.projectId, regionId, start->second);
}

void HalvoDeviceTreeReceiver::slotLoadNVRForProject() {
    if (loader_) loader_->loadNvrForProject(kbusiness::HalvoBusiness::project::getCurrentProjectId());
}

// Id 0 stands for no timer, so repeated calls keep the one that runs, and stopRepaintTimer must
// set the id back to 0 before another can start.
void HalvoDeviceTreeReceiver::startRepaintTimer() {
    if (animationTimerId_ == 0) animationTimerId_ = startTimer(kRepaintMs);
}

void HalvoDeviceTreeReceiver::stopRepaintTimer() {
    if (animationTimerId_ == 0) return;
    killTimer(animationTimerId_);
    animationTimerId_ = 0;
}

// Repaints the viewport to move the loading rows on, without touching the model. A hidden view is
// not painted, but the timer keeps running, so the animation goes on once it is shown.
void HalvoDeviceTreeReceiver::timerEvent(QTimerEvent* event) {
    if (event->timerId() != animationTimerId_) {
        QObject::timerEvent(event);
        return;
    }
    if (view_ && view_->isVisible()) view_->viewport()->update();
}
