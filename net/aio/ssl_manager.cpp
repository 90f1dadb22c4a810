/*
 * Builds the TLS objects for outgoing connections and decides, during and after each handshake,
 * whether the server's certificate is accepted. Registration fills a list of pattern contexts;
 * newSSL picks one by host or certificate name, or the rootless context for a host and port marked
 * for first use, and attaches a PeerCheck record to the SSL object. OpenSSL then calls verify,
 * which finds that record again through the object and writes fingerprint and failure into it;
 * confirmPeer repeats the decision on the finished handshake. mutex_ is not recursive, so the
 * methods here take it one after another, never nested.
 */
#include "net/aio/ssl_manager.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "net/aio/ssl_context_entry.h"
#include "net/utils/address.h"
#include "util/log/log.h"
#include "util/string/hex.h"

namespace knet::aio {

namespace {

constexpr const char* kTag = "AIO";

// Folds ASCII letters only and ignores the locale, so the same host gives the same key in the
// trust-on-first-use set on every system.
std::string lowerCase(const std::string& text) {
    std::string out = text;
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

std::string sha256Hex(X509* cert) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // An empty result stands for a missing certificate or a failed digest; confirmPeer and verify
    // both treat it as a refusal. Otherwise the 32 digest bytes become 64 hex digits.
    if (!cert || X509_digest(cert, EVP_sha256(), digest, &length) != 1) return {};
    std::string hex;
    kutil::string::toHex(digest, static_cast<int>(length), &hex);
    return hex;
}

std::string serverName(const SSLManager::PeerCheck& check) {
    return check.host() + ":" + std::to_string(check.port());
}

// Every SSL object made here carries its PeerCheck record behind this
// holder; OpenSSL frees it with the object.
void freeCheckHolder(void*, void* ptr, CRYPTO_EX_DATA*, int, long, void*) {
    // Drops one reference, not necessarily the record: a caller of newSSL may still hold it and
    // read the failure after the connection is gone. The pointer is null for an SSL object freed
    // before its holder was attached, and deleting null does nothing.
    delete static_cast<std::shared_ptr<SSLManager::PeerCheck>*>(ptr);
}

}  // namespace

SSLManager::PeerCheck::PeerCheck(std::string host, int32_t port, bool trustOnFirstUse)
    : host_(std::move(host)), port_(port), trustOnFirstUse_(trustOnFirstUse) {}

std::string SSLManager::PeerCheck::fingerprint() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return fingerprint_;
}

void SSLManager::PeerCheck::setFingerprint(const std::string& fingerprint) {
    std::lock_guard<std::mutex> lock(mutex_);
    fingerprint_ = fingerprint;
}

std::string SSLManager::PeerCheck::failure() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return failure_;
}

void SSLManager::PeerCheck::setFailure(const std::string& failure) {
    std::lock_guard<std::mutex> lock(mutex_);
    failure_ = failure;
}

SSLManager::SSLManager() {
    OPENSSL_init_ssl(0, nullptr);
    OPENSSL_init_crypto(OPENSSL_INIT_ADD_ALL_CIPHERS | OPENSSL_INIT_ADD_ALL_DIGESTS, nullptr);
    OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
    // The index is process-wide and must exist before the first SSL object is made; registering
    // the free function with it is what ties the life of each holder to its SSL object.
    checkIndex_ = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, &freeCheckHolder);
}

SSLManager& SSLManager::instance() {
    // Never destroyed: runner threads may still be inside a handshake (and
    // so in the verify callback) while static objects go away.
    static SSLManager* const manager = new SSLManager();
    return *manager;
}

SSL_CTX* SSLManager::makeClientContext() {
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    if (!ctx) return nullptr;
    SSL_CTX_set_mode(ctx, SSL_MODE_AUTO_RETRY);
    // With SSL_VERIFY_PEER a client handshake fails as soon as the callback returns 0, so a
    // refused server never gets to exchange application data.
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, &SSLManager::verifyCallback);
    SSL_CTX_set_verify_depth(ctx, kVerifyDepth);
    return ctx;
}

