#pragma once

namespace platform {

// Hardware video decoding into the display's own surfaces, so that a
// display can show decoded pictures without copying them. No display of
// this platform can take such surfaces (they scale with swscale into X11),
// so the answer is "not available" and callers decode in software.
bool hardwareDecodeAvailable();

}  // namespace platform
