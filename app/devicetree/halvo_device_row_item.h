#pragma once

#include <cstdint>

#include <QString>
#include <QStringList>
#include <QVariant>

#include "app/devicetree/halvo_device_tree_model_util.h"
#include "business/halvo/shared_monitor.h"
#include "business/halvo/storage_info.h"

class QDataStream;

namespace HalvoDeviceTreeModelUtil {

// A device's row, or a channel row of a device with several sensors, whose
// own roles are read when asked for from the device's shared record, the
// row's place and its storages, instead of being set when the row is made:
// a large tree's thousands of rows each converted their texts and storage
// lists into the item (and freed them again) while a first paint reads a
// few dozen rows. The roles every row of its kind shares are those of the
// prototype it starts from, whose list it shares.
//
// Read from the source until they are set: the device id, the name, the
// channel, the online and cloud flags, the list position, a channel's
// sensor type and, once setStorages gave a list with a storage other than
// the cloud, the current storage, the storage ids and the storage names.
// setData of one of them keeps the value given from then on, as for any
// other role (a new storage list answers the storage roles again); setting
// the value shown already changes nothing and tells no one, as for a held
// role. data(), clone() and write() see every role; the model's itemData()
// and setItemData(), which reach the item's own list directly, see only
// the roles that were set (no tree reads or writes its rows that way).
//
// The prototype holds none of the roles read from the source. GUI thread
// only, as its model. The record is shared and never changed, so it stays
// what it was when the row was made until setDevice gives the row another.
class HalvoDeviceRowItem : public HalvoDeviceTreeItem {
public:
    // The row of `device` (sensor -1), or of its sensor `sensor` (an index
    // into its channelInfosForMulti), at `position` among its siblings;
    // `cloud`: whether one of the device's storages is the cloud.
    HalvoDeviceRowItem(const HalvoDeviceTreeItem& prototype,
                       kbusiness::HalvoBusiness::deviceList::SharedMonitor device, int sensor, int position,
                       bool cloud);
    HalvoDeviceRowItem(const HalvoDeviceRowItem&) = delete;
    HalvoDeviceRowItem& operator=(const HalvoDeviceRowItem&) = delete;

    // Drops from `prototype` every role a row reads from its source.
    static void dropSourceRoles(QStandardItem& prototype);

    QVariant data(int role) const override;
    void setData(const QVariant& value, int role) override;
    // A plain item holding every role this row shows, as the clone of an
    // item that held them all would be.
    QStandardItem* clone() const override;
    void read(QDataStream& in) override;
    void write(QDataStream& out) const override;

    // The cloud flag from `storages`, and, when one of them is not the
    // cloud, the storage roles: the first such storage is the current one
    // (setStorageRoles for a plain item). The model is told when the flag
    // changed or a list was taken.
    void setStorages(const kbusiness::HalvoBusiness::deviceList::SharedStorageList& storages);
    // A newer record of the same device, with as many sensors, in place of
    // the one the row shows, and the row's place among its siblings: the
    // roles read from the source answer from it, and the model is told once.
    void setDevice(kbusiness::HalvoBusiness::deviceList::SharedMonitor device, int position);

private:
    const kbusiness::HalvoBusiness::deviceList::SensorChannelInfo& sensorInfo() const;
    // The text of `bit`'s role, converted from `source` on its first read.
    const QString& text(uint16_t bit, QString& made, const std::string& source) const;
    void makeStorageTexts() const;
    // The role's value from the source; `role` is one of the read ones.
    QVariant sourceValue(int role) const;

    kbusiness::HalvoBusiness::deviceList::SharedMonitor device_;
    const int sensor_;
    int position_;
    bool cloud_;
    kbusiness::HalvoBusiness::deviceList::SharedStorageList storages_;
    uint16_t fromSource_;  // the roles read from the source, one bit each
    // Made from the source on their first read (a bit each in made_).
    mutable uint16_t made_ = 0;
    mutable QString id_;
    mutable QString name_;
    mutable QString sensorType_;
    mutable QStringList storageIds_;
    mutable QStringList storageNames_;
};

}  // namespace HalvoDeviceTreeModelUtil