std::unique_ptr<SSLContextEntry> SSLManager::newContext() {
    SSL_CTX* ctx = makeClientContext();
    return ctx ? std::make_unique<SSLContextEntry>(ctx) : nullptr;
}

bool SSLManager::addRootCAs(const std::string& pattern, const std::list<std::string>& pemTexts) {
    if (pattern.empty() || pemTexts.empty()) return false;
    void* self = this;
    // Held for the whole registration: the duplicate test and the insertion
    // are one step, and an entry is only seen complete.
    std::unique_lock<std::shared_mutex> lock(mutex_);
    for (const auto& entry : contexts_) {
        // The new pattern is itself tested as a name, so the order of registration matters. After
        // "*.example.com", "*.com" is accepted, because ".example.com" does not occur in it; the
        // other way round, ".com" occurs in "*.example.com" and the second call fails. Narrow
        // patterns therefore go first, which also lets findEntry reach them first.
        if (entry->matchesName(pattern)) {
            kutil::Log::print(kutil::Log::Error, kTag,
                              "Domain has been added to SSLCtx! sslmanager %p", self);
            return false;
        }
    }
    std::unique_ptr<SSLContextEntry> entry = newContext();
    if (!entry) return false;
    entry->setPattern(pattern);
    for (const auto& pem : pemTexts) {
        // A text that fails does not stop the others or the registration. An entry left with no
        // loaded root is still published and still matches its hosts, but no chain verifies
        // against it.
        if (pem.empty() || !entry->addRootCA(pem)) {
            kutil::Log::print(kutil::Log::Warning, kTag, "saveRootCA error! sslmanager %p", self);
        }
    }
    // Counts texts, not certificates: a bundle of three roots is one. Texts that failed to load
    // count as well, except empty ones, which are never handed to the entry.
    if (entry->rootCAs().size() >= kRootWarnCount) {
        kutil::Log::print(kutil::Log::Warning, kTag, "RootCA is full! sslmanager %p", self);
    }
    contexts_.push_back(std::move(entry));
    return true;
}

void SSLManager::registerRootTable(const std::vector<RootSet>& table) {
    for (const auto& row : table) {
        if (!addRootCAs(row.pattern, row.pemTexts)) {
            kutil::Log::print(kutil::Log::Error, kTag, "sslmanager %p add cert error: name: %s",
                              static_cast<void*>(this), row.pattern.c_str());
        }
    }
}

// Both tests are applied to one entry before the next is looked at, so an earlier entry chosen by
// certificate name wins over a later one that matches the host. An absent certificate name becomes
// "", which equals no pattern since addRootCAs refuses empty ones. The pointer outlives the lock
// because entries are never removed.
const SSLContextEntry* SSLManager::findEntry(const std::string& name, const char* certName) const {
    const std::string wanted = certName ? certName : "";
    std::shared_lock<std::shared_mutex> lock(mutex_);
    for (const auto& entry : contexts_) {
        if (entry->matchesName(name) || entry->matchesCertName(wanted)) return entry.get();
    }
    return nullptr;
}

SSL_CTX* SSLManager::trustOnFirstUseContext() {
    // Exclusive even for a plain read, since the call may create the context. If creation fails
    // the member stays null and the next call tries again.
    std::unique_lock<std::shared_mutex> lock(mutex_);
    // Kept for good, like the pattern contexts.
    if (!trustOnFirstUseContext_) trustOnFirstUseContext_ = makeClientContext();
    return trustOnFirstUseContext_;
}

