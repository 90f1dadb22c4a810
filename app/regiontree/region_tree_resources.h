#pragma once

// Registers the settings tab's entry pictures. A resource compiled into a
// static library is linked in only through its initialiser; calling this
// more than once does no harm.
void initRegionTreeResources();
