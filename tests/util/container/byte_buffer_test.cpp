/*
 * Pins down the contract of ByteBuffer: its read and write modes, the movement of position and
 * limit, integer and native number layouts, C strings, printf and the error code of each refusal.
 * Most tests drive one buffer through a sequence or run a table of lambdas on it, turning the
 * returned ErrorHolder into a plain code. Snapshots of the fields show that refused calls leave
 * the buffer as it was. The last test encodes and decodes random integers and compares them with
 * answers from a Python child process, using the type-erased encode and decode table defined
 * before it. Its random values depend on the shared test seed, which is printed for reruns.
 */
#include "util/container/byte_buffer.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/fixed_seed.h"

namespace {

using kutil::errorCode;
using kutil::ErrorHolder;
using kutil::container::ByteBuffer;

// Must stay different from every ByteBuffer error code, or a table row could not tell success from
// that failure.
constexpr int32_t kOk = -1;  // "no error" in the tables below

int32_t codeOf(const ErrorHolder& e) { return errorCode(e, kOk); }

// Each byte gives two lowercase digits, high half first, so 0x0A becomes "0a". A count of 0 gives
// an empty string and never touches the pointer.
std::string hexOf(const uint8_t* p, int32_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (int32_t i = 0; i < n; ++i) {
        out += digits[p[i] >> 4];
        out += digits[p[i] & 15];
    }
    return out;
}

// Snapshot of the buffer's bookkeeping. Equality compares the data address, not the bytes behind
// it, so tests that care about contents compare those separately.
struct Fields {
    uint8_t* data;
    int32_t position, limit, capacity;
    uint32_t mode;
    bool operator==(const Fields& o) const {
        return data == o.data && position == o.position && limit == o.limit &&
               capacity == o.capacity && mode == o.mode;
    }
};

Fields fieldsOf(const ByteBuffer& b) {
    return {b.data(), b.position(), b.limit(), b.capacity(), b.mode()};
}

TEST(ByteBufferTest, Construction) {
    uint8_t caller[6] = {1, 2, 3, 4, 5, 6};
    struct Case {
        const char* name;
        uint8_t* data;
        int32_t length;
        uint32_t mode;
        bool storage, own;
        int32_t capacity;
    };
    // Length decides whether a null pointer means owned storage: 5 allocates zeroed bytes, while 0
    // and -4 leave the buffer without any. The limit starts at the capacity in both modes, so a
    // new read-mode buffer is readable at once.
    const Case cases[] = {
        {"default form", nullptr, 0, ByteBuffer::ReadMode, false, false, 0},
        {"own zeroed storage", nullptr, 5, ByteBuffer::WriteMode, true, true, 5},
        {"caller memory", caller, 6, ByteBuffer::ReadMode, true, false, 6},
        {"negative length counts as 0", nullptr, -4, ByteBuffer::WriteMode, false, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ByteBuffer b(c.data, c.length, c.mode);
        EXPECT_EQ(b.data() != nullptr, c.storage);
        if (c.data) {
            EXPECT_EQ(b.data(), c.data);
        }
        EXPECT_EQ(b.position(), 0);
        EXPECT_EQ(b.limit(), c.capacity);
        EXPECT_EQ(b.capacity(), c.capacity);
        EXPECT_EQ(b.mode(), c.mode);
        if (c.own) {
            for (int32_t i = 0; i < c.capacity; ++i) EXPECT_EQ(b.data()[i], 0);
        }
    }
    ByteBuffer d;
    EXPECT_TRUE(fieldsOf(d) == (Fields{nullptr, 0, 0, 0, ByteBuffer::ReadMode}));
}

TEST(ByteBufferTest, ResetKeepsOwnStorageAliveOverCallerMemory) {
    ByteBuffer b(nullptr, 4, ByteBuffer::WriteMode);
    ASSERT_EQ(b.writeUInt32(0xAABBCCDD), nullptr);
    // Taken before the reset, since data() returns the caller's array afterwards. The earlier
    // big-endian write put 0xAA first.
    uint8_t* own = b.data();
    uint8_t caller[3] = {7, 8, 9};
    b.reset(caller, 3, ByteBuffer::ReadMode);
    EXPECT_EQ(b.data(), caller);
    EXPECT_EQ(own[0], 0xAA) << "the owned storage must stay allocated";  // ASan checks the access
    uint8_t v = 0;
    ASSERT_EQ(b.readUInt8(v), nullptr);
    EXPECT_EQ(v, 7);

    // A null pointer with a positive length leaves caller memory behind again; the zero check
    // shows that the earlier AA BB CC DD does not carry over.
    b.reset(nullptr, 8, ByteBuffer::WriteMode);  // new zeroed storage of its own
    EXPECT_NE(b.data(), caller);
    EXPECT_EQ(b.capacity(), 8);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(b.data()[i], 0);
}

TEST(ByteBufferTest, NoStorage) {
    ByteBuffer b(nullptr, 0, ByteBuffer::WriteMode);
    const char one = 'x';
    // Zero bytes fit into zero room, so this call gets as far as the storage check; the next one
    // needs 1 byte and already fails on room.
    EXPECT_EQ(codeOf(b.write(&one, 0)), ByteBuffer::NoStorage);
    EXPECT_EQ(codeOf(b.write(&one, 1)), ByteBuffer::OutOfRange);
    EXPECT_EQ(codeOf(b.write(nullptr, 0)),
              ByteBuffer::BadArgument);  // the argument is checked before storage
    EXPECT_EQ(codeOf(b.writeUInt8(1, 0)), ByteBuffer::NoStorage);
    // Even empty output needs one byte for its terminating zero, and the room is 0.
    EXPECT_EQ(codeOf(b.printf("%s", "")), ByteBuffer::OutOfRange);
    EXPECT_EQ(b.writePointer(), nullptr);
    // compact() is a read-mode call; without the flip it would report WrongMode instead of
    // NoStorage.
    b.flip();
    EXPECT_EQ(codeOf(b.compact()), ByteBuffer::NoStorage);
    std::string s;
    EXPECT_EQ(codeOf(b.readCString(s)), ByteBuffer::OutOfRange);
}

TEST(ByteBufferTest, IntegerByteOrders) {
    struct Case {
        const char* name;
        std::function<ErrorHolder(ByteBuffer&)> write;
        const char* hex;
    };
    // The arguments after the value are the width in bytes and whether the order is big-endian,
    // which is also the default. Narrow widths drop high bytes: 0xAABBCCDD at width 2 is ccdd.
    // Wide ones pad with zeros, never with the sign: int8_t -1 at width 2 is 00ff. The
    // default-width row takes 1 + 2 + 4 = 7 bytes.
    const Case cases[] = {
        {"24-bit big-endian", [](ByteBuffer& b) { return b.write<uint32_t>(0x010203, 3, true); },
         "010203"},
        {"24-bit little-endian",
         [](ByteBuffer& b) { return b.write<uint32_t>(0x010203, 3, false); }, "030201"},
        {"only the low bytes", [](ByteBuffer& b) { return b.writeUInt32(0xAABBCCDD, 2); }, "ccdd"},
        {"width above the type gives leading zeros",
         [](ByteBuffer& b) { return b.writeUInt8(0x7F, 3); }, "00007f"},
        {"same, little-endian", [](ByteBuffer& b) { return b.writeUInt16(0x1234, 4, false); },
         "34120000"},
        {"negative value keeps its low bytes", [](ByteBuffer& b) { return b.writeInt16(-2); },
         "fffe"},
        {"negative value widened with zeros", [](ByteBuffer& b) { return b.writeInt8(-1, 2); },
         "00ff"},
        {"64-bit big-endian", [](ByteBuffer& b) { return b.writeUInt64(0x0102030405060708ull); },
         "0102030405060708"},
        {"width 0 writes nothing", [](ByteBuffer& b) { return b.writeUInt32(5, 0); }, ""},
        {"default widths",
         [](ByteBuffer& b) {
             ErrorHolder e = b.writeUInt8(1);
             if (!e) e = b.writeUInt16(2);
             if (!e) e = b.writeUInt32(3);
             return e;
         },
         "01000200000003"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ByteBuffer b(nullptr, 16, ByteBuffer::WriteMode);
        ASSERT_EQ(c.write(b), nullptr);
        // The position equals the number of bytes written, so a wrong width shows up here as well
        // as a wrong order.
        EXPECT_EQ(hexOf(b.data(), b.position()), c.hex);
    }

    uint8_t bytes[] = {0x12, 0x34};
    ByteBuffer r(bytes, 2, ByteBuffer::ReadMode);
    uint16_t v = 0;
    // Width -1 selects the type's own size, 2 bytes here, which lets the byte order be passed
    // without spelling out the width.
    ASSERT_EQ(r.readUInt16(v, -1, true), nullptr);
    EXPECT_EQ(v, 0x1234);
    r.rewind();
    ASSERT_EQ(r.readUInt16(v, -1, false), nullptr);
    EXPECT_EQ(v, 0x3412);
    EXPECT_EQ(r.available(), 0);
}

TEST(ByteBufferTest, IntegerReadsAndPeeks) {
    uint8_t bytes[] = {0xFF, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x80};
    ByteBuffer b(bytes, 10, ByteBuffer::ReadMode);
    uint8_t u8 = 0;
    // Takes FF 01 02 as one 24-bit number, 0xFF0102, and narrows it to 02; all three bytes are
    // consumed.
    ASSERT_EQ(b.readUInt8(u8, 3), nullptr);  // a wider field keeps its low byte
    EXPECT_EQ(u8, 0x02);
    int32_t i32 = 0;
    b.rewind();
    ASSERT_EQ(b.readInt32(i32, 3, true), nullptr);  // zero-extended, not sign-extended
    EXPECT_EQ(i32, 0x00FF0102);
    int8_t i8 = 0;
    // An explicit offset counts from the start of the buffer, not from the position: offset 9 is
    // the final byte, 0x80, which is -128 as int8_t.
    ASSERT_EQ(b.peekInt8(i8, 9), nullptr);
    EXPECT_EQ(i8, -128);
    uint64_t u64 = 0;
    ASSERT_EQ(b.peekUInt64(u64, 1), nullptr);
    EXPECT_EQ(u64, 0x0102030405060708ull);
    // Offset -1 stands for the current position. Bytes 3 to 6 hold 03 04 05 06, read little-endian
    // as 0x06050403, and the position stays at 3.
    ASSERT_EQ(b.peekUInt64(u64, -1, 4, false), nullptr);  // at the position (3)
    EXPECT_EQ(u64, 0x06050403u);
    EXPECT_EQ(b.position(), 3);

    struct Case {
        const char* name;
        std::function<ErrorHolder()> op;
        int32_t expected;
    };
    uint16_t u16 = 0;
    uint32_t u32 = 0;
    int64_t i64 = 0;
    // The position is 3 and the limit 10 throughout. A peek may end exactly at the limit: 8 + 2 =
    // 10 passes, 9 + 2 = 11 does not. An 8-byte read fails because only 7 bytes remain. Width 9 at
    // offset 0 fits within the limit, so that row reaches the width check. Of the negative offsets
    // only -1 has a meaning.
    const Case cases[] = {
        {"peek ending at the limit", [&] { return b.peekUInt16(u16, 8); }, kOk},
        {"peek past the limit", [&] { return b.peekUInt16(u16, 9); }, ByteBuffer::OutOfRange},
        {"peek of 0 bytes at the limit", [&] { return b.peekUInt8(u8, 10, 0); }, kOk},
        {"peek beyond the limit", [&] { return b.peekUInt8(u8, 11, 0); }, ByteBuffer::OutOfRange},
        {"peek at a negative offset", [&] { return b.peekUInt8(u8, -2); }, ByteBuffer::BadArgument},
        {"peek at INT_MIN", [&] { return b.peekUInt8(u8, INT_MIN); }, ByteBuffer::BadArgument},
        {"negative width", [&] { return b.readUInt32(u32, -2); }, ByteBuffer::BadArgument},
        {"read beyond the limit", [&] { return b.readUInt64(u64); }, ByteBuffer::OutOfRange},
        {"native read beyond the limit", [&] { return b.readInt64(i64); }, ByteBuffer::OutOfRange},
        {"width above 8 with enough bytes", [&] { return b.peekUInt64(u64, 0, 9); },
         ByteBuffer::BadArgument},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fields before = fieldsOf(b);
        // Set again before each row because the lambdas capture it by reference; a row that
        // succeeded or misbehaved could otherwise hide a later stray write.
        u64 = 42;
        EXPECT_EQ(codeOf(c.op()), c.expected);
        // Holds for the successful rows too, since each of them is a peek.
        EXPECT_TRUE(fieldsOf(b) == before);
        if (c.expected != kOk) {
            EXPECT_EQ(u64, 42u) << "a refused read wrote its output";
        }
    }
}

TEST(ByteBufferTest, ModeChangesAndPositioning) {
    ByteBuffer b(nullptr, 10, ByteBuffer::WriteMode);
    ASSERT_EQ(b.write("0123456789", 10), nullptr);
    EXPECT_EQ(b.remaining(), 0);

    b.toWriteMode();  // already writing: nothing changes
    EXPECT_TRUE(fieldsOf(b) == (Fields{b.data(), 10, 10, 10, ByteBuffer::WriteMode}));
    b.flip();
    EXPECT_TRUE(fieldsOf(b) == (Fields{b.data(), 0, 10, 10, ByteBuffer::ReadMode}));
    b.flip();  // already reading: nothing changes
    EXPECT_TRUE(fieldsOf(b) == (Fields{b.data(), 0, 10, 10, ByteBuffer::ReadMode}));

    // Zero-filled and one byte longer than the read, so the three bytes end in a terminator for
    // the string comparison.
    char got[4] = {};
    ASSERT_EQ(b.read(3, got), nullptr);
    EXPECT_STREQ(got, "012");
    EXPECT_EQ(b.available(), 7);
    // Moves the 7 unread bytes to the front and stays in read mode: position 3 becomes 0 and the
    // limit drops from 10 to 7.
    ASSERT_EQ(b.compact(), nullptr);
    EXPECT_TRUE(fieldsOf(b) == (Fields{b.data(), 0, 7, 10, ByteBuffer::ReadMode}));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(b.data()), 7), "3456789");

    // skip within 0 .. limit, backwards too.
    ASSERT_EQ(b.skip(5), nullptr);
    // From position 5, +3 would reach 8, beyond limit 7, and -6 would reach -1. Both are refused
    // without moving, so the later -5 lands exactly on 0.
    EXPECT_EQ(codeOf(b.skip(3)), ByteBuffer::OutOfRange);
    EXPECT_EQ(codeOf(b.skip(-6)), ByteBuffer::OutOfRange);
    ASSERT_EQ(b.skip(-5), nullptr);
    EXPECT_EQ(b.position(), 0);
    EXPECT_EQ(codeOf(b.skip(INT_MIN)), ByteBuffer::OutOfRange);

    // Appending after the bytes already there, then reading all.
    b.toWriteMode();
    // Switching to write mode puts the position at the old limit, 7, so new bytes follow the
    // unread ones. The limit stays at 7, yet the next write succeeds: room for writing runs to the
    // capacity, 10.
    EXPECT_TRUE(fieldsOf(b) == (Fields{b.data(), 7, 7, 10, ByteBuffer::WriteMode}));
    ASSERT_EQ(b.write("ab", 2), nullptr);
    b.flip();
    EXPECT_EQ(b.available(), 9);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(b.data()), 9), "3456789ab");

    // setPosition: write mode, up to the limit, compared unsigned.
    EXPECT_EQ(codeOf(b.setPosition(0)), ByteBuffer::WrongMode);
    b.toWriteMode();
    // Position and limit are both 9 after the switch, so 9 is the highest value accepted even
    // though the capacity is 10.
    EXPECT_EQ(b.setPosition(9), nullptr);
    EXPECT_EQ(codeOf(b.setPosition(10)), ByteBuffer::BadArgument);
    // Converted to unsigned, -1 is the largest 32-bit value, so the same upper-bound comparison
    // rejects it.
    EXPECT_EQ(codeOf(b.setPosition(static_cast<uint32_t>(-1))), ByteBuffer::BadArgument);
    EXPECT_EQ(b.position(), 9);
    b.rewind();
    EXPECT_EQ(b.position(), 0);

    // advance after a direct write.
    std::memcpy(b.writePointer(), "XY", 2);
    // writePointer() moves nothing by itself; advance() is what counts the copied bytes. Its bound
    // is the capacity: 2 + 9 = 11 is refused, 2 + 8 = 10 fills the buffer.
    ASSERT_EQ(b.advance(2), nullptr);
    EXPECT_EQ(codeOf(b.advance(-1)), ByteBuffer::BadArgument);
    EXPECT_EQ(codeOf(b.advance(9)), ByteBuffer::OutOfRange);
    ASSERT_EQ(b.advance(8), nullptr);
    EXPECT_EQ(b.remaining(), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(b.data()), 2), "XY");
}

