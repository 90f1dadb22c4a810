#pragma once

#include <string>

#include "net/utils/log_redaction.h"
#include "util/log/log.h"

// Log helpers shared by the files of NetDeviceCmdHandler.
namespace kmedia::transport::cmdlog {

inline const std::string& tag() {
    static const std::string kTag = "NetDeviceCmd";
    return kTag;
}

// Whether a line of `level` would be written: texts are masked only then.
inline bool enabled(int level) { return level >= kutil::Log::level(); }

// A command or device text as it may be logged: secrets (share tokens
// among them) masked.
inline std::string loggable(const std::string& text) { return knet::utils::redactBody(text); }

}  // namespace kmedia::transport::cmdlog
