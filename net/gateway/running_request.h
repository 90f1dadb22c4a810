#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "net/gateway/device_generic_config_request.h"
#include "net/gateway/request_delegate.h"

namespace knet::aio {
class CoAPClient;
class HTTPClient;
}  // namespace knet::aio

namespace knet::gateway {

// A device request in flight. Its device context holds it by shared
// pointer; the transport callbacks hold it weakly, so taking it out of the
// context releases its transport client.
//
// Threads: filled on the gateway thread before the exchange starts. The
// thread that delivers the outcome (a runner thread, a CoAP exchange thread,
// the thread a cloud protocol answers on) calls the delegate; the gateway
// thread removes the record. `finished` is claimed once by whoever ends the
// request, so it is completed and released at most once.
struct RunningRequest {
    uint32_t id = 0;
    RequestDelegate delegate;
    std::shared_ptr<DeviceGenericConfigRequest> request;
    // The client of the HTTP road (empty on other roads).
    std::shared_ptr<aio::HTTPClient> httpClient;
    // The client of the CoAP road (empty on other roads).
    std::shared_ptr<aio::CoAPClient> coapClient;

    // True for the first caller only.
    bool claimFinish() { return !finished.exchange(true, std::memory_order_acq_rel); }

private:
    std::atomic<bool> finished{false};
};

}  // namespace knet::gateway
