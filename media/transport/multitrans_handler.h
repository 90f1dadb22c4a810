#pragma once

#include <string>

#include "media/transport/multitrans_parser.h"
#include "media/transport/net_device_data_handler.h"
#include "util/id_generator.h"

namespace kmedia::transport {

// The multitrans multiplex: JSON travels as "MULTITRANS" requests and
// RTSP/1.0-style responses, media as '$'-interleaved frames. The handler
// also answers one Basic or Digest challenge with an authorised connect
// request.
class MultitransHandler : public NetDeviceDataHandler {
public:
    static constexpr const char* kDefaultUrl = "rtsp://127.0.0.1/multitrans";

    // strict: false for live preview (a frame is then accepted without a
    // look at what follows, and a marker follows the last waiting frame).
    // A URL too long for a request leaves the handler unable to write.
    MultitransHandler(const std::string& url, StatusListener* listener, bool strict);

    void setReadBuffer(std::shared_ptr<kutil::container::SystemBuffer> buffer) override;
    void setGuards(std::mutex* readGuard, std::mutex* writeGuard) override;
    Result writeFromBuffer(const DataPartHeader& header,
                           const std::shared_ptr<kutil::container::SystemBuffer>& source) override;
    Result writeData(const DataPartHeader& header, const uint8_t* data, int length) override;
    Result writeText(const DataPartHeader& header, const char* text) override;
    int sendStreamInfo(int sessionId, const StreamInfoRecord& info, bool flag) override;
    void sendStopMessage() override;
    int process() override;
    void reset() override { parser_.reset(); }
    // The request line and headers into the request buffer; the length, or
    // -1 when they would not fit.
    virtual int formatRequestHeader(const DataPartHeader& header);

    // Picture sessions: drop the first 16 bytes of every received frame.
    void setStreamContentType(bool skipFrameHeader, const std::string& contentType);

    const char* requestText() const { return requestBuffer_; }
    bool urlAccepted() const { return !url_.empty(); }

private:
    int dataFrameStep();
    int messageStep();
    int sendAuthorisedConnect();

    MultitransParser parser_;
    std::string url_;
    char requestBuffer_[1024] = {};
    kutil::IdGenerator cseqGenerator_;
    bool previewMarker_;
    bool skipFrameHeader_ = false;
    bool connectSent_ = false;
    int32_t authScheme_ = 0;  // 1 Basic, 2 Digest
    int32_t handshakeCSeq_ = -1;
    int32_t connectCSeq_ = -1;
    int32_t teardownCSeq_ = -1;
    std::string streamContentType_ = "video/rtp";
    std::string authChallenge_;
    uint32_t skippedUnit_ = 0;  // the frame whose first 16 bytes were dropped
};

}  // namespace kmedia::transport
