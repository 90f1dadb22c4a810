#include <algorithm>
#include <cmath>
#include <mutex>

#include "business/device/basic_info_dev_comm.h"
#include "business/device/capability_code_tables.h"
#include "business/device/device_applier_tables.h"

namespace kbusiness::device {

namespace {

// A range counts as given when either end is away from 0.
bool isRangeSet(const std::array<float, 2>& range) {
    constexpr float kEpsilon = 1e-6f;
    return std::fabs(range[0]) > kEpsilon || std::fabs(range[1]) > kEpsilon;
}

// The minimum and maximum of a two-entry list of numbers; another length
// leaves both as they are.
void readIntRange(const std::vector<std::string>& texts, int32_t& minimum, int32_t& maximum) {
    if (texts.size() != 2) return;
    minimum = json::leadingInt(texts[0]);
    maximum = json::leadingInt(texts[1]);
}

}  // namespace

void BasicInfoDevComm::applyPtzCapability(const RawPTZCapability& section, std::shared_ptr<DeviceInfo> device,
                                          int channel) const {
    if (!device || isBlankSection(section)) return;
    auto ptz = std::make_shared<PTZCapability>();
    applyRows(applier::ptz::kRows, section, *ptz);
    if (ptz->supportPathTour) {
        applyRows(applier::ptz::kTourRows, section, *ptz);
        readIntRange(section.tourStayTimeRange, ptz->tourStayTimeMin, ptz->tourStayTimeMax);
    }
    if (ptz->supportPark) {
        for (const std::string& mode : section.parkSupportModeList) {
            const int32_t code = PTZCapability::scanModeCodes(mode);
            if (code >= 0 && code < int32_t(ptz->piParkSupportList.size())) ptz->piParkSupportList[size_t(code)] = 1;
        }
        readIntRange(section.parkTimeRange, ptz->parkMin, ptz->parkMax);
    }
    if (ptz->supportPlan) {
        applyRows(applier::ptz::kPlanRows, section, *ptz);
        const size_t count = std::min(section.planSupportTypeList.size(), ptz->piPlanSupportList.size());
        for (size_t i = 0; i < count; ++i) ptz->piPlanSupportList[i] = json::leadingInt(section.planSupportTypeList[i]);
    }
    bool unsupported = false;
    json::FlagText::fromText(section.position3DUnsupported, unsupported);
    ptz->supportedPosition3D = !unsupported;
    // Rotating pan and tilt together needs both axes to have a range.
    if (isRangeSet(ptz->pfPositionPanRange) && isRangeSet(ptz->pfPositionTiltRange)) {
        json::FlagText::fromText(section.panTiltRotateSyncUnsupported, unsupported);
        ptz->supportedPanTiltRotateSync = !unsupported;
    }
    std::lock_guard<std::mutex> lock(device->getOperationMutex());
    device->setPtzCapability(std::move(ptz), channel);
}

void BasicInfoDevComm::applyPtzCapabilityReply(const PTZCapabilityReply& reply, std::shared_ptr<DeviceInfo> device,
                                               int channel) const {
    applyPtzCapability(reply.ptz, std::move(device), channel);
}

void BasicInfoDevComm::applyVideoCapability(const VideoCapabilityReply& reply, std::shared_ptr<DeviceInfo> device,
                                            int /*channel*/) const {
    if (!device || isBlankSection(reply.videoCapability)) return;
    auto record = std::make_shared<NewVideoCapability>();
    applyRows(applier::video::kRows, reply.videoCapability, *record);
    std::lock_guard<std::mutex> lock(device->getOperationMutex());
    device->setNewVideoCapability(std::move(record), -1);
}

void BasicInfoDevComm::applyPeopleDetectionCapability(const PeopleDetectionCapabilityReply& reply,
                                                      std::shared_ptr<DeviceInfo> device, int channel) const {
    const RawPeopleDetectionCapability& section = reply.section;
    if (!device || isBlankSection(section)) return;
    auto record = std::make_shared<PeopleDetectionCapability>();
    applyRows(applier::people_detection::kRows, section, *record);
    std::lock_guard<std::mutex> lock(device->getOperationMutex());
    device->setPeopleDetectionCapability(std::move(record), channel);
}

void BasicInfoDevComm::applySmartDetectionCapability(const RawSmartDetectionCapability& section,
                                                     std::shared_ptr<DeviceInfo> device, int channel) const {
    if (!device || isBlankSection(section)) return;
    auto record = std::make_shared<SmartDetectionCapability>();
    applyRows(applier::smart_detection::kAllDeviceRows, section, *record);
    if (device->getDeviceType() != kKindRecorder) applyRows(applier::smart_detection::kCameraRows, section, *record);
    std::lock_guard<std::mutex> lock(device->getOperationMutex());
    device->setSmartDetectionCapability(std::move(record), channel);
}

}  // namespace kbusiness::device
