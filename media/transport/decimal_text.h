#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// Numbers read from texts that devices and callers send, the way strtol and
// strtof read them but independent of the user's locale and without
// undefined behaviour on overflow: leading blanks are skipped, an optional
// sign and the digits are read, whatever follows is ignored.
namespace kmedia::transport {

// False when there are no digits or the number does not fit. `end`, when
// given, receives the offset just after the last digit.
bool leadingInt32(std::string_view text, int32_t& out, size_t* end = nullptr);
bool leadingInt64(std::string_view text, int64_t& out, size_t* end = nullptr);
// A decimal fraction with an optional exponent, in single precision; false
// when there is no number.
bool leadingFloat(std::string_view text, float& out);

// True when every byte sequence is well-formed UTF-8 (no overlong forms,
// no surrogates, nothing above U+10FFFF, nothing cut short): the JSON
// library refuses to write any other text.
bool isWellFormedUtf8(std::string_view text);

}  // namespace kmedia::transport