// Checks run in the order mode, room, arguments, storage; a refusal changes nothing.
TEST(ByteBufferTest, CheckOrderAndUnchangedFields) {
    struct Case {
        const char* name;
        // In read mode the limit starts at this capacity, so the zeroed bytes count as readable
        // without a prior write.
        int32_t capacity;  // own storage; 0 gives none
        uint32_t mode;
        std::function<ErrorHolder(ByteBuffer&)> op;
        int32_t expected;
    };
    char dst[16];
    const char* src = "0123456789abcdef";
    // Several rows break two rules at once so that the code reveals which check ran first. Writing
    // 5 bytes from null into capacity 2 gives OutOfRange, into capacity 8 BadArgument. A negative
    // length passes the room check and fails as an argument. The width-9 row uses capacity 16 so
    // that lack of room cannot answer first.
    const Case cases[] = {
        {"write in read mode, no room either", 2, ByteBuffer::ReadMode,
         [&](ByteBuffer& b) { return b.write(src, 5); }, ByteBuffer::WrongMode},
        {"write from null without room", 2, ByteBuffer::WriteMode,
         [](ByteBuffer& b) { return b.write(nullptr, 5); }, ByteBuffer::OutOfRange},
        {"write from null with room", 8, ByteBuffer::WriteMode,
         [](ByteBuffer& b) { return b.write(nullptr, 5); }, ByteBuffer::BadArgument},
        {"write of negative length", 8, ByteBuffer::WriteMode,
         [&](ByteBuffer& b) { return b.write(src, -1); }, ByteBuffer::BadArgument},
        {"write that just fits", 8, ByteBuffer::WriteMode,
         [&](ByteBuffer& b) { return b.write(src, 8); }, kOk},
        {"read in write mode", 8, ByteBuffer::WriteMode,
         [&](ByteBuffer& b) { return b.read(1, dst); }, ByteBuffer::WrongMode},
        {"read into null without bytes", 2, ByteBuffer::ReadMode,
         [](ByteBuffer& b) { return b.read(3, nullptr); }, ByteBuffer::OutOfRange},
        {"read into null", 8, ByteBuffer::ReadMode,
         [](ByteBuffer& b) { return b.read(3, nullptr); }, ByteBuffer::BadArgument},
        {"read of negative length", 8, ByteBuffer::ReadMode,
         [&](ByteBuffer& b) { return b.read(-1, dst); }, ByteBuffer::BadArgument},
        {"peek into null", 8, ByteBuffer::ReadMode,
         [](ByteBuffer& b) { return b.peek(3, nullptr); }, ByteBuffer::BadArgument},
        {"peek in write mode", 8, ByteBuffer::WriteMode,
         [&](ByteBuffer& b) { return b.peek(1, dst); }, ByteBuffer::WrongMode},
        {"read of 0 bytes without storage", 0, ByteBuffer::ReadMode,
         [&](ByteBuffer& b) { return b.read(0, dst); }, ByteBuffer::NoStorage},
        {"integer write in read mode", 8, ByteBuffer::ReadMode,
         [](ByteBuffer& b) { return b.writeUInt16(1); }, ByteBuffer::WrongMode},
        {"integer write without room", 1, ByteBuffer::WriteMode,
         [](ByteBuffer& b) { return b.writeUInt16(1); }, ByteBuffer::OutOfRange},
        {"integer width above 8", 16, ByteBuffer::WriteMode,
         [](ByteBuffer& b) { return b.writeUInt64(1, 9); }, ByteBuffer::BadArgument},
        {"integer read in write mode", 8, ByteBuffer::WriteMode,
         [](ByteBuffer& b) {
             // Left uninitialized on purpose of the row: the mode check refuses the call, and the
             // value is never looked at.
             uint16_t v;
             return b.readUInt16(v);
         },
         ByteBuffer::WrongMode},
        {"integer peek in write mode", 8, ByteBuffer::WriteMode,
         [](ByteBuffer& b) {
             uint16_t v;
             return b.peekUInt16(v);
         },
         ByteBuffer::WrongMode},
        {"native read in write mode", 8, ByteBuffer::WriteMode,
         [](ByteBuffer& b) {
             int32_t v;
             return b.readInt32(v);
         },
         ByteBuffer::WrongMode},
        {"float without room", 3, ByteBuffer::WriteMode,
         [](ByteBuffer& b) { return b.writeFloat(1.5f); }, ByteBuffer::OutOfRange},
        {"double in read mode", 8, ByteBuffer::ReadMode,
         [](ByteBuffer& b) { return b.writeDouble(1.5); }, ByteBuffer::WrongMode},
        {"compact in write mode", 8, ByteBuffer::WriteMode,
         [](ByteBuffer& b) { return b.compact(); }, ByteBuffer::WrongMode},
        {"skip in write mode", 8, ByteBuffer::WriteMode, [](ByteBuffer& b) { return b.skip(0); },
         ByteBuffer::WrongMode},
        {"advance in read mode", 8, ByteBuffer::ReadMode,
         [](ByteBuffer& b) { return b.advance(0); }, ByteBuffer::WrongMode},
        {"C string in read mode", 8, ByteBuffer::ReadMode,
         [](ByteBuffer& b) { return b.writeCString("a"); }, ByteBuffer::WrongMode},
        {"C string read in write mode", 8, ByteBuffer::WriteMode,
         [](ByteBuffer& b) {
             std::string s;
             return b.readCString(s);
         },
         ByteBuffer::WrongMode},
        {"printf in read mode", 8, ByteBuffer::ReadMode,
         [](ByteBuffer& b) { return b.printf("x"); }, ByteBuffer::WrongMode},
        {"printf without a format", 8, ByteBuffer::WriteMode,
         [](ByteBuffer& b) { return b.printf(nullptr); }, ByteBuffer::BadArgument},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ByteBuffer b(nullptr, c.capacity, c.mode);
        Fields before = fieldsOf(b);
        // Works for the row without storage too: null plus 0 is a valid empty range.
        std::vector<uint8_t> bytes(b.data(), b.data() + b.capacity());
        EXPECT_EQ(codeOf(c.op(b)), c.expected);
        if (c.expected != kOk) {
            EXPECT_TRUE(fieldsOf(b) == before);
            EXPECT_EQ(std::vector<uint8_t>(b.data(), b.data() + b.capacity()), bytes);
        }
    }
}

