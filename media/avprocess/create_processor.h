#pragma once

#include <cstdint>
#include <memory>

#include "media/avprocess/processor.h"

namespace kmedia::avprocess {

// The audio processor of a module identifier 0-6; empty, logged, for any
// other identifier and for an audio class that is not built in. Video
// processors are made with their own constructors.
std::shared_ptr<Processor> createProcessor(int32_t type);

}  // namespace kmedia::avprocess
