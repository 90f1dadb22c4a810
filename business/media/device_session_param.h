#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "business/media/device_biz_delegate.h"
#include "media/transport/session_param.h"
#include "net/npm/network_start_detect_args.h"

// The connection parameters of a device media session that a download or
// upload opens outside a play window. Runs on the calling thread; the
// delegate is asked on that thread.
namespace kbusiness::media {

// P2P try types of a download session.
constexpr int32_t kTryTypeRelayed = 16;
constexpr int32_t kTryTypeDirect = 3;

// Appends the channel to the arguments' channels and sets their stream kind
// from the transfer kind (2 playback, 3 talk, 4, 6, 7, 8 download; others
// live view). Nothing without arguments.
void addDetectChannel(int32_t channel, int32_t transferKind,
                      const std::shared_ptr<knet::npm::NetworkStartDetectArgs>& args);

// Session parameters with the given detect arguments. With a delegate the
// device's media record and its permission for the channel are filled in,
// the play type is set and the try type is 16 when relayed, else 3; without
// one everything else keeps its defaults.
kmedia::transport::SessionParam makeDeviceSessionParam(
    bool relayed, int32_t playType, DeviceBizDelegate* delegate, const std::string& deviceId, int32_t channel,
    const std::shared_ptr<knet::npm::NetworkStartDetectArgs>& args);

}  // namespace kbusiness::media
