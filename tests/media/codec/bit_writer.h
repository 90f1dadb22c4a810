#pragma once

#include <cstdint>
#include <vector>

namespace halvo::test {

// Writes fields MSB first, with Exp-Golomb codes, to build parameter sets
// bit by bit in tests.
class BitWriter {
public:
    void bits(uint64_t value, int n) {
        for (int i = n - 1; i >= 0; --i) bit((value >> i) & 1);
    }
    void bit(bool on) {
        if (used_ % 8 == 0) bytes_.push_back(0);
        if (on) bytes_.back() |= static_cast<uint8_t>(0x80 >> (used_ % 8));
        ++used_;
    }
    void ue(uint32_t value) {
        const uint64_t code = uint64_t{value} + 1;
        int len = 0;
        while ((code >> len) > 1) ++len;
        bits(0, len);
        bits(code, len + 1);
    }
    void se(int32_t value) { ue(value > 0 ? 2 * static_cast<uint32_t>(value) - 1 : 2 * static_cast<uint32_t>(-value)); }
    // rbsp_trailing_bits
    std::vector<uint8_t> finish() {
        bit(true);
        while (used_ % 8) bit(false);
        return bytes_;
    }

private:
    std::vector<uint8_t> bytes_;
    int64_t used_ = 0;
};

}  // namespace halvo::test
