#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "business/halvo/device_tree_cache_db.h"
#include "business/halvo/project.h"

namespace kbusiness::HalvoBusiness::project {

// The projects a tree load has learnt, by id, mirrored to one of the two
// project tables of the device-tree cache.
//
// Threads: no lock of its own; it belongs to one loader, whose calls take
// turns.
class Projects {
public:
    // `cache` is the device-tree cache read and written (its instance by default).
    explicit Projects(std::shared_ptr<DeviceTreeCacheDb> cache = DeviceTreeCacheDb::instance());

    // Inserts or overwrites each record by its id.
    void update(const std::vector<Project>& projects);
    bool find(const std::string& projectId, Project& project) const;
    // Appends every project below `projectId`, depth first, siblings in id
    // order. A parent loop ends the walk: an id met twice is not descended
    // into again.
    void collectDescendants(const std::string& projectId, std::vector<Project>& out) const;
    // The map replaced by DevTreeProjects (`fullTree`) or Projects; given
    // `unread`, the rows it could not read are noted there.
    void loadFromCache(bool fullTree);
    void loadFromCache(bool fullTree, DeviceTreeCacheDb::Unread& unread);
    // That table replaced by the map, then the map emptied.
    void saveToCache(bool fullTree);
    // The record of the plain "Projects" table with that id, copied out;
    // false, `project` untouched, when the table has none.
    bool findCachedProject(const std::string& projectId, Project& project) const;
    // Drops every record of another enterprise.
    void retainEnterprise(const std::string& enterpriseId);
    void clear() { projects_.clear(); }

    const std::map<std::string, Project>& all() const { return projects_; }

private:
    std::shared_ptr<DeviceTreeCacheDb> cache_;
    std::map<std::string, Project> projects_;
};

}  // namespace kbusiness::HalvoBusiness::project
