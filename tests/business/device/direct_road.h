#pragma once

// The direct road to a device, for the tests and the benchmark of the
// device request channel: a channel that sends each device JSON text
// straight to the device over HTTP (a request record of the road's own
// sendable form), a gateway with the device configuration service on it,
// and the simulated camera started with this process's password scrambler
// constants and, when asked, an RSA key made for the run.

#include <chrono>
#include <cstdint>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "business/device/device_comm_param.h"
#include "business/device/device_request.h"
#include "business/device/device_request_impl.h"
#include "net/gateway/device_config_request.h"
#include "net/gateway/device_config_service.h"
#include "net/gateway/gateway_error.h"
#include "net/gateway/service_gateway.h"
#include "tests/support/child_process.h"
#include "tests/support/simulator.h"
#include "tests/support/temp_dir.h"
#include "util/string/hex.h"
#include "util/string/password_scrambler.h"

namespace halvo::test::device {

constexpr const char* kDirectService = "service.device";

// Sends through kDirectService of `gateway` as a DeviceConfigRequest on the
// device road: the record's host, port and token, its device id as the key.
// The gateway is held weakly, as the product's channels reach theirs
// through its context: once it is gone, a send is answered at once with
// the gateway's "not registered" code.
class DirectDeviceRequestImpl : public kbusiness::device::DeviceRequestImpl {
public:
    DirectDeviceRequestImpl(std::shared_ptr<kbusiness::device::DeviceCommParam> param,
                            std::weak_ptr<knet::gateway::ServiceGateway> gateway)
        : DeviceRequestImpl(std::move(param)), gateway_(std::move(gateway)) {}

    std::shared_ptr<knet::gateway::HTTPRequest> buildRequest(const std::string& text,
                                                             int timeoutMs) override {
        auto request = std::make_shared<knet::gateway::DeviceConfigRequest>();
        if (timeoutMs != kDefaultTimeout) request->timeoutMs = timeoutMs;
        request->mode = knet::gateway::DeviceGenericConfigRequest::kModeDevice;
        request->transport = knet::gateway::DeviceGenericConfigRequest::kTransportHTTP;
        request->deviceId = param()->deviceId;
        request->deviceHost = param()->host;
        request->port = param()->port;
        request->token = param()->token();
        request->body = std::make_shared<std::string>(text);
        return request;
    }
    uint32_t sendRequest(std::shared_ptr<knet::gateway::HTTPRequest> request, int priority,
                         knet::gateway::RequestDelegate delegate) override {
        auto gateway = gateway_.lock();
        if (!gateway) {
            delegate.completeWithError(0, knet::gateway::Error(knet::gateway::error::kServiceNotRegistered));
            return 0;
        }
        return gateway->sendRequestDelegate(kDirectService, std::move(request), priority,
                                            std::move(delegate));
    }
    void cancelRequest() override {
        if (auto gateway = gateway_.lock()) gateway->cancelRequest(kDirectService, currentRequest());
    }

private:
    std::weak_ptr<knet::gateway::ServiceGateway> gateway_;
};

// The request channel of the direct road, as the product's channel is over
// the business road: each send runs on a fresh DirectDeviceRequestImpl (with
// the road's login retry); without a parameter record nothing is sent.
class DirectDeviceRequest : public kbusiness::device::DeviceRequest {
public:
    DirectDeviceRequest(std::shared_ptr<kbusiness::device::DeviceCommParam> param,
                        std::weak_ptr<knet::gateway::ServiceGateway> gateway)
        : DeviceRequest(std::move(param)), gateway_(std::move(gateway)) {}

    kbusiness::device::DeviceResponse send(const std::string& text, int flag, int timeoutMs) override {
        auto param = getCommParam();
        if (!param) return kbusiness::device::DeviceResponse();
        return std::make_shared<DirectDeviceRequestImpl>(param, gateway_)->sendSync(text, flag, timeoutMs);
    }
    uint32_t sendAsync(const std::string& text, Callback callback, int flag, int timeoutMs) override {
        auto param = getCommParam();
        if (!param) return 0;
        auto impl = std::make_shared<DirectDeviceRequestImpl>(param, gateway_);
        return impl->sendAsync(
            text, [impl, callback = std::move(callback)](kbusiness::device::DeviceResponse& reply) {
                if (callback) callback(reply);
            },
            flag, timeoutMs);
    }
    int getRequestId() override { return 0; }

private:
    std::weak_ptr<knet::gateway::ServiceGateway> gateway_;
};

// A gateway with the device configuration service as kDirectService.
class DirectRoad {
public:
    DirectRoad() : gateway_(std::make_shared<knet::gateway::ServiceGateway>()) {
        gateway_->start();
        gateway_->registerService(kDirectService, knet::gateway::DeviceConfigService::create());
        settle();
    }
    ~DirectRoad() { shutdown(); }
    DirectRoad(const DirectRoad&) = delete;
    DirectRoad& operator=(const DirectRoad&) = delete;

    const std::shared_ptr<knet::gateway::ServiceGateway>& gateway() const { return gateway_; }

    // As the product's gateway context goes at exit: the services are
    // removed, the worker stops and the gateway is released, which answers
    // every request its service still held.
    void shutdown() {
        if (!gateway_) return;
        gateway_->unregisterService(knet::gateway::ServiceGateway::kAllServices);
        gateway_->stop();
        gateway_.reset();
    }

