/*
 * Checks the process-wide manager that ties root certificates to host patterns and makes TLS
 * objects from them. Roots are registered under a pattern, a lookup by host or certificate name
 * finds their entry, and a new TLS object takes its server name and its peer checks from the host.
 * Hosts marked as trusted on first use get an object without a registered pattern. Refusals and
 * warnings are read from the captured log. Marks and pins outlive a test, so the tests that set
 * them also take them back.
 */
#include "net/aio/ssl_manager.h"

#include <gtest/gtest.h>

#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include "net/aio/ssl_context_entry.h"
#include "tests/support/child_process.h"
#include "tests/support/log_capture.h"
#include "tests/support/test_ca.h"

namespace {

using halvo::test::LogCapture;
using halvo::test::TestCA;
using knet::aio::SSLContextEntry;
using knet::aio::SSLManager;

// The store is process-wide and keeps what it is given, so every pattern
// here is unique to its test and contains no other test's remainder.

size_t count(const std::string& text, const std::string& part) {
    size_t n = 0;
    // The search goes on one character after the last hit, so overlapping hits count too: "aa" is
    // found twice in "aaa".
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

class SslManagerTest : public testing::Test {
protected:
    void SetUp() override {
        // A skip during set-up keeps the test body from running, so this covers the tests that
        // make no roots as well.
        if (!halvo::test::haveProgram("openssl")) GTEST_SKIP() << "no openssl";
    }
    // PEM texts of `n` new roots.
    static std::list<std::string> roots(int n) {
        std::list<std::string> out;
        for (int i = 0; i < n; ++i) {
            TestCA ca("Manager Test Root " + std::to_string(i));
            // An authority that could not be made is left out, so the list can be shorter than
            // `n`; the tests that compare exact numbers fail then.
            if (ca.ok()) out.push_back(ca.certPem());
        }
        return out;
    }
    SSLManager& manager = SSLManager::instance();
};

TEST_F(SslManagerTest, EmptyPatternOrListIsNotRegistered) {
    EXPECT_FALSE(manager.addRootCAs("", roots(1)));
    EXPECT_FALSE(manager.addRootCAs("*.empty-list.mgr.invalid", {}));
    // The lookup shows that the refused call left no entry behind.
    EXPECT_EQ(manager.findEntry("x.empty-list.mgr.invalid", nullptr), nullptr);
}

TEST_F(SslManagerTest, PatternContainingARegisteredRemainderIsRefused) {
    ASSERT_TRUE(manager.addRootCAs("*.dup.mgr.invalid", roots(1)));
    LogCapture log;
    // Without its first character this is "api.dup.mgr.invalid", which contains the registered
    // ".dup.mgr.invalid". The same pattern given twice is refused by the same rule, as the table
    // below shows.
    EXPECT_FALSE(manager.addRootCAs("*api.dup.mgr.invalid", roots(1)));
    EXPECT_EQ(count(log.take(), "Domain has been added to SSLCtx! sslmanager "), 1u);

    // The refused row comes first, so finding the second one afterwards proves that the table is
    // worked through past an error.
    manager.registerRootTable(
        {{"*.dup.mgr.invalid", roots(1)}, {"*.dup-free.mgr.invalid", roots(1)}});
    const std::string lines = log.take();
    EXPECT_EQ(count(lines, "add cert error: name: *.dup.mgr.invalid"), 1u) << lines;
    EXPECT_EQ(count(lines, "add cert error"), 1u) << lines;
    EXPECT_NE(manager.findEntry("svc.dup-free.mgr.invalid", nullptr), nullptr);
}

TEST_F(SslManagerTest, EightRootsAreAllKeptWithOneWarning) {
    LogCapture log;
    ASSERT_TRUE(manager.addRootCAs("*.seven.mgr.invalid", roots(7)));
    EXPECT_EQ(count(log.take(), "RootCA is full!"), 0u);
    // The eighth root brings the warning, but it is a warning only: the call succeeds and all 8
    // texts are kept.
    ASSERT_TRUE(manager.addRootCAs("*.eight.mgr.invalid", roots(8)));
    EXPECT_EQ(count(log.take(), "RootCA is full! sslmanager "), 1u);
    const SSLContextEntry* entry = manager.findEntry("svc.eight.mgr.invalid", nullptr);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->rootCAs().size(), 8u);
}

TEST_F(SslManagerTest, TextsThatDoNotLoadLeaveTheOthersRegistered) {
    std::list<std::string> texts = {"", "no certificate here"};
    // The good root goes last, so it is registered only if the two failures before it do not end
    // the loop.
    texts.splice(texts.end(), roots(1));
    LogCapture log;
    ASSERT_TRUE(manager.addRootCAs("*.partly.mgr.invalid", texts));
    // Both the empty and the unreadable text are logged as errors, yet the call succeeds because
    // one root loaded.
    EXPECT_EQ(count(log.take(), "saveRootCA error! sslmanager "), 2u);
    const SSLContextEntry* entry = manager.findEntry("svc.partly.mgr.invalid", nullptr);
    ASSERT_NE(entry, nullptr);
    // The empty text is not kept; the unreadable one is.
    EXPECT_EQ(entry->rootCAs().size(), 2u);
}

TEST_F(SslManagerTest, FirstRegisteredMatchWinsAndCertificateNamesIgnoreCase) {
    ASSERT_TRUE(manager.addRootCAs("*.order-a.mgr.invalid", roots(1)));
    ASSERT_TRUE(manager.addRootCAs("*.order-b.mgr.invalid", roots(1)));
    const SSLContextEntry* a = manager.findEntry("x.order-a.mgr.invalid", nullptr);
    const SSLContextEntry* b = manager.findEntry("x.order-b.mgr.invalid", nullptr);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, b);
    // The name contains both remainders, with that of `b` earlier in the text; `a` is found
    // because it was registered first, so position in the name does not count.
    EXPECT_EQ(manager.findEntry("x.order-b.mgr.invalid.order-a.mgr.invalid", nullptr), a);
    // The address fits no pattern, so the certificate name decides. It must equal the whole
    // pattern apart from case, which is why the next line, lacking the star, finds nothing.
    EXPECT_EQ(manager.findEntry("192.0.2.1", "*.ORDER-B.mgr.invalid"), b);
    EXPECT_EQ(manager.findEntry("192.0.2.1", ".order-b.mgr.invalid"), nullptr);
    EXPECT_EQ(manager.findEntry("192.0.2.1", nullptr), nullptr);
}

