#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "business/media/device_biz_delegate.h"
#include "business/media/device_display_info.h"
#include "business/media/talk_capability_info.h"

class ServiceRegistry;

namespace knet::npm {
struct NPMDevParam;
}

// The client's one answer to the players' questions about a device: its
// connection parameters, talk capability, fisheye and display settings,
// and whether it is offline. Every answer reads the current project's
// monitor points (under their lock), the device-information manager and
// the configuration store at the moment of the call; the delegate keeps no
// state of its own.
//
// Threads: the players' threads; the stores it reads have their own locks.
class HalvoBizMediaDelegate : public kbusiness::media::DeviceBizDelegate {
public:
    static HalvoBizMediaDelegate& instance();
    // A delegate over another registry's monitor points (tests).
    explicit HalvoBizMediaDelegate(ServiceRegistry& registry);

    // The players' operations.
    bool fillDeviceMediaInfo(const kbusiness::media::DeviceMediaID& item,
                             kbusiness::media::DeviceMediaInfo& info) override;
    void fillAudioPermission(const std::string& deviceID, const std::vector<int32_t>& channels,
                             kbusiness::media::AudioPermissionInfo& permission) override;
    int32_t syncMasterChannel(const kbusiness::media::DeviceMediaID& item, int32_t channel, bool flag) override;
    void fillTalkCapability(const kbusiness::media::DeviceMediaID& item, int32_t channel,
                            kbusiness::media::TalkCapabilityInfo& capability) override;
    bool isDeviceOffline(const kbusiness::media::DeviceMediaID& item, int32_t channel, bool isLocal) override;
    void fillDisplayInfo(const kbusiness::media::DeviceMediaID& item, int32_t channel,
                         kbusiness::media::DeviceDisplayInfo& info) override;

    // The answers behind them.
    // False when the device is no monitor point of the current project.
    bool getDevicePipeParams(const std::string& deviceId, knet::npm::NPMDevParam& params);
    // True when the channel record exists and carries sample-rate lists.
    bool getTalkAudioInfo(const std::string& deviceId, int32_t channel, kbusiness::media::TalkCapabilityInfo& info);
    // True for a device that is no monitor point or whose point is offline.
    bool isPointOffline(const std::string& deviceId);
    // False for a device the device-information manager does not know.
    bool getDisplayInfo(const std::string& deviceId, int32_t channel, kbusiness::media::DeviceDisplayInfo& info);
    // The stored fisheye display mode when it lies in 1 to 10, else 8.
    static int32_t clampFishEyeDisplayMode(const std::string& deviceId);

    // The greatest entry of a version list by text, or `fallback` for none.
    static std::string greatestVersion(const std::vector<std::string>& versions, const std::string& fallback);

private:
    ServiceRegistry& registry_;
};
