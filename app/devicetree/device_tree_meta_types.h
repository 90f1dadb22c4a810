#pragma once

// The records the device-tree signals carry across threads, known to Qt's
// meta-type system (each loader registers them under the names its signals
// use).

#include <vector>

#include <QMetaType>

#include "business/halvo/project.h"
#include "business/halvo/region.h"
#include "business/halvo/region_monitors_callback_params.h"
#include "business/halvo/storage_info.h"

Q_DECLARE_METATYPE(std::vector<kbusiness::HalvoBusiness::project::Project>)
Q_DECLARE_METATYPE(std::vector<kbusiness::HalvoBusiness::deviceList::DeviceStoragePair>)
Q_DECLARE_METATYPE(kbusiness::HalvoBusiness::deviceList::RegionMonitorsCallbackParams)
Q_DECLARE_METATYPE(std::vector<kbusiness::HalvoBusiness::deviceList::Region>)
