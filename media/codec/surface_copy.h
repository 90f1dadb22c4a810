#pragma once

#include "media/common/frame.h"

namespace kmedia::codec {

// Copies a picture a hardware decoder left in its surface (format 16) into
// an ordinary NV12 frame in memory. Hardware decoding is not available on
// this platform, so no frame carries such a surface and the answer is
// always false; snapshot and image code takes its failure path.
bool copyFromSurface(const Frame& source, Frame* destination);

}  // namespace kmedia::codec
