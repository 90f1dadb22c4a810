/*
 * Builds the pair from the one registry singleton and takes no lock.
 */
#include "app/devicetree/monitor_points_ref.h"

#include "app/registry/service_registry.h"

MonitorPointsRef MonitorPointsRef::process() {
    return {ServiceRegistry::instance().monitorPoints(), &ServiceRegistry::instance().monitorPointsMutex()};
}
