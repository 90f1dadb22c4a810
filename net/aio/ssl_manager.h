#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

#include "net/aio/peer_pin_store.h"

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;
typedef struct x509_store_ctx_st X509_STORE_CTX;

namespace knet::aio {

class SSLContextEntry;

// The process-wide root-certificate store ("sslmanager" in its log lines):
// one TLS client context per host-name pattern, each trusting only the
// roots registered for its pattern. A host can be reached over TLS only
// when it matches a registered pattern, when its caller names a pattern as
// the certificate name, or when it is marked as trusted on first use.
//
// A connection from a pattern's context is accepted when the chain verifies
// to that context's roots (depth 7), the certificate names the host (OpenSSL
// host-name checking; for an address literal, its IP) and the leaf's common
// name matches a registered pattern.
//
// Trust on first use relaxes this for one host and port only (the
// customer's own management server, often with a self-signed certificate):
// the chain is not checked against any roots; instead the leaf's SHA-256
// fingerprint is compared with the one pinned for that server after its
// first successful login, and a different certificate is refused. Until a
// pin exists any certificate is accepted, and the caller reads the
// fingerprint from the connection to pin it.
//
// Threads: any thread. mutex_ (shared for look-ups) guards the contexts and
// the trust-on-first-use marks; it is taken alone and never held while
// OpenSSL calls back. Entries are never removed, so an entry found under
// the lock stays valid.
class SSLManager {
public:
    // Chain depth OpenSSL verifies.
    static constexpr int kVerifyDepth = 7;
    // Roots per pattern at which registration warns (nothing is refused).
    static constexpr size_t kRootWarnCount = 8;
    // Subject and issuer lines of the verify callback's log line.
    static constexpr int kNameLineSize = 512;
    // Common name of the server certificate.
    static constexpr int kCommonNameSize = 256;

    // What one connection's verification saw: set up by newSSL, filled by
    // the verify callback on the runner thread, read by the connection's
    // owner from any thread.
    class PeerCheck {
    public:
        PeerCheck(std::string host, int32_t port, bool trustOnFirstUse);

        const std::string& host() const { return host_; }
        int32_t port() const { return port_; }
        bool trustOnFirstUse() const { return trustOnFirstUse_; }

        // SHA-256 of the server certificate (64 lower-case hex digits);
        // empty before the handshake reached it.
        std::string fingerprint() const;
        void setFingerprint(const std::string& fingerprint);
        // Why the certificate was refused; empty while it was not.
        std::string failure() const;
        void setFailure(const std::string& failure);

    private:
        const std::string host_;
        const int32_t port_;
        const bool trustOnFirstUse_;
        mutable std::mutex mutex_;
        // Guarded by mutex_.
        std::string fingerprint_;
        std::string failure_;
    };

    // One pattern of a deployment's root table with its PEM texts.
    struct RootSet {
        std::string pattern;
        std::list<std::string> pemTexts;
    };

    // The singleton; on first use initialises OpenSSL. It is never destroyed:
    // connections on runner threads may still verify while the process ends.
    static SSLManager& instance();

    // Registers a new pattern with its roots. False for an empty pattern or
    // list, a pattern that matches an already registered one, or a context
    // that cannot be made. True also when some texts did not load.
    bool addRootCAs(const std::string& pattern, const std::list<std::string>& pemTexts);
    // Registers a deployment's table in order, logging the rows that fail.
    void registerRootTable(const std::vector<RootSet>& table);

    // The first entry whose pattern `name` contains, or whose pattern equals
    // `certName` ignoring case (null or empty: not used); null for none.
    const SSLContextEntry* findEntry(const std::string& name, const char* certName) const;

    // A TLS object for a connection to host:port with the checks above, or
    // null when no context serves the host. `check`, when given, receives
    // the record of what the verification sees.
    SSL* newSSL(const std::string& host, int32_t port, const std::string& certName,
                std::shared_ptr<PeerCheck>* check = nullptr);

    // Marks or unmarks host:port as trusted on first use.
    void setTrustOnFirstUse(const std::string& host, int32_t port, bool on);
    bool isTrustOnFirstUse(const std::string& host, int32_t port) const;
    // Pins the certificate of a server trusted on first use (normally the
    // fingerprint its connection saw at the first successful login). False
    // for a malformed fingerprint or port.
    bool pinPeer(const std::string& host, int32_t port, const std::string& fingerprint);
    // The fingerprints pinned so far; the login layer loads and saves them.
    PeerPinStore& pins() { return pins_; }

    // Checks a finished handshake once more: the server certificate's
    // fingerprint is recorded and, for a server trusted on first use,
    // compared with its pin. False (with the failure recorded and logged)
    // when the certificate must be refused.
    bool confirmPeer(SSL* ssl, PeerCheck& check);

private:
    SSLManager();
    ~SSLManager() = delete;

    // A client context with the store's settings: any protocol version the
    // library allows, peer verification through the verify callback.
    static SSL_CTX* makeClientContext();
    std::unique_ptr<SSLContextEntry> newContext();
    SSL_CTX* trustOnFirstUseContext();
    bool checkPin(PeerCheck& check, const std::string& fingerprint);
    static int verifyCallback(int preverifyOk, X509_STORE_CTX* store);
    int verify(int preverifyOk, X509_STORE_CTX* store);

    // Index of the PeerCheck record in every SSL object made here.
    int checkIndex_ = -1;
    PeerPinStore pins_;
    mutable std::shared_mutex mutex_;
    // Guarded by mutex_: searched front to back, in the order registered.
    std::list<std::unique_ptr<SSLContextEntry>> contexts_;
    // Guarded by mutex_: the context of servers trusted on first use (no
    // roots), made on first use.
    SSL_CTX* trustOnFirstUseContext_ = nullptr;
    // Guarded by mutex_: lower-case host and port.
    std::set<std::pair<std::string, int32_t>> trustOnFirstUse_;
};

}  // namespace knet::aio
