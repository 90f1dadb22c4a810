#include "business/media/window_config_entry.h"

#include <utility>

namespace kbusiness::media {

namespace {

std::shared_ptr<kmedia::render::DisplayParam> copyOf(const std::shared_ptr<kmedia::render::DisplayParam>& p) {
    return p ? std::make_shared<kmedia::render::DisplayParam>(*p) : nullptr;
}

}  // namespace

WindowConfigEntry::WindowConfigEntry(const WindowConfigEntry& other)
    : WindowIndex(other.WindowIndex),
      DeviceID(other.DeviceID),
      ChannelID(other.ChannelID),
      GroupID(other.GroupID),
      IsLocal(other.IsLocal),
      Quality(other.Quality),
      QualityGiven(other.QualityGiven),
      DisplayMode(other.DisplayMode),
      VoiceEnable(other.VoiceEnable),
      IsVIP(other.IsVIP),
      displayParam(copyOf(other.displayParam)) {}

WindowConfigEntry& WindowConfigEntry::operator=(const WindowConfigEntry& other) {
    if (this != &other) {
        WindowConfigEntry copy(other);
        *this = std::move(copy);
    }
    return *this;
}

void WindowConfigEntry::clear() {
    const int32_t vip = IsVIP;
    *this = WindowConfigEntry();
    IsVIP = vip;
}

}  // namespace kbusiness::media
