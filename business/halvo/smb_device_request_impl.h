#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "business/device/device_request_impl.h"
#include "net/gateway/service_gateway.h"

namespace kbusiness::HalvoBusiness {

// The device request channel of the business product line: a device JSON
// text becomes an SMBDeviceConfigRequest for the business gateway's device
// configuration service, "service.smbDevice". A camera behind a recorder's
// channel (channel mode) is reached through the recorder: the text is
// wrapped in the recorder's forwarding envelope and addressed to the owner,
// and the channel unwraps the recorder's reply.
//
// Threads: as DeviceRequestImpl; it keeps no state of its own.
class SMBDeviceRequestImpl : public kbusiness::device::DeviceRequestImpl {
public:
    // Sends through the process-wide business gateway, or through `gateway`
    // when one is given (a gateway with "service.smbDevice" registered; held
    // weakly, its owner keeps it).
    explicit SMBDeviceRequestImpl(std::shared_ptr<kbusiness::device::DeviceCommParam> param,
                                  const std::shared_ptr<knet::gateway::ServiceGateway>& gateway = nullptr);
    ~SMBDeviceRequestImpl() override;

    // A new SMBDeviceConfigRequest: a timeout other than -1 sets both the
    // request's and the cloud's; a record reached directly gives the device
    // road with its host, port and token (a road this product line's
    // service refuses), any other the cloud passthrough to the device, or in
    // channel mode to its owner, with the passthrough kind the record's
    // flags pick (special configuration first, then media encryption,
    // encryption information, user-information check).
    std::shared_ptr<knet::gateway::HTTPRequest> buildRequest(const std::string& text,
                                                             int timeoutMs) override;
    // A gateway that is gone (shut down at exit) answers at once, on the
    // calling thread, with the gateway's "not registered" code; the id is 0.
    uint32_t sendRequest(std::shared_ptr<knet::gateway::HTTPRequest> request, int priority,
                         knet::gateway::RequestDelegate delegate) override;
    void cancelRequest() override;

    // The body for the text: the text itself, or in channel mode
    // {"channel":"<1-based channel>","content":<the text's JSON>,
    // "destination":"ipc","method":"forward"}, compact; a text that is not
    // JSON goes into "content" as a JSON string.
    std::shared_ptr<std::string> buildForwardBody(const std::string& text) const;

private:
    std::shared_ptr<knet::gateway::ServiceGateway> gateway() const;

    // The gateway given at construction; when none was, the process-wide
    // business gateway is looked up at each send.
    const std::weak_ptr<knet::gateway::ServiceGateway> gateway_;
    const bool processWide_;
};

}  // namespace kbusiness::HalvoBusiness
