#pragma once

#include <cstdint>

namespace kutil::crypto {

// CRC-16/ARC in steps (reflected polynomial 0x8005, initial value 0, no
// final XOR): crc16Init, any number of crc16Update, then crc16Value.
void crc16Init(uint16_t& reg);
// Nothing happens for null `data` or `len` <= 0.
void crc16Update(uint16_t& reg, const void* data, int len);
uint16_t crc16Value(uint16_t reg);

}  // namespace kutil::crypto
