#include "net/aio/ssl_context_entry.h"

#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "util/string/text.h"

namespace knet::aio {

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

bool SSLContextEntry::addRootCA(const std::string& pem) {
    rootCAs_.push_back(pem);
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    if (!bio) return false;
    X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    if (!cert) return false;
    // OpenSSL fills a certificate's extension cache on first use; fill it
    // here, before handshakes on several runner threads share the root.
    X509_get_extension_flags(cert);
    // The store takes its own reference.
    const bool added = X509_STORE_add_cert(SSL_CTX_get_cert_store(ctx_), cert) == 1;
    X509_free(cert);
    return added;
}

}  // namespace knet::aio
