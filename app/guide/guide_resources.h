#pragma once

// Registers the guides' images (the usage bar's close button) with Qt's
// resource system. A resource compiled into a static library is linked in
// only through its initialiser; calling this more than once does no harm.
void initGuideResources();
