#include "util/string/hex.h"

#include <gtest/gtest.h>

#include "tests/support/child_process.h"
#include "tests/support/fixed_seed.h"
#include "tests/support/random_data.h"

namespace {

using namespace kutil::string;
using namespace std::string_literals;

TEST(HexTest, DigitValues) {
    const struct {
        unsigned ch;
        uint8_t value;
    } cases[] = {{'0', 0}, {'9', 9}, {'a', 10}, {'f', 15}, {'A', 10}, {'F', 15},
                 {'g', 0}, {'G', 0}, {' ', 0}, {0, 0},   {0x1FF, 0}, {'0' + 256, 0}};
    for (const auto& c : cases) EXPECT_EQ(hexDigitValue(c.ch), c.value) << c.ch;
}

TEST(HexTest, PairToByte) {
    EXPECT_EQ(hexPairToByte("aF"), 0xAF);
    EXPECT_EQ(hexPairToByte("g1"), 0x01);
    EXPECT_EQ(hexPairToByte("1g"), 0x10);
    EXPECT_EQ(hexPairToByte(nullptr), 0);
    EXPECT_EQ(hexPairToByte(""), 0);
    EXPECT_EQ(hexPairToByte("7"), 0x70);
}

TEST(HexTest, ToHexAndBytesToHex) {
    const uint8_t bytes[] = {0x00, 0x7f, 0x80, 0xff, 0x0a};
    std::string out = "stale";
    toHex(bytes, 5, &out);
    EXPECT_EQ(out, "007f80ff0a");
    toHex(nullptr, 5, &out);
    EXPECT_EQ(out, "");
    out = "stale";
    toHex(bytes, -1, &out);
    EXPECT_EQ(out, "");

    out = "stale";
    EXPECT_TRUE(bytesToHex(bytes, 5, &out));
    EXPECT_EQ(out, "007f80ff0a");
    EXPECT_TRUE(bytesToHex(bytes, 0, &out));
    EXPECT_EQ(out, "");
    out = "kept";
    EXPECT_FALSE(bytesToHex(nullptr, 1, &out));
    EXPECT_FALSE(bytesToHex(bytes, -1, &out));
    EXPECT_FALSE(bytesToHex(bytes, 1, nullptr));
    EXPECT_EQ(out, "kept");
}

TEST(HexTest, LenientAndStrictDecoding) {
    const struct {
        std::string hex;
        int capacity;
        int lenientCount;         // fromHex
        std::string lenientBytes;
        bool strictOk;            // hexToBytes
        std::string strictBytes;  // what the strict form wrote before it stopped
    } cases[] = {
        {"0g", 1, 1, "\x00"s, false, ""},
        {"00ff7A", 3, 3, "\x00\xff\x7a"s, true, "\x00\xff\x7a"s},
        {"abc", 1, 1, "\xab", false, "\xab"},  // odd: the strict form lacks the last digit
        {"", 0, 0, "", true, ""},
        {"abcd", 1, -1, "", false, ""},        // capacity below length / 2
        {"ab\x00" "1cd"s, 3, 3, "\xab\x01\xcd", true, "\xab"},  // strict stops at a zero byte
        {"12zz34", 3, 3, "\x12\x00\x34"s, false, "\x12"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("hex \"" + c.hex + "\"");
        std::string lenient(8, '\x55');
        const int n = fromHex(c.hex, c.capacity, lenient.data());
        EXPECT_EQ(n, c.lenientCount);
        if (n >= 0) {
            EXPECT_EQ(lenient.substr(0, size_t(n)), std::string(c.lenientBytes.data(), size_t(n)));
        }

        std::string strict(8, '\x55');
        EXPECT_EQ(hexToBytes(c.hex, c.capacity, strict.data()), c.strictOk);
        EXPECT_EQ(strict.substr(0, c.strictBytes.size()), c.strictBytes);
        EXPECT_EQ(strict[c.strictBytes.size()], '\x55') << "written past the stop";
    }
    char buf[4];
    EXPECT_EQ(fromHex("ab", 4, nullptr), -1);
    EXPECT_FALSE(hexToBytes("ab", 4, nullptr));
    EXPECT_EQ(fromHex("ab", -1, buf), -1);
    EXPECT_FALSE(hexToBytes("", -1, buf));
}

TEST(HexTest, RandomBuffersMatchPython) {
    const uint32_t seed = halvo::test::testSeed();
    SCOPED_TRACE("seed " + std::to_string(seed));
    const auto buffers = halvo::test::randomBuffers(seed, 300, 600);
    // Python reads the bytes back from its own base64 form and prints
    // bytes.hex(), so our hex text is not what feeds the oracle.
    std::string input;
    for (const auto& b : buffers) {
        std::string line;
        for (unsigned char c : b) line += std::to_string(c) + ",";
        input += line + "\n";
    }
    const char* script =
        "import sys\n"
        "for line in sys.stdin:\n"
        "    print(bytes(int(x) for x in line.strip().split(',') if x).hex())\n";
    const auto result = halvo::test::runCommand({"/usr/bin/python3", "-c", script}, input);
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const auto lines = halvo::test::outputLines(result.out);
    ASSERT_EQ(lines.size(), buffers.size());
    for (size_t i = 0; i < buffers.size(); ++i) {
        const auto* bytes = reinterpret_cast<const uint8_t*>(buffers[i].data());
        const int n = int(buffers[i].size());
        std::string out;
        toHex(bytes, n, &out);
        EXPECT_EQ(out, lines[i]) << "buffer " << i;
        EXPECT_TRUE(bytesToHex(bytes, n, &out));
        EXPECT_EQ(out, lines[i]) << "buffer " << i;

        std::string upper = lines[i];
        for (auto& c : upper) c = char(toupper(static_cast<unsigned char>(c)));
        std::string back(buffers[i].size(), '\0');
        EXPECT_EQ(fromHex(upper, n, back.data()), n);
        EXPECT_EQ(back, buffers[i]) << "buffer " << i;
        std::fill(back.begin(), back.end(), '\0');
        EXPECT_TRUE(hexToBytes(lines[i], n, back.data()));
        EXPECT_EQ(back, buffers[i]) << "buffer " << i;
    }
}

}  // namespace
