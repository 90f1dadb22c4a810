#include "util/crypto/crc16.h"

#include <array>

namespace kutil::crypto {
namespace {

constexpr std::array<uint16_t, 256> makeTable() {
    std::array<uint16_t, 256> table{};
    for (unsigned i = 0; i < 256; ++i) {
        uint16_t r = uint16_t(i);
        for (int bit = 0; bit < 8; ++bit)
            r = (r & 1) ? uint16_t((r >> 1) ^ 0xA001) : uint16_t(r >> 1);
        table[i] = r;
    }
    return table;
}

constexpr std::array<uint16_t, 256> kTable = makeTable();

}  // namespace

void crc16Init(uint16_t& reg) { reg = 0; }

void crc16Update(uint16_t& reg, const void* data, int len) {
    if (!data || len <= 0) return;
    const auto* p = static_cast<const uint8_t*>(data);
    uint16_t r = reg;
    for (int i = 0; i < len; ++i) r = uint16_t((r >> 8) ^ kTable[(r ^ p[i]) & 0xFF]);
    reg = r;
}

uint16_t crc16Value(uint16_t reg) { return reg; }

}  // namespace kutil::crypto