    std::shared_ptr<DirectDeviceRequestImpl> channel(
        const std::shared_ptr<kbusiness::device::DeviceCommParam>& param) const {
        return std::make_shared<DirectDeviceRequestImpl>(param, gateway_);
    }
    std::shared_ptr<DirectDeviceRequest> request(
        const std::shared_ptr<kbusiness::device::DeviceCommParam>& param) const {
        return std::make_shared<DirectDeviceRequest>(param, gateway_);
    }

private:
    // Returns once the worker has applied the registration: a request sent
    // in the pass before it would be answered "not registered". A bare
    // Request is refused by the service itself as the wrong class.
    void settle() {
        for (int attempt = 0; attempt < 1000; ++attempt) {
            auto done = std::make_shared<std::promise<int32_t>>();
            gateway_->sendRequest(kDirectService, std::make_shared<knet::gateway::Request>(),
                                  knet::gateway::RequestDelegate(
                                      [done](uint32_t, knet::gateway::Error error,
                                             std::shared_ptr<knet::gateway::Response>,
                                             std::shared_ptr<std::string>) { done->set_value(error.code); }));
            auto answer = done->get_future();
            if (answer.wait_for(std::chrono::seconds(30)) != std::future_status::ready) return;
            if (answer.get() != knet::gateway::error::kServiceNotRegistered) return;
        }
    }

    std::shared_ptr<knet::gateway::ServiceGateway> gateway_;
};

// Scrambler constants of the tests (not the application's defaults), set
// for this process and handed to the simulated camera.
inline kutil::string::PasswordScramblerSettings testScramblerSettings() {
    kutil::string::PasswordScramblerSettings s;
    s.fixedValue = "Tq7#mP2x!Lw9zR4";
    s.filler = 0x5a;
    s.combine = kutil::string::ScrambleCombine::Sum;
    s.table = "kQ3vN8pX1bZ6mW4cT9yH2gL7fR5dJ0sAeUoIqEaYuPiKlMnBvCxZ-_.~";
    return s;
}

// Writes the scrambler file the camera reads; installs the settings here.
inline std::string writeScramblerFile(const halvo::test::TempDir& dir) {
    const auto s = testScramblerSettings();
    kutil::string::setPasswordScramblerSettings(s);
    std::string fixedHex;
    std::string tableHex;
    kutil::string::toHex(s.fixedValue.data(), int(s.fixedValue.size()), &fixedHex);
    kutil::string::toHex(s.table.data(), int(s.table.size()), &tableHex);
    const nlohmann::json file = {{"fixed_value_hex", fixedHex},
                                 {"table_hex", tableHex},
                                 {"filler", int(s.filler)},
                                 {"combine", s.combine == kutil::string::ScrambleCombine::Sum ? "sum" : "xor"}};
    const std::string path = dir.file("scrambler.json");
    std::ofstream(path) << file.dump();
    return path;
}

// An RSA private key of `bits` bits made by openssl; "" when it fails.
inline std::string makeRsaKey(const halvo::test::TempDir& dir, const std::string& name, int bits) {
    const std::string path = dir.file(name);
    const auto made = halvo::test::runCommand({"openssl", "genpkey", "-algorithm", "RSA", "-pkeyopt",
                                               "rsa_keygen_bits:" + std::to_string(bits), "-out", path});
    return made.exitCode == 0 ? path : std::string();
}

// The simulated camera logging clients in with this process's scrambler
// constants; `args` add to its command line.
class LoginCamera {
public:
    bool start(std::vector<std::string> args = {}) { return start(std::move(args), true); }
    // `requireToken` false: requests without a token are answered too. A
    // scenario that is not null is written for the camera to load.
    bool start(std::vector<std::string> args, bool requireToken, const nlohmann::json& scenario = nullptr) {
        std::vector<std::string> all = {"--coap-port", "-1", "--scrambler", writeScramblerFile(dir_)};
        if (requireToken) all.push_back("--require-token");
        if (!scenario.is_null()) {
            const std::string path = dir_.file("scenario.json");
            std::ofstream(path) << scenario.dump();
            all.insert(all.end(), {"--scenario", path});
        }
        all.insert(all.end(), args.begin(), args.end());
        if (!camera_.start(all)) return false;
        return camera_.port("http") > 0;
    }
    std::string error() const { return camera_.error() + "\n" + camera_.output(); }
    int port() const { return camera_.port("http"); }
    const halvo::test::TempDir& dir() const { return dir_; }
    halvo::test::Simulator& simulator() { return camera_; }

    // A parameter record of a device reached directly at this camera.
    std::shared_ptr<kbusiness::device::DeviceCommParam> param(const std::string& password,
                                                              const std::string& username = "admin",
                                                              const std::string& deviceId = "cam-1") const {
        auto p = std::make_shared<kbusiness::device::DeviceCommParam>();
        p->deviceId = deviceId;
        p->directConnection = 1;
        p->host = "127.0.0.1";
        p->port = port();
        p->username = username;
        p->password = password;
        return p;
    }

    // The request log, each line parsed, once it holds `count` lines.
    std::vector<nlohmann::json> entries(size_t count) const {
        std::vector<nlohmann::json> out;
        for (const std::string& line : camera_.waitForLogLines(count)) {
            out.push_back(nlohmann::json::parse(line, nullptr, false));
        }
        return out;
    }

private:
    halvo::test::TempDir dir_;
    halvo::test::Simulator camera_{halvo::test::Simulator::Kind::Camera};
};

}  // namespace halvo::test::device
