/*
 * Checks how a context entry matches host names, how it compares certificate names, and how it
 * loads PEM root texts into an OpenSSL store. The host patterns are a table that runs without
 * certificates, while the loading tests make their own authorities with the openssl program and
 * are skipped where it is missing. Loading is read back on two sides, the list of kept texts and
 * the certificate store behind the context, since a refused text appears in the first and adds
 * nothing to the second. The encrypted case runs in a child process whose standard input is
 * prepared for it.
 */
#include "net/aio/ssl_context_entry.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "tests/support/child_process.h"
#include "tests/support/stdin_prompt.h"
#include "tests/support/test_ca.h"

namespace {

using knet::aio::SSLContextEntry;

// The name becomes the end of the test's name, so it must be unique and hold only letters, digits
// and underscores, as googletest demands.
struct MatchCase {
    const char* name;
    const char* pattern;
    const char* host;
    bool matches;
};

class PatternMatchTest : public testing::TestWithParam<MatchCase> {};

TEST_P(PatternMatchTest, RemainderContainedInTheName) {
    const MatchCase& c = GetParam();
    // The pattern loses its first character, whatever it is, and the rest is looked for in the
    // host. "*.example.com" leaves ".example.com", 12 characters, which the 11 of "example.com"
    // cannot contain. "*" leaves nothing, which every name contains, even an empty one; an empty
    // pattern has no character to lose and matches nothing.
    EXPECT_EQ(SSLContextEntry::patternMatches(c.pattern, c.host), c.matches);
}

INSTANTIATE_TEST_SUITE_P(
    Names, PatternMatchTest,
    testing::Values(
        MatchCase{"Subdomain", "*.example.com", "api.example.com", true},
        MatchCase{"FurtherLabelAfterTheRemainder", "*.example.com", "api.example.com.cn", true},
        MatchCase{"RemainderInTheMiddle", "*.example.com", "a.example.com.b.net", true},
        MatchCase{"BareDomainShorterThanTheRemainder", "*.example.com", "example.com", false},
        MatchCase{"RemainderWithoutLeadingDot", "*example.com", "example.com", true},
        MatchCase{"RemainderWithoutLeadingDotInALongerName", "*example.com", "myexample.com", true},
        MatchCase{"OtherDomain", "*.example.com", "api.example.org", false},
        MatchCase{"ComparedByteForByte", "*.Example.com", "api.example.com", false},
        MatchCase{"OneCharacterMatchesEverything", "*", "anything.at.all", true},
        MatchCase{"OneCharacterMatchesTheEmptyName", "*", "", true},
        MatchCase{"EmptyNameAgainstADomain", "*.example.com", "", false},
        MatchCase{"EmptyPatternMatchesNothing", "", "api.example.com", false},
        MatchCase{"AnyFirstCharacter", "?.example.com", "api.example.com", true}),
    [](const testing::TestParamInfo<MatchCase>& info) { return info.param.name; });

class SslContextEntryTest : public testing::Test {
protected:
    // Googletest builds a new fixture for each test, so the store starts empty and exact counts
    // can be expected.
    SSLContextEntry entry{SSL_CTX_new(TLS_client_method())};
};

TEST_F(SslContextEntryTest, CertificateNameIsThePatternIgnoringCase) {
    entry.setPattern("*.Example.com");
    EXPECT_TRUE(entry.matchesCertName("*.example.COM"));
    // Unlike a host, a certificate name is compared with the whole pattern, so the remainder alone
    // is not enough.
    EXPECT_FALSE(entry.matchesCertName(".example.com"));
    EXPECT_FALSE(entry.matchesCertName(""));
}

TEST_F(SslContextEntryTest, RootsGoIntoTheStoreAndEveryTextIsKept) {
    if (!halvo::test::haveProgram("openssl")) GTEST_SKIP() << "no openssl";
    halvo::test::TestCA ca("Entry Test Root");
    ASSERT_TRUE(ca.ok()) << ca.error();
    ASSERT_NE(entry.ctx(), nullptr);

    // The unreadable text goes in first: the two kept texts and the single stored certificate
    // below then show that it was remembered without reaching the store.
    EXPECT_FALSE(
        entry.addRootCA("-----BEGIN CERTIFICATE-----\nnot base64\n-----END CERTIFICATE-----\n"));
    EXPECT_TRUE(entry.addRootCA(ca.certPem()));
    ASSERT_EQ(entry.rootCAs().size(), 2u);
    EXPECT_EQ(entry.rootCAs().back(), ca.certPem());

    // The get0 calls here lend pointers that belong to the store, so nothing is freed.
    STACK_OF(X509_OBJECT)* objects = X509_STORE_get0_objects(SSL_CTX_get_cert_store(entry.ctx()));
    // Fatal on a mismatch, because the next line takes element 0.
    ASSERT_EQ(sk_X509_OBJECT_num(objects), 1);
    X509* stored = X509_OBJECT_get0_X509(sk_X509_OBJECT_value(objects, 0));
    // Zeroed, so that a subject without a common name compares as an empty string and not as stray
    // bytes.
    char subject[256] = {};
    X509_NAME_get_text_by_NID(X509_get_subject_name(stored), NID_commonName, subject,
                              sizeof subject);
    EXPECT_STREQ(subject, "Entry Test Root");
}

// A root bundle holds several certificates: all of them are trusted, and
// one that cannot be read makes the whole text count as unreadable.
TEST(SslContextEntryBundleTest, EveryCertificateOfATextOrNone) {
    if (!halvo::test::haveProgram("openssl")) GTEST_SKIP() << "no openssl";
    halvo::test::TestCA first("Bundle Entry Root 1");
    halvo::test::TestCA second("Bundle Entry Root 2");
    ASSERT_TRUE(first.ok() && second.ok()) << first.error() << second.error();
    // The markers are right but the body is too short for a certificate, so reading fails inside a
    // block, unlike a text that has no block at all.
    const std::string damaged = "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n";
    struct Case {
        const char* name;
        std::string pem;
        bool added;
        int stored;
    };
    // The damaged block stands on either side of the good one because order matters to a loader
    // that stores as it reads: with the good one first, it would leave 1 in the store instead of
    // 0.
    const Case cases[] = {
        {"one certificate", first.certPem(), true, 1},
        {"two certificates", first.certPem() + second.certPem(), true, 2},
        {"two certificates with text around them",
         "bundle\n" + first.certPem() + "second root:\n" + second.certPem() + "end\n", true, 2},
        {"a damaged certificate", damaged, false, 0},
        {"a damaged certificate after a good one", first.certPem() + damaged, false, 0},
        {"a damaged certificate before a good one", damaged + first.certPem(), false, 0},
        {"no certificate", "no certificate here", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new entry for each row keeps one row's certificates out of the next row's counts.
        SSLContextEntry entry(SSL_CTX_new(TLS_client_method()));
        ASSERT_NE(entry.ctx(), nullptr);
        EXPECT_EQ(entry.addRootCA(c.pem), c.added);
        // One text is kept per call, however many certificates it holds and even when it is
        // refused: the two-certificate row keeps 1 text and stores 2 certificates.
        EXPECT_EQ(entry.rootCAs().size(), 1u);
        EXPECT_EQ(sk_X509_OBJECT_num(X509_STORE_get0_objects(SSL_CTX_get_cert_store(entry.ctx()))),
                  c.stored);
    }
}

// `pem`'s first certificate as a PEM block encrypted under `passphrase`, with
// the Proc-Type and DEK-Info headers that say so.
std::string encryptedCertificateBlock(const std::string& pem, const std::string& passphrase) {
    // The BIO reads the string's own memory without copying it, so `pem` has to outlive it.
    std::unique_ptr<BIO, decltype(&BIO_free)> in(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())),
                                                 &BIO_free);
    std::unique_ptr<X509, decltype(&X509_free)> cert(
        in ? PEM_read_bio_X509(in.get(), nullptr, nullptr, nullptr) : nullptr, &X509_free);
    std::unique_ptr<BIO, decltype(&BIO_free)> out(BIO_new(BIO_s_mem()), &BIO_free);
    // A failed input BIO is caught here too, as it leaves `cert` null.
    if (!cert || !out) return {};
    // OpenSSL's signature wants a non-const pointer, though it only reads the passphrase. With the
    // passphrase given here, no callback is needed to ask for one.
    auto* pass = reinterpret_cast<unsigned char*>(const_cast<char*>(passphrase.data()));
    if (PEM_ASN1_write_bio(reinterpret_cast<i2d_of_void*>(i2d_X509), PEM_STRING_X509, out.get(), cert.get(),
                           EVP_aes_128_cbc(), pass, static_cast<int>(passphrase.size()), nullptr, nullptr) != 1) {
        return {};
    }
    char* data = nullptr;
    // `data` points into the BIO's buffer, so the string must be copied out before `out` is
    // released on return.
    const long length = BIO_get_mem_data(out.get(), &data);
    return length > 0 ? std::string(data, static_cast<size_t>(length)) : std::string();
}

