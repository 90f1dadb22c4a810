#include "net/utils/aes_crypt.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "tests/support/child_process.h"
#include "tests/support/fixed_seed.h"

namespace {

using halvo::test::runCommand;
using knet::utils::AESCrypt;

std::string toHex(const unsigned char* data, size_t size) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (size_t i = 0; i < size; ++i) {
        hex.push_back(kDigits[data[i] >> 4]);
        hex.push_back(kDigits[data[i] & 15]);
    }
    return hex;
}

std::string randomBytes(std::mt19937& rng, size_t size) {
    std::string bytes(size, '\0');
    for (char& c : bytes)
        c = static_cast<char>(rng() & 0xff);
    return bytes;
}

const char* opensslCipher(int32_t mode) {
    switch (mode) {
    case AESCrypt::ModeECB:
        return "-aes-128-ecb";
    case AESCrypt::ModeCBC:
        return "-aes-128-cbc";
    case AESCrypt::ModeCFB128:
        return "-aes-128-cfb";
    default:
        return "-aes-128-ofb";
    }
}

// What `openssl enc` makes of `input` with the same key, IV and padding.
std::string opensslEnc(const AESCrypt::Param& p, const std::string& input, bool decrypt) {
    std::vector<std::string> argv = {"openssl", "enc", opensslCipher(p.mode), "-K",
                                     toHex(p.key, AESCrypt::kKeySize)};
    if (p.mode != AESCrypt::ModeECB) {
        argv.push_back("-iv");
        argv.push_back(toHex(p.iv, AESCrypt::kKeySize));
    }
    if (p.padding != AESCrypt::PaddingPKCS7) argv.push_back("-nopad");
    if (decrypt) argv.push_back("-d");
    auto result = runCommand(argv, input);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    return result.out;
}

template <typename F>
std::string printedBy(F&& f) {
    testing::internal::CaptureStdout();
    f();
    return testing::internal::GetCapturedStdout();
}

int encryptInto(const AESCrypt::Param& p, const std::string& in, std::string* out) {
    out->assign(in.size() + AESCrypt::kBlockSize, '\0');
    const int n = AESCrypt::encrypt(p, in.data(), static_cast<int>(in.size()), out->data());
    out->resize(n > 0 ? static_cast<size_t>(n) : 0);
    return n;
}

int decryptInto(const AESCrypt::Param& p, const std::string& in, std::string* out) {
    out->assign(in.size() + AESCrypt::kBlockSize, '\0');
    const int n = AESCrypt::decrypt(p, in.data(), static_cast<int>(in.size()), out->data());
    out->resize(n > 0 ? static_cast<size_t>(n) : 0);
    return n;
}

struct CipherCase {
    const char* name;
    int32_t mode;
    int32_t padding;
    size_t length;
    size_t expectedLength;
    bool leadingZeroKey = false;
};

class AESCryptOracleTest : public testing::TestWithParam<CipherCase> {};

// Encryption and decryption agree with openssl enc, whole, in place and
// streamed in random pieces.
TEST_P(AESCryptOracleTest, MatchesOpensslEnc) {
    const CipherCase& c = GetParam();
    const uint32_t seed = halvo::test::testSeed();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed ^ static_cast<uint32_t>(c.length * 131 + c.mode * 7 + c.padding));

    AESCrypt::Param p;
    std::string key = randomBytes(rng, 16);
    if (c.leadingZeroKey) key[0] = '\0';
    ASSERT_TRUE(p.setKey(key.data(), key.size()));
    const std::string iv = randomBytes(rng, 16);
    ASSERT_TRUE(p.setIv(iv.data(), iv.size()));
    p.mode = c.mode;
    p.padding = c.padding;
    const std::string plain = randomBytes(rng, c.length);

    std::string ours;
    ASSERT_EQ(encryptInto(p, plain, &ours), static_cast<int>(c.expectedLength));
    const std::string theirs = opensslEnc(p, plain, false);
    EXPECT_EQ(toHex(reinterpret_cast<const unsigned char*>(ours.data()), ours.size()),
              toHex(reinterpret_cast<const unsigned char*>(theirs.data()), theirs.size()));
    EXPECT_EQ(opensslEnc(p, ours, true), plain);

    std::string back;
    ASSERT_EQ(decryptInto(p, theirs, &back), static_cast<int>(plain.size()));
    EXPECT_EQ(back, plain);

    // In place, as the datagram transport uses it, through the shared form.
    auto shared = std::make_shared<AESCrypt::Param>(p);
    std::string buffer = plain;
    buffer.resize(plain.size() + AESCrypt::kBlockSize);
    const int n =
        AESCrypt::encrypt(shared, buffer.data(), static_cast<int>(plain.size()), buffer.data());
    ASSERT_EQ(n, static_cast<int>(theirs.size()));
    EXPECT_EQ(buffer.substr(0, n), theirs);
    EXPECT_EQ(AESCrypt::decrypt(shared, buffer.data(), n, buffer.data()),
              static_cast<int>(plain.size()));
    EXPECT_EQ(buffer.substr(0, plain.size()), plain);

    // Streamed: random piece sizes, including empty pieces.
    AESCrypt stream;
    ASSERT_TRUE(stream.init(p));
    std::string streamed;
    std::vector<char> piece(theirs.size() + AESCrypt::kBlockSize);
    for (size_t at = 0; at < theirs.size();) {
        const size_t size = std::min<size_t>(rng() % 40, theirs.size() - at);
        const int got =
            stream.decryptUpdate(theirs.data() + at, static_cast<int>(size), piece.data());
        ASSERT_GE(got, 0);
        streamed.append(piece.data(), static_cast<size_t>(got));
        at += size;
    }
    const int last = stream.decryptFinal(piece.data());
    ASSERT_GE(last, 0);
    streamed.append(piece.data(), static_cast<size_t>(last));
    EXPECT_EQ(streamed, plain);
    EXPECT_TRUE(stream.reset());
}

