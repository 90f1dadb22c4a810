#include "business/device/display_dev_comm.h"

#include <string>
#include <utility>

#include "business/device/device_exchange.h"
#include "business/device/device_request_error.h"
#include "business/device/display_screen_reply.h"
#include "business/device/json/text_rules.h"
#include "business/device/ringtone_info_reply.h"

namespace kbusiness::device {

namespace {

// A channel without a parameter record has no device behind it: the
// product's channel answers a send through it with code 0 and no body, so
// a set would read as the device's yes.
bool connected(const std::shared_ptr<DeviceRequest>& request) { return request && request->getCommParam(); }

}  // namespace

int DisplayDevComm::getDisplayScreenParam(std::shared_ptr<DeviceRequest> request, int32_t& brightness,
                                          int32_t& stretchMode) const {
    if (!connected(request)) return error::kChannelMissing;
    DisplayScreenReply reply;
    const int result = exchangeRecord(*request, {{"method", "get"}, {"display", {{"name", "screen"}}}}, reply);
    if (result != 0) return result;
    brightness = json::leadingInt(reply.screen.brightness);
    stretchMode = json::leadingInt(reply.screen.stretchMode);
    return 0;
}

int DisplayDevComm::getRingtoneInfo(std::shared_ptr<DeviceRequest> request, int32_t& volume,
                                    int32_t& selected) const {
    if (!connected(request)) return error::kChannelMissing;
    RingtoneInfoReply reply;
    const int result = exchangeRecord(*request, {{"method", "get"}, {"ringtone", {{"name", "info"}}}}, reply);
    if (result != 0) return result;
    volume = json::leadingInt(reply.info.volume);
    selected = json::leadingInt(reply.info.selected);
    return 0;
}

int DisplayDevComm::setRingtoneVolume(std::shared_ptr<DeviceRequest> request, int32_t volume) const {
    if (!connected(request)) return error::kChannelMissing;
    return sendChecked(*request, {{"method", "set"}, {"ringtone", {{"info", {{"volume", std::to_string(volume)}}}}}});
}

int DisplayDevComm::setDisplayScreenParam(std::shared_ptr<DeviceRequest> request, int32_t brightness,
                                          int32_t stretchMode) const {
    if (!connected(request)) return error::kChannelMissing;
    const json::Json screen = {{"brightness", std::to_string(brightness)},
                               {"stretch_mode", std::to_string(stretchMode)}};
    return sendChecked(*request, {{"method", "set"}, {"display", {{"screen", screen}}}});
}

}  // namespace kbusiness::device