TEST(ByteBufferTest, CStrings) {
    ByteBuffer b(nullptr, 8, ByteBuffer::WriteMode);
    EXPECT_EQ(codeOf(b.writeCString("abcdefgh")), ByteBuffer::OutOfRange)
        << "8 bytes and the zero need 9";
    EXPECT_EQ(b.position(), 0);
    // "abc" takes 4 bytes with its zero and "" takes 1, leaving 3. That is too little for "xyz",
    // which needs 4, and exact for "xy".
    ASSERT_EQ(b.writeCString("abc"), nullptr);
    ASSERT_EQ(b.writeCString(""), nullptr);
    EXPECT_EQ(codeOf(b.writeCString("xyz")), ByteBuffer::OutOfRange);
    ASSERT_EQ(b.writeCString("xy"), nullptr);  // exactly the room left
    EXPECT_EQ(b.remaining(), 0);
    EXPECT_EQ(hexOf(b.data(), 8), "6162630000787900");
    b.flip();
    // Starts non-empty so that the reads prove they replace the text rather than append to it.
    std::string s = "old";
    ASSERT_EQ(b.readCString(s), nullptr);
    EXPECT_EQ(s, "abc");
    ASSERT_EQ(b.readCString(s), nullptr);
    EXPECT_EQ(s, "");
    ASSERT_EQ(b.readCString(s), nullptr);
    EXPECT_EQ(s, "xy");
    EXPECT_EQ(codeOf(b.readCString(s)), ByteBuffer::OutOfRange);

    // A text without its zero byte before the limit is refused, even when a
    // zero follows beyond it.
    uint8_t raw[] = {'a', 'b', 'c', 0};
    // The limit of 3 excludes the zero at index 3. The refusal must leave both the output string
    // and the position alone, so a caller can retry after more data arrives.
    ByteBuffer r(raw, 3, ByteBuffer::ReadMode);
    s = "kept";
    EXPECT_EQ(codeOf(r.readCString(s)), ByteBuffer::OutOfRange);
    EXPECT_EQ(s, "kept");
    EXPECT_EQ(r.position(), 0);
}

