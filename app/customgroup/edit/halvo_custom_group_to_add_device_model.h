#pragma once

#include <set>
#include <string>

#include <QStandardItemModel>
#include <QString>

// The editor's copy of the device tree, knowing which devices already
// belong to the edited group. Its items are the cloned tree items.
//
// Threads: GUI thread only.
class HalvoCustomGroupToAddDeviceModel : public QStandardItemModel {
    Q_OBJECT
public:
    explicit HalvoCustomGroupToAddDeviceModel(QObject* parent = nullptr) : QStandardItemModel(parent) {}

    // Clears the model and keeps the member ids of the group, looked up in
    // the custom group manager (none for an empty or unknown id).
    void setGroupId(const std::string& groupId);
    const std::string& groupId() const { return groupId_; }
    bool containsDevice(const QString& deviceId) const { return deviceIds_.count(deviceId) > 0; }

private:
    std::string groupId_;
    std::set<QString> deviceIds_;
};
