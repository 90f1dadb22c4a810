#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "business/device/day_plan.h"
#include "business/device/json/code_table.h"
#include "business/device/plan_section.h"

namespace kbusiness::device {

// Device type texts as devices report them, with their type codes (the
// sub-type of a device or channel). Compared without regard to case, whole.
inline constexpr json::NameCode kDeviceTypeCodes[] = {
    {"SURVEILLANCECAMERA", 0},
    {"NETWORKVIDEORECORDER", 1},
    {"NETWORKVIDEODECORDER", 2},
    {"BREVICK.SURVEILLANCECAMERA", 0},
    {"BREVICK.NETWORKVIDEORECORDER", 1},
    {"KESTRA.SURVEILLANCECAMERA", 0},
    {"KESTRA.NETWORKVIDEORECORDER", 1},
    {"CAMERADISPLAYER", 3},
    {"DOORBELLCAMERA", 4},
    {"VIDEO.ACCESSCONTROLDEVICE", 16},
    {"VIDEO.SOLARPOWER", 5},
    {"TESTER.IPCAMERA", 7},
    {"VIDEO.BATTERYDOORBELLRE", 8},
    {"VIDEO.DOORBELLREPEATER", 9},
    {"PARKINGINTEGRATIONCAMERA", 10},
    {"VIDEO.BATTERYDOORBELL.RE", 12},
    {"VIDEO.BATTERYDOORBELL", 13},
    {"WIRELESSROUTER", 11},
    {"AUDIODEVICE.SPEAKER", 15},
    {"KORRIN.ALLINONEDEVICE", 17},
    {"IPC", 0},
    {"NVR", 1},
};

// Device kind of each type code: 0 camera, 1 recorder, 2 decoder, 5
// solar-powered camera, 15 speaker, 16 access-control device. Codes not
// listed (6 and 14 among them) give -1.
struct CodeKind {
    int32_t code;
    int32_t kind;
};
inline constexpr CodeKind kDeviceKindOfCode[] = {
    {0, 0}, {1, 1}, {2, 2}, {3, 1}, {4, 0}, {5, 5}, {7, 1}, {8, 0}, {9, 0},
    {10, 0}, {11, -1}, {12, 0}, {13, 0}, {15, 15}, {16, 16}, {17, 1},
};

// Lens type of a channel, compared exactly; anything else is 2 (normal).
inline constexpr json::NameCode kChannelTypes[] = {
    {"fish_eye", 0},
    {"ptz", 1},
    {"normal", 2},
};

// Stateless helpers of the device model, the device requests and the
// settings pages. Every function may run on any thread; the only state is
// the pair of stored public keys, which are settings.
class DeviceUtil {
public:
    // Channels: 0-based in the program, 1-based on the wire.
    static int toProtocolChannel(int channel);
    static int fromProtocolChannel(int number);
    // "通道" and the 1-based number; with `withName`, "-" and the name.
    static std::string makeChannelName(int channel, const std::string& name, bool withName);
    static int channelTypeFromString(const std::string& text);

    // Weekly plans: one day as the percent-encoded text of a bracketed list
    // of quoted sections "HHMM-HHMM:type" (or "HHMM-HHMM" without a type).
    static std::string formatPlan(const std::vector<PlanSection>& sections);
    static std::string formatPlanTimes(const std::vector<PlanSection>& sections);
    // `text` is already percent-decoded. At most kMaxPlanSections sections.
    static DayPlan parsePlan(const std::string& text);
    static DayPlan parsePlanTimes(const std::string& text);
    static constexpr int kMaxPlanSections = 10;

    // Device types.
    static int deviceTypeFromString(const std::string& text);
    // (kind, sub-type): the kind of the code, and the code itself.
    static std::pair<int, int> deviceKindFromCode(int code);

    // The state word: six tri-state items of two bits (bit 2k: value 0, bit
    // 2k+1: value 1, neither: -1); item 6 is the whole word. Other items
    // read -1, test false and change nothing.
    static int getStateItem(uint32_t word, int item);
    static bool hasStateItem(uint32_t word, int item);
    static uint32_t setStateItem(uint32_t& word, int value, int item);
    static int getStateBits(uint32_t word, uint32_t maskOne, uint32_t maskZero);
    static bool hasStateBits(uint32_t word, uint32_t maskOne, uint32_t maskZero);
    static uint32_t setStateBits(uint32_t& word, int value, uint32_t maskZero, uint32_t maskOne);

    // RSA (PKCS#1 v1.5) of one block, 1 byte up to the key's size less 11
    // (117 for a 1024-bit key), as one line of Base64; empty on any failure.
    // The key is checked as the device login checks a device's key
    // (DeviceLoginKey): an RSA public key of at most 4096 bits. The camera
    // key serves devices of kind 0 and 16, the recorder key every other kind
    // and the recorder's channel management.
    static std::string rsaEncryptCameraKey(const std::string& text);
    static std::string rsaEncryptDefault(const std::string& text);
    // `key`: a whole PEM text or its bare Base64 body.
    static std::string rsaEncryptWithKey(const std::string& key, const std::string& text);
    // The decrypted bytes up to the first zero byte, at most 117; empty on failure.
    static std::string rsaDecryptWithKey(const std::string& privateKey, const std::string& base64Text);
    // The two stored public keys (settings; empty until configured).
    static void setStoredPublicKeys(const std::string& cameraKey, const std::string& recorderKey);

    // Small conversions.
    static bool hasCapabilityBit(const std::string& capability, int position);
    // "rw" 0, "r" 1, "w" 2, other texts leave `mode`; a non-empty group text
    // is read like atoi, an empty one leaves `group`.
    static void parseDiskProperty(const std::string& property, const std::string& groupText, int& mode,
                                  int& group);
    // Width times height of "W*H"; a text without "*" is squared.
    static int resolutionArea(const std::string& text);
    // How long a storage lasts at a bitrate: "%f" of the days (one decimal)
    // and "天", else hours and "小时", else minutes and "分钟". A bitrate of
    // 0 (no estimate) gives "--".
    static std::string formatStorageDuration(float capacity, int bitrate);
};

}  // namespace kbusiness::device
