#pragma once

// The relay benchmarks' peer: the relay simulator over TLS for "localhost"
// (its certificate from a test CA the client trusts), and the parameters a
// relay protocol of `version` is initialised with toward it.

#include <fstream>
#include <memory>
#include <string>

#include "net/aio/ssl_manager.h"
#include "net/p2p/p2p_params.h"
#include "tests/support/simulator.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_ca.h"

namespace halvo::bench {

struct BenchRelay {
    halvo::test::TempDir dir;
    halvo::test::TestCA ca;
    halvo::test::TestCertificate cert;
    halvo::test::Simulator sim{halvo::test::Simulator::Kind::Relay};
    bool ok = false;

    // `scenario(dir)` writes the files the relay's scenario names into its
    // folder and answers the scenario's JSON.
    template <class Scenario>
    BenchRelay(const std::string& caName, Scenario&& scenario) : ca(caName) {
        if (!ca.ok() || !knet::aio::SSLManager::instance().addRootCAs("*localhost", {ca.certPem()})) return;
        cert = ca.issue("localhost", {{"localhost"}, {"127.0.0.1"}});
        if (!cert.ok) return;
        const std::string text = scenario(dir);
        std::ofstream(dir.file("relay.json")) << text;
        ok = sim.start({"--cert", cert.chainPath, "--key", cert.keyPath, "--scenario", dir.file("relay.json")});
    }
    std::string host() const { return "localhost:" + std::to_string(sim.port("https")); }

    // A device "DEV1" reached through this relay with protocol `version`.
    std::shared_ptr<knet::p2p::P2PParams> params(int version) const {
        auto p = std::make_shared<knet::p2p::P2PParams>();
        p->iP2PVerID = version;
        p->deviceId = "DEV1";
        p->relayHttpsServer = host();
        p->llConnectTimeout = 10000;
        p->llRecvTimeout = 30000;
        return p;
    }
};

}  // namespace halvo::bench
