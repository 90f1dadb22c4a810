#pragma once

#include <string>

namespace kutil::string {

// Percent-encoding: ASCII letters, digits and "-._~" stay; every other byte
// becomes "%" and two lower-case hex digits (a space is "%20").
std::string urlEncode(const std::string& text);

// Reads up to the first zero byte: "%" and the two characters after it
// become one byte (a non-digit counts as 0), "+" becomes a space, other
// bytes are copied. A "%" with fewer than two characters after it is
// copied as it stands, with what follows it.
std::string urlDecode(const std::string& text);

}  // namespace kutil::string
