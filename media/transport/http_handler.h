#pragma once

#include "media/transport/net_device_data_handler.h"

namespace kmedia::transport {

// The bare transport stream that follows the HTTP request opening a stream:
// received bytes go unchanged to the one session, outgoing bytes go
// unchanged to the wire.
class HttpHandler : public NetDeviceDataHandler {
public:
    explicit HttpHandler(StatusListener* listener) : NetDeviceDataHandler(listener) {}

    Result writeFromBuffer(const DataPartHeader& header,
                           const std::shared_ptr<kutil::container::SystemBuffer>& source) override;
    Result writeData(const DataPartHeader& header, const uint8_t* data, int length) override;
    Result writeText(const DataPartHeader& header, const char* text) override;
    int sendStreamInfo(int sessionId, const StreamInfoRecord& info, bool flag) override;
    void sendStopMessage() override {}
    // -2 nothing more can be passed on now (no ring, held for a switch, or
    // the listener refused); 0 every readable byte was passed on.
    int process() override;
    void reset() override {}

    // A standby handler of a second connection passes nothing on until its
    // connection has buffered enough for the switch.
    void setHoldForSwitch(bool hold) { holdForSwitch_ = hold; }
    void setSessionId(int32_t sessionId) { sessionId_ = sessionId; }
    int32_t sessionId() const { return sessionId_; }

private:
    bool holdForSwitch_ = false;
    int32_t sessionId_ = -1;
};

}  // namespace kmedia::transport
