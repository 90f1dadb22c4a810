/*
 * Answers yes-or-no questions about what the device or one of its channels can do. The answers are
 * pieced together from capability records, module spec flags and the capability bits that a
 * recorder holds for each channel. Zoom, calibration and presets accept a yes from a record at
 * once and turn to the recorder's bits afterwards, while the white lamp needs its sources to
 * agree. Nothing is stored here, so each call works from the state of that moment.
 */
#include "business/device/device_info.h"

namespace kbusiness::device {

namespace {

// Index of the "tour" park mode in PTZCapability::piParkSupportList.
constexpr size_t kParkModeTour = 3;

}  // namespace

bool DeviceInfo::supportsZoom(int channel) {
    auto ptz = getPTZCapability(channel);
    if (!ptz) return false;
    // A NaN compares unequal to 0, as a range the device filled counts.
    if (ptz->pfPositionZoomRange[0] != 0.0f || ptz->pfPositionZoomRange[1] != 0.0f) return true;
    // A range of 0 to 0 is not yet a no for a recorder's channel: one that is not own-brand still
    // counts as zoomable if its PTZ bit is set. Without a PTZ record this point is not reached.
    if (channel >= 0 && isRecorder()) {
        auto ch = channelTable_.findChannel(channel);
        if (!ch || ch->isOwnBrand()) return false;
        return supportsPtz(channel);
    }
    return false;
}

bool DeviceInfo::supportsCalibrate(int channel) {
    auto motor = getMotorCapability(channel);
    auto ptz = getPTZCapability(channel);
    if ((motor && motor->supportCalibrate) || (ptz && ptz->supportCalibrate)) return true;
    return channel >= 0 && isRecorder() && hasChannelCapability(channel, kCapCalibrate);
}

bool DeviceInfo::supportsPreset(int channel) {
    auto motor = getMotorCapability(channel);
    auto ptz = getPTZCapability(channel);
    if ((motor && motor->supportPreset) || (ptz && ptz->supportPreset)) return true;
    if (channel < 0 || !isRecorder()) return false;
    auto ch = channelTable_.findChannel(channel);
    // The bit counts for own-brand channels only; any other channel needs the flag in its motor or
    // PTZ record.
    return ch && hasChannelCapability(channel, kCapPreset) && ch->isOwnBrand();
}

bool DeviceInfo::supportsPathTour(int channel) {
    auto ptz = getPTZCapability(channel);
    return ptz && ptz->supportPathTour;
}

bool DeviceInfo::supportsParkTour(int channel) {
    auto ptz = getPTZCapability(channel);
    return ptz && ptz->supportPark && ptz->piParkSupportList[kParkModeTour] != 0;
}

bool DeviceInfo::supportsImageFlip(int accessKind, int channel) {
    const int subType = getDeviceSubType();
    const int channelSubType = getChannelSubType(channel);
    // Sub types 7 and 3 rule out flipping for a channel only, so a query with channel -1 goes on
    // to the checks below.
    if (isSharerDevice(accessKind) || subType == 4 || channelSubType == 8 || channelSubType == 12 ||
        channelSubType == 13 || (channel >= 0 && (subType == 7 || subType == 3)))
        return false;
    if (isRecorder()) {
        if (!mainModuleSpec_.testWith([](const std::shared_ptr<DeviceModuleSpec>& s) { return s->supportEntrust; }))
            return false;
        if (channel < 0) return false;
        if (hasChannelCapability(channel, kCapFishEye)) return false;
        return hasChannelCapability(channel, kCapFlip1) || hasChannelCapability(channel, kCapFlip2);
    }
    // The mode mask is compared as a whole, so a mask with further bits set still answers yes.
    return multiSensorModes_.load() != kModePanoramaCloseup;
}

bool DeviceInfo::supportsWhiteLamp(int channel) {
    auto image = getImageCommon(channel);
    if (!image) return false;
    if (channel >= 0 && isRecorder()) {
        auto ch = channelTable_.findChannel(channel);
        if (!ch || !hasChannelCapability(channel, kCapWhiteLamp) || !ch->supportsSupplementLamp()) return false;
    } else if (getImageCapabilityFlag(channel) == 0 || (getImageList(channel) & 0x4) == 0) {
        return false;
    }
    return image->supportWhiteLamp;
}

bool DeviceInfo::supportsDualStitching(int channel) {
    auto image = getImageCommon(channel);
    return image && image->supportDualStitching;
}

bool DeviceInfo::getChannelCapabilityEnabled(int channel) {
    auto image = getImageCommon(channel);
    return image && image->sceneParaIndependent != 0;
}

// The order of the checks matters: a camera without multiple sensors answers from the main spec
// whatever the channel, even for one that does not exist. Below that, -1 means the whole device
// and other negative numbers get false.
bool DeviceInfo::supportsSystemCapability(int channel) {
    auto supports = [](GuardedPtr<DeviceModuleSpec>& slot) {
        return slot.testWith([](const std::shared_ptr<DeviceModuleSpec>& s) { return s->supportSystemCapability; });
    };
    const int kind = getDeviceType();
    if (kind == kKindCamera && !isMultiSensor(-1)) return supports(mainModuleSpec_);
    if (channel == -1) {
        if (kind == kKindRecorder || kind == kKindSolarCamera) return supports(mainModuleSpec_);
        if (isChannelStyleDevice()) return supports(wholeDeviceModuleSpec_);
        if (isMultiSensor(-1)) return supports(multiSensorModuleSpec_);
        return false;
    }
    if (channel < 0) return false;
    auto ch = channelTable_.findChannel(channel);
    return ch ? supports(ch->getModuleSpecSlot()) : false;
}

}  // namespace kbusiness::device