struct TlsObjectCase {
    const char* name;
    const char* host;
    const char* certName;
    bool firstUse;
    const char* sni;          // null: none sent
    const char* checkedHost;  // the name OpenSSL checks, null for none
    const char* checkedIp;    // the address OpenSSL checks, null for none
};

class SslManagerNewSslTest : public SslManagerTest,
                             public testing::WithParamInterface<TlsObjectCase> {
protected:
    // Registered once for the suite, since a second registration of the same pattern would be
    // refused. The program is looked for here as well, because this runs before the fixture's own
    // set-up can skip anything.
    static void SetUpTestSuite() {
        if (halvo::test::haveProgram("openssl")) {
            SSLManager::instance().addRootCAs("*.objects.mgr.invalid", roots(1));
        }
    }
};

TEST_P(SslManagerNewSslTest, NamesAndChecksFollowTheHost) {
    const TlsObjectCase& c = GetParam();
    const int port = 4431;
    // The mark has to stand before the object is made, as newSSL reads it then.
    manager.setTrustOnFirstUse(c.host, port, c.firstUse);
    std::shared_ptr<SSLManager::PeerCheck> check;
    SSL* ssl = manager.newSSL(c.host, port, c.certName, &check);
    // Taken back before the first fatal check, which could leave the test early and keep the mark
    // in the shared manager. The check object still reports the mark further down, so it holds its
    // own value.
    manager.setTrustOnFirstUse(c.host, port, false);
    ASSERT_NE(ssl, nullptr);
    ASSERT_NE(check, nullptr);
    EXPECT_EQ(check->host(), c.host);
    EXPECT_EQ(check->port(), port);
    EXPECT_EQ(check->trustOnFirstUse(), c.firstUse);

    const char* sni = SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name);
    // EXPECT_STREQ accepts null on both sides and fails when only one is null, so a null in the
    // table means that nothing may be set.
    EXPECT_STREQ(sni, c.sni);
    X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
    EXPECT_STREQ(X509_VERIFY_PARAM_get0_host(param, 0), c.checkedHost);
    // Unlike the borrowed host above, this text is allocated for the caller. It is null when no
    // address is set, which OPENSSL_free accepts.
    char* ip = X509_VERIFY_PARAM_get1_ip_asc(param);
    EXPECT_STREQ(ip, c.checkedIp);
    OPENSSL_free(ip);
    SSL_free(ssl);
}

