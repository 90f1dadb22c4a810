#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "business/halvo/cloud_request_sender.h"
#include "business/halvo/enterprise.h"
#include "business/halvo/monitor_points.h"
#include "business/halvo/project.h"
#include "business/halvo/projects.h"
#include "business/halvo/region.h"
#include "business/halvo/region_loader.h"
#include "business/halvo/region_monitors_callback_params.h"
#include "business/halvo/storage_info.h"
#include "util/threads/thread_pool.h"

namespace kbusiness::HalvoBusiness {

// The walk behind the device tree: the project tree level by level and,
// with `fullTree`, each project's region tree, the devices of every region
// and their storages, all through one sender (at most 5 calls on the wire,
// shallower levels first). Every batch is reported at once; in cache mode
// (a version-2 server, `useCache`, no cloud login) unchanged subtrees are
// served from dev.db. When the walk has drained, the stores are written back
// on a pool thread and onFinish follows: 0 after a walk without failures,
// else the first failure's code. Only a walk from the root without failures
// replaces the tables; any other (a failed request, or a walk of one
// project's subtree) merges its records into them by id, so the branches it
// did not load keep their rows; after a failure, the projects and regions
// it took from the platform go in as never cached, since their subtrees
// may be short. A walk without failures got the whole lists of what it
// asked (a project's sub-projects and root regions, a region's children, a
// root region's devices; a root region refused for want of rights holds
// none the user may see), so it saves those parents as the lists have
// them: their rows the lists no longer hold are dropped, in the merge's
// transaction, a project with its regions and devices; below a region
// whose device list came whole, the rows the walk did not hear again go
// too. A cancelled walk reports and saves nothing, and once cancel returns no
// save of it is still writing (cancel waits for one under way); a start
// cancels the walk before it. Children of a project are asked once per
// walk and no deeper than kMaxDepth. Always held by a shared_ptr
// (make_shared); callbacks hold weak references.
//
// Threads: start and cancel on the caller's thread (not from a callback);
// replies and the callbacks run on network threads one at a time, onFinish
// on a pool thread (or the caller's for a start that cannot begin).
class ProjectRegionTreeLoader : public std::enable_shared_from_this<ProjectRegionTreeLoader> {
public:
    static constexpr const char* kRootProjectsPath = "/korrin/resource/v1/getRootProjects";
    static constexpr const char* kProjectChildrenPath = "/korrin/resource/v1/getProjectChildren";
    static constexpr int kMaxDepth = 64;

    struct Callbacks {
        std::function<void(int code)> onFinish;
        std::function<void(const std::vector<project::Project>&)> onProjects;
        std::function<void(const std::vector<deviceList::Region>&)> onRegions;
        deviceList::RegionMonitorsCallback onMonitors;
        std::function<void(const std::vector<deviceList::DeviceStoragePair>&)> onStorage;
    };

    // On `gateway`, the business gateway when null.
    ProjectRegionTreeLoader(Callbacks callbacks, bool fullTree, bool withStorage,
                            std::shared_ptr<knet::gateway::ServiceGateway> gateway = nullptr);

    int start(const std::string& projectId, const std::string& enterpriseId, bool cloudLogin, bool fromRoot,
              bool useCache);
    void cancel();
    bool isCacheMode() const;

private:
    // What this walk heard from the platform, by id: every region a reply
    // listed, the regions whose whole child list came (a children reply, or
    // a region fetched without children), the regions whose device lists
    // (of their subtrees) came to the end, and every device those gave;
    // likewise every project a reply listed and the projects whose whole
    // list of sub-projects came.
    struct Heard {
        std::set<std::string> regions;
        std::set<std::string> childListsOf;
        std::set<std::string> deviceListsOf;
        std::set<std::string> devices;
        std::set<std::string> projects;
        std::set<std::string> projectChildListsOf;
    };

