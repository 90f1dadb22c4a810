#pragma once

#include <QList>
#include <QModelIndex>
#include <QPair>
#include <QString>
#include <tuple>

class QStandardItem;
class QStandardItemModel;

// What the device tab of the panel does on a click, a check box and the
// open-all and close-all commands, as changes of the item flags plus a
// result that names what to emit and which toast to show. The panel wires
// the results to its signals and toasts; keeping them here lets the limits
// be tested on a bare model. GUI thread only.
namespace DeviceTreePlayActions {

using PreviewList = QList<QPair<QString, int> >;                   // (device id, channel)
using PlaybackList = QList<std::tuple<QString, QString, int> >;    // (device id, storage id, channel)

enum class Toast { kNone, kPreviewLimit, kPlaybackLimit, kAlreadyOpen, kAlreadyClosed };

// Device ids of the device items playing in `mode`: previewing in the
// preview mode, in playback otherwise.
QStringList playingDeviceIds(QStandardItemModel* model, int mode);
// The checked device items as (device id, storage id).
QList<QPair<QString, QString> > checkedDevices(QStandardItemModel* model);
// The storage a playable item plays back from: its own for a device, its
// device's for a channel.
QString storageIdOf(const QStandardItem* item);

struct Click {
    enum Action { kNothing, kToggleExpansion, kPreview, kPlayback, kLimit };
    Action action = kNothing;
    QString deviceId;
    int channel = -1;
    QString storageId;
    bool newlyOpened = false;  // the flag was set now: mirror it to the group tree
    Toast toast = Toast::kNone;
};
// An item click (or `clickDevice`): sets the previewing or in-playback flag.
Click clickItem(QStandardItemModel* model, const QModelIndex& index, int mode, bool operable);

struct Batch {
    bool emitSignal = false;
    PreviewList preview;    // preview mode
    PlaybackList playback;  // playback mode
    PreviewList mirror;     // handed to the group tree
    Toast toast = Toast::kNone;
};
// Open-all and close-all over the playable items directly under `index`.
Batch openAll(QStandardItemModel* model, const QModelIndex& index, int mode);
Batch closeAll(QStandardItemModel* model, const QModelIndex& index, int mode);

// A check-box click: unchecks a (partly) checked item, else checks it or
// its playable items up to the playback limit. True when the limit toast
// is due.
bool clickCheck(QStandardItemModel* model, const QModelIndex& index, int mode);
// Checks (up to the limit) or unchecks the listed devices; true when the
// limit toast is due.
bool setItemsChecked(QStandardItemModel* model, const PreviewList& devices, bool checked, int mode);

// Sets the previewing (270) or in-playback (271) flag of the listed items.
void setPlayingFlag(QStandardItemModel* model, const PreviewList& devices, int role, bool on);

}  // namespace DeviceTreePlayActions
