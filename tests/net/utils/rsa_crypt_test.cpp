// The test swaps the random source of the library for one that fails on
// demand, through the method hook that OpenSSL 3 still serves but deprecates.
#define OPENSSL_SUPPRESS_DEPRECATED

#include "net/utils/rsa_crypt.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

#include "tests/support/child_process.h"
#include "tests/support/fixed_seed.h"
#include "tests/support/temp_dir.h"

namespace {

using halvo::test::runCommand;
using knet::utils::rsaPrivateDecrypt;
using knet::utils::rsaPublicDecryptBlocks;
using knet::utils::rsaPublicEncrypt;
using knet::utils::rsaPublicEncryptBlocks;

struct KeyPair {
    int bits = 0;
    std::string privatePath, publicPath;
    std::string privatePem, publicPem;
    size_t blockSize() const { return static_cast<size_t>(bits / 8); }
};

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The Base64 body of a PEM text, without its header, footer and line feeds.
std::string bareBody(const std::string& pem) {
    std::string body;
    std::istringstream lines(pem);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("-----", 0) != 0) body += line;
    }
    return body;
}

std::string run(const std::vector<std::string>& argv, const std::string& input = {}) {
    auto result = runCommand(argv, input);
    EXPECT_EQ(result.exitCode, 0) << argv[0] << " " << argv[1] << ": " << result.err;
    return result.out;
}

std::string base64Encode(const std::string& bytes) {
    std::string text = run({"base64", "-w0"}, bytes);
    return text;
}

std::string base64Decode(const std::string& text) { return run({"base64", "-d"}, text); }

std::string randomText(std::mt19937& rng, size_t size) {
    std::string bytes(size, '\0');
    for (char& c : bytes)
        c = static_cast<char>(rng());
    return bytes;
}

template <typename F>
std::string printedBy(F&& f) {
    testing::internal::CaptureStdout();
    f();
    return testing::internal::GetCapturedStdout();
}

// Key pairs made once per test program with openssl genpkey.
class RsaCryptTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new halvo::test::TempDir();
        for (int bits : {1024, 2048}) {
            KeyPair k;
            k.bits = bits;
            k.privatePath = dir_->file("private" + std::to_string(bits) + ".pem");
            k.publicPath = dir_->file("public" + std::to_string(bits) + ".pem");
            run({"openssl", "genpkey", "-algorithm", "RSA", "-pkeyopt",
                 "rsa_keygen_bits:" + std::to_string(bits), "-out", k.privatePath});
            run({"openssl", "pkey", "-in", k.privatePath, "-pubout", "-out", k.publicPath});
            k.privatePem = readFile(k.privatePath);
            k.publicPem = readFile(k.publicPath);
            (bits == 1024 ? key1024_ : key2048_) = k;
        }
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }

    void SetUp() override {
        ASSERT_FALSE(key1024_.privatePem.empty());
        ASSERT_FALSE(key2048_.publicPem.empty());
        seed_ = halvo::test::testSeed();
        rng_.seed(seed_);
    }

    static std::string opensslDecrypt(const KeyPair& k, const std::string& cipher, bool oaep) {
        std::vector<std::string> argv = {"openssl", "pkeyutl", "-decrypt", "-inkey", k.privatePath};
        if (oaep) {
            argv.push_back("-pkeyopt");
            argv.push_back("rsa_padding_mode:oaep");
        }
        return run(argv, cipher);
    }

    static std::string opensslSign(const KeyPair& k, const std::string& data) {
        return run({"openssl", "pkeyutl", "-sign", "-inkey", k.privatePath}, data);
    }

    // Our encryption of `plain` as Base64, from a buffer exactly as large as
    // the text and its zero (ASan catches anything past it).
    static std::string encryptWithOurs(const std::string& key, const std::string& plain,
                                       size_t outSize) {
        std::vector<char> out(outSize);
        const int n = rsaPublicEncrypt(key.c_str(), plain.data(), static_cast<int>(plain.size()),
                                       out.data(), static_cast<int>(out.size()));
        if (n < 0) return "error";
        EXPECT_EQ(std::strlen(out.data()), static_cast<size_t>(n));
        return std::string(out.data(), static_cast<size_t>(n));
    }

    static halvo::test::TempDir* dir_;
    static KeyPair key1024_;
    static KeyPair key2048_;
    uint32_t seed_ = 0;
    std::mt19937 rng_;
};

