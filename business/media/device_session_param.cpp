/*
 * Prepares the connection parameters of a device session from what the GUI's delegate reports. The
 * device facts are filled in first, then the fixed options, the audio permission and finally the
 * play and try types. The detect arguments are shared with the caller, not copied.
 */
#include "business/media/device_session_param.h"

#include <vector>

#include "business/media/biz_media_player.h"
#include "media/player/media_master_thread.h"
#include "media/transport/device_session_utils.h"
#include "net/npm/npm_dev_param.h"

namespace kbusiness::media {

void addDetectChannel(int32_t channel, int32_t transferKind,
                      const std::shared_ptr<knet::npm::NetworkStartDetectArgs>& args) {
    if (!args) return;
    // Appended without a duplicate check, while the stream type is overwritten: after several
    // calls the last transfer kind holds for all channels.
    args->channels.push_back(channel);
    args->streamType = kmedia::transport::sessionCategory(transferKind);
}

kmedia::transport::SessionParam makeDeviceSessionParam(
    bool relayed, int32_t playType, DeviceBizDelegate* delegate, const std::string& deviceId, int32_t channel,
    const std::shared_ptr<knet::npm::NetworkStartDetectArgs>& args) {
    // The session's commands run on the master thread.
    kmedia::player::MediaMasterThread::instance();
    kmedia::transport::SessionParam session;
    // Created before the delegate check, so a caller gets a valid devParam even without a
    // delegate.
    session.devParam = std::make_shared<knet::npm::NPMDevParam>();
    session.detectArgs = args;
    if (!delegate) return session;

    DeviceMediaID item;
    item.deviceID = deviceId;
    item.channelID = channel;
    DeviceMediaInfo info;
    delegate->fillDeviceMediaInfo(item, info);
    BizMediaPlayer::fillSessionFromPlayInfo(info, session);
    // As the business players do: device requests through the business cloud.
    session.devParam->useBusinessCloud = 1;
    // Set after the device facts are filled in, so that these fixed values win.
    session.devParam->option8 = 0;

    AudioPermissionInfo permission;
    permission.has = false;
    permission.allowed = true;
    delegate->fillAudioPermission(deviceId, std::vector<int32_t>{channel}, permission);
    BizMediaPlayer::fillSessionPermission(permission, session);

    session.sessionType = playType;
    session.devParam->tryType = relayed ? kTryTypeRelayed : kTryTypeDirect;
    return session;
}

}  // namespace kbusiness::media
