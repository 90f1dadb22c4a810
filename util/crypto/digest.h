#pragma once

#include <cstdint>
#include <string>

namespace kutil::crypto {

// MD5 of the bytes of `text`, of any length.
void md5(const std::string& text, uint8_t digest[16]);
// The same digest as 32 lower-case hexadecimal digits; nothing for null `out`.
void md5Hex(const std::string& text, std::string* out);

// CRC-16/ARC of a buffer (reflected polynomial 0x8005, initial value 0, no
// final XOR); 0 for null data or a length <= 0.
uint16_t crc16(const uint8_t* data, int length);
// CRC-32 as zlib computes it (ISO-HDLC: reflected polynomial 0x04C11DB7,
// all-ones initial value and final XOR); 0 for null data or a length <= 0.
uint32_t crc32(const uint8_t* data, int length);

}  // namespace kutil::crypto
