#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "net/gateway/http_request.h"
#include "net/utils/aes_crypt.h"

namespace knet::gateway {

// Longest device login token that may go into a request path.
constexpr size_t kMaxTokenLength = 256;

// A token may go into a request path ("/stok=<token>/ds"): 1 to
// kMaxTokenLength characters, each an ASCII letter, digit, "-", ".", "_" or
// "~". Tokens come from devices and cloud lists, so the device login checks
// a token with this before it keeps it, and the device configuration
// service before it builds a path.
bool isPathSafeToken(const std::string& token);

// A request that carries one device JSON text to a device, through the
// device configuration service. The body of the HTTPRequest base is the
// device JSON; on the device road its `port` is the device's port, while its
// `host` (a service base URL) stays empty.
//
// Threads: as Request; filled by the builder before the send.
class DeviceGenericConfigRequest : public HTTPRequest {
public:
    // How the request reaches the device (`mode`).
    enum Mode : int32_t {
        kModeDevice = 0,       // straight to the device
        kModePassthrough = 1,  // through a cloud passthrough
        kModeCloudCache = 2,   // the cloud's stored copy of the device's data
    };
    // Transport of the device road (`transport`).
    enum Transport : int32_t {
        kTransportHTTP = 0,
        kTransportCoAP = 1,
    };

    DeviceGenericConfigRequest() = default;
    ~DeviceGenericConfigRequest() override;

    // The key that groups the requests of one device in the service; empty
    // when the request names no device.
    virtual std::string targetKey() const = 0;
    // False when the request cannot be sent by its road.
    virtual bool isSendable() const = 0;

    int32_t mode = kModeDevice;
    int32_t transport = kTransportHTTP;
    // Device address of the device road: an IP literal (CoAP) or a host name.
    std::string deviceHost;
    // The device's login token; selects the "/stok=<token>/ds" path. A
    // token that is not path-safe (isPathSafeToken) is refused at once with
    // error::kNotSendable.
    std::string token;
    // Cipher parameters of every CoAP datagram; empty sends plain datagrams.
    std::shared_ptr<utils::AESCrypt::Param> coapCrypt;
};

}  // namespace knet::gateway
