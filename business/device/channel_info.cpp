#include "business/device/channel_info.h"

#include "business/device/audio_capability_fill.h"
#include "business/device/device_util.h"
#include "util/string/text.h"

namespace kbusiness::device {

namespace {

void mergeStreamCapability(DevVideoCapability& held, const DevVideoCapability& given, bool fillEmptyOnly) {
    if (!fillEmptyOnly) {
        held = given;
        return;
    }
    auto fill = [](auto& mine, const auto& theirs) {
        if (mine.empty()) mine = theirs;
    };
    fill(held.encodeTypes, given.encodeTypes);
    fill(held.resolutions, given.resolutions);
    fill(held.bitrateTypes, given.bitrateTypes);
    fill(held.qualities, given.qualities);
    fill(held.frameRates, given.frameRates);
    fill(held.bitrates, given.bitrates);
}

}  // namespace

int ChannelInfo::getChannelId() const {
    auto b = baseInfo_.load();
    return b ? b->index : -1;
}

std::string ChannelInfo::getName() const {
    auto b = baseInfo_.load();
    return b ? b->name : std::string();
}

std::string ChannelInfo::getNameForUI() const {
    auto b = baseInfo_.load();
    return b ? b->channelNameForUI : std::string();
}

std::string ChannelInfo::getCapabilityString() const {
    auto b = baseInfo_.load();
    return b ? b->capability : std::string();
}

bool ChannelInfo::isActive() const {
    auto b = baseInfo_.load();
    return b && b->isActive;
}

bool ChannelInfo::isOnline() const {
    auto b = baseInfo_.load();
    return b && (b->state == 1 || b->state == 2);
}

bool ChannelInfo::isSupportActive() const {
    auto b = baseInfo_.load();
    return b && b->isSupportActive;
}

bool ChannelInfo::supportsSmartWhiteLamp() const {
    auto b = baseInfo_.load();
    return b && b->supportSmartWhiteLamp;
}

bool ChannelInfo::supportsSupplementLamp() const {
    auto b = baseInfo_.load();
    return b && b->supportSupplementLamp;
}

bool ChannelInfo::supportsPanoramaStitchCloseup() { return getBaseInfo()->supportPanoramaStitchCloseup; }

int ChannelInfo::getMainChannel() {
    auto b = getBaseInfo();
    return b->supportPanoramaStitchCloseup ? b->mainChannel : -1;
}

int ChannelInfo::getSubChannel() {
    auto b = getBaseInfo();
    return b->supportPanoramaStitchCloseup ? b->subChannel : -1;
}

bool ChannelInfo::isStitchCloseupSubChannel() const {
    auto b = baseInfo_.load();
    return b && b->supportPanoramaStitchCloseup && b->subChannel == DeviceUtil::toProtocolChannel(b->index);
}

bool ChannelInfo::isOwnBrand() const {
    auto b = baseInfo_.load();
    if (!b) return true;
    for (std::string_view brand : kOwnBrands)
        if (kutil::string::equalsNoCase(b->manufacturers, std::string(brand))) return true;
    return false;
}

void ChannelInfo::setChannelId(int id) {
    baseInfo_.update([&](ChannelBaseInfo& b) { b.index = id; });
}

void ChannelInfo::setName(const std::string& name) {
    baseInfo_.update([&](ChannelBaseInfo& b) { b.name = name; });
}

void ChannelInfo::setNameForUI(const std::string& name) {
    baseInfo_.updateExisting([&](ChannelBaseInfo& b) { b.channelNameForUI = name; });
}

void ChannelInfo::setActive(bool active) {
    baseInfo_.update([&](ChannelBaseInfo& b) { b.isActive = active; });
}

void ChannelInfo::setState(int state) {
    baseInfo_.update([&](ChannelBaseInfo& b) { b.state = state; });
}

void ChannelInfo::setCapabilityString(const std::string& capability) {
    baseInfo_.update([&](ChannelBaseInfo& b) { b.capability = capability; });
}

void ChannelInfo::setBaseInfo(const ChannelBaseInfo& info) { baseInfo_.store(std::make_shared<ChannelBaseInfo>(info)); }

void ChannelInfo::setAudioCapability(const MicrophoneDescription& microphone, const SpeakerDescription& speaker,
                                     bool quickPlayUserDefine, bool quickPlaySystem) {
    records_.audioCapability.update([&](IPCAudioCapability& c) {
        fillAudioCapability(c, microphone, speaker, quickPlayUserDefine, quickPlaySystem);
    });
}

void ChannelInfo::setMainStreamCapability(const DevVideoCapability& capability, bool fillEmptyOnly) {
    records_.mainStreamCapability.update(
        [&](DevVideoCapability& held) { mergeStreamCapability(held, capability, fillEmptyOnly); });
}

void ChannelInfo::setMinorStreamCapability(const DevVideoCapability& capability, bool fillEmptyOnly) {
    records_.minorStreamCapability.update(
        [&](DevVideoCapability& held) { mergeStreamCapability(held, capability, fillEmptyOnly); });
}

void ChannelInfo::setMainStreamInfo(const DevVideoInfo& info) {
    records_.mainStreamInfo.store(std::make_shared<DevVideoInfo>(info));
}

void ChannelInfo::setMinorStreamInfo(const DevVideoInfo& info) {
    records_.minorStreamInfo.store(std::make_shared<DevVideoInfo>(info));
}

}  // namespace kbusiness::device
