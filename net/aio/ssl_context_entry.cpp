#include "net/aio/ssl_context_entry.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <vector>

#include "util/crypto/no_passphrase.h"
#include "util/string/text.h"

namespace knet::aio {

namespace {

struct X509Free {
    void operator()(X509* cert) const { X509_free(cert); }
};
using Certificate = std::unique_ptr<X509, X509Free>;

// Every certificate of `pem`, in order; empty when it holds none or when
// any of them cannot be read, so that a damaged bundle is not half trusted.
std::vector<Certificate> readCertificates(const std::string& pem) {
    std::vector<Certificate> certs;
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    if (!bio) return certs;
    ERR_clear_error();
    while (X509* cert = PEM_read_bio_X509(bio, nullptr, kutil::crypto::noPassphrase, nullptr)) certs.emplace_back(cert);
    BIO_free(bio);
    // The reader ends a good text by finding no further certificate in it;
    // anything else is a block it could not decode.
    const unsigned long end = ERR_peek_last_error();
    const bool whole = ERR_GET_LIB(end) == ERR_LIB_PEM && ERR_GET_REASON(end) == PEM_R_NO_START_LINE;
    // Left in the queue, the errors would be read by this thread's next TLS call.
    ERR_clear_error();
    if (!whole) certs.clear();
    return certs;
}

}  // namespace

SSLContextEntry::SSLContextEntry(SSL_CTX* ctx) : ctx_(ctx) {}

SSLContextEntry::~SSLContextEntry() { SSL_CTX_free(ctx_); }

bool SSLContextEntry::patternMatches(const std::string& pattern, const std::string& name) {
    if (pattern.empty()) return false;
    const std::string remainder = pattern.substr(1);
    if (name.size() < remainder.size()) return false;
    return name.find(remainder) != std::string::npos;
}

bool SSLContextEntry::matchesCertName(const std::string& certName) const {
    return !certName.empty() && kutil::string::equalsNoCase(certName, pattern_);
}

int SSLContextEntry::certificateCount(const std::string& pem) { return static_cast<int>(readCertificates(pem).size()); }

bool SSLContextEntry::addRootCA(const std::string& pem) {
    rootCAs_.push_back(pem);
    const std::vector<Certificate> certs = readCertificates(pem);
    bool added = !certs.empty();
    for (const Certificate& cert : certs) {
        // OpenSSL fills a certificate's extension cache on first use; fill it
        // here, before handshakes on several runner threads share the root.
        X509_get_extension_flags(cert.get());
        // The store takes its own reference.
        added = X509_STORE_add_cert(SSL_CTX_get_cert_store(ctx_), cert.get()) == 1 && added;
    }
    return added;
}

}  // namespace knet::aio