TEST(ByteBufferTest, PrintfNeverPassesCapacity) {
    ByteBuffer b(nullptr, 12, ByteBuffer::WriteMode);
    ASSERT_EQ(b.printf("%d-%s", 42, "ab"), nullptr);
    // The terminating zero is stored but not counted: five characters move the position to 5, and
    // the next printf starts on top of that zero.
    EXPECT_EQ(b.position(), 5);
    // The explicit length 6 keeps the zero in the expected string; built from the literal alone it
    // would stop after five characters.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(b.data()), 6), std::string("42-ab\0", 6));
    // Room 7: six characters and the zero fit, seven do not.
    EXPECT_EQ(codeOf(b.printf("%s", "1234567")), ByteBuffer::OutOfRange);
    EXPECT_EQ(b.position(), 5);
    EXPECT_EQ(b.data()[11], 0) << "nothing is written past the capacity";
    // Fills the room exactly, 6 characters plus the zero, and leaves the position at 11 with one
    // byte free. That byte admits an empty string but not "x", which needs 2.
    ASSERT_EQ(b.printf("%s", "123456"), nullptr);
    EXPECT_EQ(b.position(), 11);
    EXPECT_EQ(codeOf(b.printf("%s", "x")), ByteBuffer::OutOfRange);
    ASSERT_EQ(b.printf("%s", ""), nullptr);
    EXPECT_EQ(b.position(), 11);
    b.flip();
    EXPECT_EQ(std::string(reinterpret_cast<char*>(b.data()), 11), "42-ab123456");
}

