#include "media/avprocess/create_processor.h"

#include "util/log/log.h"

namespace kmedia::avprocess {

std::shared_ptr<Processor> createProcessor(int32_t type) {
    // The audio effect classes join this table as they are built.
    (void)type;
    kutil::Log::print(kutil::Log::Error, "Processor", "Not support create this module");
    return nullptr;
}

}  // namespace kmedia::avprocess
