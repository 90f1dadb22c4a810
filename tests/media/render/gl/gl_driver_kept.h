#pragma once

// Mesa loads its GL driver on first use and unloads it when the display is
// terminated, after which the sanitizer build's leak checker can no longer
// name the driver's one-time allocations and reports them at exit. Kept
// loaded from the start, they are named and suppressed.

#include <dlfcn.h>

extern "C" __attribute__((used)) inline const char* __lsan_default_suppressions() {
    return "leak:swrast_dri.so\nleak:libEGL_mesa.so\nleak:libGLX_mesa.so\nleak:libubsan.so\n";
}

namespace halvo::test {

inline const bool kGlDriverKept = [] {
    for (const char* driver : {"libEGL_mesa.so.0", "/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so"})
        dlopen(driver, RTLD_NOW | RTLD_GLOBAL | RTLD_NODELETE);
    return true;
}();

}  // namespace halvo::test