TEST(ByteBufferTest, PrintfReportsAFormattingFailure) {
    // In the C locale a wide character outside ASCII cannot be converted.
    ByteBuffer b(nullptr, 16, ByteBuffer::WriteMode);
    const wchar_t text[] = {0x20AC, 0};
    ErrorHolder e = b.printf("%ls", text);
    // Whether the conversion fails depends on the C library and the active locale, so a success
    // skips the test instead of failing it.
    if (!e) GTEST_SKIP() << "this C library converts the character";
    EXPECT_EQ(*e, ByteBuffer::BadArgument);
    EXPECT_EQ(b.position(), 0);
}

TEST(ByteBufferTest, NativeNumbersUseTheMachineLayout) {
    // Exactly 4 + 8 + 4 + 8 bytes, so the closing available() check also shows that each value
    // took its native size.
    ByteBuffer b(nullptr, 24, ByteBuffer::WriteMode);
    ASSERT_EQ(b.writeFloat(-1.25f), nullptr);
    ASSERT_EQ(b.writeDouble(3.5e300), nullptr);
    ASSERT_EQ(b.write<int32_t>(-7, 4, false), nullptr);
    ASSERT_EQ(b.write<int64_t>(INT64_MIN + 3, 8, false), nullptr);
    float f = 0;
    double d = 0;
    // Copied out rather than read through a cast pointer: the double starts at offset 4, which
    // need not be aligned for it.
    std::memcpy(&f, b.data(), 4);
    std::memcpy(&d, b.data() + 4, 8);
    EXPECT_EQ(f, -1.25f);
    EXPECT_EQ(d, 3.5e300);
    b.flip();
    // Passes over the 4-byte float and the 8-byte double, already checked through memcpy.
    ASSERT_EQ(b.skip(12), nullptr);
    int32_t i32 = 0;
    int64_t i64 = 0;
    // Without a width this reads the machine's own layout, matching the little-endian writes above
    // on a little-endian machine. Default unsigned writes such as writeUInt16 are big-endian, so
    // the defaults do not pair up there.
    ASSERT_EQ(b.readInt32(i32), nullptr);
    ASSERT_EQ(b.readInt64(i64), nullptr);
    EXPECT_EQ(i32, -7);
    EXPECT_EQ(i64, INT64_MIN + 3);
    EXPECT_EQ(b.available(), 0);
}

