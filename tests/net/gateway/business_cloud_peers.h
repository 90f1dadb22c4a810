#pragma once

// The simulated business cloud over HTTPS (certificate from a test CA whose
// root the TLS store trusts for kBusinessCloudPattern) with a simulated
// camera behind it as devices "SIMCAM0001" and "SIMCAM0002", for the tests of the business
// cloud service, its passthrough and the requests built on it.

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "net/aio/ssl_manager.h"
#include "tests/support/simulator.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_ca.h"
#include "tests/support/trusted_test_root.h"

namespace halvo::test::gateway {

// The certificate name the business cloud service is given.
constexpr const char* kBusinessCloudPattern = "*.smbcloud.halvo.test";
// Cookies the default scenario accepts and refuses as expired.
constexpr const char* kGoodCookie = "SIMSESSION=sim-cookie";
constexpr const char* kExpiredCookie = "SIMSESSION=expired-cookie";

// The test CA of this process, its root registered once.
inline TestCA* businessCloudCA() { return trustedTestRoot(kBusinessCloudPattern); }

class BusinessCloudPeers {
public:
    // `camera` is the camera's scenario; `extra` is merged into the server's
    // default scenario (its "devices" and "business" entry by entry, its
    // "rules" appended).
    // `serverArgs` go to the server's command line as well.
    bool start(const nlohmann::json& camera, const nlohmann::json& extra = nlohmann::json::object(),
               bool tls = true, const std::vector<std::string>& serverArgs = {}) {
        std::ofstream(dir_.file("camera.json")) << camera.dump();
        if (!camera_.start({"--scenario", dir_.file("camera.json"), "--coap-port", "-1"})) {
            error_ = "camera: " + camera_.error();
            return false;
        }
        nlohmann::json scenario = defaultServerScenario();
        if (scenario.is_discarded()) {
            error_ = "no default server scenario";
            return false;
        }
        const nlohmann::json devices = extra.value("devices", nlohmann::json::object());
        for (const auto& [id, device] : devices.items()) scenario["devices"][id] = device;
        const nlohmann::json business = extra.value("business", nlohmann::json::object());
        for (const auto& [name, value] : business.items()) scenario["business"][name] = value;
        const nlohmann::json rules = extra.value("rules", nlohmann::json::array());
        for (const auto& rule : rules) scenario["rules"].push_back(rule);
        std::ofstream(dir_.file("server.json")) << scenario.dump();
        // Two device ids lead to the camera, so that a test can keep two
        // devices busy at once.
        const std::string cameraUrl = "http://127.0.0.1:" + std::to_string(camera_.port("http"));
        std::vector<std::string> args = {"--scenario", dir_.file("server.json"),
                                         "--device",   "SIMCAM0001=" + cameraUrl,
                                         "--device",   "SIMCAM0002=" + cameraUrl};
        args.insert(args.end(), serverArgs.begin(), serverArgs.end());
        if (tls) {
            TestCA* ca = businessCloudCA();
            if (!ca) {
                error_ = "test CA";
                return false;
            }
            TestCertificate cert =
                ca->issue("cloud.smbcloud.halvo.test",
                          LeafNames{{"cloud.smbcloud.halvo.test"}, {"127.0.0.1"}});
            if (!cert.ok) {
                error_ = "certificate";
                return false;
            }
            args.insert(args.end(), {"--cert", cert.chainPath, "--key", cert.keyPath});
        }
        if (!server_.start(args)) {
            error_ = "server: " + server_.error();
            return false;
        }
        port_ = server_.port(tls ? "https" : "http");
        // A port the server picked may be one an earlier server of this
        // process used, whose certificate a login pinned: that pin is not
        // this server's.
        const bool portAsked = std::find(serverArgs.begin(), serverArgs.end(), "--port") != serverArgs.end();
        if (tls && port_ > 0 && !portAsked) knet::aio::SSLManager::instance().pins().unpin("127.0.0.1", port_);
        return port_ > 0;
    }

    int port() const { return port_; }
    const std::string& error() const { return error_; }
    Simulator& server() { return server_; }
    Simulator& camera() { return camera_; }

    // The server's logged requests once it has logged `count`.
    std::vector<nlohmann::json> serverEntries(size_t count) {
        std::vector<nlohmann::json> entries;
        for (const std::string& line : server_.waitForLogLines(count)) {
            entries.push_back(nlohmann::json::parse(line, nullptr, false));
        }
        return entries;
    }

private:
    nlohmann::json defaultServerScenario() {
        const std::string dir = Simulator::simDir() + "/server/scenarios";
        std::ifstream in(dir + "/default.json");
        std::stringstream text;
        text << in.rdbuf();
        nlohmann::json scenario = nlohmann::json::parse(text.str(), nullptr, false);
        if (!scenario.is_object()) return nlohmann::json(nlohmann::json::value_t::discarded);
        // Relative paths of the default scenario are relative to its folder.
        for (auto& [id, device] : scenario["devices"].items()) {
            (void)id;
            if (device.contains("camera_scenario") && device["camera_scenario"].is_string()) {
                device["camera_scenario"] =
                    dir + "/" + device["camera_scenario"].get<std::string>();
            }
        }
        if (!scenario.contains("rules")) scenario["rules"] = nlohmann::json::array();
        return scenario;
    }

    TempDir dir_;
    Simulator camera_{Simulator::Kind::Camera};
    Simulator server_{Simulator::Kind::Server};
    int port_ = -1;
    std::string error_;
};

}  // namespace halvo::test::gateway