SSL* SSLManager::newSSL(const std::string& host, int32_t port, const std::string& certName,
                        std::shared_ptr<PeerCheck>* check) {
    // Read once and frozen in the record, so unmarking the server later does not change the rules
    // of a connection already made. The mark goes before any pattern that also matches the host.
    const bool firstUse = isTrustOnFirstUse(host, port);
    SSL_CTX* ctx = nullptr;
    if (firstUse) {
        ctx = trustOnFirstUseContext();
    } else if (const SSLContextEntry* entry =
                   findEntry(host, certName.empty() ? nullptr : certName.c_str())) {
        ctx = entry->ctx();
    }
    if (!ctx) return nullptr;
    SSL* ssl = SSL_new(ctx);
    if (!ssl) return nullptr;

    auto record = std::make_shared<PeerCheck>(host, port, firstUse);
    auto* holder = new std::shared_ptr<PeerCheck>(record);
    // From here on the SSL object owns the holder, and SSL_free releases it through
    // freeCheckHolder. Only when attaching fails must it be deleted by hand.
    if (SSL_set_ex_data(ssl, checkIndex_, holder) != 1) {
        delete holder;
        SSL_free(ssl);
        return nullptr;
    }
    // Server name indication carries DNS names only, so it is left out for an address literal.
    const bool literal = utils::getAddressFamily(host, nullptr);
    bool ok = literal || SSL_set_tlsext_host_name(ssl, host.c_str()) == 1;
    // A server trusted on first use is known by its pinned certificate, not
    // by the names in it.
    if (ok && !firstUse) {
        if (literal) {
            // A literal is compared with the IP addresses in the certificate, a name with its DNS
            // names; setting the wrong kind would refuse a matching certificate.
            ok = X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host.c_str()) == 1;
        } else {
            // A wildcard must fill the whole label: "*.example.com" still matches "a.example.com",
            // while "a*.example.com" matches nothing.
            SSL_set_hostflags(ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
            ok = SSL_set1_host(ssl, host.c_str()) == 1;
        }
    }
    if (!ok) {
        SSL_free(ssl);
        return nullptr;
    }
    if (check) *check = record;
    return ssl;
}

// Host and port form the key together: a mark for "Box.Local" at 443 is found for "box.local" at
// 443, but not at 8443. Only SSL objects made afterwards are affected.
void SSLManager::setTrustOnFirstUse(const std::string& host, int32_t port, bool on) {
    std::unique_lock<std::shared_mutex> lock(mutex_);
    if (on) {
        trustOnFirstUse_.insert({lowerCase(host), port});
    } else {
        trustOnFirstUse_.erase({lowerCase(host), port});
    }
}

bool SSLManager::isTrustOnFirstUse(const std::string& host, int32_t port) const {
    std::shared_lock<std::shared_mutex> lock(mutex_);
    return trustOnFirstUse_.count({lowerCase(host), port}) != 0;
}

bool SSLManager::pinPeer(const std::string& host, int32_t port, const std::string& fingerprint) {
    return pins_.pin(host, port, fingerprint);
}

bool SSLManager::checkPin(PeerCheck& check, const std::string& fingerprint) {
    const std::string pinned = pins_.find(check.host(), check.port());
    // No pin yet means acceptance; the fingerprint is not pinned here, that takes a later call to
    // pinPeer.
    if (pinned.empty() || pinned == fingerprint) return true;
    const std::string server = serverName(check);
    kutil::Log::print(
        kutil::Log::Error, kTag,
        "sslmanager %p verify error: the certificate of server %s has changed since it was "
        "pinned (pinned sha256 %s, presented %s)",
        static_cast<void*>(this), server.c_str(), pinned.c_str(), fingerprint.c_str());
    check.setFailure("the certificate of server " + server + " has changed since it was pinned");
    return false;
}

// Works from the finished SSL object instead of what verify saw, so a handshake in which the
// callback did not run, such as a resumed session, is also compared with the pin. The certificate
// pointer is borrowed and must not be freed. A null `ssl` ends as "presented no certificate".
bool SSLManager::confirmPeer(SSL* ssl, PeerCheck& check) {
    X509* cert = ssl ? SSL_get0_peer_certificate(ssl) : nullptr;
    const std::string fingerprint = sha256Hex(cert);
    if (fingerprint.empty()) {
        check.setFailure("server " + serverName(check) + " presented no certificate");
        return false;
    }
    check.setFingerprint(fingerprint);
    // Must come before the verify result is read: verify lets chain errors pass for these servers,
    // and OpenSSL can still report such an error, for instance for a self-signed certificate.
    if (check.trustOnFirstUse()) return checkPin(check, fingerprint);
    const long result = SSL_get_verify_result(ssl);
    if (result != X509_V_OK) {
        check.setFailure("the certificate of server " + serverName(check) +
                         " was refused: " + X509_verify_cert_error_string(result));
        return false;
    }
    return true;
}

