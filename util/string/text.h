#pragma once

#include <string>
#include <vector>

namespace kutil::string {

// Removes the trailing "0" characters and then a "." left at the end:
// "12.5000" -> "12.5", "3.0000" -> "3", "0000" -> "". Meant for decimal
// texts that carry a fraction part.
std::string trimTrailingZeros(const std::string& text);

// "0x"/"0X" followed by hex digits is read as hexadecimal (any other
// character makes the result 0); anything else is read as a decimal
// integer the way atoi does, clamped to the int range. 0 for null.
int parseInt(const char* text);

// Equal after ASCII lower-casing, whatever the user's locale.
bool equalsNoCase(std::string a, std::string b);

// Appends to `out` the pieces between delimiters: consecutive delimiters
// give empty pieces, a trailing delimiter gives no empty last piece, an
// empty text gives none. `out` is not cleared.
void split(const std::string& text, char delimiter, std::vector<std::string>& out);

// Every occurrence of `from` replaced by `to`, left to right; inserted text
// is never searched again. An empty `from` leaves the text as it is.
std::string replaceAll(const std::string& text, const std::string& from, const std::string& to);

}  // namespace kutil::string
