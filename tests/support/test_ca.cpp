/*
 * Builds certificate chains by running openssl on files in each CA's temporary folder. A
 * constructor makes either a self-signed root or an intermediate signed by its parent, and issue()
 * then signs leaves with that CA's key. Each step needs the files of the one before, so the first
 * failing command ends the work and leaves its text in error_. Serial numbers come from a counter
 * in the signing CA, shared by its leaves and intermediates.
 */
#include "tests/support/test_ca.h"

#include <cctype>
#include <fstream>
#include <sstream>

#include "tests/support/child_process.h"

namespace halvo::test {
namespace {

// No system configuration is read, so the certificates do not depend on
// the machine's openssl.cnf.
constexpr const char* kConfig =
    "[req]\n"
    "distinguished_name = dn\n"
    "prompt = no\n"
    "[dn]\n"
    "CN = unused\n"
    "[ca_ext]\n"
    "basicConstraints = critical, CA:TRUE\n"
    "keyUsage = critical, keyCertSign, cRLSign\n"
    "subjectKeyIdentifier = hash\n";

constexpr const char* kDays = "3650";

// A file that cannot be opened gives an empty string, not an error.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

bool writeFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
    return static_cast<bool>(out);
}

// -nodes leaves the key unencrypted, so openssl asks for no passphrase here or when the key is
// used to sign.
std::vector<std::string> newKeyArgs(const std::string& keyPath) {
    return {"-newkey", "ec",      "-pkeyopt", "ec_paramgen_curve:prime256v1",
            "-nodes",  "-keyout", keyPath};
}

std::string altNames(const LeafNames& names) {
    std::string out;
    for (const auto& d : names.dnsNames) out += (out.empty() ? "" : ", ") + std::string("DNS:") + d;
    for (const auto& ip : names.ipAddresses)
        out += (out.empty() ? "" : ", ") + std::string("IP:") + ip;
    return out;
}

}  // namespace

std::string TestCertificate::certPem() const { return readFile(certPath); }

std::string TestCertificate::sha256Fingerprint() const {
    const CommandResult r =
        runCommand({"openssl", "x509", "-in", certPath, "-noout", "-fingerprint", "-sha256"});
    if (r.exitCode != 0) return {};
    // openssl prints a label, '=' and colon-separated pairs. The label has to be skipped because
    // it contains hex letters itself; "sha256 Fingerprint=AB:0C" becomes "ab0c".
    const size_t eq = r.out.find('=');
    if (eq == std::string::npos) return {};
    std::string hex;
    for (size_t i = eq + 1; i < r.out.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(r.out[i]);
        if (std::isxdigit(c)) hex += static_cast<char>(std::tolower(c));
    }
    return hex;
}

TestCA::TestCA(const std::string& commonName) { ok_ = makeRoot(commonName); }

TestCA::TestCA(TestCA* parent, const std::string& commonName) : parent_(parent) {
    ok_ = makeIntermediate(commonName);
}

TestCA::~TestCA() = default;

std::string TestCA::certPem() const { return readFile(certPath_); }

bool TestCA::run(const std::vector<std::string>& argv) {
    const CommandResult r = runCommand(argv);
    if (r.exitCode == 0) return true;
    std::string line;
    for (const auto& a : argv) line += a + " ";
    // Holds only the latest failure; a later successful command does not clear it.
    error_ = line + "failed (" + std::to_string(r.exitCode) + "): " + r.err;
    return false;
}

// Also advances serial_, which issue() relies on for the certificate's serial number.
std::string TestCA::nextName(const std::string& stem) {
    return dir_.file(stem + std::to_string(++serial_));
}

bool TestCA::makeRoot(const std::string& commonName) {
    configPath_ = dir_.file("openssl.cnf");
    certPath_ = dir_.file("ca.pem");
    keyPath_ = dir_.file("ca.key");
    if (!writeFile(configPath_, kConfig)) {
        error_ = "cannot write " + configPath_;
        return false;
    }
    // -x509 makes req output a self-signed certificate instead of a request, so the root needs no
    // separate signing step.
    std::vector<std::string> argv = {"openssl", "req", "-x509", "-config", configPath_};
    for (auto& a : newKeyArgs(keyPath_)) argv.push_back(a);
    argv.insert(argv.end(), {"-subj", "/CN=" + commonName, "-days", kDays, "-extensions", "ca_ext",
                             "-out", certPath_});
    if (!run(argv)) return false;
    chainPem_ = certPem();
    return true;
}

