#include "net/npm/pipe_log.h"

#include "util/log/log.h"

namespace knet::npm {

void recordPipeLog(const std::string& category, const std::string& text) {
    (void)category;
    kutil::Log::print(kutil::Log::Debug, "npm", "DataStatistics NPM.log: %s\n", text.c_str());
}

}  // namespace knet::npm
