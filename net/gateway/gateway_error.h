#pragma once

// The gateway's error codes (knet::gateway::error). The list itself is kept
// in net/utils, beside knet::gateway::Error, so that the device model can use
// the same codes without linking the gateway.
#include "net/utils/gateway_error_codes.h"
