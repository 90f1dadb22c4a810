#pragma once

#include <cstdint>
#include <memory>

#include "util/error_holder.h"

namespace knet::aio {

// A count (bytes read, sent or consumed) or an error: exactly one of the two
// is set.
struct CountResult {
    std::unique_ptr<int32_t> value;
    kutil::ErrorHolder error;

    static CountResult ok(int32_t count) { return {std::make_unique<int32_t>(count), nullptr}; }
    static CountResult fail(int32_t code) { return {nullptr, kutil::makeError(code)}; }

    bool failed() const { return error != nullptr; }
    // The count, or `otherwise` when the result is an error.
    int32_t count(int32_t otherwise = 0) const { return value ? *value : otherwise; }
    // The error code, or 0 when the result is a count.
    int32_t code() const { return error ? *error : 0; }
};

}  // namespace knet::aio
