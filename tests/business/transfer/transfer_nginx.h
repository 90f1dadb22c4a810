#pragma once

#include <fstream>
#include <sstream>
#include <string>

#include "net/aio/ssl_manager.h"
#include "tests/net/aio/http_peers.h"
#include "tests/support/test_ca.h"
#include "tests/support/trusted_test_root.h"
#include "tests/support/test_paths.h"

namespace halvo::test {

// nginx with the transfer servers (tests/peers/nginx-transfer.conf): plain
// HTTP on port(0), HTTPS on port(1) with a certificate for IP 127.0.0.1 from
// a test CA that the process trusts for that address.
class TransferNginx {
public:
    static constexpr const char* kTrustPattern = "127.0.0.1";

    // The served 1 KiB body.
    static std::string kibBody() { return std::string(1024, 'k'); }

    bool start() {
        TestCA* const ca = trustedTestRoot(kTrustPattern);
        if (!ca) return false;
        cert_ = ca->issue(kTrustPattern, {{}, {"127.0.0.1"}});
        if (!cert_.ok) return false;
        std::ifstream in(sourceDir() + "/tests/peers/nginx-transfer.conf");
        std::stringstream text;
        text << in.rdbuf();
        const std::string servers = text.str();
        // Tests run side by side: a port another server took meanwhile is
        // given up for fresh ones.
        for (int attempt = 0; attempt < kStartAttempts; ++attempt) {
            if (attempt > 0) nginx_.renewPorts();
            std::string conf = servers;
            const std::string dir = nginx_.file("");
            replace(conf, "@DIR@", dir.substr(0, dir.size() - 1));
            replace(conf, "@HTTP_PORT@", std::to_string(nginx_.port(0)));
            replace(conf, "@HTTPS_PORT@", std::to_string(nginx_.port(1)));
            replace(conf, "@CERT@", cert_.chainPath);
            replace(conf, "@KEY@", cert_.keyPath);
            replace(conf, "@KIB@", kibBody());
            if (nginx_.start(conf, {nginx_.port(0), nginx_.port(1)})) return true;
        }
        return false;
    }
    std::string httpUrl(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(nginx_.port(0)) + path;
    }
    std::string httpsUrl(const std::string& path) const {
        return "https://127.0.0.1:" + std::to_string(nginx_.port(1)) + path;
    }
    HttpNginx& nginx() { return nginx_; }

private:
    static constexpr int kStartAttempts = 3;

    static void replace(std::string& text, const std::string& from, const std::string& to) {
        for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
            text.replace(at, from.size(), to);
        }
    }

    HttpNginx nginx_;
    TestCertificate cert_;
};

}  // namespace halvo::test
