#include "business/device/device_util.h"

#include <cmath>
#include <cstdio>
#include <limits>
#include <mutex>
#include <optional>

#include "business/device/device_login_key.h"
#include "business/device/json/text_rules.h"
#include "net/utils/rsa_crypt.h"
#include "util/log/log.h"
#include "util/string/url_coding.h"

namespace kbusiness::device {

namespace {

const char* const kLogTag = "DeviceUtil";

std::string formatSections(const std::vector<PlanSection>& sections, bool withType) {
    std::string list = "[";
    char buf[512];
    if (sections.empty()) {
        list += withType ? "\"0000-0000:0\"" : "\"0000-0000\"";
    } else {
        for (const PlanSection& s : sections) {
            if (withType)
                std::snprintf(buf, sizeof buf, "\"%02d%02d-%02d%02d:%d\",", s.startHour, s.startMinute, s.endHour,
                              s.endMinute, s.type);
            else
                std::snprintf(buf, sizeof buf, "\"%02d%02d-%02d%02d\",", s.startHour, s.startMinute, s.endHour,
                              s.endMinute);
            list += buf;
        }
        list.pop_back();  // the last ","
    }
    list += "]";
    return kutil::string::urlEncode(list);
}

DayPlan parseSections(const std::string& text, bool withType) {
    DayPlan plan;
    if (text.empty()) return plan;
    // The brackets, whatever they are, then one piece per ",".
    std::string body = text.size() >= 2 ? text.substr(1, text.size() - 2) : std::string();
    body += ",";
    size_t start = 0;
    size_t comma;
    while ((comma = body.find(',', start)) != std::string::npos) {
        const std::string piece = body.substr(start, comma - start);
        start = comma + 1;
        PlanSection s;
        const int read = withType ? std::sscanf(piece.c_str(), "\"%02d%02d-%02d%02d:%d\"", &s.startHour,
                                                &s.startMinute, &s.endHour, &s.endMinute, &s.type)
                                  : std::sscanf(piece.c_str(), "\"%02d%02d-%02d%02d\"", &s.startHour,
                                                &s.startMinute, &s.endHour, &s.endMinute);
        if (read == (withType ? 5 : 4)) {
            plan.sections.push_back(s);
            ++plan.count;
        } else {
            kutil::Log::print(4, kLogTag, "[%p],plan parse error, [%s]\n", static_cast<const void*>(&text),
                              piece.c_str());
        }
        if (plan.count >= DeviceUtil::kMaxPlanSections) {
            kutil::Log::print(4, kLogTag, "[%p],plan index overflow, stop\n", static_cast<const void*>(&text));
            break;
        }
    }
    return plan;
}

// The two stored public keys; settings that the application may replace.
struct StoredKeys {
    std::mutex mutex;
    std::string camera;    // guarded by mutex
    std::string recorder;  // guarded by mutex
};

StoredKeys& storedKeys() {
    static StoredKeys keys;
    return keys;
}

// One public-key encryption for every caller: the device login's, with its
// checks of the key (an RSA public key of at most DeviceLoginKey::kMaxBits
// bits, buffers sized from the key itself).
std::string encrypt(const std::string& key, const std::string& text) {
    const std::optional<DeviceLoginKey> checked = DeviceLoginKey::make(key);
    if (!checked) return std::string();
    return checked->encrypt(text).value_or(std::string());
}

}  // namespace

int DeviceUtil::toProtocolChannel(int channel) { return channel >= 0 ? channel + 1 : channel; }

int DeviceUtil::fromProtocolChannel(int number) { return number > 0 ? number - 1 : number; }

std::string DeviceUtil::makeChannelName(int channel, const std::string& name, bool withName) {
    std::string text = "通道" + std::to_string(toProtocolChannel(channel));
    if (withName) text += "-" + name;
    return text;
}

int DeviceUtil::channelTypeFromString(const std::string& text) {
    return json::codeOf(kChannelTypes, text).value_or(2);
}

std::string DeviceUtil::formatPlan(const std::vector<PlanSection>& sections) {
    return formatSections(sections, true);
}

std::string DeviceUtil::formatPlanTimes(const std::vector<PlanSection>& sections) {
    return formatSections(sections, false);
}

DayPlan DeviceUtil::parsePlan(const std::string& text) { return parseSections(text, true); }

DayPlan DeviceUtil::parsePlanTimes(const std::string& text) { return parseSections(text, false); }

int DeviceUtil::deviceTypeFromString(const std::string& text) {
    return json::codeOfNoCase(kDeviceTypeCodes, text).value_or(-1);
}

std::pair<int, int> DeviceUtil::deviceKindFromCode(int code) {
    for (const CodeKind& row : kDeviceKindOfCode)
        if (row.code == code) return {row.kind, code};
    return {-1, code};
}

int DeviceUtil::getStateItem(uint32_t word, int item) {
    if (item == 6) return word == 0 ? -1 : int(word);
    if (item < 0 || item > 5) return -1;
    if (word & (1u << (2 * item))) return 0;
    if (word & (1u << (2 * item + 1))) return 1;
    return -1;
}

bool DeviceUtil::hasStateItem(uint32_t word, int item) {
    if (item == 6) return word != 0;
    if (item < 0 || item > 5) return false;
    return (word & (3u << (2 * item))) != 0;
}

uint32_t DeviceUtil::setStateItem(uint32_t& word, int value, int item) {
    if (item == 6) {
        if (value == -1) word = 0;
        return word;
    }
    if (item < 0 || item > 5 || value < -1 || value > 1) return word;
    word &= ~(3u << (2 * item));
    if (value == 0) word |= 1u << (2 * item);
    if (value == 1) word |= 1u << (2 * item + 1);
    return word;
}

int DeviceUtil::getStateBits(uint32_t word, uint32_t maskOne, uint32_t maskZero) {
    if ((word & (maskOne | maskZero)) == 0) return -1;
    if ((word & maskZero) == maskZero) return 0;
    if ((word & maskOne) == maskOne) return 1;
    return -1;
}

bool DeviceUtil::hasStateBits(uint32_t word, uint32_t maskOne, uint32_t maskZero) {
    return static_cast<int32_t>(word & (maskOne | maskZero)) > 0;
}

uint32_t DeviceUtil::setStateBits(uint32_t& word, int value, uint32_t maskZero, uint32_t maskOne) {
    if (value < -1 || value > 1) return word;
    word &= ~(maskZero | maskOne);
    if (value == 0) word |= maskZero;
    if (value == 1) word |= maskOne;
    return word;
}

std::string DeviceUtil::rsaEncryptCameraKey(const std::string& text) {
    std::string key;
    {
        std::lock_guard<std::mutex> lock(storedKeys().mutex);
        key = storedKeys().camera;
    }
    return encrypt(key, text);
}

std::string DeviceUtil::rsaEncryptDefault(const std::string& text) {
    std::string key;
    {
        std::lock_guard<std::mutex> lock(storedKeys().mutex);
        key = storedKeys().recorder;
    }
    return encrypt(key, text);
}

std::string DeviceUtil::rsaEncryptWithKey(const std::string& key, const std::string& text) {
    return encrypt(key, text);
}

std::string DeviceUtil::rsaDecryptWithKey(const std::string& privateKey, const std::string& base64Text) {
    if (privateKey.empty() || base64Text.empty() || base64Text.size() > size_t(knet::utils::kRsaMaxCipherText))
        return std::string();
    char plain[knet::utils::kRsaMaxPlainText + 1] = {};
    const int n = knet::utils::rsaPrivateDecrypt(privateKey.c_str(), base64Text.c_str(), int(base64Text.size()),
                                                 plain, int(sizeof plain));
    if (n <= 0) return std::string();
    size_t length = 0;
    while (length < size_t(n) && length < size_t(knet::utils::kRsaMaxPlainText) && plain[length] != '\0')
        ++length;
    return std::string(plain, length);
}

void DeviceUtil::setStoredPublicKeys(const std::string& cameraKey, const std::string& recorderKey) {
    std::lock_guard<std::mutex> lock(storedKeys().mutex);
    storedKeys().camera = cameraKey;
    storedKeys().recorder = recorderKey;
}

bool DeviceUtil::hasCapabilityBit(const std::string& capability, int position) {
    if (position < 1 || size_t(position) > capability.size()) return false;
    return capability[size_t(position) - 1] == '1';
}

void DeviceUtil::parseDiskProperty(const std::string& property, const std::string& groupText, int& mode,
                                   int& group) {
    if (property == "rw")
        mode = 0;
    else if (property == "r")
        mode = 1;
    else if (property == "w")
        mode = 2;
    if (!groupText.empty()) group = json::leadingInt(groupText);
}

int DeviceUtil::resolutionArea(const std::string& text) {
    const size_t star = text.find('*');
    const int64_t width = json::leadingInt(star == std::string::npos ? text : text.substr(0, star));
    const int64_t height = json::leadingInt(star == std::string::npos ? text : text.substr(star + 1));
    const int64_t area = width * height;
    if (area > std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
    if (area < std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
    return int(area);
}

std::string DeviceUtil::formatStorageDuration(float capacity, int bitrate) {
    if (bitrate == 0) return "--";
    const float rate = float(bitrate);
    const float days = ((capacity / (rate * 0.3f) + capacity / rate) / 3600.0f / 24.0f) * 0.5f;
    if (!std::isfinite(days)) return "--";
    auto oneDecimal = [](float v) { return double(std::roundf(v * 10.0f) / 10.0f); };
    if (days > 1.0f) return json::formatFixed6(oneDecimal(days)) + "天";
    const float hours = days * 24.0f;
    if (hours > 1.0f) return json::formatFixed6(oneDecimal(hours)) + "小时";
    return json::formatFixed6(oneDecimal(hours * 60.0f)) + "分钟";
}

}  // namespace kbusiness::device
