#include "net/p2p/stream_request.h"

#include <cctype>

#include "net/p2p/p2p_params.h"

namespace knet::p2p {

namespace {

std::string lowerCase(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace

std::string resolutionName(int32_t resolution) {
    switch (resolution) {
    case 0: return "VGA";
    case 2: return "THIRD";
    default: return "HD";
    }
}

aio::RunnerOptions streamRunnerOptions() { return aio::RunnerOptions{"stream", 200}; }

bool isSafeRequestValue(const std::string& value) {
    for (const char c : value) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x20 || b == 0x7F || b == ' ' || b == '#' || b == '?' || b == '&') return false;
    }
    return true;
}

std::string P2PParams::channelList() const {
    if (vecChannels.empty() || vecChannels.front() < 0) return "0";
    std::string out;
    for (size_t i = 0; i < vecChannels.size(); ++i) {
        if (i > 0) out += ',';
        out += std::to_string(vecChannels[i]);
    }
    return out;
}

std::string P2PParams::streamUrl() const {
    if (iP2PVerID >= 3) return "/stream";
    std::string url;
    switch (iStreamType) {
    case 0:
        url = "/stream/video/h264?resolution=" + lowerCase(resolutionName(iResolution));
        if (!vecChannels.empty()) {
            url += "&channel=" + std::to_string(vecChannels.front() < 0 ? 0 : vecChannels.front());
        }
        break;
    case 1:
        url = "/stream/playback?client_id=" + strClientId +
              "&start_time=" + std::to_string(llStartTime / 1000);
        url += (bTypeExclude ? "&type_exclude=" : "&type=") + std::to_string(iEventType);
        if (!vecChannels.empty()) url += "&channels=" + channelList();
        if (!strScale.empty()) url += "&scale=" + strScale;
        break;
    case 2:
        url = "/stream/audio";
        if (iAudioMode == 1) url += "?mode=vad";
        break;
    case 3:
        url = "/stream/download?client_id=" + strClientId + "&media_type=" + std::to_string(iMediaType);
        if (iEventType > 0) url += "&event_type=" + std::to_string(iEventType);
        if (llStartTime >= 0) url += "&start_time=" + std::to_string(llStartTime / 1000);
        if (llEndTime >= 0) url += "&end_time=" + std::to_string(llEndTime / 1000);
        if (!strFileId.empty()) url += "&file_id=" + strFileId;
        if (!vecChannels.empty()) url += "&channels=" + channelList();
        break;
    default: break;
    }
    return url;
}

bool P2PParams::streamValuesSafe() const {
    return isSafeRequestValue(strClientId) && isSafeRequestValue(strFileId) &&
           isSafeRequestValue(strScale);
}

}  // namespace knet::p2p
