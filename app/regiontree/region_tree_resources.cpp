#include "app/regiontree/region_tree_resources.h"

#include <mutex>

#include <QtGlobal>

// Outside any namespace, as the resource initialiser requires.
static void initResources() { Q_INIT_RESOURCE(RegionTree); }

void initRegionTreeResources() {
    static std::once_flag once;
    std::call_once(once, initResources);
}
