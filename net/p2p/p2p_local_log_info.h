#pragma once

#include "net/p2p/p2p_log_info.h"

namespace knet::p2p {

// The log record of a local attempt.
struct P2PLocalLogInfo : P2PLogInfo {};

}  // namespace knet::p2p
