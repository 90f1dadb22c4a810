#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QObject>

#include "app/customgroup/custom_group.h"
#include "app/customgroup/custom_group_store.h"

// The operator's custom groups of the current project, held in memory and
// kept in the user's customGroup.db: a write-back cache. Every change is
// made in the list; the file follows only at save() and at destruction.
// References handed out by groups() and findGroup() stay valid until the
// next call that adds, removes or moves a group.
//
// Ids and names are UTF-8 as stored; widgets convert to and from display text.
//
// Threads: the GUI thread only; no locks.
class HalvoCustomGroupManager : public QObject, public std::enable_shared_from_this<HalvoCustomGroupManager> {
    Q_OBJECT
public:
    // Where open() finds the user's folder and the older per-account file.
    struct Environment {
        std::function<std::string()> userFolder;  // the current user's data folder
        std::function<std::string()> dataRoot;
        std::function<bool()> isCloudLogin;
        std::function<std::string()> serverAddress;  // the management server's "server/ip"
        std::function<std::string()> userName;       // the logged-in user
        // The user folder and data root of the running process; no login
        // (not cloud, no server, no user) until the caller fills those in.
        static Environment process();
    };

    static std::shared_ptr<HalvoCustomGroupManager> create(Environment environment = Environment::process());
    ~HalvoCustomGroupManager() override;

    // Imports an older version's groups once, then opens the user's store.
    void open();
    void setProjectId(const std::string& projectId) { projectId_ = projectId; }
    const std::string& projectId() const { return projectId_; }
    // Replaces the list by the project's groups with their members: 0, or
    // the store's code (the list keeps what was read).
    int load();
    // Replaces the project's rows by the list, in one transaction.
    int save();

    std::vector<CustomGroup>& groups() { return groups_; }
    int groupCount() const { return static_cast<int>(groups_.size()); }
    CustomGroup* findGroup(const std::string& groupId);
    // Exact, case-sensitive.
    bool isGroupNameUsed(const std::string& name) const;
    void addGroup(const CustomGroup& group) { groups_.push_back(group); }
    bool renameGroup(const std::string& groupId, const std::string& name);
    // Every group with the id.
    void removeGroup(const std::string& groupId);
    // Every member of the group with the device id.
    void removeDevice(const std::string& deviceId, const std::string& groupId);
    // Moves the first member `deviceId` of `fromGroupId` into `toGroupId`:
    // first with an empty target, else just after (or before) the target
    // member. False, nothing changed, when a group, the member or the
    // target is missing.
    bool moveDevice(const std::string& fromGroupId, const std::string& toGroupId, const std::string& deviceId,
                    const std::string& targetDeviceId, bool after);
    // Puts the group just after (or before) the target group.
    bool moveGroup(const std::string& groupId, const std::string& targetGroupId, bool after);

    // The older per-account import for `folder`, when it has no
    // customGroup.db yet and the older file lies inside the data root.
    void importLegacyStore(const std::string& folder);

    CustomGroupStore& store() { return store_; }

private:
    explicit HalvoCustomGroupManager(Environment environment);

    Environment env_;
    std::string projectId_;
    std::vector<CustomGroup> groups_;
    CustomGroupStore store_;
};
