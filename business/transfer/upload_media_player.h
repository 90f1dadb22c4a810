#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "business/transfer/transfer_process_listener.h"
#include "media/player/player.h"
#include "media/transport/net_device_client.h"

namespace kbusiness::transfer {

// How an upload ended, as its caller hears it.
struct UploadEnd {
    int32_t errorCode = 0;
    int32_t realError = 0;
};
// The player's finish reason: below 0 (toTransferError, reason); else
// (-600601, -600601) when the upload was cancelled or stopped before the
// file was read whole (0), and (0, 0) when it was sent.
UploadEnd uploadEndOf(int32_t reason, bool cancelled);

// The player of one device media upload: it reads and encodes the local
// file, its output sends it to the device, and the end of the play is the
// end of the upload. It also hears the upload session's business events,
// of which only the device's id of the new item matters here.
//
// Threads: the setters run on the engine thread before launch; the status
// callback runs on the player's own thread; the id notifications on the
// media session's thread. idMutex_ guards uploadIdCallback, which the
// session's thread reads while a late setter could write it.
class UploadMediaPlayer : public kmedia::player::Player, public kmedia::transport::NetDeviceClient::BusinessListener {
public:
    // The data id of every call the upload makes.
    static constexpr int32_t kDataId = -1;

    UploadMediaPlayer() : Player(true) {}

    // The status callback: once the play of a data id has stopped it tells
    // every listener (uploadEndOf(reason), "") once.
    void setTransferCallbacks(const TransferProcessListeners& listeners);
    void setUploadIdCallback(std::function<void(int32_t)> callback);
    // Stops the play; its end then reads as a failure.
    void cancel();

    // BusinessListener: the two that carry a new item's id.
    void onGreeterFileId(const kmedia::transport::SessionKey& key, int32_t id) override;
    void onPictureId(const kmedia::transport::SessionKey& key, int32_t id) override;

private:
    void tellUploadId(int32_t id);

    // Set by cancel (engine thread), read by the status callback.
    std::atomic<bool> cancelled_{false};
    std::mutex idMutex_;
    std::function<void(int32_t)> uploadIdCallback;  // guarded by idMutex_
};

}  // namespace kbusiness::transfer
