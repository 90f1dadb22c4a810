// Takes what a stream's receive buffer holds, as its reader does.
#pragma once

#include <cstdint>
#include <string>

#include "net/p2p/locked_buffer.h"

namespace halvo::test {

inline std::string drain(knet::p2p::LockedBuffer& buffer) {
    return buffer.locked([](kutil::container::SystemBuffer& b) {
        std::string out(static_cast<size_t>(b.readableSize()), '\0');
        if (!out.empty()) {
            b.peek(0, static_cast<int32_t>(out.size()), &out[0]);
            b.consume(static_cast<int32_t>(out.size()));
        }
        return out;
    });
}

}  // namespace halvo::test
