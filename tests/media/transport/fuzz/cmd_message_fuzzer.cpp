// libFuzzer target: device texts through the media command handler's
// parser, and every reply and notification reader over what it delivers.
// Nothing may throw or crash, whatever the text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "media/transport/net_device_cmd_handler.h"
#include "util/log/log.h"

namespace {

using kmedia::transport::AvConfig;
using kmedia::transport::CmdRequest;
using kmedia::transport::InterleaveIds;
using kmedia::transport::NetDeviceCmdHandler;
using kmedia::transport::StreamNotification;

struct ReadingDelegate : NetDeviceCmdHandler::Delegate {
    NetDeviceCmdHandler* handler = nullptr;

    NetDeviceCmdHandler::Result sendRequest(const CmdRequest&, const std::string& text) override {
        return NetDeviceCmdHandler::Result::ofValue(static_cast<int>(text.size()));
    }
    int onMessage(const CmdRequest& header, int, const NetDeviceCmdHandler::Json& params) override {
        StreamNotification n;
        int result = handler->parseNotification(params, n);
        int code = 0, sessionId = 0, id = 0;
        result += handler->parseSessionId(params, code, sessionId);
        result += handler->parseFileId(params, id) + handler->parsePictureId(params, id);
        std::vector<InterleaveIds> ids;
        result += handler->parseInterleaved(params, ids);
        std::vector<AvConfig> configs;
        result += handler->parseAvConfig(params, configs);
        return header.kind == 7 ? result : 0;
    }
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Every line is formatted (and masked) but none is written.
    kutil::Log::setOutputs(0);
    kutil::Log::setLevel(kutil::Log::Verbose);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ReadingDelegate delegate;
    NetDeviceCmdHandler handler(&delegate, [] { return int64_t{0}; });
    delegate.handler = &handler;
    // Replies find commands waiting: seqs 0, 1 and 2.
    handler.sendStop(0);
    handler.sendAddChannels(0, {1});
    handler.sendPlayOptions(0, kmedia::player::PlayOptions());
    const std::string text(reinterpret_cast<const char*>(data), size);
    handler.parseMessage(1, text);
    handler.parseMessage(1, text);

    // The same bytes as the outside texts a command copies in.
    kmedia::transport::SessionParam param;
    param.sessionType = 2;
    param.playbackVersion = size % 2 ? "1.1" : "1.0";
    param.detectArgs = std::make_shared<knet::npm::NetworkStartDetectArgs>();
    param.detectArgs->share = true;
    param.detectArgs->shareFirst = text;
    param.detectArgs->clientId = text;
    param.detectArgs->scale = text;
    handler.sendStart(0, param);
    handler.sendKorrinConnect(0, text);
    return 0;
}
