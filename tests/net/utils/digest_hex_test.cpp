#include "net/utils/digest_hex.h"

#include <gtest/gtest.h>

#include <random>

#include "tests/support/child_process.h"
#include "tests/support/fixed_seed.h"

namespace {

using halvo::test::runCommand;

std::string toHex(const std::string& bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char c : bytes) {
        hex.push_back(kDigits[c >> 4]);
        hex.push_back(kDigits[c & 15]);
    }
    return hex;
}

// The digest openssl dgst prints: the last word of its line.
std::string opensslDigest(const std::vector<std::string>& argv, const std::string& data) {
    auto result = runCommand(argv, data);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    std::string line = result.out;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
    return line.substr(line.rfind(' ') + 1);
}

std::string opensslHmac(const std::string& key, const std::string& data) {
    // A binary key goes as hex; openssl takes an empty key only as text.
    if (key.empty()) return opensslDigest({"openssl", "dgst", "-sha1", "-hmac", ""}, data);
    return opensslDigest(
        {"openssl", "dgst", "-sha1", "-mac", "HMAC", "-macopt", "hexkey:" + toHex(key)}, data);
}

struct DigestCase {
    const char* name;
    size_t keyLength;
    size_t dataLength;
};

class DigestHexOracleTest : public testing::TestWithParam<DigestCase> {};

TEST_P(DigestHexOracleTest, MatchesOpensslDgst) {
    const DigestCase& c = GetParam();
    const uint32_t seed = halvo::test::testSeed();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed ^ static_cast<uint32_t>(c.keyLength * 1009 + c.dataLength));
    std::string key(c.keyLength, '\0');
    std::string data(c.dataLength, '\0');
    for (char& b : key)
        b = static_cast<char>(rng());
    for (char& b : data)
        b = static_cast<char>(rng());

    const std::string hmac =
        knet::utils::hmacSha1Hex(key, data.data(), static_cast<int>(data.size()));
    EXPECT_EQ(hmac, opensslHmac(key, data));
    EXPECT_EQ(hmac.size(), 40u);
    const std::string sha = knet::utils::sha1Hex(data.data(), static_cast<int>(data.size()));
    EXPECT_EQ(sha, opensslDigest({"openssl", "dgst", "-sha1"}, data));
    EXPECT_EQ(sha.size(), 40u);
}

INSTANTIATE_TEST_SUITE_P(
    KeysAndLengths, DigestHexOracleTest,
    testing::Values(DigestCase{"EmptyKeyEmptyData", 0, 0}, DigestCase{"EmptyKey", 0, 100},
                    DigestCase{"ShortKeyEmptyData", 5, 0}, DigestCase{"ShortKey", 5, 57},
                    DigestCase{"BlockSizedKey", 64, 64}, DigestCase{"KeyLongerThanBlock", 100, 300},
                    DigestCase{"LargeData", 20, 1 << 20}),
    [](const testing::TestParamInfo<DigestCase>& info) { return std::string(info.param.name); });

TEST(DigestHexTest, NullDataWithZeroLengthIsTheEmptyInput) {
    EXPECT_EQ(knet::utils::sha1Hex(nullptr, 0), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
    EXPECT_EQ(knet::utils::hmacSha1Hex("", nullptr, 0), "fbdb1d1b18aa6c08324b7d64b71fb76370690e1d");
}

// A call that cannot be honoured must not look like a valid digest.
TEST(DigestHexTest, UnusableInputGivesEmptyText) {
    const char data[4] = {1, 2, 3, 4};
    EXPECT_EQ(knet::utils::sha1Hex(nullptr, 4), "");
    EXPECT_EQ(knet::utils::sha1Hex(data, -1), "");
    EXPECT_EQ(knet::utils::hmacSha1Hex("k", nullptr, 4), "");
    EXPECT_EQ(knet::utils::hmacSha1Hex("k", data, -4), "");
}

}  // namespace
