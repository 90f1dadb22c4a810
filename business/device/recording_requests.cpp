#include "business/device/recording_requests.h"

#include <string_view>
#include <utility>

namespace kbusiness::device {

namespace {

// Built in one pass over the text rather than replaced in place: each
// in-place replacement moves the whole tail, so a reply of many escapes
// would take time growing with the square of its length.
void replaceAll(std::string& text, std::string_view from, std::string_view to) {
    size_t at = text.find(from);
    if (at == std::string::npos) return;
    std::string out;
    out.reserve(text.size());
    size_t done = 0;  // the bytes of `text` before it are in `out`
    for (; at != std::string::npos; at = text.find(from, done)) {
        out.append(text, done, at - done).append(to);
        done = at + from.size();
    }
    out.append(text, done, std::string::npos);
    text = std::move(out);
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
