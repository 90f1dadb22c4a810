#pragma once

// Registers the device trees' images (the loading rows' spinner strip). A
// resource compiled into a static library is linked in only through its
// initialiser; calling this more than once does no harm.
void initDeviceTreeResources();