halvo::test::TempDir* RsaCryptTest::dir_ = nullptr;
KeyPair RsaCryptTest::key1024_;
KeyPair RsaCryptTest::key2048_;

TEST_F(RsaCryptTest, WrappingTheBareBodyGivesTheOpensslPemText) {
    for (const KeyPair* k : {&key1024_, &key2048_}) {
        for (bool isPublic : {true, false}) {
            const std::string& pem = isPublic ? k->publicPem : k->privatePem;
            std::vector<char> dest(pem.size() + 1, 'x');
            ASSERT_TRUE(knet::utils::wrapPemKey(isPublic, bareBody(pem).c_str(),
                                                static_cast<int>(dest.size()), dest.data()));
            EXPECT_EQ(std::string(dest.data()), pem);
            // One byte short: refused rather than cut.
            EXPECT_FALSE(knet::utils::wrapPemKey(isPublic, bareBody(pem).c_str(),
                                                 static_cast<int>(pem.size()), dest.data()));
            EXPECT_EQ(dest[0], '\0');
        }
    }
    char dest[8];
    EXPECT_FALSE(knet::utils::wrapPemKey(true, nullptr, 8, dest));
    EXPECT_FALSE(knet::utils::wrapPemKey(true, "abc", 8, nullptr));
    EXPECT_FALSE(knet::utils::wrapPemKey(true, "abc", 0, dest));
}

// Our PKCS#1 v1.5 encryption decrypts with openssl, for both key sizes and
// both key forms.
TEST_F(RsaCryptTest, PublicEncryptDecryptsWithOpensslPkeyutl) {
    SCOPED_TRACE("seed " + std::to_string(seed_));
    for (const KeyPair* k : {&key1024_, &key2048_}) {
        const size_t base64Size = (k->blockSize() + 2) / 3 * 4;
        for (const std::string& key : {k->publicPem, bareBody(k->publicPem)}) {
            for (size_t length : {1, 64, 117}) {
                SCOPED_TRACE(std::to_string(k->bits) + " bits, " + std::to_string(length) +
                             " bytes");
                const std::string plain = randomText(rng_, length);
                const std::string text =
                    encryptWithOurs(key, plain, std::max<size_t>(173, base64Size + 1));
                ASSERT_EQ(text.size(), base64Size);
                EXPECT_EQ(text.find('\n'), std::string::npos);
                EXPECT_EQ(opensslDecrypt(*k, base64Decode(text), false), plain);
            }
        }
    }
}

TEST_F(RsaCryptTest, OpensslEncryptionDecryptsInOurs) {
    SCOPED_TRACE("seed " + std::to_string(seed_));
    const KeyPair& k = key1024_;
    for (const std::string& key : {k.privatePem, bareBody(k.privatePem)}) {
        for (size_t length : {1, 100, 117}) {
            const std::string plain = randomText(rng_, length);
            const std::string cipher =
                run({"openssl", "pkeyutl", "-encrypt", "-pubin", "-inkey", k.publicPath}, plain);
            const std::string text = base64Encode(cipher);
            ASSERT_EQ(text.size(), 172u);
            std::vector<char> out(117);  // no room for a terminating zero at 117 bytes
            const int n =
                rsaPrivateDecrypt(key.c_str(), text.c_str(), static_cast<int>(text.size()),
                                  out.data(), static_cast<int>(out.size()));
            ASSERT_EQ(n, static_cast<int>(length));
            EXPECT_EQ(std::string(out.data(), length), plain);
        }
    }
}

struct PublicEncryptRefusal {
    const char* name;
    bool nullKey;
    int length;
    int outSize;
    bool use2048;
    const char* key;  // replaces the real key when set
    const char* printed;
};