// Gives each integer type the same signature so that a table can hold them. The cast keeps the low
// bits: 0xFF becomes -1 for int8_t.
template <typename T>
ErrorHolder encodeAs(ByteBuffer& b, uint64_t bits, int width, bool big) {
    return b.write(static_cast<T>(bits), width, big);
}

// A negative offset consumes the value with read; any other offset peeks there. The result is made
// unsigned in its own type before widening, so int8_t -1 comes back as 0xFF and not as 64 set
// bits, which is how Python's masked answer looks.
template <typename T>
ErrorHolder decodeAs(ByteBuffer& b, int offset, uint64_t& out, int width, bool big) {
    T v = 0;
    ErrorHolder e = offset < 0 ? b.read(v, width, big) : b.peek(v, offset, width, big);
    out = static_cast<uint64_t>(static_cast<std::make_unsigned_t<T>>(v));
    return e;
}

// One integer type with its templates reduced to plain function pointers. The byte count must
// equal the type's size, because both the value mask and Python's final mask are computed from it.
struct IntegerKind {
    const char* name;
    int bytes;
    ErrorHolder (*encode)(ByteBuffer&, uint64_t, int, bool);
    ErrorHolder (*decode)(ByteBuffer&, int, uint64_t&, int, bool);
};

// The row generator indexes this table with i % 8, so adding or removing an entry means changing
// that number too.
const IntegerKind kIntegerKinds[] = {
    {"uint8_t", 1, &encodeAs<uint8_t>, &decodeAs<uint8_t>},
    {"int8_t", 1, &encodeAs<int8_t>, &decodeAs<int8_t>},
    {"uint16_t", 2, &encodeAs<uint16_t>, &decodeAs<uint16_t>},
    {"int16_t", 2, &encodeAs<int16_t>, &decodeAs<int16_t>},
    {"uint32_t", 4, &encodeAs<uint32_t>, &decodeAs<uint32_t>},
    {"int32_t", 4, &encodeAs<int32_t>, &decodeAs<int32_t>},
    {"uint64_t", 8, &encodeAs<uint64_t>, &decodeAs<uint64_t>},
    {"int64_t", 8, &encodeAs<int64_t>, &decodeAs<int64_t>},
};

