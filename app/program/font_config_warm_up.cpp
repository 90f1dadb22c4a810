#include "app/program/font_config_warm_up.h"

#include <fontconfig/fontconfig.h>

#include "util/threads/thread_name.h"

FontConfigWarmUp::~FontConfigWarmUp() { finish(); }

void FontConfigWarmUp::start() {
    if (thread_.joinable()) return;
    thread_ = std::thread([] {
        kutil::threads::setThreadName("FontWarmUp");
        // The process's configuration and its fonts, as Qt's font database
        // asks for them.
        FcInit();
    });
}

void FontConfigWarmUp::finish() {
    if (thread_.joinable()) thread_.join();
}