INSTANTIATE_TEST_SUITE_P(
    Modes, AESCryptOracleTest,
    testing::Values(CipherCase{"EcbPkcs7OneByte", AESCrypt::ModeECB, 0, 1, 16},
                    CipherCase{"EcbPkcs7ThirtyThree", AESCrypt::ModeECB, 0, 33, 48},
                    CipherCase{"EcbNoPadding", AESCrypt::ModeECB, 1, 32, 32},
                    CipherCase{"CbcPkcs7FifteenBytes", AESCrypt::ModeCBC, 0, 15, 16},
                    CipherCase{"CbcPkcs7OneBlockGainsABlock", AESCrypt::ModeCBC, 0, 16, 32},
                    CipherCase{"CbcPkcs7Large", AESCrypt::ModeCBC, 0, 4099, 4112},
                    CipherCase{"CbcNoPadding", AESCrypt::ModeCBC, 1, 32, 32},
                    CipherCase{"CbcCallerPadding4", AESCrypt::ModeCBC, 4, 48, 48},
                    CipherCase{"CfbFiveBytes", AESCrypt::ModeCFB128, 0, 5, 5},
                    CipherCase{"CfbPadding2", AESCrypt::ModeCFB128, 2, 1000, 1000},
                    CipherCase{"OfbFiveBytes", AESCrypt::ModeOFB, 1, 5, 5},
                    CipherCase{"OfbPkcs7Ignored", AESCrypt::ModeOFB, 0, 17, 17},
                    CipherCase{"KeyStartingWithZeroByte", AESCrypt::ModeCBC, 0, 20, 32, true}),
    [](const testing::TestParamInfo<CipherCase>& info) { return std::string(info.param.name); });

TEST(AESCryptTest, UnknownPaddingEncryptsWholeBlocksButNeverDecrypts) {
    AESCrypt::Param p;
    ASSERT_TRUE(p.setKey("0123456789abcdef", 16));
    p.mode = AESCrypt::ModeCBC;
    p.padding = 7;
    std::string cipher;
    ASSERT_EQ(encryptInto(p, std::string(32, 'x'), &cipher), 32);
    EXPECT_EQ(cipher, opensslEnc(p, std::string(32, 'x'), false)) << "as without padding";
    std::string out;
    int n = 0;
    EXPECT_EQ(printedBy([&] { n = decryptInto(p, cipher, &out); }),
              "AES decrypt unknown padding\n");
    EXPECT_EQ(n, -1);
    EXPECT_EQ(printedBy([&] { n = encryptInto(p, std::string(20, 'x'), &out); }),
              "AES encrypt unknown padding\n");
    EXPECT_EQ(n, -1);
}

struct FailureCase {
    const char* name;
    bool encrypt;
    int32_t mode;
    int32_t padding;
    bool withKey;
    int length;  // bytes passed; the buffers always exist unless nullIn/nullOut
    bool nullIn;
    bool nullOut;
    const char* printed;
};

class AESCryptFailureTest : public testing::TestWithParam<FailureCase> {};

