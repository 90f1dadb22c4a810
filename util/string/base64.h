#pragma once

#include <cstddef>
#include <string>

namespace kutil::string {

// Base64 (RFC 4648) in the standard alphabet ("+/") and the URL-safe one
// ("-_").

// Clears *out, then encodes with "=" padding; null data or length 0 gives
// an empty text.
void base64Encode(const void* data, size_t length, std::string* out);
// URL-safe alphabet; "=" padding only when `pad`. Null data or a length
// <= 0 gives an empty text.
void base64EncodeUrlSafe(const char* data, int length, bool pad, std::string* out);

// Decodes groups of four characters ("=" and characters outside the
// alphabet count as 0; a group cut short by the end of the text is
// completed with "="). A group adds 1 byte to the count when its third
// character is "=", 2 when its fourth is, else 3. `out` is zero-filled over
// `capacity` bytes first and is never written past `capacity`. Returns the
// byte count, or -1 for null `out`, a negative capacity, or `capacity` <
// (text length / 4) * 3.
int base64Decode(const std::string& text, char* out, int capacity);
int base64DecodeUrlSafe(const std::string& text, char* out, int capacity);

}  // namespace kutil::string
