#include "platform/hardware_decode/hardware_decode.h"

namespace platform {

bool hardwareDecodeAvailable() { return false; }

}  // namespace platform
