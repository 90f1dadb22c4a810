#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "business/device/calib_point.h"
#include "business/device/device_request.h"
#include "business/device/panoramic_tracking_reply.h"

namespace kbusiness::device {

// The requests that steer the close-up (PTZ) sensor of a multi-sensor
// (gun-ball) camera, teach the device how panorama points map to close-up
// positions (calibration) and control the linkage's target tracking.
// Picture coordinates are integers on a 0..10000 scale, 0 at the left and
// top edges, sent as decimal texts without any range check.
//
// Every member returns -601226 without a channel or its parameter record
// (nothing is sent), else the reply check's code (the transport's code, or
// the device's "error_code"). Members with outputs then read the reply:
// -600004 for a body that is not JSON or a member of the wrong kind, and
// the outputs are written only on 0.
//
// Stateless; callers run the members on a temporary object. Threads: the
// members block in DeviceRequest::send on worker threads, never on the GUI
// thread, and share no state; output arguments belong to the caller.
class PtzDevComm {
public:
    // ---- moves ----
    // "channel" is the wire number of the channel the request channel was
    // made for (-1 stays -1).
    int absoluteMove(std::shared_ptr<DeviceRequest> request, const std::string& pan, const std::string& tilt,
                     const std::string& zoom) const;
    // Aims the close-up at a panorama point; `channel` is 0-based and alone
    // decides the "channel" text.
    int panoramaCloseupMove(std::shared_ptr<DeviceRequest> request, int32_t x, int32_t y, int32_t channel) const;
    // 3D positioning on the close-up picture; always the close-up sensor,
    // channel "2".
    int position3D(std::shared_ptr<DeviceRequest> request, int32_t startPan, int32_t startTilt, int32_t endPan,
                   int32_t endTilt) const;

    // ---- calibration ----
    int startCalibrating(std::shared_ptr<DeviceRequest> request, bool manual) const;
    int stopCalibrating(std::shared_ptr<DeviceRequest> request, bool manual) const;
    int setCalibMode(std::shared_ptr<DeviceRequest> request, bool manual) const;
    // Status 3 calibrated, 0 failed, else running (1 when the reply does
    // not say); progress 0.0 when it does not say.
    int checkCalibStatus(std::shared_ptr<DeviceRequest> request, int32_t& status, double& progress) const;
    // The number of calibration points the device supports (0 when it does
    // not say).
    int getMaxCalibPointNum(std::shared_ptr<DeviceRequest> request, int32_t& count) const;
    // Appends the points of the manual or the automatic table, in the
    // device's order; `points` is not emptied first.
    int getCalibPointList(std::shared_ptr<DeviceRequest> request, bool manual, std::vector<CalibPoint>& points) const;
    int addCalibPoint(std::shared_ptr<DeviceRequest> request, int32_t id) const;
    // Moves point `id` to (x, y); with a negative x or y only the id is
    // sent.
    int modifyCalibPoint(std::shared_ptr<DeviceRequest> request, int32_t id, int32_t x, int32_t y) const;
    int deleteCalibPoint(std::shared_ptr<DeviceRequest> request, int32_t id) const;
    int clearCalibPoints(std::shared_ptr<DeviceRequest> request) const;

    // ---- tracking ----
    // Aims the close-up at a box of the panorama picture (a point when
    // start and end are the same).
    int manualTracking(std::shared_ptr<DeviceRequest> request, int32_t startX, int32_t startY, int32_t endX,
                       int32_t endY) const;
    int getPanoramicTracking(std::shared_ptr<DeviceRequest> request, PanoramicTrackingConfig& config) const;
    // "tracking_duration" only when `duration` is 0 or more, "scale_rate"
    // only when `scaleRate` is above 0.
    int setPanoramicTracking(std::shared_ptr<DeviceRequest> request, bool enabled, int32_t duration,
                             int32_t scaleRate) const;
    int setTrackingInitialPosition(std::shared_ptr<DeviceRequest> request) const;
    // The three texts in the form absoluteMove takes (empty when the device
    // does not say).
    int getTrackingResumePosition(std::shared_ptr<DeviceRequest> request, std::string& pan, std::string& tilt,
                                  std::string& zoom) const;
};

}  // namespace kbusiness::device
