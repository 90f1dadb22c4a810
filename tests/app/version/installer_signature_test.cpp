#include "app/version/installer_signature.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "tests/support/stdin_prompt.h"
#include "tests/support/temp_dir.h"

namespace {

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using Bio = std::unique_ptr<BIO, decltype(&BIO_free)>;

std::string bioText(BIO* bio) {
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio, &data);
    return length > 0 ? std::string(data, static_cast<size_t>(length)) : std::string();
}

// The public half of `key` as a PEM block; encrypted under `passphrase`
// (with the Proc-Type and DEK-Info headers that say so) when one is given.
std::string publicKeyPem(EVP_PKEY* key, const std::string& passphrase = {}) {
    Bio out(BIO_new(BIO_s_mem()), &BIO_free);
    if (!out) return {};
    auto* pass = reinterpret_cast<unsigned char*>(const_cast<char*>(passphrase.data()));
    const EVP_CIPHER* cipher = passphrase.empty() ? nullptr : EVP_aes_128_cbc();
    if (PEM_ASN1_write_bio(reinterpret_cast<i2d_of_void*>(i2d_PUBKEY), PEM_STRING_PUBLIC, out.get(), key, cipher,
                           passphrase.empty() ? nullptr : pass, static_cast<int>(passphrase.size()), nullptr,
                           nullptr) != 1) {
        return {};
    }
    return bioText(out.get());
}

// The SHA-256 signature of `content` by `key`, as `openssl dgst -sign` writes it.
std::string sign(EVP_PKEY* key, const std::string& content) {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    size_t length = 0;
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key) != 1 ||
        EVP_DigestSign(ctx.get(), nullptr, &length, reinterpret_cast<const unsigned char*>(content.data()),
                       content.size()) != 1) {
        return {};
    }
    std::vector<unsigned char> signature(length);
    if (EVP_DigestSign(ctx.get(), signature.data(), &length, reinterpret_cast<const unsigned char*>(content.data()),
                       content.size()) != 1) {
        return {};
    }
    return std::string(reinterpret_cast<const char*>(signature.data()), length);
}

void writeFile(const std::string& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
}

// The installer key comes from the settings, never from a person at a
// terminal: a key block that says it is encrypted is refused, and no
// passphrase is asked for on the terminal or read from standard input (one
// waiting there stays unread). The child runs without a terminal, so that a
// prompt would read standard input instead of waiting on the terminal.
TEST(InstallerSignature, AnEncryptedKeyIsRefusedWithoutAskingForAPassphrase) {
    Key key(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(2048)), &EVP_PKEY_free);
    ASSERT_TRUE(key);
    halvo::test::TempDir dir;
    const std::string file = dir.file("setup.bin");
    const std::string content = "installer bytes";
    writeFile(file, content);
    writeFile(file + ".sig", sign(key.get(), content));
    // The same key in the clear verifies the file: the refusal below is the
    // encryption's, not a broken signature's.
    ASSERT_TRUE(kapp::version::verifyDetachedSignature(file, file + ".sig", publicKeyPem(key.get())));

    const std::string passphrase = "key-pass";
    const std::string encrypted = publicKeyPem(key.get(), passphrase);
    ASSERT_NE(encrypted.find("Proc-Type: 4,ENCRYPTED"), std::string::npos) << encrypted;
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            const std::string line = passphrase + "\n";
            bool verified = true;
            const int unread = halvo::test::stdinLeftUnreadAfter(line, [&] {
                verified = kapp::version::verifyDetachedSignature(file, file + ".sig", encrypted);
            });
            std::fprintf(stderr, "verified %d, unread %d\n", verified ? 1 : 0, unread);
            std::_Exit(!verified && unread == static_cast<int>(line.size()) ? 0 : 1);
        },
        testing::ExitedWithCode(0), "verified 0, unread 9");
}

}  // namespace
