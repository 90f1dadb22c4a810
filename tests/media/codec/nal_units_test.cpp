/*
 * Drives the NAL unit helpers with short literal byte strings and compares what they return: where
 * a start code ends, how an access unit falls into offset, size and type tables, which emulation
 * bytes go, and what Exp-Golomb codes decode to. The tests share no state. Start code and split
 * inputs are written out by hand, while the Exp-Golomb input is produced by BitWriter and read
 * back by BitReader in the same order.
 */
#include "media/codec/nal_units.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/media/codec/bit_writer.h"

namespace {

using namespace kmedia::codec;
using Bytes = std::vector<uint8_t>;

TEST(NalUnitsTest, StartCodeMustLeaveAHeaderByte) {
    struct Row {
        const char* name;
        Bytes data;
        int result;
        int32_t offset;
        int type;
    };
    // The offset is that of the header byte behind the start code. In "after junk" the zeros begin
    // at index 3 and the 01 is at 5, so the offset is 6, and 0x65 & 0x1F gives type 5.
    const Row rows[] = {
        {"three-byte", {0x00, 0x00, 0x01, 0x67, 0x42}, 0, 3, 7},
        {"four-byte", {0x00, 0x00, 0x00, 0x01, 0x68, 0xCE}, 0, 4, 8},
        {"after junk", {0x12, 0x00, 0x01, 0x00, 0x00, 0x01, 0x65, 0x88}, 0, 6, 5},
        {"header is the last byte", {0x00, 0x00, 0x01, 0x65}, 0, 3, 5},
        {"no header byte", {0x47, 0x00, 0x00, 0x01}, -1, 0, 0},
        {"none", {0x00, 0x00, 0x02, 0x65, 0x00}, -1, 0, 0},
        {"empty", {}, -1, 0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        int32_t offset = 0;
        int type = 0;
        EXPECT_EQ(findH264StartCode(row.data.data(), static_cast<int32_t>(row.data.size()), &offset, &type),
                  row.result);
        if (row.result == 0) {
            EXPECT_EQ(offset, row.offset);
            EXPECT_EQ(type, row.type);
        }
    }
    EXPECT_EQ(findH264StartCode(nullptr, 8, nullptr, nullptr), -1);
    const Bytes vps = {0x00, 0x00, 0x01, 0x40, 0x01, 0x0C};
    int type = 0;
    // The same header byte 0x40 read both ways: H.265 takes the six bits above the lowest, 0x40 >>
    // 1 = 32, while H.264 takes the low five, which are 0.
    EXPECT_EQ(firstH265NalType(vps.data(), 6, &type), 0);
    EXPECT_EQ(type, 32);
    EXPECT_EQ(firstH264NalType(vps.data(), 6, &type), 0);
    EXPECT_EQ(type, 0);
}

struct Split {
    int result = 0;
    std::vector<int32_t> offsets, sizes, types;
};

Split split264(const Bytes& au, bool splitAll, int capacity) {
    Split s;
    int32_t count = 0;
    std::vector<int32_t> o(capacity), z(capacity), t(capacity);
    s.result = splitH264NalUnits(au.data(), static_cast<int32_t>(au.size()), splitAll, capacity, &count,
                                 o.data(), z.data(), t.data());
    if (s.result == 0) {
        s.offsets.assign(o.begin(), o.begin() + count);
        s.sizes.assign(z.begin(), z.begin() + count);
        s.types.assign(t.begin(), t.begin() + count);
    }
    return s;
}

TEST(NalUnitsTest, SplitsAnAccessUnit) {
    // 00 00 00 01 SPS(4) 00 00 00 01 PPS(3) 00 00 01 IDR(5)
    const Bytes au = {0, 0, 0, 1, 0x67, 0x42, 0x00, 0x1E, 0, 0, 0, 1, 0x68, 0xCE, 0x38,
                      0, 0, 1, 0x65, 0x88, 0x84, 0x00, 0x21};
    Split all = split264(au, true, 16);
    ASSERT_EQ(all.result, 0);
    EXPECT_EQ(all.offsets, (std::vector<int32_t>{4, 12, 18}));
    EXPECT_EQ(all.sizes, (std::vector<int32_t>{4, 3, 5}));
    EXPECT_EQ(all.types, (std::vector<int32_t>{7, 8, 5}));

    // Without splitAll the slice runs to the end of the data.
    const Bytes two_slices = {0, 0, 1, 0x67, 0x42, 0, 0, 1, 0x41, 0x9A, 0, 0, 1, 0x41, 0x9B};
    // The first slice header is at index 8 of 15 bytes, so its size is 7 and takes in the next
    // start code and slice.
    Split first = split264(two_slices, false, 16);
    EXPECT_EQ(first.types, (std::vector<int32_t>{7, 1}));
    EXPECT_EQ(first.sizes, (std::vector<int32_t>{2, 7}));
    Split each = split264(two_slices, true, 16);
    EXPECT_EQ(each.types, (std::vector<int32_t>{7, 1, 1}));

    // The last entry of a full table holds the rest.
    Split capped = split264(au, true, 2);
    // The unit has 23 bytes: the second entry starts at 12 and keeps 23 - 12 = 11, so the IDR and
    // its start code are inside the PPS entry.
    EXPECT_EQ(capped.offsets, (std::vector<int32_t>{4, 12}));
    EXPECT_EQ(capped.sizes, (std::vector<int32_t>{4, 11}));
    Split one = split264(au, true, 1);
    EXPECT_EQ(one.sizes, (std::vector<int32_t>{19}));

    EXPECT_EQ(split264(Bytes{1, 2, 3, 4, 5}, true, 4).result, -1);
    EXPECT_EQ(split264(au, true, 0).result, -1);
}

TEST(NalUnitsTest, SplitsH265ByItsOwnTypes) {
    // VPS, SPS, PPS, then an IDR_W_RADL slice (19) and a TRAIL_R slice (1).
    const Bytes au = {0, 0, 0, 1, 0x40, 0x01, 0, 0, 0, 1, 0x42, 0x01, 0, 0, 0, 1, 0x44, 0x01,
                      0, 0, 1, 0x26, 0x01, 0xAF, 0, 0, 1, 0x02, 0x01, 0xD0};
    // Room for 8 entries is more than the five units present, so a count of 4 comes from splitAll
    // being false and not from a full table.
    int32_t count = 0, o[8], z[8], t[8];
    ASSERT_EQ(splitH265NalUnits(au.data(), static_cast<int32_t>(au.size()), false, 8, &count, o, z, t), 0);
    ASSERT_EQ(count, 4);
    EXPECT_EQ(std::vector<int32_t>(t, t + count), (std::vector<int32_t>{32, 33, 34, 19}));
    EXPECT_EQ(z[3], static_cast<int32_t>(au.size()) - o[3]);
}

TEST(NalUnitsTest, RemovesEmulationPrevention) {
    struct Row {
        Bytes in, out;
    };
    const Row rows[] = {
        {{0, 0, 3, 1}, {0, 0, 1}},
        {{0, 0, 3, 0, 0, 3, 1}, {0, 0, 0, 0, 1}},
        {{1, 0, 0, 3}, {1, 0, 0, 3}},  // a 03 that ends the data stays
        {{0, 0, 0, 3, 2}, {0, 0, 0, 2}},
        {{7}, {7}},
    };
    for (const Row& row : rows) {
        Bytes out(row.in.size());
        const int32_t n = removeEmulationPrevention(row.in.data(), static_cast<int32_t>(row.in.size()), out.data());
        out.resize(static_cast<size_t>(n));
        EXPECT_EQ(out, row.out);
    }
}

TEST(NalUnitsTest, ExpGolombCodes) {
    halvo::test::BitWriter w;
    // 0xFFFFFFFE is the largest value readUe can report: value + 1 is 0xFFFFFFFF, coded behind 31
    // zeros. UINT32_MAX stands for a failure and so cannot be a value.
    const uint32_t ues[] = {0, 1, 2, 3, 254, 255, 65535, 0xFFFFFFFEu};
    const int32_t ses[] = {0, 1, -1, 2, -2, 1000, -1000, INT32_MAX};
    for (uint32_t v : ues) w.ue(v);
    for (int32_t v : ses) w.se(v);
    const Bytes data = w.finish();
    BitReader r(data.data(), static_cast<int32_t>(data.size()));
    for (uint32_t v : ues) EXPECT_EQ(readUe(r), v);
    for (int32_t v : ses) EXPECT_EQ(readSe(r), v);
    EXPECT_FALSE(r.overrun());

    // 32 zero bits are no code; zeros up to the end of the data stop there.
    const Bytes zeros(8, 0);
    BitReader z(zeros.data(), 8);
    EXPECT_EQ(readUe(z), UINT32_MAX);
    // Two bytes hold 16 zero bits, so the reader runs out before it has counted 32 and overrun()
    // becomes true; readSe then reports its own failure value, INT32_MIN.
    BitReader tail(zeros.data(), 2);
    EXPECT_EQ(readUe(tail), UINT32_MAX);
    EXPECT_TRUE(tail.overrun());
    EXPECT_EQ(readSe(tail), INT32_MIN);
}

}  // namespace