class RsaPublicEncryptRefusalTest : public RsaCryptTest,
                                    public testing::WithParamInterface<PublicEncryptRefusal> {};

TEST_P(RsaPublicEncryptRefusalTest, GivesMinusOneAndPrints) {
    const auto& c = GetParam();
    const std::string key = c.key ? c.key : (c.use2048 ? key2048_ : key1024_).publicPem;
    const std::string plain(200, 'p');
    std::vector<char> out(static_cast<size_t>(c.outSize) + 1);
    int n = 0;
    EXPECT_EQ(printedBy([&] {
                  n = rsaPublicEncrypt(c.nullKey ? nullptr : key.c_str(), plain.data(), c.length,
                                       out.data(), c.outSize);
              }),
              c.printed);
    EXPECT_EQ(n, -1);
}

const std::string kLongKey(600, 'A');

INSTANTIATE_TEST_SUITE_P(
    Refusals, RsaPublicEncryptRefusalTest,
    testing::Values(PublicEncryptRefusal{"NullKey", true, 10, 173, false, nullptr,
                                         "Rsa Encrypt Invalid parameter\n"},
                    PublicEncryptRefusal{"EmptyPlainText", false, 0, 173, false, nullptr,
                                         "Rsa Encrypt Invalid parameter\n"},
                    PublicEncryptRefusal{"PlainTextOfOneBlockAndOne", false, 118, 173, false,
                                         nullptr, "Rsa Encrypt Invalid parameter\n"},
                    PublicEncryptRefusal{"OutputWithoutRoomForTheZero", false, 117, 172, false,
                                         nullptr, "Rsa Encrypt Invalid parameter\n"},
                    PublicEncryptRefusal{"OutputTooSmallFor2048BitBlock", false, 10, 344, true,
                                         nullptr, "Rsa Encrypt Invalid parameter\n"},
                    PublicEncryptRefusal{"KeyTextLongerThanItsBuffer", false, 10, 173, false,
                                         kLongKey.c_str(), "Rsa Encrypt Invalid parameter\n"},
                    PublicEncryptRefusal{"UnreadableKey", false, 10, 173, false, "QUJD",
                                         "Failed to load public key\n"}),
    [](const testing::TestParamInfo<PublicEncryptRefusal>& info) {
        return std::string(info.param.name);
    });

TEST_F(RsaCryptTest, PublicEncryptWith2048BitKeyNeedsRoomForItsBlock) {
    const std::string text = encryptWithOurs(key2048_.publicPem, "secret", 345);
    ASSERT_EQ(text.size(), 344u);
    EXPECT_EQ(opensslDecrypt(key2048_, base64Decode(text), false), "secret");
}

