#include "business/device/ptz_dev_comm.h"

#include <string>
#include <utility>

#include "business/device/basic_info_dev_comm.h"
#include "business/device/device_exchange.h"
#include "business/device/device_request_error.h"
#include "business/device/device_util.h"
#include "business/device/json/member_renamer.h"
#include "business/device/json/normalised_reply.h"
#include "business/device/json/reply_document.h"
#include "business/device/json/text_rules.h"
#include "business/device/multi_sensor_reply.h"

namespace kbusiness::device {

namespace {

using json::Json;

// The close-up sensor's wire channel of the 3D positioning move.
constexpr const char* kCloseupChannel = "2";
constexpr const char* kLinkage = "multi_sensor_linkage";

bool connected(const std::shared_ptr<DeviceRequest>& request) { return request && request->getCommParam(); }

const char* modeName(bool manual) { return manual ? "manual" : "auto"; }

Json command(const char* method, const char* module, Json content) {
    return {{"method", method}, {module, std::move(content)}};
}

int sendCommand(const std::shared_ptr<DeviceRequest>& request, const char* method, const char* module,
                Json content) {
    if (!connected(request)) return error::kChannelMissing;
    return sendChecked(*request, command(method, module, std::move(content)));
}

}  // namespace

int PtzDevComm::absoluteMove(std::shared_ptr<DeviceRequest> request, const std::string& pan,
                             const std::string& tilt, const std::string& zoom) const {
    if (!connected(request)) return error::kChannelMissing;
    const int channel = DeviceUtil::toProtocolChannel(request->getCommParam()->channel);
    const Json move = {{"channel", std::to_string(channel)},
                       {"position_pan", pan},
                       {"position_tilt", tilt},
                       {"position_zoom", zoom}};
    return sendCommand(request, "do", "ptz", {{"absolute_move", move}});
}

int PtzDevComm::panoramaCloseupMove(std::shared_ptr<DeviceRequest> request, int32_t x, int32_t y,
                                    int32_t channel) const {
    const Json move = {{"channel", std::to_string(DeviceUtil::toProtocolChannel(channel))},
                       {"position_x", std::to_string(x)},
                       {"position_y", std::to_string(y)}};
    return sendCommand(request, "do", "panorama_closeup", {{"absolute_move", move}});
}

int PtzDevComm::position3D(std::shared_ptr<DeviceRequest> request, int32_t startPan, int32_t startTilt,
                           int32_t endPan, int32_t endTilt) const {
    const Json move = {{"channel", kCloseupChannel},
                       {"start_position_pan", std::to_string(startPan)},
                       {"start_position_tilt", std::to_string(startTilt)},
                       {"end_position_pan", std::to_string(endPan)},
                       {"end_position_tilt", std::to_string(endTilt)}};
    return sendCommand(request, "do", "ptz", {{"position3D", move}});
}

int PtzDevComm::startCalibrating(std::shared_ptr<DeviceRequest> request, bool manual) const {
    return sendCommand(request, "do", kLinkage, {{"start_calibrating", {{"type", modeName(manual)}}}});
}

int PtzDevComm::stopCalibrating(std::shared_ptr<DeviceRequest> request, bool manual) const {
    return sendCommand(request, "do", kLinkage, {{"stop_calibrating", {{"type", modeName(manual)}}}});
}

int PtzDevComm::setCalibMode(std::shared_ptr<DeviceRequest> request, bool manual) const {
    return sendCommand(request, "set", kLinkage, {{"calibration", {{"calib_mode", modeName(manual)}}}});
}

int PtzDevComm::checkCalibStatus(std::shared_ptr<DeviceRequest> request, int32_t& status, double& progress) const {
    if (!connected(request)) return error::kChannelMissing;
    CalibStatusReply reply;
    const int result = exchangeRecord(*request, command("do", kLinkage, {{"check_calib_status", 0}}), reply);
    if (result != 0) return result;
    status = reply.calibStatus;
    progress = reply.calibProgress;
    return 0;
}

int PtzDevComm::getMaxCalibPointNum(std::shared_ptr<DeviceRequest> request, int32_t& count) const {
    if (!connected(request)) return error::kChannelMissing;
    const DeviceResponse reply = sendRequestObject(*request, command("get", "multi_sensor", {{"name", "calib_capability"}}));
    const int result = getDeviceReplyErrorCode(reply);
    if (result != 0) return result;
    json::ReplyDocument document;
    if (!document.parse(std::string_view(reply.body), nullptr)) return kReplyNotJson;
    MultiSensorReply record;
    if (BasicInfoDevComm::parseMultiSensorReply(document.root(), record) != 0) return kReplyNotJson;
    count = json::leadingInt(record.multiSensor.calibCapability.calibPointNum);
    return 0;
}

int PtzDevComm::getCalibPointList(std::shared_ptr<DeviceRequest> request, bool manual,
                                  std::vector<CalibPoint>& points) const {
    if (!connected(request)) return error::kChannelMissing;
    const std::string table(manual ? kManualCalibPointList : kAutoCalibPointList);
    const DeviceResponse reply = sendRequestObject(*request, command("get", kLinkage, {{"table", table}}));
    const int result = getDeviceReplyErrorCode(reply);
    if (result != 0) return result;
    // The device numbers the rows of the table it was asked for; only those
    // member names take the fixed row name, values stay as sent.
    json::MemberRenamer renamer;
    renamer.addTable(table + "_");
    json::ReplyDocument document;
    if (!document.parse(std::string_view(reply.body), &renamer)) return kReplyNotJson;
    CalibPointListReply record;
    if (json::commitReply(document, record) != 0) return kReplyNotJson;
    const std::vector<CalibPointRow>& rows = manual ? record.manualRows : record.autoRows;
    for (const CalibPointRow& row : rows) points.push_back(manual ? row.manualPoint : row.autoPoint);
    return 0;
}

int PtzDevComm::addCalibPoint(std::shared_ptr<DeviceRequest> request, int32_t id) const {
    return sendCommand(request, "do", kLinkage, {{"add_calib_point", {{"id", std::to_string(id)}}}});
}

int PtzDevComm::modifyCalibPoint(std::shared_ptr<DeviceRequest> request, int32_t id, int32_t x, int32_t y) const {
    Json point = {{"id", std::to_string(id)}};
    if (x >= 0 && y >= 0) {
        point["coor_x"] = std::to_string(x);
        point["coor_y"] = std::to_string(y);
    }
    return sendCommand(request, "do", kLinkage, {{"modify_calib_point", std::move(point)}});
}

int PtzDevComm::deleteCalibPoint(std::shared_ptr<DeviceRequest> request, int32_t id) const {
    return sendCommand(request, "do", kLinkage, {{"delete_calib_point", {{"id", std::to_string(id)}}}});
}

int PtzDevComm::clearCalibPoints(std::shared_ptr<DeviceRequest> request) const {
    return sendCommand(request, "do", kLinkage, {{"clear_calib_point", 0}});
}

int PtzDevComm::manualTracking(std::shared_ptr<DeviceRequest> request, int32_t startX, int32_t startY,
                               int32_t endX, int32_t endY) const {
    const Json box = {{"start_position_x", std::to_string(startX)},
                      {"start_position_y", std::to_string(startY)},
                      {"end_position_x", std::to_string(endX)},
                      {"end_position_y", std::to_string(endY)}};
    return sendCommand(request, "do", kLinkage, {{"manual_tracking", box}});
}

int PtzDevComm::getPanoramicTracking(std::shared_ptr<DeviceRequest> request, PanoramicTrackingConfig& config) const {
    if (!connected(request)) return error::kChannelMissing;
    PanoramicTrackingReply reply;
    const int result =
        exchangeRecord(*request, command("get", kLinkage, {{"name", "panoramic_tracking_config"}}), reply);
    if (result != 0) return result;
    config.enabled = reply.enabled;
    config.trackingDuration = json::leadingInt(reply.trackingDuration);
    config.scaleRate = json::leadingInt(reply.scaleRate);
    return 0;
}

int PtzDevComm::setPanoramicTracking(std::shared_ptr<DeviceRequest> request, bool enabled, int32_t duration,
                                     int32_t scaleRate) const {
    Json settings = {{"enabled", enabled ? "on" : "off"}};
    if (duration >= 0) settings["tracking_duration"] = std::to_string(duration);
    if (scaleRate > 0) settings["scale_rate"] = std::to_string(scaleRate);
    return sendCommand(request, "set", kLinkage, {{"panoramic_tracking_config", std::move(settings)}});
}

int PtzDevComm::setTrackingInitialPosition(std::shared_ptr<DeviceRequest> request) const {
    return sendCommand(request, "do", kLinkage, {{"set_tracking_initial_position", 0}});
}

int PtzDevComm::getTrackingResumePosition(std::shared_ptr<DeviceRequest> request, std::string& pan,
                                          std::string& tilt, std::string& zoom) const {
    if (!connected(request)) return error::kChannelMissing;
    TrackingResumeReply reply;
    const int result = exchangeRecord(*request, command("get", kLinkage, {{"name", "tracking_resume_pos"}}), reply);
    if (result != 0) return result;
    pan = std::move(reply.pan);
    tilt = std::move(reply.tilt);
    zoom = std::move(reply.zoom);
    return 0;
}

}  // namespace kbusiness::device
