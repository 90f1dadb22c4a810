#include "app/devicetree/halvo_device_row_item.h"

#include <array>
#include <memory>
#include <utility>

#include <QDataStream>

namespace dl = kbusiness::HalvoBusiness::deviceList;

namespace HalvoDeviceTreeModelUtil {

namespace {

enum SourceBit : uint16_t {
    kBitDeviceId = 1 << 0,
    kBitName = 1 << 1,
    kBitChannel = 1 << 2,
    kBitOnline = 1 << 3,
    kBitCloud = 1 << 4,
    kBitPosition = 1 << 5,
    kBitSensorType = 1 << 6,
    kBitCurrentStorage = 1 << 7,
    kBitStorageIds = 1 << 8,
    kBitStorageNames = 1 << 9,
};
constexpr uint16_t kStorageBits = kBitCurrentStorage | kBitStorageIds | kBitStorageNames;

// Every role a row may read from its source, with its bit.
constexpr struct {
    int role;
    uint16_t bit;
} kSourceRoles[] = {
    {kRoleDeviceId, kBitDeviceId},        {kRoleName, kBitName},
    {kRoleChannel, kBitChannel},          {kRoleOnline, kBitOnline},
    {kRoleHasCloudStorage, kBitCloud},    {kRoleListPosition, kBitPosition},
    {kRoleSensorType, kBitSensorType},    {kRoleCurrentStorageId, kBitCurrentStorage},
    {kRoleStorageIds, kBitStorageIds},    {kRoleStorageNames, kBitStorageNames},
};

// The bit of each role from kRoleKind to kRolePlaceholderSortKey (0: a role
// always the item's own), looked up on every read of a role.
constexpr int kFirstRole = kRoleKind;
constexpr int kLastRole = kRolePlaceholderSortKey;
constexpr auto kBitByRole = [] {
    std::array<uint16_t, kLastRole - kFirstRole + 1> bits{};
    for (const auto& [role, bit] : kSourceRoles) bits[static_cast<size_t>(role - kFirstRole)] = bit;
    return bits;
}();

uint16_t bitOf(int role) {
    return role < kFirstRole || role > kLastRole ? 0 : kBitByRole[static_cast<size_t>(role - kFirstRole)];
}

// Equal as QStandardItem::setData takes a value to be the one it holds.
bool sameValue(const QVariant& a, const QVariant& b) { return a.userType() == b.userType() && a == b; }

}  // namespace

HalvoDeviceRowItem::HalvoDeviceRowItem(const HalvoDeviceTreeItem& prototype, dl::SharedMonitor device, int sensor,
                                       int position, bool cloud)
    : HalvoDeviceTreeItem(prototype),
      device_(std::move(device)),
      sensor_(sensor),
      position_(position),
      cloud_(cloud),
      fromSource_(kBitDeviceId | kBitName | kBitChannel | kBitOnline | kBitCloud | kBitPosition |
                  (sensor >= 0 ? kBitSensorType : 0)) {}

void HalvoDeviceRowItem::dropSourceRoles(QStandardItem& prototype) {
    // Only those held: clearing a role the item lacks would add it, empty.
    for (const auto& source : kSourceRoles) {
        if (prototype.data(source.role).isValid()) prototype.setData(QVariant(), source.role);
    }
}

const dl::SensorChannelInfo& HalvoDeviceRowItem::sensorInfo() const {
    return device_->channelInfosForMulti[static_cast<size_t>(sensor_)];
}

const QString& HalvoDeviceRowItem::text(uint16_t bit, QString& made, const std::string& source) const {
    if (!(made_ & bit)) {
        made = QString::fromStdString(source);
        made_ |= bit;
    }
    return made;
}

void HalvoDeviceRowItem::makeStorageTexts() const {
    if (made_ & kBitStorageIds) return;
    storageIds_.clear();
    storageNames_.clear();
    storageIds_.reserve(static_cast<int>(storages_.size()));
    storageNames_.reserve(static_cast<int>(storages_.size()));
    for (const dl::StorageInfo& s : storages_) {
        if (s.storageType == kCloudStorageType) continue;
        storageIds_ << QString::fromStdString(s.storageDevId);
        storageNames_ << QString::fromStdString(s.storageDevName);
    }
    made_ |= kBitStorageIds;
}

QVariant HalvoDeviceRowItem::sourceValue(int role) const {
    switch (role) {
        case kRoleDeviceId:
            return text(kBitDeviceId, id_, device_->deviceId);
        case kRoleName:
            return text(kBitName, name_, sensor_ < 0 ? device_->deviceName : sensorInfo().channelName);
        case kRoleChannel:
            return sensor_ < 0 ? device_->channelIndex : sensorInfo().channelId;
        case kRoleOnline:
            return device_->isOnline;
        case kRoleHasCloudStorage:
            return cloud_;
        case kRoleListPosition:
            return position_;
        case kRoleSensorType:
            return text(kBitSensorType, sensorType_, sensorInfo().sensorType);
        case kRoleCurrentStorageId:
            makeStorageTexts();
            return storageIds_.first();
        case kRoleStorageIds:
            makeStorageTexts();
            return storageIds_;
        case kRoleStorageNames:
            makeStorageTexts();
            return storageNames_;
        default:
            return {};
    }
}

QVariant HalvoDeviceRowItem::data(int role) const {
    if (fromSource_ & bitOf(role)) return sourceValue(role);
    return HalvoDeviceTreeItem::data(role);
}

void HalvoDeviceRowItem::setData(const QVariant& value, int role) {
    const uint16_t bit = bitOf(role);
    if (fromSource_ & bit) {
        if (sameValue(sourceValue(role), value)) return;
        fromSource_ &= static_cast<uint16_t>(~bit);
    }
    HalvoDeviceTreeItem::setData(value, role);
}

void HalvoDeviceRowItem::setStorages(const dl::SharedStorageList& storages) {
    bool cloud = false;
    bool others = false;
    for (const dl::StorageInfo& s : storages) (s.storageType == kCloudStorageType ? cloud : others) = true;
    bool changed = false;
    if (fromSource_ & kBitCloud) {
        changed = cloud_ != cloud;
        cloud_ = cloud;
    } else if (!sameValue(HalvoDeviceTreeItem::data(kRoleHasCloudStorage), QVariant(cloud))) {
        HalvoDeviceTreeItem::setData(cloud, kRoleHasCloudStorage);  // tells the model itself
    }
    if (others) {
        storages_ = storages;
        made_ &= static_cast<uint16_t>(~kStorageBits);
        const uint16_t held = static_cast<uint16_t>(kStorageBits & ~fromSource_);
        fromSource_ |= kStorageBits;
        // Values set before are read no more; dropped, so the item's own
        // list holds no stale copy (the model is told of each).
        for (const auto& [role, bit] : kSourceRoles) {
            if ((held & bit) && HalvoDeviceTreeItem::data(role).isValid()) {
                HalvoDeviceTreeItem::setData(QVariant(), role);
            }
        }
        changed = true;
    }
    if (changed) emitDataChanged();
}

void HalvoDeviceRowItem::setDevice(dl::SharedMonitor device, int position) {
    device_ = std::move(device);
    position_ = position;
    // The texts made from the record before are of the record before.
    made_ &= static_cast<uint16_t>(~(kBitDeviceId | kBitName | kBitSensorType));
    emitDataChanged();
}

QStandardItem* HalvoDeviceRowItem::clone() const {
    QStandardItem* copy = HalvoDeviceTreeItem::clone();
    for (const auto& [role, bit] : kSourceRoles) {
        if (fromSource_ & bit) copy->setData(sourceValue(role), role);
    }
    return copy;
}

void HalvoDeviceRowItem::read(QDataStream& in) {
    HalvoDeviceTreeItem::read(in);
    // The roles read are the row's own now.
    fromSource_ = 0;
}

void HalvoDeviceRowItem::write(QDataStream& out) const {
    const std::unique_ptr<QStandardItem> whole(clone());
    whole->write(out);
}

}  // namespace HalvoDeviceTreeModelUtil