TEST_F(RsaCryptTest, PrivateDecryptRefusals) {
    const std::string good = base64Encode(
        run({"openssl", "pkeyutl", "-encrypt", "-pubin", "-inkey", key1024_.publicPath}, "x"));
    const std::string other = base64Encode(
        run({"openssl", "pkeyutl", "-encrypt", "-pubin", "-inkey", key2048_.publicPath}, "x"));
    const std::string shortBlock = base64Encode(std::string(16, 'z'));
    const std::string tooLong(174, 'A');
    const std::string notABlock = base64Encode(std::string(128, '\x7f'));
    struct Row {
        const char* name;
        const char* key;
        const char* cipher;
        int cipherLength;
        int outSize;
        const char* printed;
    };
    const std::string& key = key1024_.privatePem;
    const Row rows[] = {
        {"NullKey", nullptr, good.c_str(), 172, 117, "Rsa Decrypt Invalid parameter\n"},
        {"NullCipher", key.c_str(), nullptr, 172, 117, "Rsa Decrypt Invalid parameter\n"},
        {"EmptyCipher", key.c_str(), good.c_str(), 0, 117, "Rsa Decrypt Invalid parameter\n"},
        {"CipherTextTooLong", key.c_str(), tooLong.c_str(), 174, 117,
         "Rsa Decrypt Invalid parameter\n"},
        {"OutputTooSmall", key.c_str(), good.c_str(), 172, 116, "Rsa Decrypt Invalid parameter\n"},
        // A 2048-bit private key does not fit the key text buffer.
        {"KeyTextLongerThanItsBuffer", key2048_.privatePem.c_str(), good.c_str(), 172, 117,
         "Rsa Decrypt Invalid parameter\n"},
        {"NotBase64", key.c_str(), "!!!!", 4, 117, "Failed to decode block\n"},
        {"UnreadableKey", "QUJD", good.c_str(), 172, 117, "Failed to load private key\n"},
        {"ShorterThanABlock", key.c_str(), shortBlock.c_str(), static_cast<int>(shortBlock.size()),
         117, "Failed private decrypt\n"},
        // The first 172 characters of a 2048-bit block decode to 129 bytes.
        {"LongerThanABlock", key.c_str(), other.c_str(), 172, 117, "Failed private decrypt\n"},
        {"NotAnEncryptedBlock", key.c_str(), notABlock.c_str(), 172, 117,
         "Failed private decrypt\n"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        std::vector<char> out(static_cast<size_t>(std::max(r.outSize, 1)));
        int n = 0;
        EXPECT_EQ(printedBy([&] {
                      n = rsaPrivateDecrypt(r.key, r.cipher, r.cipherLength, out.data(), r.outSize);
                  }),
                  r.printed);
        EXPECT_EQ(n, -1);
    }
}

// A key text with encryption headers is refused at once: nothing asks for a
// passphrase (OpenSSL would otherwise prompt on the terminal or standard error).
TEST_F(RsaCryptTest, PassphraseProtectedKeyIsRefusedWithoutPrompting) {
    const std::string plainKey = dir_->file("legacy-plain.pem");
    const std::string protectedKey = dir_->file("legacy-protected.pem");
    run({"openssl", "genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:512", "-out",
         plainKey});
    run({"openssl", "rsa", "-in", plainKey, "-traditional", "-aes128", "-passout", "pass:secret",
         "-out", protectedKey});
    std::string pem = readFile(protectedKey);
    for (const char* label : {"BEGIN ", "END "}) {
        const size_t at = pem.find(std::string(label) + "RSA PRIVATE KEY");
        ASSERT_NE(at, std::string::npos);
        pem.erase(at + std::strlen(label), 4);  // "RSA "
    }
    ASSERT_NE(pem.find("Proc-Type: 4,ENCRYPTED"), std::string::npos);
    ASSERT_LT(pem.size(), static_cast<size_t>(knet::utils::kRsaPrivateKeyTextSize));

    const std::string cipher(172, 'A');
    char out[128];
    testing::internal::CaptureStderr();
    const std::string printed = printedBy([&] {
        EXPECT_EQ(rsaPrivateDecrypt(pem.c_str(), cipher.c_str(), 172, out, sizeof out), -1);
    });
    const std::string prompted = testing::internal::GetCapturedStderr();
    EXPECT_EQ(printed, "Failed to load private key\n");
    EXPECT_EQ(prompted.find("pass phrase"), std::string::npos) << prompted;
}

// OAEP blocks of (key size - 42) bytes, each of which openssl decrypts.
TEST_F(RsaCryptTest, EncryptBlocksDecryptWithOpensslOaep) {
    SCOPED_TRACE("seed " + std::to_string(seed_));
    struct Row {
        const KeyPair* key;
        size_t length;
        size_t blocks;
    };
    for (const Row& r : {Row{&key1024_, 1, 1}, Row{&key1024_, 86, 1}, Row{&key1024_, 200, 3},
                         Row{&key2048_, 200, 1}, Row{&key2048_, 500, 3}}) {
        SCOPED_TRACE(std::to_string(r.key->bits) + " bits, " + std::to_string(r.length) + " bytes");
        const std::string plain = randomText(rng_, r.length);
        for (const std::string& key : {r.key->publicPem, bareBody(r.key->publicPem)}) {
            const std::string text = rsaPublicEncryptBlocks(key, plain);
            const size_t block = r.key->blockSize();
            EXPECT_EQ(text.size(), (r.blocks * block + 2) / 3 * 4);
            EXPECT_EQ(text.find('\n'), std::string::npos);
            const std::string cipher = base64Decode(text);
            ASSERT_EQ(cipher.size(), r.blocks * block);
            std::string joined;
            for (size_t at = 0; at < cipher.size(); at += block) {
                joined += opensslDecrypt(*r.key, cipher.substr(at, block), true);
            }
            EXPECT_EQ(joined, plain);
        }
    }
}

TEST_F(RsaCryptTest, EncryptBlocksEmptyInputsAndBadKey) {
    EXPECT_EQ(printedBy([] { EXPECT_EQ(rsaPublicEncryptBlocks("not a key", ""), ""); }), "")
        << "an empty text never touches the key";
    EXPECT_EQ(rsaPublicEncryptBlocks("", "plain"), "plain");
    EXPECT_EQ(printedBy([] { EXPECT_EQ(rsaPublicEncryptBlocks("QUJD", "plain"), ""); }),
              "Failed to load public key\n");
}

// While it lives, the library's random bytes come from here, and draw
// number `failAt` (from 1) fails. OAEP draws one seed per block, so that
// block's encryption fails. The bytes are no secret: only tests see them.
class FailingRandom {
public:
    explicit FailingRandom(int failAt) : saved_(RAND_get_rand_method()) {
        failAt_ = failAt;
        draws_ = 0;
        RAND_set_rand_method(&kMethod);
    }
    ~FailingRandom() { RAND_set_rand_method(saved_); }
    FailingRandom(const FailingRandom&) = delete;
    FailingRandom& operator=(const FailingRandom&) = delete;

    static int draws() { return draws_; }

private:
    static int bytes(unsigned char* out, int count) {
        if (++draws_ == failAt_) return 0;
        for (int i = 0; i < count; ++i)
            out[i] = static_cast<unsigned char>(draws_ * 31 + i);
        return 1;
    }
    static int status() { return 1; }

    static const RAND_METHOD kMethod;
    static int failAt_;
    static int draws_;
    const RAND_METHOD* saved_;
};

const RAND_METHOD FailingRandom::kMethod = {nullptr, &FailingRandom::bytes, nullptr,
                                            nullptr, &FailingRandom::bytes, &FailingRandom::status};
int FailingRandom::failAt_ = 0;
int FailingRandom::draws_ = 0;

// A text of three blocks whose first, middle or last block fails gives no
// text at all, never the other blocks as if they were the whole.
TEST_F(RsaCryptTest, EncryptBlocksFailWhenAnyBlockFails) {
    SCOPED_TRACE("seed " + std::to_string(seed_));
    const std::string plain = randomText(rng_, 200);  // three blocks of a 1024-bit key
    struct Row {
        const char* name;
        int failAt;  // 0: none fails
        size_t blocks;
    };
    for (const Row& r : {Row{"none", 0, 3}, Row{"first", 1, 0}, Row{"middle", 2, 0}, Row{"last", 3, 0}}) {
        SCOPED_TRACE(r.name);
        std::string text;
        {
            FailingRandom random(r.failAt);
            text = rsaPublicEncryptBlocks(key1024_.publicPem, plain);
            EXPECT_EQ(FailingRandom::draws(), r.failAt == 0 ? 3 : r.failAt) << "one seed per block";
        }
        EXPECT_EQ(base64Decode(text).size(), r.blocks * key1024_.blockSize());
        if (r.blocks == 0) {
            EXPECT_EQ(text, "");
        }
    }
}

// Blocks made with the private key (openssl pkeyutl -sign, PKCS#1 v1.5)
// come back joined, whatever the number of Base64 padding characters.
TEST_F(RsaCryptTest, DecryptBlocksRecoversOpensslSignedBlocks) {
    SCOPED_TRACE("seed " + std::to_string(seed_));
    struct Row {
        const KeyPair* key;
        size_t blocks;
    };
    for (const Row& r :
         {Row{&key1024_, 1}, Row{&key1024_, 2}, Row{&key1024_, 3}, Row{&key2048_, 2}}) {
        SCOPED_TRACE(std::to_string(r.key->bits) + " bits, " + std::to_string(r.blocks) +
                     " blocks");
        std::string plain, cipher;
        for (size_t i = 0; i < r.blocks; ++i) {
            // openssl pkeyutl signs at most 64 bytes without a digest.
            const std::string piece = randomText(rng_, 1 + rng_() % 64);
            plain += piece;
            cipher += opensslSign(*r.key, piece);
        }
        const std::string text = base64Encode(cipher);
        EXPECT_EQ(rsaPublicDecryptBlocks(r.key->publicPem, text), plain);
        EXPECT_EQ(rsaPublicDecryptBlocks(bareBody(r.key->publicPem), text), plain);
        // Text wrapped in lines, as MIME tools write it, reads the same.
        EXPECT_EQ(rsaPublicDecryptBlocks(r.key->publicPem, run({"base64", "-w", "64"}, cipher)),
                  plain);
        // A trailing part shorter than a block ends the walk cleanly.
        EXPECT_EQ(rsaPublicDecryptBlocks(r.key->publicPem, base64Encode(cipher + "tail")), plain);
    }
}

// A block whose first byte is zero is a valid block: the data after it is
// not dropped.
TEST_F(RsaCryptTest, DecryptBlocksKeepsABlockStartingWithZero) {
    const KeyPair& k = key1024_;
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(
        BIO_new_mem_buf(k.privatePem.data(), static_cast<int>(k.privatePem.size())), BIO_free);
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
        PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr), EVP_PKEY_free);
    ASSERT_TRUE(pkey);
    std::string message;
    for (int i = 0; i < 100000 && message.empty(); ++i) {
        const std::string candidate = "block-" + std::to_string(i);
        std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(
            EVP_PKEY_CTX_new_from_pkey(nullptr, pkey.get(), nullptr), EVP_PKEY_CTX_free);
        ASSERT_EQ(EVP_PKEY_sign_init(ctx.get()), 1);
        ASSERT_EQ(EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING), 1);
        unsigned char sig[128];
        size_t size = sizeof sig;
        ASSERT_EQ(EVP_PKEY_sign(ctx.get(), sig, &size,
                                reinterpret_cast<const unsigned char*>(candidate.data()),
                                candidate.size()),
                  1);
        if (sig[0] == 0) message = candidate;
    }
    ASSERT_FALSE(message.empty()) << "no signature with a leading zero byte found";
    const std::string zeroBlock = opensslSign(k, message);
    ASSERT_EQ(zeroBlock.size(), 128u);
    ASSERT_EQ(zeroBlock[0], '\0');
    const std::string text =
        base64Encode(opensslSign(k, "first") + zeroBlock + opensslSign(k, "last"));
    EXPECT_EQ(rsaPublicDecryptBlocks(k.publicPem, text), "first" + message + "last");
}

TEST_F(RsaCryptTest, DecryptBlocksFailures) {
    const KeyPair& k = key1024_;
    const std::string good = opensslSign(k, "good");
    // The walk ends at the first block that fails to decrypt.
    const std::string broken = base64Encode(good + std::string(128, '\x7f') + good);
    EXPECT_EQ(rsaPublicDecryptBlocks(k.publicPem, broken), "good");

    EXPECT_EQ(rsaPublicDecryptBlocks(k.publicPem, ""), "");
    EXPECT_EQ(rsaPublicDecryptBlocks("", "QUJD"), "QUJD");
    EXPECT_EQ(printedBy([&] { EXPECT_EQ(rsaPublicDecryptBlocks("QUJD", base64Encode(good)), ""); }),
              "Failed to load public key\n");
    EXPECT_EQ(printedBy([&] { EXPECT_EQ(rsaPublicDecryptBlocks(k.publicPem, "@@@@"), ""); }),
              "Failed to decode block\n");
}

}  // namespace
