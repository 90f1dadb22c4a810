#pragma once

// Helpers of the cloud-service tests: signing keys of their own, the
// outside tools that check signatures, and the fields of "X-Authorization".

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "net/gateway/cloud_signing_settings.h"
#include "net/gateway/gateway_error.h"
#include "net/gateway/http_request.h"
#include "net/gateway/http_service.h"
#include "net/gateway/queued_request.h"
#include "net/gateway/service_gateway.h"
#include "tests/net/gateway/config_recorder.h"
#include "tests/net/gateway/gateway_test_support.h"
#include "tests/support/child_process.h"

namespace halvo::test::cloud {

// A cloud service handed a record it cannot read (no request, or one of
// another class) answers it once, at once, with an empty response and body,
// and keeps nothing waiting.
inline void expectUnreadableRequestsRefusedAtOnce(knet::gateway::HTTPService& service, uint32_t id) {
    const std::pair<const char*, std::shared_ptr<knet::gateway::Request>> rows[] = {
        {"no request", nullptr},
        {"another class", std::make_shared<knet::gateway::HTTPRequest>()},
    };
    for (const auto& [name, request] : rows) {
        SCOPED_TRACE(name);
        int32_t code = 0;
        int calls = 0;
        bool empty = false;
        knet::gateway::QueuedRequest entry;
        entry.id = id;
        entry.request = request;
        entry.delegate.handler = [&](uint32_t, knet::gateway::Error e, auto response, auto body) {
            code = e.code;
            empty = !response && !body;
            ++calls;
        };
        service.handleRequest(entry);
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(code, knet::gateway::error::kWrongRequest);
        EXPECT_TRUE(empty);
        EXPECT_EQ(service.waitingCount(), 0u);
    }
}

// The keys every cloud test signs with, and the simulated cloud checks.
inline knet::gateway::CloudSigningSettings testSigningSettings() {
    knet::gateway::CloudSigningSettings s;
    s.accessKeyId = "0f1e2d3c-4b5a-4968-8776-a5b4c3d2e1f0";
    s.signingSecret = "c0ffee00-1234-4abc-9def-0123456789ab";
    s.findPwdSigningKey = "00112233445566778899aabbccddeeff00112233";
    s.shoppingSigningKey = "ffeeddccbbaa99887766554433221100ffeeddcc";
    return s;
}

// Installs the test keys while it lives; the defaults come back after.
class SigningSettingsScope {
public:
    SigningSettingsScope() : saved_(knet::gateway::cloudSigningSettings()) {
        knet::gateway::setCloudSigningSettings(testSigningSettings());
    }
    ~SigningSettingsScope() { knet::gateway::setCloudSigningSettings(saved_); }
    SigningSettingsScope(const SigningSettingsScope&) = delete;
    SigningSettingsScope& operator=(const SigningSettingsScope&) = delete;

private:
    knet::gateway::CloudSigningSettings saved_;
};

// The hex digest after "= " in what `openssl dgst` prints; "" on failure.
inline std::string digestOf(const CommandResult& r) {
    if (r.exitCode != 0) return "";
    const size_t at = r.out.rfind("= ");
    if (at == std::string::npos) return "";
    std::string hex = r.out.substr(at + 2);
    while (!hex.empty() && (hex.back() == '\n' || hex.back() == '\r')) hex.pop_back();
    return hex;
}

// HMAC-SHA1 of `text` under `key`, by `openssl dgst -sha1 -hmac`.
inline std::string opensslHmacSha1(const std::string& key, const std::string& text) {
    return digestOf(runCommand({"openssl", "dgst", "-sha1", "-hmac", key}, text));
}

// SHA-1 of `text`, by `openssl dgst -sha1`.
inline std::string opensslSha1(const std::string& text) {
    return digestOf(runCommand({"openssl", "dgst", "-sha1"}, text));
}

// The Base64 MD5 of `text`, by `openssl dgst -md5 -binary` piped to `base64`.
inline std::string md5Base64(const std::string& text) {
    const CommandResult md5 = runCommand({"openssl", "dgst", "-md5", "-binary"}, text);
    if (md5.exitCode != 0) return "";
    CommandResult b64 = runCommand({"base64", "-w0"}, md5.out);
    return b64.exitCode == 0 ? b64.out : "";
}

// "Timestamp=..,Nonce=..,AccessKey=..,Signature=.." as a map; empty when a
// piece has no "=".
inline std::map<std::string, std::string> authorizationFields(const std::string& value) {
    std::map<std::string, std::string> fields;
    size_t start = 0;
    while (start <= value.size()) {
        size_t end = value.find(',', start);
        if (end == std::string::npos) end = value.size();
        const std::string piece = value.substr(start, end - start);
        const size_t eq = piece.find('=');
        if (eq == std::string::npos) return {};
        fields[piece.substr(0, eq)] = piece.substr(eq + 1);
        start = end + 1;
    }
    return fields;
}

// The value of `name` in the query of `path`, undecoded; "" when absent.
inline std::string queryValue(const std::string& path, const std::string& name) {
    const size_t q = path.find('?');
    if (q == std::string::npos) return "";
    size_t start = q + 1;
    while (start < path.size()) {
        size_t end = path.find('&', start);
        if (end == std::string::npos) end = path.size();
        const std::string piece = path.substr(start, end - start);
        if (piece.compare(0, name.size() + 1, name + "=") == 0) return piece.substr(name.size() + 1);
        start = end + 1;
    }
    return "";
}

// A handler that records into a recorder it keeps alive, so that an answer
// arriving after its test gave up waiting has somewhere to go.
inline knet::gateway::RequestDelegate recordInto(std::shared_ptr<gateway::Completions> completions) {
    return knet::gateway::RequestDelegate(
        [completions](uint32_t id, knet::gateway::Error error,
                      std::shared_ptr<knet::gateway::Response> response,
                      std::shared_ptr<std::string> body) {
            completions->add(gateway::Completion{id, error, std::move(response), std::move(body),
                                                 kutil::threads::threadName()});
        });
}

// The worker runs its whole inbox before it dispatches, but a request sent
// while it is already dispatching goes out in that same pass, ahead of a
// message posted just before it. These helpers return once the worker has
// applied what they post, so the next request finds it in force.

// Registers the services in one message and waits until they are applied.
inline bool registerAndSettle(
    knet::gateway::ServiceGateway& gateway,
    std::unordered_map<std::string, std::shared_ptr<knet::gateway::Service>> services) {
    gateway.registerServices(std::move(services));
    return gateway::GatewayBarrier(gateway).settle();
}

// Posts a configuration message and waits until its service has it.
inline bool postConfigAndSettle(knet::gateway::ServiceGateway& gateway,
                                const std::string& serviceName,
                                std::shared_ptr<kutil::container::Message> config) {
    gateway.postServiceConfig(serviceName, std::move(config));
    return gateway::GatewayBarrier(gateway).settle();
}

}  // namespace halvo::test::cloud
