#pragma once

// A recorded walk of a device-tree loader over two projects, and its
// replay as the loader's own signals. P1's regions arrive out of their sort
// order, as a walk reports them page by page.

// Before any Qt header: the network layers' headers use "signals" as a plain name.
#include "business/halvo/monitor_points.h"
// clang-format off
#include "app/devicetree/halvo_device_tree_loader.h"
// clang-format on

#include <cstdint>
#include <string>
#include <vector>

namespace halvo::test::regiontree {

namespace dl = kbusiness::HalvoBusiness::deviceList;
using kbusiness::HalvoBusiness::project::Project;

inline Project project(const std::string& id, const std::string& name) {
    Project p;
    p.projectId = id;
    p.name = name;
    p.level = 1;
    p.hasChildren = true;
    return p;
}

inline dl::Region region(const std::string& id, const std::string& parent, const std::string& name,
                         uint32_t order, const std::string& projectId = "P1") {
    dl::Region r;
    r.regionId = id;
    r.parentRegionId = parent;
    r.projectId = projectId;
    r.name = name;
    r.order = order;
    r.level = parent.empty() ? 1 : 2;
    r.hasChildren = true;
    return r;
}

// One page of a region's devices holding a single camera. The receiver
// makes a region's row (and its ancestors') when devices arrive for it.
inline dl::RegionMonitorsCallbackParams page(const std::string& regionId,
                                             const std::string& projectId = "P1") {
    dl::MonitorInfo m;
    m.deviceId = "cam-" + regionId;
    m.deviceName = "camera " + regionId;
    m.regionId = regionId;
    m.projectId = projectId;
    m.isOnline = true;
    m.managePermission = 1;
    dl::RegionMonitorsCallbackParams p;
    p.monitorsByRegion.emplace_back(regionId, std::vector<dl::MonitorInfo>{m});
    p.regionId = regionId;
    p.isFinished = true;
    return p;
}

// What a loader reported over one walk, in its order.
struct Recording {
    std::vector<Project> projects;
    std::vector<dl::Region> regions;
    std::vector<dl::RegionMonitorsCallbackParams> pages;
};

// Two projects; P1's regions arrive out of their sort order, as a walk
// reports them page by page.
inline Recording twoProjects(bool withRoof = true) {
    Recording r;
    r.projects = {project("P1", "Alpha"), project("P2", "Beta")};
    r.regions = {region("R1", "", "Lobby", 3)};
    if (withRoof) r.regions.push_back(region("R3", "", "Roof", 2));
    r.regions.push_back(region("R2", "", "Gate", 1));
    r.regions.push_back(region("R4", "R1", "North", 2));
    r.regions.push_back(region("R5", "R1", "South", 1));
    r.regions.push_back(region("R6", "", "Yard", 1, "P2"));
    // Pages of the leaves; North's brings Lobby first.
    for (const char* id : {"R4", "R5", "R2", "R3"}) {
        if (withRoof || std::string(id) != "R3") r.pages.push_back(page(id));
    }
    r.pages.push_back(page("R6", "P2"));
    return r;
}

// The loader's signals of one walk, as it emits them.
inline void play(HalvoDeviceTreeLoader& loader, const Recording& r) {
    Q_EMIT loader.signalLoadTreeStart();
    if (!r.projects.empty()) Q_EMIT loader.signalLoadProjects(r.projects);
    if (!r.regions.empty()) Q_EMIT loader.signalLoadRegions(r.regions);
    for (const auto& p : r.pages) Q_EMIT loader.signalLoadMonitors(p);
    Q_EMIT loader.signalLoadTreeFinish(0);
}

}  // namespace halvo::test::regiontree
