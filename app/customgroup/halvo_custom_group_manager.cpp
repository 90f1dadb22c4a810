#include "app/customgroup/halvo_custom_group_manager.h"

#include <algorithm>

#include "app/account/user_data_folder_manager.h"
#include "app/customgroup/legacy_custom_group_import.h"
#include "app/halvo_app_config_manager.h"
#include "util/file/file_functions.h"
#include "util/log/log.h"

namespace {
constexpr const char* kTag = "HalvoCustomGroupManager";

// The first element whose field equals `value`, or end.
template <typename List, typename Field>
auto findBy(List& list, Field field, const std::string& value) {
    return std::find_if(list.begin(), list.end(), [&](const auto& item) { return item.*field == value; });
}
}  // namespace

HalvoCustomGroupManager::Environment HalvoCustomGroupManager::Environment::process() {
    Environment env;
    env.userFolder = [] { return UserDataFolderManager::instance().currentFolder(); };
    env.dataRoot = [] { return HalvoAppConfigManager::instance().dataRootPath(); };
    env.isCloudLogin = [] { return false; };
    env.serverAddress = [] {
        std::string ip;
        int port = 0;
        HalvoAppConfigManager::instance().serverAddress(&ip, &port);
        return ip;
    };
    env.userName = [] { return std::string(); };
    return env;
}

std::shared_ptr<HalvoCustomGroupManager> HalvoCustomGroupManager::create(Environment environment) {
    return std::shared_ptr<HalvoCustomGroupManager>(new HalvoCustomGroupManager(std::move(environment)));
}

HalvoCustomGroupManager::HalvoCustomGroupManager(Environment environment) : env_(std::move(environment)) {}

HalvoCustomGroupManager::~HalvoCustomGroupManager() {
    // The last save point: nothing is written when no store was opened.
    if (store_.isOpen()) save();
    store_.close();
}

void HalvoCustomGroupManager::open() {
    const std::string folder = env_.userFolder ? env_.userFolder() : std::string();
    importLegacyStore(folder);
    const int rc = store_.open(folder);
    if (rc != 0) kutil::Log::print(kutil::Log::Error, kTag, "custom groups unavailable: %d", rc);
}

void HalvoCustomGroupManager::importLegacyStore(const std::string& folder) {
    if (folder.empty()) return;
    const std::string current = (folder.back() == '/' ? folder : folder + "/") + CustomGroupStore::kFileName;
    if (kutil::file::exists(current)) return;
    const std::string root = env_.dataRoot ? env_.dataRoot() : std::string();
    const bool cloud = env_.isCloudLogin && env_.isCloudLogin();
    const std::string legacy =
        legacyCustomGroupPath(root, cloud, env_.serverAddress ? env_.serverAddress() : std::string(),
                              env_.userName ? env_.userName() : std::string());
    if (legacy.empty() || !legacyPathInsideRoot(root, legacy)) return;
    importLegacyCustomGroups(legacy, folder);
}

int HalvoCustomGroupManager::load() {
    groups_.clear();
    const int rc = store_.readGroups(projectId_, groups_);
    if (rc != 0) return rc;
    int devicesRc = 0;
    for (CustomGroup& group : groups_) devicesRc |= store_.readGroupDevices(group.GroupID, group.devices);
    return devicesRc;
}

int HalvoCustomGroupManager::save() { return store_.save(projectId_, groups_); }

CustomGroup* HalvoCustomGroupManager::findGroup(const std::string& groupId) {
    const auto it = findBy(groups_, &CustomGroup::GroupID, groupId);
    return it == groups_.end() ? nullptr : &*it;
}

bool HalvoCustomGroupManager::isGroupNameUsed(const std::string& name) const {
    return findBy(groups_, &CustomGroup::GroupName, name) != groups_.end();
}

bool HalvoCustomGroupManager::renameGroup(const std::string& groupId, const std::string& name) {
    CustomGroup* group = findGroup(groupId);
    if (!group) return false;
    group->GroupName = name;
    return true;
}

void HalvoCustomGroupManager::removeGroup(const std::string& groupId) {
    groups_.erase(std::remove_if(groups_.begin(), groups_.end(),
                                 [&](const CustomGroup& group) { return group.GroupID == groupId; }),
                  groups_.end());
}

void HalvoCustomGroupManager::removeDevice(const std::string& deviceId, const std::string& groupId) {
    CustomGroup* group = findGroup(groupId);
    if (!group) return;
    auto& devices = group->devices;
    devices.erase(std::remove_if(devices.begin(), devices.end(),
                                 [&](const CustomGroupDevice& device) { return device.DeviceID == deviceId; }),
                  devices.end());
}

bool HalvoCustomGroupManager::moveDevice(const std::string& fromGroupId, const std::string& toGroupId,
                                         const std::string& deviceId, const std::string& targetDeviceId,
                                         bool after) {
    CustomGroup* from = findGroup(fromGroupId);
    CustomGroup* to = findGroup(toGroupId);
    if (!from || !to) return false;
    const auto moving = findBy(from->devices, &CustomGroupDevice::DeviceID, deviceId);
    if (moving == from->devices.end()) return false;
    if (!targetDeviceId.empty()) {
        const auto target = findBy(to->devices, &CustomGroupDevice::DeviceID, targetDeviceId);
        if (target == to->devices.end() || (from == to && target == moving)) return false;
    }
    CustomGroupDevice device = std::move(*moving);
    from->devices.erase(moving);
    device.ParentGroupID = to->GroupID;
    auto place = to->devices.begin();
    if (!targetDeviceId.empty()) {
        place = findBy(to->devices, &CustomGroupDevice::DeviceID, targetDeviceId);
        if (after) ++place;
    }
    to->devices.insert(place, std::move(device));
    return true;
}

bool HalvoCustomGroupManager::moveGroup(const std::string& groupId, const std::string& targetGroupId, bool after) {
    if (groupId.empty() || targetGroupId.empty()) return false;
    const auto moving = findBy(groups_, &CustomGroup::GroupID, groupId);
    const auto target = findBy(groups_, &CustomGroup::GroupID, targetGroupId);
    if (moving == groups_.end() || target == groups_.end() || moving == target) return false;
    CustomGroup group = std::move(*moving);
    groups_.erase(moving);
    auto place = findBy(groups_, &CustomGroup::GroupID, targetGroupId);
    if (after) ++place;
    groups_.insert(place, std::move(group));
    return true;
}
