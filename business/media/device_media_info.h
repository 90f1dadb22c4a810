#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace kbusiness::media {

// The device facts that the GUI's business delegate fills before a media
// session of the device is built. The members are positional: the
// delegate and the session builder agree on each place (see the index
// names below), the builder copies them into the session parameters.
struct DeviceMediaInfo {
    // Places of the flags.
    static constexpr int kFlagIsLocal = 1;     // preset from the first item
    static constexpr int kFlagLogDevice = 2;   // the log collector's device flag
    static constexpr int kFirstSessionFlag = 4;  // places 4..8 are the session's five leading flags
    // Places of the numbers: the connection kinds (bit set, p2p 2 and
    // relay 4) the device may be reached by for preview and for playback.
    static constexpr int kNumberPreviewNetwork = 1;
    static constexpr int kNumberPlaybackNetwork = 2;
    // Places of the texts.
    static constexpr int kTextDeviceId = 0;
    static constexpr int kTextParentId = 1;   // "0" when there is none
    static constexpr int kTextLogDeviceId = 3;
    static constexpr int kTextStreamVersion = 6;
    static constexpr int kTextStunVersion = 8;
    static constexpr int kTextRelayVersion = 9;
    static constexpr int kTextTalkVersion = 11;
    static constexpr int kTextDeviceModel = 12;
    static constexpr int kTextFirmwareVersion = 13;

    std::array<uint8_t, 10> flags{};
    int32_t deviceKind = 0;  // 1 camera, 2 recorder, 0 other
    uint8_t batteryDoorbell = 0;
    int32_t channelCount = 0;
    std::array<int32_t, 3> numbers{};
    std::array<uint8_t, 5> extraFlags{};  // the first is preset to 1
    std::array<std::string, 14> texts{"", "0", "", "", "", "", "", "", "1.1", "1.3", "", "1.0", "", ""};
    // The device's login (a recorder channel's is its recorder's): the
    // media protocols answer a challenge and derive their stream keys from
    // it. Secrets: never logged or stored from here.
    std::string userName;
    std::string password;
};

// A device's audio permission as the delegate reports it.
struct AudioPermissionInfo {
    bool has = false;      // the record carries a value
    bool allowed = true;
    std::string first;
    std::string second;
};

}  // namespace kbusiness::media
