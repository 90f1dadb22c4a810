#pragma once

#include <cstdint>
#include <string>

namespace kutil::string {

// Human-readable byte sizes. Both directions ignore the user's locale: the
// decimal separator is always ".".

// Below 1024: "<n>B"; else two decimals and the largest of KB, MB, GB that
// the value reaches ("1.50KB", "1.00MB"), computed in single precision.
// Negative values count as 0.
std::string formatSize(int64_t bytes);

// Reads a size such as "1.5KB", "+2M", "3kb" or "10b": an optionally signed
// decimal number followed by a unit B, K, M or G (either case), where K, M
// and G may carry a trailing B. (The unit letters may also be "|", which
// then counts as no unit.) Returns the size in bytes truncated toward zero,
// or -1 for an empty text, a text of another form, a negative number, or a
// size past the int64 range.
int64_t parseSize(const std::string& text);

}  // namespace kutil::string
