#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "business/device/device_comm_param.h"
#include "business/device/device_response.h"

namespace kbusiness::device {

class DeviceRequestImpl;

// The request channel of one device, or of one channel of a device: every
// device request function sends its JSON text through one, and reads the
// device's reply from the DeviceResponse it returns. The parameter record
// names the device, the channel and how requests travel; an empty record
// means there is no device behind the channel. Concrete channels decide how
// a send reaches the gateway; each send works on a request implementation
// of its own.
//
// Threads: send blocks its caller (request functions run on worker threads,
// never on the GUI thread). The channel takes no lock of its own: the
// parameter record is shared by every request made through it, and only its
// token changes while requests run (under the record's own mutex).
class DeviceRequest {
public:
    using Callback = std::function<void(DeviceResponse&)>;

    explicit DeviceRequest(std::shared_ptr<DeviceCommParam> param);
    virtual ~DeviceRequest();

    DeviceRequest(const DeviceRequest&) = delete;
    DeviceRequest& operator=(const DeviceRequest&) = delete;

    // Cancels the request implementation in flight, when there is one.
    virtual void cancel();
    // Sends and waits for the reply. `flag` goes to the gateway unchanged
    // (request functions pass 1); `timeoutMs` -1 keeps the transport's
    // default.
    virtual DeviceResponse send(const std::string& text, int flag, int timeoutMs) = 0;
    // Sends without waiting; returns the gateway's request id (0 when
    // nothing was sent).
    virtual uint32_t sendAsync(const std::string& text, Callback callback, int flag,
                               int timeoutMs) = 0;
    virtual int getRequestId() = 0;
    // A default response (code 0, empty body).
    virtual DeviceResponse login();

    // The parameter record; empty when the channel has none.
    std::shared_ptr<DeviceCommParam> getCommParam() const { return param_; }
    // True when an implementation is in flight and it is cancelled.
    bool isCancelled() const;

protected:
    const std::shared_ptr<DeviceRequestImpl>& current() const { return current_; }

private:
    std::shared_ptr<DeviceCommParam> param_;
    // The implementation in flight; no channel of this system sets it yet.
    std::shared_ptr<DeviceRequestImpl> current_;
};

}  // namespace kbusiness::device
