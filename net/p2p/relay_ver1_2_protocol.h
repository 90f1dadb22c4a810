#pragma once

#include "net/p2p/relay_ver1_protocol.h"

namespace knet::p2p {

// Relay version 1.2: camelCase bodies with the device's credentials (the
// device's relay agent logs in with them), an HTTPS GET stream request, or
// for talk a POST whose body opens an endless response the audio follows.
// The stream is ready as soon as the relay connects.
class RelayVer1_2Protocol : public RelayVer1Protocol {
public:
    // The talk request's body: the device reads the audio as one endless response.
    static constexpr const char kTalkPreamble[] =
        "HTTP/1.1 200 OK\r\nContent-Length: 9223372036854775807\r\n\r\n";

    RelayVer1_2Protocol();

    SendResult send(const char* data, int32_t length) override;
    bool readyAtConnect() override { return true; }
    void buildUserAgent() override;
    void createStreamClient() override;
    std::shared_ptr<std::string> buildRequestRelayBody() override;
    kutil::ErrorHolder parseRequestRelayReply(const std::shared_ptr<std::string>& body) override;
    std::shared_ptr<std::string> buildRelayReadyBody() override;
    kutil::ErrorHolder sendStreamHeader() override;
};

// Relay version 1.1: version 1.2 whose request hands the device the whole
// command line of its relay agent, every value POSIX-quoted.
class RelayVer1_1Protocol : public RelayVer1_2Protocol {
public:
    RelayVer1_1Protocol();

    std::shared_ptr<std::string> buildRequestRelayBody() override;
    // The relay agent's command line.
    std::string relayCommand();
};

// `value` in single quotes for a POSIX shell; a quote inside ends the
// quoting, adds an escaped quote and reopens it.
std::string shellQuote(const std::string& value);

}  // namespace knet::p2p
