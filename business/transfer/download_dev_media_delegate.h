#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "business/transfer/transfer_proc_delegate.h"
#include "media/player/data_source.h"
#include "media/player/player.h"
#include "net/npm/network_start_detect_args.h"

namespace kbusiness::media {
class DeviceBizDelegate;
}

namespace kbusiness::transfer {

namespace error {
// The request is of the wrong class, or a delegate it needs is missing.
constexpr int32_t kWrongRequest = -600614;
}  // namespace error

// The base of the stages that fetch media kept on a device: runs the
// request's pre-start check, then the derived class's openSource, and ends
// the transfer whenever the start cannot go on, so that no slot of the kind
// stays taken by a download that will never report.
//
// Threads: start and stop run on the engine thread. With a pre-start check,
// openSource runs on the thread the check answers on; the answer holds only
// a weak reference, so a delegate released before it is not touched.
// `listeners`, `request` and `poster` are set before start and only read
// after it.
class DownloadDevMediaDelegate : public TransferProcDelegate {
public:
    using DataSourceFactory = std::function<std::shared_ptr<kmedia::player::DataSource>(
        bool useStreamUrl, const std::string& deviceId, int32_t channel,
        const std::shared_ptr<knet::npm::NetworkStartDetectArgs>& args, kbusiness::media::DeviceBizDelegate* bizDelegate)>;

    // The session kind a device download opens.
    static constexpr int32_t kDownloadSessionType = 4;

    ~DownloadDevMediaDelegate() override;
    // kWrongRequest for a request that is no device-media request; the
    // result of openSource without a check; 0 when the check was asked.
    int start() override;
    // The id of the played program that stop ends.
    virtual int32_t stopCode() = 0;
    // The download itself; non-zero when it could not begin (nothing of it
    // is then left running).
    virtual int openSource() = 0;

    std::shared_ptr<kmedia::player::DataSource> createDataSource(
        bool useStreamUrl, const std::string& deviceId, int32_t channel,
        const std::shared_ptr<knet::npm::NetworkStartDetectArgs>& args,
        kbusiness::media::DeviceBizDelegate* bizDelegate) const;

    void setDataSourceFactory(DataSourceFactory factory) { dataSourceFactory = std::move(factory); }
    void setSharedPlayer(std::shared_ptr<kmedia::player::Player> player) { sharedPlayer_ = std::move(player); }
    const std::shared_ptr<kmedia::player::Player>& sharedPlayer() const { return sharedPlayer_; }
    void setSessionType(int32_t type) { sessionType_ = type; }
    int32_t sessionType() const { return sessionType_; }

protected:
    // Finishes the transfer with these codes and an empty path.
    void notifyFinish(int32_t errorCode, int32_t realError) const;
    std::weak_ptr<DownloadDevMediaDelegate> weakSelf();

    // Set by stop, read by the steps on the threads they run on.
    std::atomic<bool> stopped{false};
    DataSourceFactory dataSourceFactory;

private:
    void onPreStartAnswer(int check, int code);

    int32_t sessionType_ = kDownloadSessionType;
    std::shared_ptr<kmedia::player::Player> sharedPlayer_;
};

}  // namespace kbusiness::transfer