bool TestCA::makeIntermediate(const std::string& commonName) {
    // Checked first because signing reads the parent's certificate and key files.
    if (!parent_ || !parent_->ok()) {
        error_ = "the signing CA is not usable";
        return false;
    }
    configPath_ = dir_.file("openssl.cnf");
    certPath_ = dir_.file("ca.pem");
    keyPath_ = dir_.file("ca.key");
    const std::string csr = dir_.file("ca.csr");
    if (!writeFile(configPath_, kConfig)) {
        error_ = "cannot write " + configPath_;
        return false;
    }
    std::vector<std::string> req = {"openssl", "req", "-new", "-config", configPath_};
    for (auto& a : newKeyArgs(keyPath_)) req.push_back(a);
    req.insert(req.end(), {"-subj", "/CN=" + commonName, "-out", csr});
    if (!run(req)) return false;
    // Taken from the parent's counter because an issuer's serial numbers must be unique. If the
    // parent has issued one leaf, that leaf has 1001 and this CA gets 1002.
    const std::string serial = std::to_string(1000 + ++parent_->serial_);
    // The extensions come from -extfile, as the request carries none; without ca_ext this
    // certificate would not be marked as a CA.
    if (!run({"openssl", "x509", "-req", "-in", csr, "-CA", parent_->certPath_, "-CAkey",
              parent_->keyPath_, "-set_serial", serial, "-days", kDays, "-extfile", configPath_,
              "-extensions", "ca_ext", "-out", certPath_})) {
        return false;
    }
    // Parents that are themselves intermediates travel in the chain too; the
    // root never does.
    chainPem_ = certPem() + (parent_->parent_ ? parent_->chainPem_ : std::string());
    return true;
}

// Every early return hands back a leaf whose ok is still false, possibly with paths to files that
// were not written. A failure here leaves the CA's own ok_ unchanged.
TestCertificate TestCA::issue(const std::string& commonName, const LeafNames& names) {
    TestCertificate leaf;
    if (!ok_) return leaf;
    const std::string base = nextName("leaf");
    leaf.certPath = base + ".pem";
    leaf.keyPath = base + ".key";
    leaf.chainPath = base + "-chain.pem";
    const std::string csr = base + ".csr";
    const std::string ext = base + ".ext";

    // The keyid setting refers to the issuer's subject key identifier, which ca_ext puts into each
    // CA certificate.
    std::string extText =
        "[leaf_ext]\n"
        "basicConstraints = critical, CA:FALSE\n"
        "keyUsage = critical, digitalSignature\n"
        "extendedKeyUsage = serverAuth\n"
        "authorityKeyIdentifier = keyid\n";
    const std::string alt = altNames(names);
    // With no names the line is left out altogether.
    if (!alt.empty()) extText += "subjectAltName = " + alt + "\n";
    if (!writeFile(ext, extText)) {
        error_ = "cannot write " + ext;
        return leaf;
    }
    std::vector<std::string> req = {"openssl", "req", "-new", "-config", configPath_};
    for (auto& a : newKeyArgs(leaf.keyPath)) req.push_back(a);
    req.insert(req.end(), {"-subj", "/CN=" + commonName, "-out", csr});
    if (!run(req)) return leaf;
    // nextName() has already advanced serial_, so the first certificate from a fresh CA is leaf1
    // with serial 1001.
    if (!run({"openssl", "x509", "-req", "-in", csr, "-CA", certPath_, "-CAkey", keyPath_,
              "-set_serial", std::to_string(1000 + serial_), "-days", kDays, "-extfile", ext,
              "-extensions", "leaf_ext", "-out", leaf.certPath})) {
        return leaf;
    }
    // A root signs its leaves directly: the chain is the leaf alone.
    const std::string intermediates = parent_ ? chainPem_ : std::string();
    // For a root R, an intermediate A and B signed by A, a leaf from B gets the chain leaf, B, A:
    // each certificate is followed by its signer.
    if (!writeFile(leaf.chainPath, readFile(leaf.certPath) + intermediates)) {
        error_ = "cannot write " + leaf.chainPath;
        return leaf;
    }
    if (!intermediates.empty()) {
        leaf.intermediatesPath = base + "-intermediates.pem";
        if (!writeFile(leaf.intermediatesPath, intermediates)) {
            error_ = "cannot write " + leaf.intermediatesPath;
            return leaf;
        }
    }
    leaf.ok = true;
    return leaf;
}

std::unique_ptr<TestCA> TestCA::intermediate(const std::string& commonName) {
    // The constructor is private, so std::make_unique cannot call it. The new CA keeps a plain
    // pointer to this one, which must outlive it.
    return std::unique_ptr<TestCA>(new TestCA(this, commonName));
}

}  // namespace halvo::test
