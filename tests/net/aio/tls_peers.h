#pragma once

// TLS peers of the network tests: openssl s_server, nginx with TLS, and
// the one test CA that is registered with the process's root-certificate
// store for the host "localhost" (and, through the certificate name
// kLocalhostPattern, for 127.0.0.1).

#include <gtest/gtest.h>

#include <openssl/ssl.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "net/aio/ssl_manager.h"
#include "tests/net/aio/tcp_peers.h"
#include "tests/support/child_process.h"
#include "tests/support/free_port.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_ca.h"

namespace halvo::test {

// The pattern the registered test CA serves: every name that contains
// "localhost".
constexpr const char* kLocalhostPattern = "*localhost";

// The process's registered test CA. The store keeps patterns for the life
// of the process, so every test of one executable shares this CA; it is
// made and registered on first use. Null when openssl failed.
inline TestCA* registeredTestCA() {
    static TestCA* ca = [] {
        auto* made = new TestCA("Halvo Registered Test Root");
        if (!made->ok() ||
            !knet::aio::SSLManager::instance().addRootCAs(kLocalhostPattern, {made->certPem()})) {
            delete made;
            return static_cast<TestCA*>(nullptr);
        }
        return made;
    }();
    return ca;
}

// A server certificate from the registered CA for "localhost" and
// 127.0.0.1, made once.
inline const TestCertificate& localhostCertificate() {
    static const TestCertificate leaf =
        registeredTestCA() ? registeredTestCA()->issue("localhost", {{"localhost"}, {"127.0.0.1"}})
                           : TestCertificate{};
    return leaf;
}

// Waits until a peer listens on `port`, without taking a connection from it.
// A server context that serves the localhost certificate; null when it
// cannot be made. The caller frees it.
inline SSL_CTX* newLocalhostServerContext() {
    const TestCertificate& cert = localhostCertificate();
    SSL_CTX* ctx = cert.ok ? SSL_CTX_new(TLS_server_method()) : nullptr;
    if (ctx && (SSL_CTX_use_certificate_chain_file(ctx, cert.chainPath.c_str()) != 1 ||
                SSL_CTX_use_PrivateKey_file(ctx, cert.keyPath.c_str(), SSL_FILETYPE_PEM) != 1)) {
        SSL_CTX_free(ctx);
        ctx = nullptr;
    }
    return ctx;
}

inline bool waitListening(int port) {
    return eventually([port] { return isListening(port); });
}

// openssl s_server on 127.0.0.1 with one certificate (and its chain),
// logging the client extensions it sees (-tlsextdebug prints a "server
// name" line per SNI).
class SServerPeer {
public:
    // `mode` is "-www" (the status page) or "-rev" (each line echoed
    // reversed), with any further options.
    bool start(const TestCertificate& cert, int port,
               const std::vector<std::string>& mode = {"-www"}) {
        port_ = port;
        return launch(cert, port, mode) && waitListening(port);
    }
    // The same on a port of its own (startOnOwnPort): for tests that do not
    // need to choose the port, and so never meet another test's server on it.
    bool startOnOwnPort(const TestCertificate& cert, const std::vector<std::string>& mode = {"-www"}) {
        port_ = halvo::test::startOnOwnPort(process_, [&](int port) { return launch(cert, port, mode); });
        return port_ > 0;
    }
    void stop() { process_.stop(); }
    std::string log() { return readText(dir_.file("s_server.log")); }
    int port() const { return port_; }

private:
    bool launch(const TestCertificate& cert, int port, const std::vector<std::string>& mode) {
        std::vector<std::string> argv = {
            "openssl",     "s_server",    "-accept", "127.0.0.1:" + std::to_string(port),
            "-cert",       cert.certPath, "-key",    cert.keyPath,
            "-tlsextdebug"};
        if (!cert.intermediatesPath.empty())
            argv.insert(argv.end(), {"-cert_chain", cert.intermediatesPath});
        argv.insert(argv.end(), mode.begin(), mode.end());
        return process_.start(argv, dir_.file("s_server.log"));
    }

    TempDir dir_;
    ChildProcess process_;
    int port_ = 0;
};

// nginx serving the files of its folder over TLS on 127.0.0.1.
class TlsNginxPeer {
public:
    bool start(const TestCertificate& cert, int port) {
        port_ = port;
        const std::string d = dir_.path();
        std::ostringstream conf;
        conf << "user root;\nworker_processes 1;\nerror_log " << d << "/error.log;\npid " << d
             << "/nginx.pid;\nevents { worker_connections 256; }\nhttp {\n  access_log off;\n";
        for (const char* t : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"}) {
            conf << "  " << t << "_temp_path " << d << "/tmp;\n";
        }
        conf << "  server {\n    listen 127.0.0.1:" << port << " ssl;\n    ssl_certificate "
             << cert.chainPath << ";\n    ssl_certificate_key " << cert.keyPath << ";\n    root "
             << d << "/www;\n    location / { }\n  }\n}\n";
        std::ofstream(dir_.file("nginx.conf")) << conf.str();
        return process_.start(
                   {"nginx", "-p", d, "-c", dir_.file("nginx.conf"), "-g", "daemon off;"},
                   dir_.file("nginx.out")) &&
               waitListening(port);
    }
    // The folder whose files nginx serves.
    std::string wwwFile(const std::string& name) {
        std::string www = dir_.file("www");
        runCommand({"mkdir", "-p", www});
        return www + "/" + name;
    }
    std::string errorLog() { return readText(dir_.file("error.log")); }
    int port() const { return port_; }

private:
    TempDir dir_;
    ChildProcess process_;
    int port_ = 0;
};

}  // namespace halvo::test
