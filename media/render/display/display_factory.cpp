/*
 * Creates displays by type code, asking a process-wide table of replacement makers first and
 * falling back to the built-in classes. The table's lock is released before a built-in display is
 * constructed.
 */
#include "media/render/display/display_factory.h"

#include <map>
#include <mutex>

#include "media/render/display/angle_display.h"
#include "media/render/display/x11_display.h"

namespace kmedia::render {

namespace {

struct Makers {
    // Guards makers.
    std::mutex lock;
    std::map<int32_t, DisplayMaker> makers;
};

Makers& registry() {
    // Built on first use, so makers can be set even during static initialisation.
    static Makers instance;
    return instance;
}

}  // namespace

std::shared_ptr<Display> makeDisplay(int32_t type) {
    {
        Makers& r = registry();
        std::lock_guard<std::mutex> lock(r.lock);
        auto it = r.makers.find(type);
        // The maker runs with the lock held, so it must not call makeDisplay or setDisplayMaker,
        // which would lock the same mutex again.
        if (it != r.makers.end() && it->second) return it->second();
    }
    switch (type) {
        case Display::TypeXVideo:
        case Display::TypeSharedMemory:
        case Display::TypePlainX11:
            return std::make_shared<X11Display>(type);
        case Display::TypeGL:
            return std::make_shared<AngleDisplay>();
        default:
            return nullptr;
    }
}

void setDisplayMaker(int32_t type, DisplayMaker maker) {
    Makers& r = registry();
    std::lock_guard<std::mutex> lock(r.lock);
    if (maker) {
        r.makers[type] = std::move(maker);
    } else {
        r.makers.erase(type);
    }
}

}  // namespace kmedia::render
