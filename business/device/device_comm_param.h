#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace kbusiness::device {

// The parameters of one device request channel: which device the requests
// are about, how they travel (straight to the device, or through the cloud,
// possibly to a camera behind a recorder's channel) and the credentials and
// login token of the direct road. Created by whoever makes the channel and
// shared by every request made through it.
//
// Threads: the creator fills the fields before the record is shared; request
// functions set `channel` and `channelMode` before they send. The login
// token is the one field that changes while requests are in flight (a login
// on one thread, requests being built on others), so it is reached only
// through token() and setToken(), under its own mutex.
class DeviceCommParam {
public:
    DeviceCommParam();
    virtual ~DeviceCommParam();

    DeviceCommParam(const DeviceCommParam&) = delete;
    DeviceCommParam& operator=(const DeviceCommParam&) = delete;

    // The login token of the direct road; empty when not logged in.
    std::string token() const;
    void setToken(std::string token);

    // The device the requests are about: the device itself, or the
    // channel's own device in channel mode.
    std::string deviceId;
    // Non-zero: requests go straight to the device (`host`, `port`), which
    // may ask for a login first; 0: through the cloud passthrough.
    int32_t directConnection = 0;
    // Kept for the transport; nothing reads it yet.
    std::string transport;
    // Address and port of the direct road.
    std::string host;
    int32_t port = 0;
    // User name of the direct road's credential login (may be empty).
    std::string username;
    // The device password, copied from the device's base record.
    std::string password;
    // Kind of the login probe: 1 names the user "admin", anything else
    // sends an empty login.
    int32_t loginUser = -1;
    // The requests address the camera behind channel `channel` of the
    // owner recorder, wrapped in the recorder's forwarding envelope.
    bool channelMode = false;
    // 0-based channel number of channel-mode requests; -1 for none.
    int32_t channel = 0;
    // The cloud passthrough for special device configuration, which carries
    // `veriCode`.
    bool specDevConf = false;
    std::shared_ptr<std::string> veriCode;

private:
    mutable std::mutex tokenMutex_;
    std::string token_;  // guarded by tokenMutex_
};

}  // namespace kbusiness::device
