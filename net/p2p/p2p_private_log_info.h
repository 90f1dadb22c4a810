#pragma once

#include "net/p2p/p2p_log_info.h"

namespace knet::p2p {

// The log record of a private-server attempt.
struct P2PPrivateLogInfo : P2PLogInfo {};

}  // namespace knet::p2p
