#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "net/gateway/service_gateway.h"

namespace knet::npm {

// The relay servers of one device (or of every device without a record of
// its own, under kDefaultServerRecordKey).
struct ServerRecord {
    // Relay HTTP and HTTPS addresses (host:port) for devices whose relay
    // version is below "1.0".
    std::string legacyRelayHttpServer;
    std::string legacyRelayHttpsServer;
    // The same for devices from relay version "1.0" on.
    std::string relayHttpServer;
    std::string relayHttpsServer;
    // Relay master address, handed to every device's connection parameters.
    std::string relayMasterServer;

    bool operator==(const ServerRecord& other) const {
        return legacyRelayHttpServer == other.legacyRelayHttpServer &&
               legacyRelayHttpsServer == other.legacyRelayHttpsServer &&
               relayHttpServer == other.relayHttpServer && relayHttpsServer == other.relayHttpsServer &&
               relayMasterServer == other.relayMasterServer;
    }
};

inline constexpr const char* kDefaultServerRecordKey = "defaultid";

// What the pipe manager must know of the servers before it can build
// anything but local, multicast or private pipes.
struct NPMServerInfo {
    std::string token;            // the cloud access token
    std::string cloudService;     // gateway service of cloud requests
    std::string deviceService;    // gateway service of device requests
    std::string bizCloudService;  // gateway service of business-cloud requests
    std::shared_ptr<knet::gateway::ServiceGateway> gateway;
    std::string serverUrl;  // base URL of a private management server
    std::string stunHost;
    int32_t stunPort = -1;
    // Relay servers by a device's first identifier.
    std::map<std::string, ServerRecord> serverRecords;
};

}  // namespace knet::npm
