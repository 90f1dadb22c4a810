#pragma once

#include <cstdint>
#include <memory>

namespace kutil {

// Result of the buffer types and the network transports: null on success,
// otherwise an owned pointer to one signed 32-bit code.
using ErrorHolder = std::unique_ptr<int32_t>;

inline ErrorHolder makeError(int32_t code) { return std::make_unique<int32_t>(code); }

// A code where 0 is success, as a result: null for 0, else that code held.
inline ErrorHolder errorUnlessZero(int32_t code) { return code == 0 ? nullptr : makeError(code); }

// The code held, or `ok` when there is none.
inline int32_t errorCode(const ErrorHolder& e, int32_t ok = 0) { return e ? *e : ok; }

}  // namespace kutil
