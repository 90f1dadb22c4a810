#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace halvo::test {

// A certificate made by TestCA::issue: the PEM files a TLS peer (nginx,
// openssl s_server) is started with.
struct TestCertificate {
    bool ok = false;
    std::string certPath;   // the leaf alone
    std::string keyPath;    // its private key, unencrypted
    std::string chainPath;  // the leaf followed by the issuing intermediates (not the root)
    // The issuing intermediates alone (s_server's -cert_chain); empty for a
    // leaf signed by a root.
    std::string intermediatesPath;

    std::string certPem() const;
    // SHA-256 of the leaf's DER form as 64 lower-case hex digits, computed
    // by `openssl x509 -fingerprint`.
    std::string sha256Fingerprint() const;
};

// What goes into a leaf certificate besides its common name.
struct LeafNames {
    std::vector<std::string> dnsNames;     // subjectAltName DNS entries
    std::vector<std::string> ipAddresses;  // subjectAltName IP entries
};

// A certificate authority made with `openssl` at test time (EC P-256 keys,
// so it is quick), in a folder of its own that goes with the object. Every
// CA is new: two TestCA objects never trust each other's certificates.
//
// Not thread-safe; make certificates before starting the peers.
class TestCA {
public:
    // A self-signed root whose subject common name is `commonName`.
    explicit TestCA(const std::string& commonName = "Halvo Test Root CA");
    ~TestCA();
    TestCA(const TestCA&) = delete;
    TestCA& operator=(const TestCA&) = delete;

    // False when openssl failed; `error()` then says why.
    bool ok() const { return ok_; }
    const std::string& error() const { return error_; }

    // The root (or, for an intermediate, this CA's own certificate).
    const std::string& certPath() const { return certPath_; }
    std::string certPem() const;

    // A server certificate signed by this CA with subject CN `commonName`
    // and the given alternative names (none: the certificate carries no
    // subjectAltName, so only its common name names it).
    TestCertificate issue(const std::string& commonName, const LeafNames& names = {});
    // A CA signed by this one; its leaves chain through it to this CA.
    std::unique_ptr<TestCA> intermediate(const std::string& commonName);

private:
    TestCA(TestCA* parent, const std::string& commonName);
    bool makeRoot(const std::string& commonName);
    bool makeIntermediate(const std::string& commonName);
    bool run(const std::vector<std::string>& argv);
    std::string nextName(const std::string& stem);

    TempDir dir_;
    TestCA* parent_ = nullptr;  // the signing CA of an intermediate; outlives it
    bool ok_ = false;
    std::string error_;
    std::string certPath_;
    std::string keyPath_;
    std::string configPath_;
    // This CA's certificate followed by those of its issuing intermediates.
    std::string chainPem_;
    int serial_ = 0;
};

}  // namespace halvo::test
