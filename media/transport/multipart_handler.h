#pragma once

#include <memory>
#include <string>

#include "media/transport/multipart_parser.h"
#include "media/transport/net_device_data_handler.h"
#include "net/utils/aes_crypt.h"

namespace kmedia::transport {

// A "multipart/mixed" stream in both directions: every media chunk, JSON
// message or header block is one part with its own headers. Media parts may
// be AES-128-CBC encrypted under a key both sides derive from the device's
// "Key-Exchange" value.
class MultipartHandler : public NetDeviceDataHandler {
public:
    // The password of the user "none"; a setting, this is its default.
    static constexpr const char* kDefaultFixedPassword = "KRM918273640519";

    // `boundary` is ours, used for the parts we send; the device's arrives
    // through setBoundary.
    MultipartHandler(const std::string& boundary, StatusListener* listener, bool nullPacketAfterPart);
    ~MultipartHandler() override;

    void setReadBuffer(std::shared_ptr<kutil::container::SystemBuffer> buffer) override;
    void setGuards(std::mutex* readGuard, std::mutex* writeGuard) override;
    Result writeFromBuffer(const DataPartHeader& header,
                           const std::shared_ptr<kutil::container::SystemBuffer>& source) override;
    Result writeData(const DataPartHeader& header, const uint8_t* data, int length) override;
    Result writeText(const DataPartHeader& header, const char* text) override;
    int sendStreamInfo(int sessionId, const StreamInfoRecord& info, bool flag) override;
    void sendStopMessage() override;
    int process() override;
    void reset() override;
    bool setBoundary(const std::string& boundary) override;

    void setFixedPassword(const std::string& password) { fixedPassword_ = password; }

    // 0 when a key exists or was made now; -1 when the exchange fails.
    int updateEncryptParam();
    // The text of the last formatted part header.
    const char* partHeader() const { return partHeaderBuffer_; }
    const MultipartParser& parser() const { return parser_; }

private:
    // The part header for `header` with `contentLength`, into
    // partHeaderBuffer_; its length, or -1 when it would not fit.
    int formatPartHeader(const DataPartHeader& header, int32_t contentLength);
    // One part of the `n` plaintext bytes at `data`.
    Result writePart(const DataPartHeader& header, const uint8_t* data, int n);
    int handleMedia(int parseResult, const DataPartHeader& h);
    int handleJson(int parseResult, const DataPartHeader& h);
    int decryptPart(int length, int sessionId);
    int deliverDecrypted(int sessionId);
    int decryptFailure(int sessionId);
    void afterPartDelivered(int sessionId);

    bool nullPacketAfterPart_;
    bool partDone_ = false;
    bool decryptFailed_ = false;
    int32_t decryptErrorBudget_;
    MultipartParser parser_;
    std::unique_ptr<knet::utils::AESCrypt::Param> keyParam_;
    std::unique_ptr<knet::utils::AESCrypt> decryptor_;
    std::shared_ptr<kutil::container::SystemBuffer> decryptBuffer_;
    char partHeaderBuffer_[1024] = {};
    std::string boundary_;
    std::string userName_;
    std::string password_;
    std::string keyExchange_;
    std::string fixedPassword_ = kDefaultFixedPassword;
    // The part whose window and received values were reported, so that a
    // body handed out in pieces reports them once.
    uint32_t announcedPart_ = 0;
    // Session and sequence of the decrypted part still being delivered.
    int32_t decryptSession_ = -1;
    int64_t decryptSequence_ = -1;
    // The part being decrypted; a new number starts a new decryption.
    uint32_t decryptingPart_ = 0;
};

}  // namespace kmedia::transport
