#include "business/device/recording_requests.h"

#include <string_view>

namespace kbusiness::device {

namespace {

void replaceAll(std::string& text, std::string_view from, std::string_view to) {
    size_t at = 0;
    while ((at = text.find(from, at)) != std::string::npos) {
        text.replace(at, from.size(), to);
        at += to.size();
    }
}

}  // namespace

std::string makeChnSectionName(const std::string& name, std::shared_ptr<DeviceCommParam> param) {
    const int number = param && param->channel > 0 ? param->channel + 1 : 1;
    return "chn" + std::to_string(number) + "_" + name;
}

void decodeEscapedBrackets(std::string& text) {
    replaceAll(text, "%5d\"", "]");
    replaceAll(text, "\"%5b", "[");
}

}  // namespace kbusiness::device