// Addresses send no server name, as that extension carries host names only. OpenSSL prints the
// IPv6 address from its binary form, so "2001:db8::7" comes back in capitals with its zeros
// written out. The two rows trusted on first use fit no pattern and have neither name nor address
// checked by OpenSSL, though the host name is still sent.
INSTANTIATE_TEST_SUITE_P(
    Hosts, SslManagerNewSslTest,
    testing::Values(TlsObjectCase{"HostName", "svc.objects.mgr.invalid", "", false,
                                  "svc.objects.mgr.invalid", "svc.objects.mgr.invalid", nullptr},
                    TlsObjectCase{"IPv4WithCertificateName", "192.0.2.7", "*.objects.mgr.invalid",
                                  false, nullptr, nullptr, "192.0.2.7"},
                    TlsObjectCase{"IPv6WithCertificateName", "2001:db8::7", "*.objects.mgr.invalid",
                                  false, nullptr, nullptr, "2001:DB8:0:0:0:0:0:7"},
                    TlsObjectCase{"TrustedOnFirstUseName", "mgmt.first-use.invalid", "", true,
                                  "mgmt.first-use.invalid", nullptr, nullptr},
                    TlsObjectCase{"TrustedOnFirstUseAddress", "192.0.2.8", "", true, nullptr,
                                  nullptr, nullptr}),
    [](const testing::TestParamInfo<TlsObjectCase>& info) { return info.param.name; });

TEST_F(SslManagerTest, NoTlsObjectForAnUnknownHost) {
    // Neither a pattern nor a mark covers these hosts, so there are no roots to check against and
    // no object is made.
    EXPECT_EQ(manager.newSSL("svc.unknown-host.invalid", 443, ""), nullptr);
    EXPECT_EQ(manager.newSSL("192.0.2.9", 443, "*.unregistered.invalid"), nullptr);
}

TEST_F(SslManagerTest, TrustOnFirstUseMarksAreByHostIgnoringCaseAndPort) {
    manager.setTrustOnFirstUse("Mgmt.Marks.Invalid", 8443, true);
    EXPECT_TRUE(manager.isTrustOnFirstUse("mgmt.marks.invalid", 8443));
    EXPECT_FALSE(manager.isTrustOnFirstUse("mgmt.marks.invalid", 443));
    EXPECT_FALSE(manager.isTrustOnFirstUse("other.marks.invalid", 8443));
    // Written in yet another case, to show that removal finds the same mark as setting did.
    manager.setTrustOnFirstUse("MGMT.marks.invalid", 8443, false);
    EXPECT_FALSE(manager.isTrustOnFirstUse("mgmt.marks.invalid", 8443));
}

TEST_F(SslManagerTest, PinPeerGoesToThePinStore) {
    const std::string fingerprint(64, 'c');
    // Two characters are refused where 64 are accepted, so the length of a fingerprint is checked
    // before it is stored.
    EXPECT_FALSE(manager.pinPeer("mgmt.pins.invalid", 8443, "cc"));
    EXPECT_TRUE(manager.pinPeer("mgmt.pins.invalid", 8443, fingerprint));
    EXPECT_EQ(manager.pins().find("mgmt.pins.invalid", 8443), fingerprint);
    // Removed again, so that the pin does not stay in the store after the test.
    manager.pins().unpin("mgmt.pins.invalid", 8443);
}

}  // namespace
