#pragma once

#include <cstdint>
#include <string>

namespace kutil::string {

// Hexadecimal text of byte strings; output digits are lower case, input
// digits may be either case.

// "0"-"9" give 0-9, "a"-"f" and "A"-"F" give 10-15, anything else 0.
uint8_t hexDigitValue(unsigned ch);
// The byte whose nibbles are the digits p[0] and p[1] (a non-digit counts as
// 0); 0 for null. p[1] is not read when p[0] ends the text.
uint8_t hexPairToByte(const char* p);

// Clears *out, then writes two digits per byte; nothing more for null
// `data` or a negative length.
void toHex(const void* data, int length, std::string* out);
// Replaces *out with two digits per byte; false for null `data`, null `out`
// or a negative length.
bool bytesToHex(const uint8_t* data, int length, std::string* out);

// Lenient decoding: each pair of characters becomes one byte (non-digits
// count as 0, a trailing odd character is ignored). Returns the byte count,
// or -1 for null `out` or when `capacity` < hex.size() / 2.
int fromHex(const std::string& hex, int capacity, void* out);
// Strict decoding: false for null `out`, `capacity` < hex.size() / 2, or at
// the first character that is not a hex digit (the bytes before it stay
// written); a text of odd length lacks a digit and fails at its end. Stops,
// successfully, at a zero byte where a pair would begin.
bool hexToBytes(const std::string& hex, int capacity, char* out);

}  // namespace kutil::string
