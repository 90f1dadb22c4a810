#include "app/customgroup/edit/halvo_custom_group_to_add_device_model.h"

#include "app/customgroup/halvo_custom_group_manager.h"
#include "app/registry/service_registry.h"

void HalvoCustomGroupToAddDeviceModel::setGroupId(const std::string& groupId) {
    clear();
    groupId_ = groupId;
    deviceIds_.clear();
    if (groupId.empty()) return;
    const CustomGroup* group = ServiceRegistry::instance().customGroupManager()->findGroup(groupId);
    if (!group) return;
    for (const CustomGroupDevice& device : group->devices) deviceIds_.insert(QString::fromStdString(device.DeviceID));
}
