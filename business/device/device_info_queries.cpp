/*
 * Turns module specs, fisheye records and recorder capability bits into answers about single
 * features. Many queries go through channelAwareSlot, which picks the one spec that speaks for a
 * channel, and readChannelAware, which reads a flag from it. For a recorder's channels several
 * queries skip the spec and use the channel's capability bits instead. The specs sit in guarded
 * slots and are read through small lambdas, which return plain values or copies rather than
 * references into the spec.
 */
#include "business/device/device_info.h"

#include <algorithm>

#include "business/device/image_capability.h"
#include "business/device/json/text_rules.h"
#include "util/string/text.h"

namespace kbusiness::device {

namespace {

using SpecPtr = const std::shared_ptr<DeviceModuleSpec>&;
using FishPtr = const std::shared_ptr<FishEyeCapability>&;

// Most entries of the paging list that count.
constexpr size_t kMaxGetByPageEntries = 8;
// Most fisheye display modes of each mounting.
constexpr int kMaxTopModes = 5;
// Both limits are applied on top of the count the device declares, in firstModes.
constexpr int kMaxWallModes = 4;

// The shortest of three lengths wins: the list itself, the declared count and the fixed limit.
// With 6 modes, a declared count of 9 and a limit of 5, the first 5 are taken. A negative count
// becomes 0 before the cast to size_t, which would otherwise turn it into a huge number. The
// result is a set, so duplicates merge and the device's order is lost.
std::unordered_set<int32_t> firstModes(const std::vector<int32_t>& modes, int declared, int most) {
    std::unordered_set<int32_t> out;
    const size_t n = std::min({modes.size(), size_t(std::max(declared, 0)), size_t(most)});
    for (size_t i = 0; i < n; ++i) out.insert(modes[i]);
    return out;
}

}  // namespace

// Picks the spec that speaks for a channel, or null if none does. The pointer does not own
// anything: for a channel it points into the ChannelInfo, and the local shared_ptr is gone on
// return. It is good while the table keeps that channel, so use it at once and do not store it.
GuardedPtr<DeviceModuleSpec>* DeviceInfo::channelAwareSlot(int channel) {
    const int kind = getDeviceType();
    const bool multiSensor = mainSaysMultiSensor();
    // Comes before any look at the channel number, so such a camera gives its main spec for every
    // channel.
    if (kind == kKindCamera && !multiSensor) return &mainModuleSpec_;
    if (channel == -1) {
        if (kind == kKindRecorder || kind == kKindSolarCamera) return &mainModuleSpec_;
        // The multi-channel rule is tested before the multi-sensor case, so a device with both
        // uses the whole-device spec.
        if (supportMultiChannelRule_.load()) return &wholeDeviceModuleSpec_;
        if (multiSensor) return &multiSensorModuleSpec_;
        return nullptr;
    }
    if (channel >= 0) {
        auto ch = channelTable_.findChannel(channel);
        return ch ? &ch->getModuleSpecSlot() : nullptr;
    }
    return nullptr;
}

// The pointer to member lets one routine serve all the boolean spec fields. A channel without a
// slot reads as 0, so callers cannot tell an unknown channel from a feature that is absent.
int DeviceInfo::readChannelAware(int channel, bool DeviceModuleSpec::*field) {
    GuardedPtr<DeviceModuleSpec>* slot = channelAwareSlot(channel);
    return slot ? slot->readWith([field](SpecPtr s) { return s.get()->*field ? 1 : 0; }) : 0;
}

int DeviceInfo::getFishEyeSupport(int channel) { return readChannelAware(channel, &DeviceModuleSpec::fishEye); }
int DeviceInfo::getImageCapabilityFlag(int channel) {
    return readChannelAware(channel, &DeviceModuleSpec::imageCapability);
}
int DeviceInfo::readMediaEncryptCapability(int channel) {
    return readChannelAware(channel, &DeviceModuleSpec::mediaEncrypt);
}
int DeviceInfo::getVerificationChangePwdCapability(int channel) {
    return readChannelAware(channel, &DeviceModuleSpec::supportVerificationChangePwd);
}
int DeviceInfo::getMotorSupport(int channel) { return readChannelAware(channel, &DeviceModuleSpec::motor); }
int DeviceInfo::getPtzSupport(int channel) { return readChannelAware(channel, &DeviceModuleSpec::ptz); }
int DeviceInfo::getSmartDetectionSupport(int channel) {
    return readChannelAware(channel, &DeviceModuleSpec::smartDetection);
}
int DeviceInfo::getTargetTrackSupport(int channel) {
    return readChannelAware(channel, &DeviceModuleSpec::supportTargetTrack);
}
int DeviceInfo::supportsDigitalSensitivity(int channel) {
    return readChannelAware(channel, &DeviceModuleSpec::digitalSensitivity);
}

int DeviceInfo::getBacklightCoexistence(int channel) {
    return readChannelAware(channel, &DeviceModuleSpec::backlightCoexistence);
}

int DeviceInfo::getImageList(int channel) {
    GuardedPtr<DeviceModuleSpec>* slot = channelAwareSlot(channel);
    return slot ? slot->readWith([](SpecPtr s) { return s->imageList; }) : 0;
}

bool DeviceInfo::supportsVideoDownload() {
    return deviceLevelSlot().testWith([](SpecPtr s) { return (s->downloadType & 0x1) != 0; });
}

bool DeviceInfo::supportsHardDiskCapability() {
    return deviceLevelSlot().testWith([](SpecPtr s) { return s->supportHardDiskCapability; });
}

// The number in the name is not the bit: this one tests 0x2 and supportsMsgAlarmSeparate2 tests
// 0x1. A list value of 2 therefore gives true here and false there.
bool DeviceInfo::supportsMsgAlarmSeparate(int channel) {
    return getModuleSpecSlot(channel).testWith([](SpecPtr s) { return (s->msgAlarmSeparateList & 0x2) != 0; });
}

bool DeviceInfo::supportsMsgAlarmSeparate2(int channel) {
    return getModuleSpecSlot(channel).testWith([](SpecPtr s) { return (s->msgAlarmSeparateList & 0x1) != 0; });
}

bool DeviceInfo::hasChannelTalkSpec(int channel) {
    return getModuleSpecSlot(channel).testWith([](SpecPtr s) { return s->supportChannelTalk; });
}

// For a recorder's channel the capability bit decides alone and the spec is not consulted.
// supportsPtz and supportsSmartCodec follow the same pattern.
bool DeviceInfo::supportsMotor(int channel) {
    if (channel >= 0 && isRecorder()) return hasChannelCapability(channel, kCapMotor);
    return getMotorSupport(channel) != 0;
}

bool DeviceInfo::supportsPtz(int channel) {
    if (channel >= 0 && isRecorder()) return hasChannelCapability(channel, kCapPtz);
    return getPtzSupport(channel) != 0;
}

// Either source is enough. Off recorders hasChannelCapability returns false, which leaves the spec
// to decide.
bool DeviceInfo::supportsFeature20(int channel) {
    return getTargetTrackSupport(channel) != 0 || hasChannelCapability(channel, kCapTargetTrack);
}

bool DeviceInfo::supportsSmartCodec(int channel) {
    if (channel >= 0 && isRecorder()) return hasChannelCapability(channel, kCapSmartCodec);
    return getModuleSpecSlot(channel).testWith([](SpecPtr s) { return s->smartCodec; });
}

bool DeviceInfo::supportsCorridorMode(int channel) {
    const int kind = getDeviceType();
    if (kind == kKindCamera && !mainSaysMultiSensor())
        return mainModuleSpec_.testWith([](SpecPtr s) { return s->supportCorridor; });
    // Recorders have no separate corridor bit here; the second flip bit, also used by
    // supportsImageFlip, stands for it.
    if (kind == kKindRecorder) return hasChannelCapability(channel, kCapFlip2);
    return false;
}

bool DeviceInfo::supportsGetByPage(int module) {
    return mainModuleSpec_.testWith([module](SpecPtr s) {
        const auto& list = s->supportGetByPage;
        // Entries past the eighth are ignored: in a list of ten, a module at index 8 is not found.
        // The min also keeps the end iterator inside a shorter list.
        const auto end = list.begin() + std::min(list.size(), kMaxGetByPageEntries);
        return std::find(list.begin(), end, module) != end;
    });
}

bool DeviceInfo::hasNewVersionCapability(int channel, const std::string& name) {
    // The lambda returns the list by value, so the loop compares names in a copy and does not
    // depend on the slot any more.
    const std::vector<std::string> names =
        getModuleSpecSlot(channel).readListWith([](SpecPtr s) { return s->newVersionCapability; });
    for (const std::string& entry : names)
        if (kutil::string::equalsNoCase(entry, name)) return true;
    return false;
}

bool DeviceInfo::supportsIris() {
    return getModuleSpecSlot(-1).testWith([](SpecPtr s) { return s->supportIris; });
}

bool DeviceInfo::supportsLinkageCapability(int channel) {
    return readChannelAware(channel, &DeviceModuleSpec::supportLinkageCapability) != 0;
}

bool DeviceInfo::hasImageLensOption() {
    // Reads the device's own image record directly, without a channel rule, to match the
    // device-level spec tested below.
    auto image = cache_.imageCapability.load();
    if (!image || !image->supportFocus) return false;
    return getModuleSpecSlot(-1).testWith([](SpecPtr s) { return s->imageCapability && (s->imageList & 0x20) != 0; });
}

// position and bit describe the same feature in two encodings: position is looked up in a
// channel's capability string, bit is a mask on the spec's audio field. Callers must pass a
// matching pair, since the device decides which one is used.
bool DeviceInfo::hasAudioFeature(int position, int bit, int channel) {
    if (supportsChannelTalkFor(channel) || (channel != -1 && getDeviceSubType() == 7))
        return hasChannelCapability(channel, position);
    // Only a multi-sensor device has its audio flags looked up by channel; others are asked with
    // -1.
    GuardedPtr<DeviceModuleSpec>& slot = mainSaysMultiSensor() ? getModuleSpecSlot(channel) : getModuleSpecSlot(-1);
    return slot.testWith([bit](SpecPtr s) { return (s->audio & bit) != 0; });
}

bool DeviceInfo::supportsStorageApi(int channel) {
    // Anything but a camera is judged without a version: a recorder says yes for itself (channel
    // -1) and no for its channel 0.
    if (getDeviceType() != kKindCamera) return !(isRecorder() && channel >= 0);
    std::string version;
    auto readVersion = [](SpecPtr s) { return s->storageApiVersion; };
    if (mainSaysMultiSensor()) {
        // Under the multi-channel rule a query for the whole device is answered by its default
        // channel.
        const int c = (channel < 0 && supportMultiChannelRule_.load()) ? getDefaultChannel(-1) : channel;
        version = getModuleSpecSlot(c).readStringWith(readVersion);
    } else {
        version = mainModuleSpec_.readStringWith(readVersion);
    }
    // The major number as "%d" reads it, saturated: a number past the int
    // range must not wrap onto 1 or below (or a small one onto 2).
    return json::leadingInt(version) > 1;
}

// True when there is a real choice of scenes, that is, more than one entry in the list that
// applies. sceneParaIndependent selects that list: the common one if it is set, the other if not.
// A single entry gives false.
bool DeviceInfo::getChannelCapabilityMatch(int channel) {
    auto image = getImageCommon(channel);
    if (!image) return false;
    const bool specOk = deviceLevelSlot().testWith(
        [](SpecPtr s) { return !s->supportAdvancedImageScene && s->dayNightSubDivision; });
    if (!specOk) return false;
    const auto& scenes =
        image->sceneParaIndependent != 0 ? image->imageSceneModelCommonRangeList : image->imageSceneModelRangeList;
    return scenes.size() > 1;
}

bool DeviceInfo::isFishEyeDevice(int channel) {
    return getFishEyeSupport(channel) != 0 || hasChannelCapability(channel, kCapFishEye);
}

bool DeviceInfo::supportsFishEyeTop(int channel) {
    return getFishEyeSlot(channel).testWith([](FishPtr f) { return f->supportTopMode; });
}

bool DeviceInfo::supportsFishEyeWall(int channel) {
    return getFishEyeSlot(channel).testWith([](FishPtr f) { return f->supportWallMode; });
}

// The device must be a fisheye and its record must allow at least one of the two mountings.
bool DeviceInfo::supportsChannelFeature(int channel) {
    if (!isFishEyeDevice(channel)) return false;
    return supportsFishEyeTop(channel) || supportsFishEyeWall(channel);
}

std::unordered_set<int32_t> DeviceInfo::getFishEyeTopModes(int channel) {
    return getFishEyeSlot(channel).readMapWith(
        [](FishPtr f) { return firstModes(f->topDisplayMode, f->topDisplayNum, kMaxTopModes); });
}

std::unordered_set<int32_t> DeviceInfo::getFishEyeWallModes(int channel) {
    return getFishEyeSlot(channel).readMapWith(
        [](FishPtr f) { return firstModes(f->wallDisplayMode, f->wallDisplayNum, kMaxWallModes); });
}

}  // namespace kbusiness::device
