#include "media/transport/stream_notice_names.h"

#include <array>
#include <string_view>

namespace kmedia::transport {

namespace {

constexpr std::array<std::string_view, 11> kStreamInfoTypeNames = {
    "stream_status",           "channel_stream_status",       "stream_sequence",
    "channel_preview_params",  "internal_error",              "stream_finish",
    "channel_lens_mask_info",  "channel_smart_codec_info",    "channel_passenger_flow_info",
    "channel_motor_status",    "detection_region"};

constexpr std::array<std::string_view, 15> kFinishReasonNames = {
    "finish",           "share_finish",         "permission_deny",        "channel_offline",
    "channel_invalid",  "internal_error",       "interrupt",              "password_changed",
    "media_encrypt_changed", "relay_lifetime_expired", "channel_talk_busy", "channel_busy",
    "unbind_device",    "cancel_trustee",       "time_expired"};

constexpr std::array<std::string_view, 4> kStreamStatusNames = {"normal", "no_data", "lack_bandwidth",
                                                                "offline"};
constexpr std::array<std::string_view, 2> kMotorStatusNames = {"moving", "idle"};
constexpr std::array<std::string_view, 4> kMotorDirectionNames = {"up", "down", "left", "right"};

constexpr std::string_view kUndefined = "undefined";

// The position of `name` in `table`, or the table's size (its "other" code).
template <size_t N>
int32_t indexIn(const std::array<std::string_view, N>& table, const std::string& name) {
    for (size_t i = 0; i < N; ++i) {
        if (table[i] == name) return static_cast<int32_t>(i);
    }
    return static_cast<int32_t>(N);
}

template <size_t N>
std::string nameIn(const std::array<std::string_view, N>& table, int32_t code) {
    if (code < 0 || static_cast<size_t>(code) >= N) return std::string(kUndefined);
    return std::string(table[static_cast<size_t>(code)]);
}

}  // namespace

StreamInfoType streamInfoTypeFromName(const std::string& name) {
    return static_cast<StreamInfoType>(indexIn(kStreamInfoTypeNames, name));
}

std::string streamInfoTypeName(StreamInfoType type) {
    return nameIn(kStreamInfoTypeNames, static_cast<int32_t>(type));
}

int32_t finishReasonFromName(const std::string& name) { return indexIn(kFinishReasonNames, name); }

std::string finishReasonName(int32_t reason) { return nameIn(kFinishReasonNames, reason); }

int32_t streamStatusFromName(const std::string& name) { return indexIn(kStreamStatusNames, name); }

int32_t resolutionFromName(const std::string& name) {
    if (name == "HD") return 1;
    if (name == "THIRD") return 2;
    return 0;
}

int32_t motorStatusFromName(const std::string& name) { return indexIn(kMotorStatusNames, name); }

int32_t motorDirectionFromName(const std::string& name) { return indexIn(kMotorDirectionNames, name); }

int32_t enabledFlagFromName(const std::string& name) { return name == "on" ? 1 : 0; }

int32_t audioFlagFromName(const std::string& name) { return name == "enable" ? 1 : 0; }

}  // namespace kmedia::transport
