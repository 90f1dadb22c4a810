/*
 * Turns clicks and batch commands on the device tree into flag changes on its items and a result
 * that tells the caller what to play, signal or show as a toast. Nothing is played here. The
 * playing and checked states live only in the item roles, and the counts held against the limits
 * are taken from the model anew on each call. The batch commands gather their items first, decide
 * which ones to change, set the flags and then build the lists from the changed items. A null
 * model yields an empty result.
 */
#include "app/devicetree/device_tree_play_actions.h"

#include <QStandardItemModel>
#include <functional>
#include <vector>

#include "app/devicetree/device_tree_panel_rules.h"
#include "app/devicetree/halvo_device_tree_model_util.h"

namespace DeviceTreePlayActions {

namespace util = HalvoDeviceTreeModelUtil;
namespace rules = DeviceTreePanelRules;

namespace {

QString deviceIdOf(const QStandardItem* item) { return item->data(util::kRoleDeviceId).toString(); }
// -1 marks an item that is not a channel.
int channelOf(const QStandardItem* item) {
    return item->data(util::kRoleKind).toInt() == util::kChannel ? item->data(util::kRoleChannel).toInt() : -1;
}
// Device playback and cloud playback share one flag; every mode other than preview maps to it.
int playingRole(int mode) { return mode == util::kModePreview ? util::kRolePreviewing : util::kRolePlayingBack; }

}  // namespace

// Looks at device items alone, so a flag set on a channel item adds nothing to this list or to the
// counts made from its size.
QStringList playingDeviceIds(QStandardItemModel* model, int mode) {
    QStringList ids;
    if (!model) return ids;
    const int role = playingRole(mode);
    util::forEachItem(model->invisibleRootItem(), [&](QStandardItem* item) {
        if (item->data(util::kRoleKind).toInt() == util::kDevice && item->data(role).toBool()) {
            ids << deviceIdOf(item);
        }
    });
    return ids;
}

QList<QPair<QString, QString> > checkedDevices(QStandardItemModel* model) {
    QList<QPair<QString, QString> > out;
    if (!model) return out;
    util::forEachItem(model->invisibleRootItem(), [&](QStandardItem* item) {
        // A partly checked device is not included and so does not use up the check limit.
        if (item->data(util::kRoleKind).toInt() == util::kDevice &&
            item->data(util::kRoleCheckState).toInt() == util::kChecked) {
            out << qMakePair(deviceIdOf(item), item->data(util::kRoleCurrentStorageId).toString());
        }
    });
    return out;
}

QString storageIdOf(const QStandardItem* item) {
    if (!item) return {};
    // The current storage is read from the device above the channel. A channel at the top level
    // has no parent() and falls through to its own value.
    if (item->data(util::kRoleKind).toInt() == util::kChannel && item->parent()) {
        return item->parent()->data(util::kRoleCurrentStorageId).toString();
    }
    return item->data(util::kRoleCurrentStorageId).toString();
}

Click clickItem(QStandardItemModel* model, const QModelIndex& index, int mode, bool operable) {
    Click click;
    QStandardItem* item = model ? model->itemFromIndex(index) : nullptr;
    if (!item) return click;
    const int kind = item->data(util::kRoleKind).toInt();
    // Comes before the operable test, so a region still expands and collapses when devices cannot
    // be operated.
    if (kind == util::kRegion) {
        click.action = Click::kToggleExpansion;
        return click;
    }
    if (kind != util::kDevice && kind != util::kChannel) return click;
    const bool preview = mode == util::kModePreview;
    const bool playback = mode == util::kModeDevicePlayback || mode == util::kModeCloudPlayback;
    if (!operable || (!preview && !playback)) return click;

    // Filled in before the limit test, so a click refused with kLimit also names its device.
    click.deviceId = deviceIdOf(item);
    click.channel = channelOf(item);
    click.storageId = storageIdOf(item);
    const int role = playingRole(mode);
    // An item already playing keeps its flag and reports the action again without newlyOpened; it
    // needs no free place, so the limit is not tested.
    if (item->data(role).toBool()) {
        click.action = preview ? Click::kPreview : Click::kPlayback;
        return click;
    }
    // Must run before the flag is set, or the clicked device would count itself. With 64 devices
    // previewing, the next one is refused and its flag stays off. Single playback clicks have no
    // limit here.
    if (preview && playingDeviceIds(model, mode).size() >= rules::kMaxPreviewing) {
        click.action = Click::kLimit;
        click.toast = Toast::kPreviewLimit;
        return click;
    }
    item->setData(true, role);
    click.action = preview ? Click::kPreview : Click::kPlayback;
    click.newlyOpened = true;
    return click;
}

namespace {

// Fills the lists of a batch with the playable items `chosen`.
void collect(Batch& batch, const QList<QStandardItem*>& chosen, bool preview) {
    // mirror receives every chosen item in either mode; playback entries also carry the storage
    // id.
    for (QStandardItem* item : chosen) {
        const QString id = deviceIdOf(item);
        const int channel = channelOf(item);
        batch.mirror << qMakePair(id, channel);
        if (preview) {
            batch.preview << qMakePair(id, channel);
        } else {
            batch.playback << std::make_tuple(id, storageIdOf(item), channel);
        }
    }
}

bool batchMode(int mode) { return mode == util::kModePreview || mode == util::kModeDevicePlayback; }

}  // namespace

Batch openAll(QStandardItemModel* model, const QModelIndex& index, int mode) {
    Batch batch;
    if (!model || !batchMode(mode)) return batch;
    const bool preview = mode == util::kModePreview;
    const int role = playingRole(mode);
    const QList<QStandardItem*> items = util::collectCheckedItems(model, index, false);
    std::vector<bool> open;
    open.reserve(static_cast<size_t>(items.size()));
    for (QStandardItem* item : items) open.push_back(item->data(role).toBool());

    // The playing count is taken before any flag changes. With 62 devices previewing and five
    // closed items, the plan opens the first two, reaches 64 and sets limitReached.
    const rules::OpenPlan plan = rules::planOpenAll(open, playingDeviceIds(model, mode).size(),
                                                    preview ? rules::kMaxPreviewing : rules::kMaxPlayback);
    QList<QStandardItem*> chosen;
    for (int i : plan.toOpen) {
        items[i]->setData(true, role);
        chosen << items[i];
    }
    collect(batch, chosen, preview);
    // At the limit the toast and the signal go together, even if nothing could be opened. An empty
    // working set is not "already open", so it signals with empty lists.
    if (plan.limitReached) {
        batch.toast = preview ? Toast::kPreviewLimit : Toast::kPlaybackLimit;
        batch.emitSignal = true;
    } else if (plan.alreadyOpen) {
        batch.toast = Toast::kAlreadyOpen;
    } else {
        batch.emitSignal = true;
    }
    return batch;
}

Batch closeAll(QStandardItemModel* model, const QModelIndex& index, int mode) {
    Batch batch;
    if (!model || !batchMode(mode)) return batch;
    const bool preview = mode == util::kModePreview;
    const int role = playingRole(mode);
    const QList<QStandardItem*> items = util::collectCheckedItems(model, index, false);
    QList<QStandardItem*> chosen;
    for (QStandardItem* item : items) {
        // Items that are not playing are left out, so the batch names only what this call stopped.
        if (!item->data(role).toBool()) continue;
        item->setData(false, role);
        chosen << item;
    }
    collect(batch, chosen, preview);
    // An empty working set signals with empty lists; a set with items but none playing gives only
    // the toast.
    if (items.isEmpty() || !chosen.isEmpty()) {
        batch.emitSignal = true;
    } else {
        batch.toast = Toast::kAlreadyClosed;
    }
    return batch;
}

bool clickCheck(QStandardItemModel* model, const QModelIndex& index, int mode) {
    QStandardItem* item = model ? model->itemFromIndex(index) : nullptr;
    if (!item) return false;
    const int state = item->data(util::kRoleCheckState).toInt();
    // A partly checked item is cleared, not completed; a second click then checks it from the
    // start.
    if (state == util::kPartlyChecked || state == util::kChecked) {
        util::setItemCheckStateRecursive(model, mode, util::kUnchecked, index);
        return false;
    }
    const int checked = checkedDevices(model).size();
    QList<QStandardItem*> items;
    if (item->data(util::kRoleKind).toInt() == util::kDevice) {
        items << item;
    } else {
        items = util::collectCheckedItems(model, index, true);
    }
    std::vector<bool> isChecked;
    for (QStandardItem* i : items) isChecked.push_back(i->data(util::kRoleCheckState).toInt() == util::kChecked);
    // With 15 devices checked and three unchecked items, the first is checked and the second meets
    // the limit of 16. What was checked stays so, and the return value reports the limit.
    const rules::CheckPlan plan = rules::planCheck(isChecked, checked);
    for (int i : plan.toCheck) util::setItemCheckStateRecursive(model, mode, util::kChecked, items[i]->index());
    return plan.limitReached;
}

bool setItemsChecked(QStandardItemModel* model, const PreviewList& devices, bool checked, int mode) {
    if (!model || devices.isEmpty()) return false;
    if (!checked) {
        for (const auto& d : devices) {
            const QModelIndex index = util::findModelIndexById(model, d.first, d.second);
            if (index.isValid()) util::setItemCheckStateRecursive(model, mode, util::kUnchecked, index);
        }
        return false;
    }
    int n = checkedDevices(model).size();
    for (const auto& d : devices) {
        // Tested before the lookup, so once 16 is reached even an entry missing from the tree ends
        // the loop with true. Devices checked earlier in the loop stay checked.
        if (n >= rules::kMaxPlayback) return true;
        const QModelIndex index = util::findModelIndexById(model, d.first, d.second);
        if (!index.isValid()) continue;
        util::setItemCheckStateRecursive(model, mode, util::kChecked, index);
        ++n;
    }
    return false;
}

// Applies no limit and takes the role from the caller instead of deriving it from a mode. A device
// that is not found gives an invalid index, for which itemFromIndex() returns null, and is
// skipped.
void setPlayingFlag(QStandardItemModel* model, const PreviewList& devices, int role, bool on) {
    for (const auto& d : devices) {
        QStandardItem* item = model ? model->itemFromIndex(util::findModelIndexById(model, d.first, d.second)) : nullptr;
        if (item) item->setData(on, role);
    }
}

}  // namespace DeviceTreePlayActions