int SSLManager::verifyCallback(int preverifyOk, X509_STORE_CTX* store) {
    return instance().verify(preverifyOk, store);
}

// OpenSSL calls this for each certificate, normally from the root end down to the leaf at depth 0,
// and also for each error it meets. Returning 1 continues even after an error, returning 0 ends
// the handshake.
int SSLManager::verify(int preverifyOk, X509_STORE_CTX* store) {
    void* self = this;
    X509* cert = X509_STORE_CTX_get_current_cert(store);
    const int error = X509_STORE_CTX_get_error(store);
    const int depth = X509_STORE_CTX_get_error_depth(store);
    auto* ssl =
        static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
    auto* holder =
        ssl ? static_cast<std::shared_ptr<PeerCheck>*>(SSL_get_ex_data(ssl, checkIndex_)) : nullptr;
    PeerCheck* check = holder ? holder->get() : nullptr;

    char subject[kNameLineSize] = {};
    char issuer[kNameLineSize] = {};
    if (cert) {
        X509_NAME_oneline(X509_get_subject_name(cert), subject, sizeof subject);
        X509_NAME_oneline(X509_get_issuer_name(cert), issuer, sizeof issuer);
    }
    kutil::Log::print(kutil::Log::Verbose, kTag,
                      "sslmanager %p PreverifyOk:%d, iDepth: %d, name: %s, issuer: %s", self,
                      preverifyOk, depth, subject, issuer);

    // Stands before the test of preverifyOk because a self-signed certificate arrives with
    // preverifyOk 0 and would be refused there.
    if (check && check->trustOnFirstUse()) {
        // The chain is not checked against roots: only the pinned leaf counts.
        if (depth != 0) return 1;
        const std::string fingerprint = sha256Hex(cert);
        // Recorded before the comparison, so the owner can read the fingerprint of a refused
        // certificate too.
        check->setFingerprint(fingerprint);
        if (!fingerprint.empty() && checkPin(*check, fingerprint)) return 1;
        // The error may still be X509_V_OK at this point; without setting it, the verify result
        // would not show the refusal.
        X509_STORE_CTX_set_error(store, X509_V_ERR_APPLICATION_VERIFICATION);
        return 0;
    }
    if (!preverifyOk) {
        const char* text = X509_verify_cert_error_string(error);
        kutil::Log::print(kutil::Log::Error, kTag, "sslmanager %p verify error:num=%d:%s", self,
                          error, text);
        if (check)
            check->setFailure("the certificate of server " + serverName(*check) +
                              " was refused: " + text);
        return 0;
    }
    if (depth != 0) return 1;

    // Stays empty when the leaf has no common name; an empty name matches only a one-character
    // pattern.
    char commonName[kCommonNameSize] = {};
    if (cert) {
        X509_NAME_get_text_by_NID(X509_get_subject_name(cert), NID_commonName, commonName,
                                  sizeof commonName);
    }
    // Takes mutex_ shared on the handshake's thread, so no code may run a handshake while holding
    // it exclusively.
    if (!findEntry(commonName, nullptr)) {
        kutil::Log::print(kutil::Log::Error, kTag, "sslmanager %p verify error:CN mismatch: %s",
                          self, commonName);
        if (check) {
            check->setFailure("the certificate of server " + serverName(*check) +
                              " was refused: common name " + commonName +
                              " matches no registered pattern");
        }
        X509_STORE_CTX_set_error(store, X509_V_ERR_APPLICATION_VERIFICATION);
        return 0;
    }
    return 1;
}

}  // namespace knet::aio