    void requestProjects(int level, const std::string& projectId, const char* path,
                         const std::string& enterpriseId);
    // The enterprise list of the walk `generation` began.
    void onEnterpriseList(unsigned generation, int code, const std::vector<enterprise::Enterprise>& list);
    // `childrenOf`: the project whose sub-projects the reply lists; empty
    // for a list of root projects.
    void onProjectsReply(const std::string& body, int level, const std::string& enterpriseId,
                         const std::string& childrenOf);
    void onStartProjectReply(const std::string& body, const std::string& projectId,
                             const std::string& enterpriseId);
    bool cacheModeLocked() const;
    // With storeMutex_ held while the cache is consulted and the cached
    // subtree reported.
    bool tryCachedProject(const project::Project& p);
    bool tryCachedRegion(const deviceList::Region& r, bool isRoot);
    // With storeMutex_ held: whether the cache, as read at start, lost no
    // row of the subtree of project p (with its `descendants`), or of the
    // region's subtree.
    bool cacheHoldsWholeLocked(const project::Project& p, const std::vector<project::Project>& descendants) const;
    bool cacheHoldsWholeBelowLocked(const std::string& regionId) const;
    void emitCachedDevices(const deviceList::MonitorPoints::RegionGroups& groups,
                           const deviceList::MonitorPoints::StreamLists& streams);
    void loadRegions(const std::string& projectId, int level);
    void expandProject(const project::Project& p, int level);
    void noteFailure(int code);
    void onAllRequestsDone();
    // After a walk without failures, the lists it heard are all the
    // platform holds under their parents (the root regions of
    // `projectIds`, the children and devices of `heard`'s regions): what
    // the store took from the cache beyond them leaves it, so the save does
    // not write it back. The regions whose device rows the save replaces.
    static std::set<std::string> dropUnheard(deviceList::MonitorPoints& points,
                                             const std::set<std::string>& projectIds, const Heard& heard);
    // The same for the projects of such a walk: the sub-projects the store
    // took from the cache under a project whose whole list of sub-projects
    // came, and that the list no longer holds, leave it, and the projects
    // below them too. Their ids.
    static std::set<std::string> dropUnheardProjects(project::Projects& projects, const Heard& heard);
    // The region walk's loader, reporting into this loader's stores and callbacks.
    std::shared_ptr<deviceList::RegionLoader> makeRegionLoader();
    CloudRequestTask projectTask(const std::string& path, const std::string& body);

    const Callbacks callbacks_;
    const bool fullTree_;
    const bool withStorage_;
    const std::shared_ptr<knet::gateway::ServiceGateway> gateway_;

    // Guards the flags and the stores (pointers and contents): a reply of a
    // cancelled walk may still be in its handler when the next start
    // replaces them. Held while the cached reports are made; never while a
    // request is queued.
    mutable std::mutex storeMutex_;
    bool cloudLogin_ = false;
    bool useCache_ = false;
    bool fromRoot_ = true;
    // The stores; replaced by the end-of-walk save, which takes them along.
    std::shared_ptr<project::Projects> projects_;
    std::shared_ptr<deviceList::MonitorPoints> monitorPoints_;
    // The projects and regions whose records this walk took from the
    // platform rather than from the cache, by id. Any of their subtrees may
    // have stopped short in a failed walk, so that walk saves them as never
    // cached: the next cached walk asks them again.
    std::set<std::string> fetchedProjects_;
    std::set<std::string> fetchedRegions_;
    // What this walk heard from the platform (see Heard).
    Heard heard_;
    // Where the rows of dev.db this walk's start could not read were filed.
    // A subtree holding one is short in the cache, so it is asked again as
    // one never cached, and its save writes the rows back from the platform.
    DeviceTreeCacheDb::Unread cacheGaps_;

    // Made by the first start, on the caller's thread, before any reply.
    std::shared_ptr<CloudRequestSender> sender_;
    std::shared_ptr<deviceList::RegionLoader> regionLoader_;

    std::mutex mutex_;  // guards the three below
    std::set<std::string> askedChildren_;
    // The walk's first failed request of any kind (projects, and through the
    // region loader regions, devices and storages), in the order the
    // failures arrive: set only while 0, so later answers cannot replace it.
    int firstFailure_ = 0;
    // Raised by each start and cancel: a save of an older walk reports nothing.
    unsigned generation_ = 0;
    // Held by a save from its generation check to its last write, and taken
    // by cancel after its raise, so that no save of the cancelled walk is
    // still writing once cancel returns. Taken before mutex_.
    std::mutex saveMutex_;

    kutil::threads::ThreadPool savePool_{1, 4};
};

}  // namespace kbusiness::HalvoBusiness
