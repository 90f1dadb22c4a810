#pragma once

#include <string>

namespace knet::utils {

// HMAC-SHA1 of `length` bytes of `data`, keyed with every byte of `key`, as
// 40 lower-case hexadecimal digits. An empty key and empty data are valid.
// Returns "" only for unusable input (negative length, or null data with a
// positive length), so that such a call never yields a valid-looking digest.
std::string hmacSha1Hex(const std::string& key, const void* data, int length);

// SHA-1 of `length` bytes of `data` as 40 lower-case hexadecimal digits;
// "" for unusable input as above.
std::string sha1Hex(const void* data, int length);

}  // namespace knet::utils
