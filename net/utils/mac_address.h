#pragma once

#include <cstdint>
#include <string>

// MAC address texts. A MAC as a number holds the 48-bit address in its low
// 48 bits, the first byte of the text in bits 40..47. Reentrant.
namespace knet::utils {

// Six upper-case hex bytes, most significant first, joined by '-' when
// `separator` is '-' and by ':' for any other separator; empty for a number
// of 2^48 or more.
std::string macToString(uint64_t mac, char separator);

// Reads six groups of exactly two hex digits (either case) joined by '-' or
// ':' (the two may be mixed); 0 for any other text.
uint64_t macFromString(const std::string& text);

}  // namespace knet::utils