TEST_P(AESCryptFailureTest, GivesMinusOneAndPrints) {
    const FailureCase& c = GetParam();
    AESCrypt::Param p;
    if (c.withKey) {
        ASSERT_TRUE(p.setKey("fedcba9876543210", 16));
    }
    p.mode = c.mode;
    p.padding = c.padding;
    std::vector<char> in(64, 'a');
    std::vector<char> out(96);
    const char* inPtr = c.nullIn ? nullptr : in.data();
    char* outPtr = c.nullOut ? nullptr : out.data();
    int n = 0;
    const std::string printed = printedBy([&] {
        n = c.encrypt ? AESCrypt::encrypt(p, inPtr, c.length, outPtr)
                      : AESCrypt::decrypt(p, inPtr, c.length, outPtr);
    });
    EXPECT_EQ(n, -1);
    EXPECT_EQ(printed, c.printed);
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, AESCryptFailureTest,
    testing::Values(FailureCase{"CbcNoPaddingPartialBlock", true, 1, 1, true, 15, false, false,
                                "EVP_EncryptFinal_ex AES failed\n"},
                    FailureCase{"DefaultModeEncrypt", true, -1, 0, true, 16, false, false,
                                "AES invalid mode\n"},
                    FailureCase{"DefaultModeDecrypt", false, -1, 0, true, 16, false, false,
                                "AES invalid mode\n"},
                    FailureCase{"ModeFourEncrypt", true, 4, 0, true, 16, false, false,
                                "AES invalid mode\n"},
                    FailureCase{"NoKeyEncrypt", true, 1, 0, false, 16, false, false,
                                "AES encrypt invalid parameter\n"},
                    FailureCase{"NullInputEncrypt", true, 1, 0, true, 16, true, false,
                                "AES encrypt invalid parameter\n"},
                    FailureCase{"ZeroLengthEncrypt", true, 1, 0, true, 0, false, false,
                                "AES encrypt invalid parameter\n"},
                    FailureCase{"NegativeLengthEncrypt", true, 1, 0, true, -16, false, false,
                                "AES encrypt invalid parameter\n"},
                    FailureCase{"NullOutputEncrypt", true, 1, 0, true, 16, false, true,
                                "AES encrypt invalid parameter\n"},
                    FailureCase{"NullInputDecrypt", false, 1, 0, true, 16, true, false,
                                "AES decrypt Invalid data parameter\n"},
                    FailureCase{"ZeroLengthDecrypt", false, 1, 0, true, 0, false, false,
                                "AES decrypt Invalid data parameter\n"},
                    FailureCase{"NullOutputDecrypt", false, 1, 0, true, 16, false, true,
                                "AES decrypt Invalid data parameter\n"},
                    // A cut ciphertext fails in the final step, which prints nothing.
                    FailureCase{"CbcCutCipherText", false, 1, 0, true, 17, false, false, ""}),
    [](const testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

TEST(AESCryptTest, NullSharedParamIsRefused) {
    std::shared_ptr<AESCrypt::Param> none;
    char buf[32] = {};
    EXPECT_EQ(printedBy([&] { EXPECT_EQ(AESCrypt::encrypt(none, buf, 16, buf), -1); }),
              "AES encrypt invalid parameter\n");
    EXPECT_EQ(printedBy([&] { EXPECT_EQ(AESCrypt::decrypt(none, buf, 16, buf), -1); }),
              "AES decrypt Invalid data parameter\n");
}

// Presence of a key is its recorded length: a zero first byte is a key like
// any other, and a record without a key still decrypts (with zero bytes).
TEST(AESCryptTest, KeyPresenceIsALengthNotAByte) {
    AESCrypt::Param p;
    EXPECT_FALSE(p.hasKey());
    const unsigned char zeroFirst[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    ASSERT_TRUE(p.setKey(zeroFirst, sizeof zeroFirst));
    EXPECT_TRUE(p.hasKey());
    EXPECT_FALSE(p.setKey("seventeen bytes!!", 17));
    EXPECT_EQ(p.keyLength, 16) << "a refused key leaves the old one";
    EXPECT_EQ(p.key[1], 1);
    EXPECT_FALSE(p.setKey(nullptr, 4));

    AESCrypt::Param noKey;
    noKey.mode = AESCrypt::ModeECB;
    noKey.padding = AESCrypt::PaddingNone;
    const std::string plain(32, 'q');
    const std::string zeroKeyCipher = opensslEnc(noKey, plain, false);
    std::string back;
    EXPECT_EQ(decryptInto(noKey, zeroKeyCipher, &back), 32);
    EXPECT_EQ(back, plain);
}

TEST(AESCryptTest, StreamingObjectLifecycle) {
    AESCrypt crypt;
    char out[64];
    const char in[16] = {};
    EXPECT_FALSE(crypt.reset()) << "nothing to release yet";
    EXPECT_EQ(printedBy([&] { EXPECT_EQ(crypt.decryptUpdate(in, 16, out), -1); }),
              "EVP_DecryptUpdate AES failed\n");
    EXPECT_EQ(crypt.decryptFinal(out), -1);

    AESCrypt::Param p;
    p.mode = 9;
    EXPECT_EQ(printedBy([&] { EXPECT_FALSE(crypt.init(p)); }), "AES invalid mode\n");
    EXPECT_EQ(printedBy([&] { EXPECT_EQ(crypt.decryptUpdate(in, 16, out), -1); }),
              "EVP_DecryptUpdate AES failed\n");

    p.mode = AESCrypt::ModeCBC;
    ASSERT_TRUE(crypt.init(p));
    ASSERT_TRUE(crypt.init(p)) << "a second init replaces the first";
    EXPECT_TRUE(crypt.reset());
    EXPECT_FALSE(crypt.reset());
}

}  // namespace
