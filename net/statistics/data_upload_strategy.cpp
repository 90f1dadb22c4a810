/*
 * Measures time in whole minutes and starts the batch upload through a weakly held service.
 */
#include "net/statistics/data_upload_strategy.h"

#include "net/statistics/data_statistics_interface.h"
#include "net/statistics/data_statistics_net_service.h"
#include "net/statistics/statistics_error.h"

namespace knet::statistics {

int32_t DataUploadStrategy::currentMinute() const { return static_cast<int32_t>(owner_.nowMs() / 60000); }

int32_t DataUploadStrategy::uploadNow() {
    // Stored before the service is tried, so a refused call restarts the interval too.
    lastUploadMinute_ = currentMinute();
    auto service = service_.lock();
    if (!service) return kUploadRefused;
    service->triggerUpload();
    return 0;
}

}  // namespace knet::statistics
