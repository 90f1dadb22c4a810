#include "business/media/window_config_list.h"

namespace kbusiness::media {

bool WindowConfigList::add(const WindowConfigEntry& entry) {
    if (count() >= kCapacity) return false;
    entries_.push_back(entry);
    return true;
}

}  // namespace kbusiness::media
