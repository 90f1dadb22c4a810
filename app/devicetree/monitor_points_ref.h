#pragma once

#include <memory>
#include <shared_mutex>

namespace kbusiness::HalvoBusiness::deviceList {
class MonitorPoints;
}

// The shared monitor points with the lock that guards them: the trees read
// them on the GUI thread while the loaders' pool and player threads use them
// too. process() is the service registry's pair.
struct MonitorPointsRef {
    std::shared_ptr<kbusiness::HalvoBusiness::deviceList::MonitorPoints> points;
    std::shared_mutex* mutex = nullptr;  // guards *points; outlives every holder

    static MonitorPointsRef process();
};
