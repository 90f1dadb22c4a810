#include "util/crypto/digest.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/support/child_process.h"
#include "tests/support/fixed_seed.h"
#include "tests/support/random_data.h"

namespace {

using namespace kutil::crypto;

const uint8_t* bytesOf(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

TEST(DigestTest, PublishedCheckValues) {
    const std::string digits = "123456789";
    EXPECT_EQ(crc16(bytesOf(digits), 9), 0xBB3D);
    EXPECT_EQ(crc32(bytesOf(digits), 9), 0xCBF43926u);
}

TEST(DigestTest, NothingToSumGivesZero) {
    const uint8_t byte = 0xFF;
    EXPECT_EQ(crc16(nullptr, 4), 0);
    EXPECT_EQ(crc32(nullptr, 4), 0u);
    EXPECT_EQ(crc16(&byte, 0), 0);
    EXPECT_EQ(crc32(&byte, 0), 0u);
    EXPECT_EQ(crc32(&byte, -3), 0u);
}

TEST(DigestTest, Md5OfTexts) {
    std::string hex;
    md5Hex("abc", &hex);
    EXPECT_EQ(hex, "900150983cd24fb0d6963f7d28e17f72");
    md5Hex(std::string("a\0b", 3), &hex);
    EXPECT_EQ(hex, "70350f6027bce3713f6b76473084309b") << "embedded zero bytes are hashed";
    md5Hex("abc", nullptr);  // must not crash

    uint8_t raw[16];
    md5("", raw);
    EXPECT_EQ(raw[0], 0xd4);
    EXPECT_EQ(raw[15], 0x7e);
}

// zlib.crc32 and crcmod's CRC-16/ARC of every buffer, in one interpreter run.
TEST(DigestTest, RandomBuffersMatchZlibAndCrcmod) {
    const uint32_t seed = halvo::test::testSeed();
    SCOPED_TRACE("seed " + std::to_string(seed));
    // Lengths past 8 and odd tails exercise the eight-byte inner loop.
    const auto buffers = halvo::test::randomBuffers(seed, 400, 3000);
    const char* script =
        "import sys, zlib, crcmod.predefined\n"
        "arc = crcmod.predefined.mkCrcFun('crc-16')\n"
        "for line in sys.stdin:\n"
        "    b = bytes.fromhex(line.strip())\n"
        "    print(zlib.crc32(b), arc(b))\n";
    const auto result = halvo::test::runCommand({"/usr/bin/python3", "-c", script}, halvo::test::hexLines(buffers));
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const auto lines = halvo::test::outputLines(result.out);
    ASSERT_EQ(lines.size(), buffers.size());
    for (size_t i = 0; i < buffers.size(); ++i) {
        char* rest = nullptr;
        const unsigned long expected32 = std::strtoul(lines[i].c_str(), &rest, 10);
        const unsigned long expected16 = std::strtoul(rest, nullptr, 10);
        const int n = int(buffers[i].size());
        // An empty buffer is "no data", which both forms answer with 0,
        // as zlib and crcmod do.
        EXPECT_EQ(crc32(bytesOf(buffers[i]), n), expected32) << "buffer " << i;
        EXPECT_EQ(crc16(bytesOf(buffers[i]), n), expected16) << "buffer " << i;
    }
}

}  // namespace
