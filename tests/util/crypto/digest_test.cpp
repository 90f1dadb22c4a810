#include "util/crypto/digest.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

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

// MemAvailable of /proc/meminfo in bytes; 0 when it cannot be read.
int64_t availableMemoryBytes() {
    std::ifstream in("/proc/meminfo");
    std::string name;
    int64_t kib = 0;
    std::string unit;
    while (in >> name >> kib >> unit) {
        if (name == "MemAvailable:") return kib * 1024;
    }
    return 0;
}

// Texts at and past 2^32 bytes, whose length no longer fits the unsigned
// count of one md5Update: md5sum reads the same bytes through a pipe while
// we hash them.
TEST(DigestTest, Md5OfTextsOfFourGigabytesAndMore) {
    if (!halvo::test::haveProgram("md5sum")) GTEST_SKIP() << "md5sum not installed";
    const size_t fourGiB = size_t{1} << 32;
    const size_t longest = fourGiB + 5;
    const int64_t needed = int64_t(longest) + (int64_t{1} << 30);
    const int64_t available = availableMemoryBytes();
    if (available < needed) {
        GTEST_SKIP() << "needs " << (needed >> 20) << " MiB of free memory, MemAvailable is "
                     << (available >> 20) << " MiB";
    }
    // A repeated line whose length does not divide 64, so the pieces of the
    // text do not fall on block boundaries.
    const std::string line = "halvo digest of a text past four gigabytes\n";
    std::string text(longest, '\0');
    size_t filled = line.size();
    std::memcpy(text.data(), line.data(), filled);
    while (filled < longest) {
        const size_t n = std::min(filled, longest - filled);
        std::memcpy(text.data() + filled, text.data(), n);
        filled += n;
    }
    // Longest first: shrinking keeps the one allocation.
    for (size_t length : {longest, fourGiB}) {
        SCOPED_TRACE("length " + std::to_string(length));
        text.resize(length);
        std::string expected;
        std::thread oracle([&] {
            const auto result = halvo::test::runCommand({"md5sum"}, text);
            expected =
                result.exitCode == 0 ? result.out.substr(0, 32) : "md5sum failed: " + result.err;
        });
        std::string ours;
        md5Hex(text, &ours);
        oracle.join();
        EXPECT_EQ(ours, expected);
    }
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
