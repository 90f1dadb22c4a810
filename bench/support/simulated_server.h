#pragma once

#include <string>
#include <vector>

#include "net/aio/ssl_manager.h"
#include "tests/support/simulator.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_ca.h"

namespace halvo::bench {

// The simulated clouds (tests/sim/server) over HTTPS for a whole benchmark
// run: a test CA of its own, trusted by the TLS store for `pattern`, issues
// the server's certificate for `hostName` and 127.0.0.1; `args` go to the
// server's command line. `file` names files in a folder of the run.
class SimulatedServer {
public:
    SimulatedServer(const std::string& caName, const std::string& pattern,
                    const std::string& hostName, const std::vector<std::string>& args)
        : ca_(caName), server_(halvo::test::Simulator::Kind::Server) {
        if (!ca_.ok() || !knet::aio::SSLManager::instance().addRootCAs(pattern, {ca_.certPem()})) return;
        cert_ = ca_.issue(hostName, {{hostName}, {"127.0.0.1"}});
        if (!cert_.ok) return;
        std::vector<std::string> all = {"--cert", cert_.chainPath, "--key", cert_.keyPath};
        all.insert(all.end(), args.begin(), args.end());
        ok_ = server_.start(all) && server_.port("https") > 0;
    }
    bool ok() const { return ok_; }
    int port() const { return server_.port("https"); }
    const std::string& caPath() const { return ca_.certPath(); }
    std::string file(const std::string& name) { return dir_.file(name); }
    // The server's request log so far, one JSON text per request.
    std::vector<std::string> logLines() const { return server_.logLines(); }

private:
    halvo::test::TempDir dir_;
    halvo::test::TestCA ca_;
    halvo::test::TestCertificate cert_;
    halvo::test::Simulator server_;
    bool ok_ = false;
};

}  // namespace halvo::bench
