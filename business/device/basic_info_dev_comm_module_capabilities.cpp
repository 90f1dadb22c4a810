// The module capabilities: conversion, slot updates and defaults.

#include <algorithm>
#include <mutex>
#include <string>
#include <utility>

#include "business/device/basic_info_dev_comm.h"
#include "business/device/device_util.h"
#include "business/device/json/reply_document.h"
#include "business/device/json/text_rules.h"
#include "business/device/module_capabilities_conversion.h"
#include "net/utils/error.h"
#include "util/log/log.h"

namespace kbusiness::device {

namespace {

namespace ms = module_spec;

constexpr const char* kTag = "BasicInfoDevComm";
// Recorders always record locally, with plans of six sections.
constexpr int32_t kRecorderPlanSections = 6;
// The device-kind bit of DeviceBaseInfo::features that lets an old device
// play back and preview through P2P and relay as well.
constexpr uint32_t kFeatureRemoteRoads = 0x1;
constexpr int32_t kRemoteRoadBits = 0x6;
// The error codes that devices send (their range of the program's numbering).
constexpr int32_t kDeviceCodeCategory = 2;

// The number of entries of the key's list, cut to `limit` with one error line.
int32_t limitedCount(const BasicInfoDevComm* self, std::string_view key, size_t entries, int32_t limit) {
    if (entries > static_cast<size_t>(limit)) {
        kutil::Log::print(kutil::Log::Error, kTag, "[%p],module spec has too many %.*s\n",
                          static_cast<const void*>(self), static_cast<int>(key.size()), key.data());
        return limit;
    }
    return static_cast<int32_t>(entries);
}

void applyTables(const RawModuleSpec& raw, DeviceModuleSpec& spec) {
    for (const auto& rule : ms::kFlagRules) spec.*rule.spec = raw.*rule.raw == "1";
    for (const auto& rule : ms::kNumberRules) {
        const std::string& text = raw.*rule.raw;
        if (rule.keepWhenEmpty && text.empty()) continue;
        spec.*rule.spec = json::leadingInt(text);
    }
    for (const auto& rule : ms::kTextRules) spec.*rule.spec = raw.*rule.raw;
    for (const auto& rule : ms::kListRules) spec.*rule.spec = raw.*rule.raw;
    for (const auto& rule : ms::kMaskRules) {
        int32_t bits = rule.cleared ? 0 : spec.*rule.spec;
        for (const std::string& entry : raw.*rule.raw) {
            const auto named = std::find_if(rule.names, rule.names + rule.nameCount,
                                            [&](const json::NameCode& n) { return n.name == entry; });
            if (named != rule.names + rule.nameCount) bits |= named->code;
        }
        spec.*rule.spec = bits;
    }
}

void applyWords(const RawModuleSpec& raw, DeviceModuleSpec& spec) {
    for (const std::string& entry : raw.events) {
        if (auto event = json::codeOf(ms::kEventWords, entry)) spec.supportEvents[*event] = true;
    }
    for (const std::string& entry : raw.aiEnhanceRange) {
        for (const auto& word : ms::kEnhanceWords) {
            if (word.word == entry) spec.*word.spec = true;
        }
    }
}

// The first value of the JSON text: an array's first element, the value of
// an object's first member by name, or the value itself; a number becomes
// the app version it may be used from.
void applySoftwareCompatibility(const std::string& text, DeviceModuleSpec& spec) {
    if (text.empty()) return;
    json::ReplyDocument document;
    if (!document.parse(std::string_view(text), nullptr)) return;
    const json::Json& root = document.root();
    const json::Json* first = &root;
    if (root.is_array() || root.is_object()) {
        if (root.empty()) return;
        first = &*root.begin();  // objects keep their members sorted by name
    }
    if (!first->is_number()) return;
    uint64_t bits = 0;
    if (json::isOk(json::readIntegerBits(*first, false, bits))) spec.appBestAfterVersion = static_cast<int32_t>(bits);
}

}  // namespace

ModuleSpecAnswer BasicInfoDevComm::moduleSpecAnswer(int result) {
    if (result == 0) return ModuleSpecAnswer::kReceived;
    if (knet::gateway::Error::categoryOf(result) == kDeviceCodeCategory) return ModuleSpecAnswer::kRefused;
    return ModuleSpecAnswer::kFailed;
}

void BasicInfoDevComm::applyModuleSpec(const RawModuleSpec& raw, std::shared_ptr<DeviceModuleSpec> spec) const {
    if (!spec) return;
    DeviceModuleSpec& s = *spec;
    applyTables(raw, s);
    applyWords(raw, s);

    for (const auto& rule : ms::kCountRules) {
        s.*rule.spec = limitedCount(this, rule.key, (raw.*rule.raw).size(), rule.limit);
    }
    for (int32_t i = 0; i < s.exStreamsNum; ++i) {
        const std::string& name = raw.exstreams[static_cast<size_t>(i)];
        if (auto stream = json::codeOf(ms::kExtraStreams, name)) s.exStreams[name] = *stream;
    }

    const int32_t paged = limitedCount(this, "support_get_by_page", raw.supportGetByPage.size(), ms::kMaxPagedTables);
    s.supportGetByPage.assign(static_cast<size_t>(paged), 0);
    for (int32_t i = 0; i < paged; ++i) {
        s.supportGetByPage[static_cast<size_t>(i)] =
            json::codeOf(ms::kPagedTables, raw.supportGetByPage[static_cast<size_t>(i)]).value_or(0);
    }

    applySoftwareCompatibility(raw.softwareCompatibility, s);
    // Devices that claim it do not have it yet.
    s.supportPrivacyProtectionCapability = false;
}

void BasicInfoDevComm::storeModuleSpec(GuardedPtr<DeviceModuleSpec>& slot,
                                       std::function<void(std::shared_ptr<DeviceModuleSpec>)> update) {
    slot.updateWith([&](std::shared_ptr<DeviceModuleSpec> spec) {
        if (update) update(std::move(spec));
    });
    update = nullptr;
}

void BasicInfoDevComm::applyModuleSpecReply(const RawModuleSpec& raw, const std::shared_ptr<DeviceInfo>& device,
                                            ModuleSpecAnswer answer, bool viaCloud, int channel) const {
    if (!device) return;
    if (answer == ModuleSpecAnswer::kFailed) {
        kutil::Log::print(kutil::Log::Info, kTag, "[%p],module spec not read, kept as it was\n",
                          static_cast<const void*>(this));
        return;
    }
    const bool received = answer == ModuleSpecAnswer::kReceived;
    auto spec = std::make_shared<DeviceModuleSpec>();
    if (received) applyModuleSpec(raw, spec);
    const int type = device->getDeviceType();
    if (type == kKindRecorder) {
        spec->localStorage = true;
        spec->recordPlanMaxSection = kRecorderPlanSections;
    }
    {
        std::lock_guard<std::mutex> lock(device->getOperationMutex());
        if ((type == kKindCamera && !spec->supportMultiSensor) || device->getDeviceSubType() == kKindSolarCamera) {
            spec->maxChannelNum = 1;
            device->ensureChannelCount(1);
            if (auto first = device->getChannelTable().findChannel(0)) {
                const std::string alias = device->getAlias();
                first->updateBaseInfo([&](ChannelBaseInfo& b) {
                    b.isActive = true;
                    b.state = viaCloud ? 2 : 1;
                    b.name = alias;
                    b.channelNameForUI = DeviceUtil::makeChannelName(0, alias, true);
                });
            }
        }
        if (received) {
            GuardedPtr<DeviceModuleSpec>& slot =
                channel == -1 ? device->getMainModuleSpecSlot() : device->getModuleSpecSlot(channel);
            slot.store(std::move(spec));
        }
    }
    completeModuleSpec(device, received, channel);
}

void BasicInfoDevComm::completeModuleSpec(const std::shared_ptr<DeviceInfo>& device, bool received,
                                          int channel) const {
    if (!device) return;
    const bool remoteRoads = (device->getBaseInfo()->features & kFeatureRemoteRoads) != 0;
    std::lock_guard<std::mutex> lock(device->getOperationMutex());
    // One exclusive section from the read to the write-back, so a writer of
    // the same slot in between is never overwritten.
    storeModuleSpec(device->getModuleSpecSlot(channel), [&](std::shared_ptr<DeviceModuleSpec> spec) {
        if (spec->vstrRelaySupportVersion.empty()) spec->vstrRelaySupportVersion.emplace_back("1.2");
        if (spec->vstrP2PSupportVersion.empty()) spec->vstrP2PSupportVersion.emplace_back("1.0");
        if (received) return;
        spec->changePwd = true;
        spec->playback = 1;
        spec->preview = 1;
        spec->vstrRelaySupportVersion.emplace_back("1.1");
        if (remoteRoads) {
            spec->playback |= kRemoteRoadBits;
            spec->preview |= kRemoteRoadBits;
        }
    });
    if (!received) device->setModuleSpecSupported(false, channel);
}

}  // namespace kbusiness::device