// Root texts come from files: a certificate block that says it is encrypted
// is refused, and no passphrase is asked for, neither on the terminal nor on
// standard input (one that waits there stays unread). Run without a terminal,
// so that a prompt reads standard input instead of waiting on the terminal.
TEST(SslContextEntryBundleTest, EncryptedCertificateIsRefusedWithoutAskingForAPassphrase) {
    if (!halvo::test::haveProgram("openssl")) GTEST_SKIP() << "no openssl";
    halvo::test::TestCA ca("Encrypted Entry Root");
    ASSERT_TRUE(ca.ok()) << ca.error();
    const std::string passphrase = "root-pass";
    const std::string encrypted = encryptedCertificateBlock(ca.certPem(), passphrase);
    // Without this check an empty result from the helper would also count 0 certificates, and the
    // test would pass without an encrypted block.
    ASSERT_NE(encrypted.find("Proc-Type: 4,ENCRYPTED"), std::string::npos) << encrypted;

    // In this style the child starts the program afresh and runs this test again from its top, so
    // everything above must be repeatable.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The line waiting on standard input is the right passphrase, so a reader that took it could
    // decrypt the block and count 1. "root-pass" and its newline make the 10 unread bytes. The
    // count starts at -1, so a callback that never ran is not taken for a count of 0.
    EXPECT_EXIT(
        {
            const std::string line = passphrase + "\n";
            int count = -1;
            const int unread = halvo::test::stdinLeftUnreadAfter(
                line, [&] { count = SSLContextEntry::certificateCount(encrypted); });
            std::fprintf(stderr, "certificates %d, unread %d\n", count, unread);
            std::_Exit(count == 0 && unread == static_cast<int>(line.size()) ? 0 : 1);
        },
        testing::ExitedWithCode(0), "certificates 0, unread 10");
}

}  // namespace