// Inverse of hexOf for an even number of digits; an odd final digit is dropped. std::stoi throws
// if a pair does not start with a hex digit.
std::vector<uint8_t> fromHex(const std::string& hex) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return out;
}

// Integer layouts against Python's int.to_bytes and int.from_bytes: random
// values, widths (up to 4 bytes beyond small types) and orders, every type.
TEST(ByteBufferTest, IntegerLayoutsMatchPython) {
    if (access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "/usr/bin/python3 missing";
    const uint32_t seed = halvo::test::testSeed();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::printf("ByteBuffer layout seed: %u\n", seed);
    std::mt19937_64 rng(seed);

    struct Row {
        const IntegerKind* kind;
        uint64_t bits;  // the value's bits, zero-extended from its type
        int width;
        bool big;
    };
    std::vector<Row> rows;
    for (int i = 0; i < 480; ++i) {
        // Cycling through the 8 types gives each 480 / 8 = 60 rows. Braced initialization runs
        // left to right, so the value is drawn before the byte order and a seed reproduces the
        // same rows.
        Row r{&kIntegerKinds[i % 8], rng(), 0, rng() % 2 == 0};
        const int bytes = r.kind->bytes;
        // Keeps only the type's bits, for example 0xFFFF for 2 bytes. Eight-byte types are left
        // out because shifting a 64-bit value by 64 is undefined.
        if (bytes < 8) r.bits &= (uint64_t{1} << (8 * bytes)) - 1;
        // Types of up to 4 bytes get widths 0 to 4, eight-byte types 0 to 8. The output buffer
        // below holds 8 bytes, so no width exceeds it.
        r.width = static_cast<int>(rng() % static_cast<uint64_t>(std::max(bytes, 4) + 1));
        rows.push_back(r);
    }
    // Masks the value to n bytes first, since to_bytes raises an error on a value that does not
    // fit, then masks the decoded number to the type's size. For 0x1234 in a 2-byte type at width
    // 1 it prints "34 52". Width 0 prints '-' because an empty field would vanish when the answers
    // are split on whitespace.
    const std::string script =
        "import sys\n"
        "for line in sys.stdin:\n"
        "    v, n, order, t = line.split()\n"
        "    v, n, t = int(v), int(n), int(t)\n"
        "    enc = (v & ((1 << (8 * n)) - 1)).to_bytes(n, order)\n"
        "    dec = int.from_bytes(enc, order) & ((1 << (8 * t)) - 1)\n"
        "    print(enc.hex() or '-', dec)\n";
    std::ostringstream input;
    for (const Row& r : rows) {
        input << r.bits << ' ' << r.width << ' ' << (r.big ? "big" : "little") << ' '
              << r.kind->bytes << '\n';
    }
    halvo::test::CommandResult py =
        halvo::test::runCommand({"/usr/bin/python3", "-c", script}, input.str());
    ASSERT_EQ(py.exitCode, 0) << py.err;

    std::istringstream answers(py.out);
    for (size_t i = 0; i < rows.size(); ++i) {
        const Row& r = rows[i];
        SCOPED_TRACE("row " + std::to_string(i) + ": " + r.kind->name + " " +
                     std::to_string(r.bits) + " width " + std::to_string(r.width) +
                     (r.big ? " big" : " little"));
        std::string hex;
        uint64_t decoded = 0;
        // A missing or malformed answer stops the test, as every later row would be paired with
        // the wrong line.
        ASSERT_TRUE(answers >> hex >> decoded);
        if (hex == "-") hex.clear();

        ByteBuffer out(nullptr, 8, ByteBuffer::WriteMode);
        ASSERT_EQ(r.kind->encode(out, r.bits, r.width, r.big), nullptr);
        EXPECT_EQ(hexOf(out.data(), out.position()), hex);

        // Python's bytes behind one pad byte: peek at offset 1, then read.
        std::vector<uint8_t> bytes = fromHex(hex);
        // The pad byte makes offset 1 differ from the position, 0, so a peek that ignored its
        // offset would be caught. It also keeps the vector non-empty for width 0, so the buffer
        // still has storage.
        bytes.insert(bytes.begin(), 0xEE);
        ByteBuffer in(bytes.data(), static_cast<int32_t>(bytes.size()), ByteBuffer::ReadMode);
        uint64_t got = ~uint64_t{0};
        ASSERT_EQ(r.kind->decode(in, 1, got, r.width, r.big), nullptr);
        EXPECT_EQ(got, decoded);
        EXPECT_EQ(in.position(), 0);
        // Steps over the pad byte so that the consuming read starts where the peek did; nothing
        // may be left afterwards.
        ASSERT_EQ(in.skip(1), nullptr);
        got = ~uint64_t{0};
        ASSERT_EQ(r.kind->decode(in, -1, got, r.width, r.big), nullptr);
        EXPECT_EQ(got, decoded);
        EXPECT_EQ(in.available(), 0);
    }
}

}  // namespace
