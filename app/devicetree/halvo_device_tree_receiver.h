#pragma once

#include <functional>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include <QObject>
#include <QPointer>
#include <QStringList>

#include "app/devicetree/device_tree_meta_types.h"
#include "app/devicetree/halvo_device_tree_model_util.h"
#include "app/devicetree/monitor_points_ref.h"

class QStandardItemModel;
class QTreeView;
class HalvoDeviceItemDelegate;
class HalvoDeviceTreeLoader;

// Fills one tree model from a device tree loader's signals in one tree
// mode: projects, regions made on demand with their ancestors, devices and
// their channels, storage roles, paging rows and counts; it keeps the
// expanded projects and regions over a reload.
//
// Threads: GUI thread only (the loader's signals arrive queued). The model,
// view, delegate and loader are not owned and must outlive it.
class HalvoDeviceTreeReceiver : public QObject {
    Q_OBJECT
public:
    // A repaint of the view while loading rows show, so their spinner moves.
    static constexpr int kRepaintMs = 500;
    // The platform's refusal for lack of rights: paging of a region ends
    // without a load-more row.
    static constexpr int kNoRightsCode = -82401;

    // Whether a region's finished listing names the devices of the regions
    // below it as well. The paged listings (a cloud login, a version-2
    // server) are asked of a root region for its whole subtree; an older
    // server is asked region by region, and each listing names only the
    // region's own devices. Asked as each listing ends.
    using ListingCoversSubRegions = std::function<bool()>;
    // The signed-in session's answer.
    static bool sessionListingCoversSubRegions();

    HalvoDeviceTreeReceiver(QStandardItemModel* model, QTreeView* view, HalvoDeviceItemDelegate* delegate, int mode,
                            HalvoDeviceTreeLoader* loader, MonitorPointsRef points = MonitorPointsRef::process(),
                            ListingCoversSubRegions listingCoversSubRegions = sessionListingCoversSubRegions);
    ~HalvoDeviceTreeReceiver() override;

    int loadingRowCount() const { return loadingRowCount_; }
    bool isRepaintTimerRunning() const { return animationTimerId_ != 0; }

Q_SIGNALS:
    void signalLoadNVRFinish();

public Q_SLOTS:
    void slotLoadTreeStart();
    // Another user signed in: the tree empties as for a load, and forgets
    // which regions and projects the user before had open.
    void slotUserChanged();
    void slotLoadProjects(const std::vector<kbusiness::HalvoBusiness::project::Project>& projects);
    void slotLoadRegions(const std::vector<kbusiness::HalvoBusiness::deviceList::Region>& regions);
    void slotLoadMonitors(const kbusiness::HalvoBusiness::deviceList::RegionMonitorsCallbackParams& params);
    void slotLoadStorage(const std::vector<kbusiness::HalvoBusiness::deviceList::DeviceStoragePair>& storage);
    void slotLoadTreeFinish();
    void slotReloadMonitor(const QModelIndex& index);
    void slotLoadNVRForProject();

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    void expandRegionIfRemembered(const QModelIndex& index);
    // Whether the region is in listedRegions_ or one of its parents in
    // listedSubtrees_.
    bool isInListedRegion(const kbusiness::HalvoBusiness::deviceList::Region& region) const;
    void noteInsertedRows(const QModelIndex& parent, int first, int last);
    void forgetRemovedRows(const QModelIndex& parent, int first, int last);
    void showPlaceholder(QStandardItem* item, bool show, int kind);
    void startRepaintTimer();
    void stopRepaintTimer();

    QStandardItemModel* const model_;
    const QPointer<QTreeView> view_;
    HalvoDeviceItemDelegate* const delegate_;
    const int mode_;
    HalvoDeviceTreeLoader* const loader_;
    const MonitorPointsRef points_;
    const ListingCoversSubRegions listingCoversSubRegions_;

    QStringList expandedRegionIds_;
    QStringList expandedProjectIds_;
    std::map<std::string, std::string> regionStarts_;
    // The regions whose fresh listing ended in this load: a device it did
    // not name keeps no row of its kept record. Of those, the ones whose
    // listing named the devices of the regions below too.
    std::set<std::string> listedRegions_;
    std::set<std::string> listedSubtrees_;
    // Whether this load made a row of a kept record no page had listed: only
    // then may the end of a listing find rows to take out.
    bool unheardRows_ = false;
    HalvoDeviceTreeModelUtil::RegionItems regionItems_;
    // The devices this load listed, and the item of each device by its id,
    // kept as rows are inserted and removed: a storage answer finds its
    // device without searching the whole model. Plain pointers, as
    // persistent indexes would make every insertion cost a pass over all of
    // them. One map for both: a large tree's load spent a tenth of its time
    // hashing and copying each id into two.
    HalvoDeviceTreeModelUtil::DeviceRows deviceRows_;
    // While the receiver appends device rows itself: they are in deviceRows_
    // already, so the insertion signal need not read their ids back.
    bool addingDevices_ = false;
    int loadingRowCount_ = 0;
    int animationTimerId_ = 0;
};
