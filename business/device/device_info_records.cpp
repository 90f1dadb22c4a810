/*
 * Chooses whose record answers a query, the device's or a channel's, and derives simple facts from
 * the record found. Two rules cover the getters stamped out by macros: R admits channels of
 * recorders and of any multi-sensor device, Q those of recorders and multi-sensor cameras. Audio,
 * fisheye and setting queries have paths of their own. Multi-sensor mode, channel talk and
 * capability bits are worked out here too and serve as building blocks for the other feature
 * queries.
 */
#include "business/device/device_info.h"

#include "business/device/device_util.h"
#include "util/string/size_text.h"

namespace kbusiness::device {

namespace {

using SpecPtr = const std::shared_ptr<DeviceModuleSpec>&;

}  // namespace

// A recorder's channel can be multi-sensor in its own right through its base info. Without that,
// and for -1, the main spec's answer is returned.
bool DeviceInfo::isMultiSensor(int channel) {
    if (channel >= 0 && isRecorder()) {
        auto ch = channelTable_.findChannel(channel);
        auto b = ch ? ch->baseInfo() : nullptr;
        if (b && b->supportPanoramaStitchCloseup) return true;
    }
    return mainSaysMultiSensor();
}

bool DeviceInfo::isChannelRequestable(int channel) {
    if (channel < 0) return false;
    const int kind = getDeviceType();
    return kind == kKindRecorder || (kind == kKindCamera && mainSaysMultiSensor());
}

// Positions count from 1 to 256, so 0 is rejected and not taken as the first bit. Devices that are
// not recorders get false, which lets callers combine this with a spec test without checking the
// device kind first.
bool DeviceInfo::hasChannelCapability(int channel, int position) {
    if (!isRecorder() || position < 1 || position > 256) return false;
    auto ch = channelTable_.findChannel(channel);
    return ch && DeviceUtil::hasCapabilityBit(ch->getCapabilityString(), position);
}

int DeviceInfo::getMaxChannelNum() {
    // The solar camera's count is fixed here and does not depend on its spec.
    if (getDeviceType() == kKindSolarCamera) return 1;
    return deviceLevelSlot().readWith([](SpecPtr s) { return s->maxChannelNum; });
}

int DeviceInfo::getMultiSensorMode() {
    if (!mainSaysMultiSensor()) return -1;
    const int32_t modes = multiSensorModes_.load();
    // Several bits may be set at once, and the order of the tests is the priority: a mask with
    // both the panorama close-up and the zoom bit gives 0, not 1. -1 stands for a device without
    // multiple sensors as well as for one with none of these bits.
    if (modes & kModePanoramaCloseup) return 0;
    if (modes & kModeZoomDual) return 1;
    if (modes & kModePanoramaStitchCloseup) return 2;
    if (modes & kModeEntryLevelDual) return 3;
    return -1;
}

// "First" means the lowest channel id, not the first position in the table. With ids 5, 2, 7 that
// all qualify and a count of 8, first becomes 5, then 2, and 7 is skipped. The result is -1 if no
// channel qualifies.
int DeviceInfo::getFirstSmartDetectionChannel() {
    if (!mainSaysMultiSensor()) return -1;
    // Only a channel of the table can say yes, so the walk goes over the
    // table: the count is the device's own number, up to 2^31-1.
    const int count = getMaxChannelNum();
    int first = -1;
    const int size = channelTable_.size();
    for (int position = 0; position < size; ++position) {
        auto ch = channelTable_.channelAt(position);
        const int id = ch ? ch->getChannelId() : -1;
        // Skips empty positions, ids outside the device's count and ids that cannot lower the
        // result, which saves the spec lookup for them.
        if (id < 0 || id >= count || (first >= 0 && id >= first)) continue;
        if (getSmartDetectionSupport(id) != 0) first = id;
    }
    return first;
}

bool DeviceInfo::supportsNvrAudioCapability() {
    return isRecorder() &&
           mainModuleSpec_.testWith([](SpecPtr s) { return s->supportNVRAudioCapability; });
}

bool DeviceInfo::supportsChannelTalkFor(int channel) {
    if (channel == -1 || !isRecorder()) return false;
    return supportsChannelTalk();
}

// A recorder with the NVR audio capability is judged by bit 0x2 of its audio record alone; the
// spec flag is not a fallback, so a missing record means no. With a value of 2 this is true while
// supportsNvrAudioBit0 is false.
bool DeviceInfo::supportsChannelTalk() {
    if (supportsNvrAudioCapability()) {
        auto audio = cache_.audioCapability.load();
        return audio && (audio->nvrAudioCapabilityValue & 0x2) != 0;
    }
    return mainModuleSpec_.testWith([](SpecPtr s) { return s->supportChannelTalk; });
}

bool DeviceInfo::supportsNvrAudioBit0() {
    if (!supportsNvrAudioCapability()) return false;
    auto audio = cache_.audioCapability.load();
    return audio && (audio->nvrAudioCapabilityValue & 0x1) != 0;
}

// Null tells the getters to use the device's record. It covers a negative channel, a device
// without channels of its own and a channel missing from the table.
std::shared_ptr<ChannelInfo> DeviceInfo::channelForRuleR(int channel) {
    if (channel < 0) return nullptr;
    if (!isRecorder() && !mainSaysMultiSensor()) return nullptr;
    return channelTable_.findChannel(channel);
}

std::shared_ptr<ChannelInfo> DeviceInfo::channelForRuleQ(int channel) {
    return isChannelRequestable(channel) ? channelTable_.findChannel(channel) : nullptr;
}

// Rule R: a recorder's or multi-sensor device's existing channel answers
// with its own record, everything else with the device's.
#define HALVO_RULE_R(getter, type, channelMember, deviceMember)            \
    std::shared_ptr<type> DeviceInfo::getter(int channel) {                \
        if (auto ch = channelForRuleR(channel)) return ch->records().channelMember.load(); \
        return deviceMember.load();                                        \
    }
// Once the channel is found, its slot settles the answer: if that slot is empty, the device's
// record is not tried. Only an unknown channel falls back to the device, so callers cannot take a
// record as proof that the channel exists.
HALVO_RULE_R(getPTZCapability, PTZCapability, ptzCapability, cache_.ptzCapability)
HALVO_RULE_R(getMotorCapability, MotorCapability, motorCapability, cache_.motorCapability)
HALVO_RULE_R(getImageCommon, ImageCapability, imageCapability, cache_.imageCapability)
HALVO_RULE_R(getImageSwitch, ImageSwitch, imageSwitch, records_.imageSwitch)
HALVO_RULE_R(getOsdConfig, OSDCapability, osdCapability, cache_.osdCapability)
HALVO_RULE_R(getSmartDetectionCapability, SmartDetectionCapability, smartDetectionCapability,
             cache_.smartDetectionCapability)
HALVO_RULE_R(getPeopleDetectionCapability, PeopleDetectionCapability, peopleDetectionCapability,
             cache_.peopleDetectionCapability)
HALVO_RULE_R(getLinkageCapability, LinkageCapability, linkageCapability, cache_.linkageCapability)
HALVO_RULE_R(getSmartMsgPushCapability, SmartMsgPushCapability, smartMsgPushCapability,
             cache_.smartMsgPushCapability)
HALVO_RULE_R(getAlarmAudioTypeCapability, AlarmAudioTypeCapability, alarmAudioTypeCapability,
             cache_.alarmAudioTypeCapability)
HALVO_RULE_R(getAIEnhanceCapability, AIEnhanceCapability, aiEnhanceCapability, cache_.aiEnhanceCapability)
HALVO_RULE_R(getMicAudioConfig, MicAudioConfig, micAudioConfig, records_.micAudioConfig)
HALVO_RULE_R(getSpeakerAudioConfig, SpeakerAudioConfig, speakerAudioConfig, records_.speakerAudioConfig)
#undef HALVO_RULE_R

// Rule Q: a requestable channel that exists answers with its own record.
#define HALVO_RULE_Q(getter, type, channelMember, deviceMember)            \
    std::shared_ptr<type> DeviceInfo::getter(int channel) {                \
        if (auto ch = channelForRuleQ(channel)) return ch->records().channelMember.load(); \
        return deviceMember.load();                                        \
    }
HALVO_RULE_Q(getMainStreamCapability, DevVideoCapability, mainStreamCapability, cache_.mainStreamCapability)
HALVO_RULE_Q(getMinorStreamCapability, DevVideoCapability, minorStreamCapability, cache_.minorStreamCapability)
HALVO_RULE_Q(getMainStreamInfo, DevVideoInfo, mainStreamInfo, records_.mainStreamInfo)
HALVO_RULE_Q(getMinorStreamInfo, DevVideoInfo, minorStreamInfo, records_.minorStreamInfo)
#undef HALVO_RULE_Q

std::shared_ptr<IPCAudioCapability> DeviceInfo::getAudioCapability(int channel) {
    // Wider than rules R and Q: channel talk or sub type 7 is enough to ask the channel. If the
    // table does not hold it, the device's audio record answers.
    const bool channelForm = supportsChannelTalkFor(channel) || (channel != -1 && getDeviceSubType() == 7) ||
                             (channel >= 0 && mainSaysMultiSensor());
    if (channelForm) {
        if (auto ch = channelTable_.findChannel(channel)) return ch->records().audioCapability.load();
    }
    return cache_.audioCapability.load();
}

std::shared_ptr<FishEyeCapability> DeviceInfo::getFishEyeCapability(int channel) {
    if (channel >= 0 && (isRecorder() || mainSaysMultiSensor())) {
        auto ch = channelTable_.findChannel(channel);
        // An unknown channel gives null here, whereas getFishEyeSlot falls back to the device's
        // slot for it.
        return ch ? ch->getFishEyeCapability() : nullptr;
    }
    return cache_.fishEyeCapability.copyShared();
}

// The reference is good while the table keeps the channel, because the local shared_ptr ends with
// this call. Use it at once.
GuardedPtr<FishEyeCapability>& DeviceInfo::getFishEyeSlot(int channel) {
    if (auto ch = channelForRuleR(channel)) return ch->getFishEyeSlot();
    return cache_.fishEyeCapability;
}

bool DeviceInfo::getSettingFlag(int channel) {
    auto s = getSettingRecord(channel);
    return s->mediaEncrypt;
}

bool DeviceInfo::isLoopRecordEnabled(int channel) { return getSettingRecord(channel)->loopRecord != 0; }

// Without a setting record the three arguments stay untouched, so callers must give them starting
// values. All three come from one loaded record, not from three separate loads.
void DeviceInfo::getLoopRecordSettings(int32_t& loopRecord, int32_t& flag, int32_t& param) const {
    auto s = records_.deviceSetting.load();
    if (!s) return;
    loopRecord = s->loopRecord;
    flag = s->loopRecordFlag;
    param = s->loopRecordParam;
}

bool DeviceInfo::getAudioAec(int channel) {
    auto audio = getAudioCapability(channel);
    return audio && audio->aec;
}

bool DeviceInfo::hasAudioProcessing(int channel) {
    auto audio = getAudioCapability(channel);
    return audio && (audio->aec || audio->vad);
}

bool DeviceInfo::getStorageCapabilityFlag() const {
    auto h = cache_.harddiskCapability.load();
    return h && h->supportHDExtend != 0;
}

bool DeviceInfo::supportsSearchLogSubType() const {
    auto h = cache_.harddiskCapability.load();
    return h && h->supportSearchLogSubType != 0;
}

// A list that has not been set counts as 0 cards, the same as an empty one.
int DeviceInfo::getSdCardCount() const {
    auto cards = sdCards_.load();
    return cards ? int(cards->size()) : 0;
}

// -1 marks a device of another kind, a missing card list or an index out of range; with two cards,
// index 2 gives -1. The card is a reference into the list, which the local pointer keeps alive
// until the size text is parsed.
int64_t DeviceInfo::getSdCardSpace(int index, bool total) {
    const int kind = getDeviceType();
    if (kind != kKindCamera && kind != kKindRecorder) return -1;
    auto cards = sdCards_.load();
    if (!cards || index < 0 || size_t(index) >= cards->size()) return -1;
    const DeviceSDInfo& card = (*cards)[size_t(index)];
    return kutil::string::parseSize(total ? card.totalSpace : card.freeSpace);
}

}  // namespace kbusiness::device
