#pragma once

#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "business/device/device_info.h"
#include "business/device/device_request.h"
#include "business/device/encrypt_info.h"

// Helpers shared by the files of UserDevComm.
namespace kbusiness::device {

class UserDevComm;

namespace userdev {

// Password forms of EncryptInfo::encryptType.
constexpr int kFormScrambled = 1;
constexpr int kFormRsaScrambled = 2;
constexpr int kFormRsaPlain = 3;
// The account an empty user name means.
constexpr const char* kDefaultUser = "admin";
// A detailed login refusal that is reported as -40401.
constexpr int32_t kDeviceAccountRefused = -40410;

// The device offers form 2 or 3.
bool offersRsa(const EncryptInfo& info);
// The device's module spec (the slot for the whole device) announces the
// encryption offer.
bool announcesEncryptInfo(DeviceInfo& device);
// The code of a failed offer that ends a request: unreadable replies count
// as a failed login.
int offerFailure(int result);
// Reads the offer into `info`. A failure ends the request (its code, see
// offerFailure) when the offer was announced or offers an RSA form;
// otherwise the scrambled form stands and the result is 0.
int readOfferFor(const UserDevComm& users, const std::shared_ptr<DeviceRequest>& request, EncryptInfo& info,
                 bool announced);
// One RSA block under the offer's key (parsed once per offer), Base64. An
// empty `plain` gives nothing unless `emptyAllowed` asks for its block.
std::optional<std::string> rsaWith(const EncryptInfo& info, const std::string& plain, bool emptyAllowed = false);
std::string scrambled(const std::string& password);
// Compact text in the members' own order; invalid UTF-8 is replaced.
std::string dumpOrdered(const nlohmann::ordered_json& value);

}  // namespace userdev
}  // namespace kbusiness::device
