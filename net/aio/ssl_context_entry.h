#pragma once

#include <list>
#include <string>

typedef struct ssl_ctx_st SSL_CTX;

namespace knet::aio {

// One TLS client context of the root-certificate store: a host-name pattern
// and the only roots that connections made from this context trust.
//
// A pattern is one leading character (normally "*") followed by domain
// text, which may begin with "." or directly with letters. A name matches
// when the pattern's remainder (the text after that first character)
// occurs anywhere in it, compared byte for byte: the service's own host
// names carry a further label after the registered remainder, so a suffix
// test would refuse them. The certificate's host name is checked by
// OpenSSL on top of this, which is what binds a certificate to its host.
//
// Threads: built and filled by the SSL manager before it is published;
// read-only afterwards.
class SSLContextEntry {
public:
    // Takes ownership of `ctx`.
    explicit SSLContextEntry(SSL_CTX* ctx);
    ~SSLContextEntry();
    SSLContextEntry(const SSLContextEntry&) = delete;
    SSLContextEntry& operator=(const SSLContextEntry&) = delete;

    // Whether `name` contains the remainder of `pattern`. A one-character
    // pattern matches every name, an empty pattern none.
    static bool patternMatches(const std::string& pattern, const std::string& name);

    bool matchesName(const std::string& name) const { return patternMatches(pattern_, name); }
    // Whether a caller's certificate name selects this entry: equal to the
    // pattern ignoring case.
    bool matchesCertName(const std::string& certName) const;

    // The number of certificates in `pem` (a root bundle holds several), read
    // with OpenSSL's PEM reader; 0 when it holds none or any of them cannot
    // be read.
    static int certificateCount(const std::string& pem);

    // Keeps `pem` among the root texts and adds every certificate it holds
    // to the context's store. False, with none of them added, when it holds
    // no certificate or one that cannot be read; false also when the store
    // refuses one (the text is kept all the same).
    bool addRootCA(const std::string& pem);

    SSL_CTX* ctx() const { return ctx_; }
    const std::string& pattern() const { return pattern_; }
    void setPattern(const std::string& pattern) { pattern_ = pattern; }
    const std::list<std::string>& rootCAs() const { return rootCAs_; }

private:
    SSL_CTX* ctx_;
    std::string pattern_;
    // The PEM texts given for the pattern, in the order given, also those
    // that did not load.
    std::list<std::string> rootCAs_;
};

}  // namespace knet::aio
