#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "business/transfer/transfer_proc_delegate.h"
#include "business/transfer/upload_media_player.h"
#include "media/player/data_out_net_device.h"

namespace kbusiness::transfer {

// The stage worker of one device media upload: plays the request's file
// through an UploadMediaPlayer whose output is a device session of the
// upload type; the player's end is the transfer's end.
//
// Threads: start, stop and the destructor run on the engine thread; the
// player runs on its own thread. `player` is written by start only.
class UploadDevMediaDelegate : public TransferProcDelegate {
public:
    // Makes the output's sessions, whose clients tell `listener` the
    // session's business events while `owner` lives.
    using SessionFactoryMaker = std::function<kmedia::player::DataOutNetDevice::SessionFactory(
        kmedia::transport::NetDeviceClient::BusinessListener* listener, std::weak_ptr<void> owner)>;

    // Sessions of the process-wide media session service unless a maker is given.
    explicit UploadDevMediaDelegate(SessionFactoryMaker sessions = {});
    // Ends the player's thread and waits for it.
    ~UploadDevMediaDelegate() override;

    // -600601 for a request that is no upload; else 0 with the upload
    // under way.
    int start() override;
    // Stops the play while it runs; its end then finishes the transfer.
    void stop() override;

    // What the file was played as and sent as (valid after start).
    int32_t format() const { return format_; }
    int32_t outputKind() const { return outputKind_; }

    std::shared_ptr<UploadMediaPlayer> player;

private:
    SessionFactoryMaker sessions_;
    int32_t format_ = 0;
    int32_t outputKind_ = 0;
};

}  // namespace kbusiness::transfer
