#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "net/gateway/service_gateway.h"
#include "net/p2p/p2p_server_info.h"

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
// anything but local, multicast or private pipes: the P2P layer's eight
// fields (handed to the P2P context as they are), then the relay servers.
struct NPMServerInfo : knet::p2p::P2PServerInfo {
    // Relay servers by a device's first identifier.
    std::map<std::string, ServerRecord> serverRecords;
};

}  // namespace knet::npm
