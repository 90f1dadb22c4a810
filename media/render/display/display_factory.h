#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "media/render/display/display.h"

namespace kmedia::render {

using DisplayMaker = std::function<std::shared_ptr<Display>()>;

// A new display of the type (Display::Type), or null for a type that has
// none. Types 1-3 are the X11 displays; the GL display adds type 4.
std::shared_ptr<Display> makeDisplay(int32_t type);

// Replaces the maker of a type; an empty maker restores the built-in one.
void setDisplayMaker(int32_t type, DisplayMaker maker);

}  // namespace kmedia::render
