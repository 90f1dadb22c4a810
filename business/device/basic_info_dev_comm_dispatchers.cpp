#include <vector>

#include "business/device/basic_info_dev_comm.h"
#include "business/device/capability_set_reply.h"
#include "business/device/combined_capability_reply.h"

namespace kbusiness::device {

namespace {

using Device = std::shared_ptr<DeviceInfo>;

// One step of a dispatcher: what it reads and which applier stores it, and
// the call itself.
template <class Reply>
struct Step {
    BasicInfoDevComm::DispatchStep what;
    void (*run)(const BasicInfoDevComm& self, const Reply& reply, const Device& device, int channel);
};

#define HALVO_STEP(Reply, section, applier, passesChannel, call)                                          \
    Step<Reply> {                                                                                         \
        {section, #applier, passesChannel},                                                               \
            [](const BasicInfoDevComm& self, const Reply& r, const Device& device, int channel) {         \
                (void)channel;                                                                            \
                self.applier call;                                                                        \
            }                                                                                             \
    }

using W = CombinedCapabilityReply;
const Step<W> kWholeSteps[] = {
    HALVO_STEP(W, "motor", applyMotorCapability, true, (r.motor, device, channel)),
    HALVO_STEP(W, "image_capability", applyImageCapability, true, (r.imageCapability, device, channel)),
    HALVO_STEP(W, "image", applyImageSwitch, true, (r.image, device, channel)),
    HALVO_STEP(W, "wlan", applyDefaultAp, false, (r.wlan.defaultAp, device)),
    HALVO_STEP(W, "audio_capability", applyAudioCapability, true, (r.audioCapability, device, channel)),
    HALVO_STEP(W, "ptz", applyPtzCapability, true, (r.ptz, device, channel)),
    HALVO_STEP(W, "smart_detection", applySmartDetectionCapability, true, (r.smartDetection, device, channel)),
    HALVO_STEP(W, "cet", applyMediaEncrypt, false, (r.cet, device)),
    HALVO_STEP(W, "fish_eye", applyFishEyeCapability, true, (r.fishEye, device, channel)),
    HALVO_STEP(W, "ai_enhance_capability", applyAIEnhanceCapability, true, (r.aiEnhanceCapability, device, channel)),
    HALVO_STEP(W, "playback", applyPlaybackScales, false, (r.playback, device)),
    HALVO_STEP(W, "low_power_capability", applyLowPowerCapability, false, (r.lowPowerCapability, device)),
    HALVO_STEP(W, "detection_capability", applyDetectionCapability, false, (r.detectionCapability, device)),
    HALVO_STEP(W, "solar_controller_capability", applySolarControllerCapability, false,
               (r.solarControllerCapability, device)),
    HALVO_STEP(W, "battery_capability", applyBatteryCapability, false, (r.batteryCapability, device)),
    HALVO_STEP(W, "lte_capability", applyLteCapability, false, (r.lteCapability, device)),
    HALVO_STEP(W, "korrin_capability", applyAiFirmwareUpgrade, false, (r.korrinCapability.aiFirmwareUpgrade, device)),
    HALVO_STEP(W, "alarm_audio_type_capability", applyAlarmAudioTypeCapability, true,
               (r.alarmAudioTypeCapability, device, channel)),
};

using C = CapabilitySetReply;
const Step<C> kChannelSteps[] = {
    HALVO_STEP(C, "audio_capability", applyAudioCapability, true, (r.audioCapability, device, channel)),
    HALVO_STEP(C, "ptz", applyPtzCapability, true, (r.ptz, device, channel)),
    HALVO_STEP(C, "motor", applyMotorCapability, true, (r.motor, device, channel)),
    HALVO_STEP(C, "smart_detection", applySmartDetectionCapability, true, (r.smartDetection, device, channel)),
    HALVO_STEP(C, "fish_eye", applyFishEyeCapability, true, (r.fishEye, device, channel)),
    HALVO_STEP(C, "ai_enhance_capability", applyAIEnhanceCapability, true, (r.aiEnhanceCapability, device, channel)),
    HALVO_STEP(C, "image_capability", applyImageCapability, true, (r.imageCapability, device, channel)),
    HALVO_STEP(C, "image", applyImageSwitch, true, (r.image, device, channel)),
};

// The audio step is always the device's own, whatever the request's channel.
using S = DeviceCapabilitySetReply;
const Step<S> kSystemSteps[] = {
    HALVO_STEP(S, "system", applyFactoryDefault, false, (r.system, device)),
    HALVO_STEP(S, "chm_capability", applyChmCapability, false, (r.chmCapability, device)),
    HALVO_STEP(S, "cet", applyMediaEncrypt, false, (r.cet, device)),
    HALVO_STEP(S, "playback", applyPlaybackScales, false, (r.playback, device)),
    HALVO_STEP(S, "alarm_audio_type_capability", applyAlarmAudioTypeCapability, true,
               (r.alarmAudioTypeCapability, device, channel)),
    HALVO_STEP(S, "fish_eye", applyFishEyeCapability, true, (r.fishEye, device, channel)),
    HALVO_STEP(S, "audio_capability", applyAudioCapability, false, (r.audioCapability, device, -1)),
};

#undef HALVO_STEP

template <class Reply, size_t N>
void runSteps(const Step<Reply> (&steps)[N], const BasicInfoDevComm& self, const Reply& reply, const Device& device,
              int channel) {
    if (!device) return;
    for (const Step<Reply>& step : steps) step.run(self, reply, device, channel);
}

template <class Reply, size_t N>
std::vector<BasicInfoDevComm::DispatchStep> describe(const Step<Reply> (&steps)[N]) {
    std::vector<BasicInfoDevComm::DispatchStep> out;
    for (const Step<Reply>& step : steps) out.push_back(step.what);
    return out;
}

}  // namespace

void BasicInfoDevComm::applyWholeCapability(const CombinedCapabilityReply& reply, std::shared_ptr<DeviceInfo> device,
                                            int channel) const {
    runSteps(kWholeSteps, *this, reply, device, channel);
}

void BasicInfoDevComm::applyChannelCapability(const CapabilitySetReply& reply, std::shared_ptr<DeviceInfo> device,
                                              int channel) const {
    runSteps(kChannelSteps, *this, reply, device, channel);
}

void BasicInfoDevComm::applySystemCapability(const DeviceCapabilitySetReply& reply,
                                             std::shared_ptr<DeviceInfo> device, int channel) const {
    runSteps(kSystemSteps, *this, reply, device, channel);
}

std::vector<BasicInfoDevComm::DispatchStep> BasicInfoDevComm::wholeCapabilitySteps() { return describe(kWholeSteps); }
std::vector<BasicInfoDevComm::DispatchStep> BasicInfoDevComm::channelCapabilitySteps() {
    return describe(kChannelSteps);
}
std::vector<BasicInfoDevComm::DispatchStep> BasicInfoDevComm::systemCapabilitySteps() {
    return describe(kSystemSteps);
}

}  // namespace kbusiness::device
