#pragma once

#include <string>

namespace knet::npm {

// Records one text of a pipe's life ("PipeLog" for events, "PipeLog_SF" for
// set-up failures) as the statistics event "NPM." + category. Until the
// statistics service is connected only the debug line is written. Any
// thread may call it.
void recordPipeLog(const std::string& category, const std::string& text);

}  // namespace knet::npm
