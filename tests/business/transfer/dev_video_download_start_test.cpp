// The two start operations of device-recording downloads, on the
// process-wide transfer facade against the simulated business platform:
// which road each takes for an item with and without the platform flag,
// that the item's storage, range and ids reach the platform, and that the
// mode and the end reach the request. The target's folder is a file, so a
// road ends right after it opened its source.

#include "business/transfer/dev_video_download_start.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "business/transfer/business_transfer_registration.h"
#include "tests/business/transfer/halvo_download_support.h"
#include "tests/business/transfer/transfer_waits.h"

namespace {

using halvo::test::download::Opened;
using halvo::test::download::unusedSource;
using halvo::test::platform::PlatformSim;
using kbusiness::HalvoBusiness::playback::HalvoPlaybackID;
using kbusiness::HalvoBusiness::playback::RecordSegment;
using namespace kbusiness::HalvoBusiness::transfer;
using namespace kbusiness::transfer;
using nlohmann::json;

// The product's delegate whose device sources are recorded instead of
// opened: the kind sets its session factory after making it, so the
// recorder goes in at the start of the road.
class RecordingDelegate : public HalvoDownloadDevVideoDelegate {
public:
    explicit RecordingDelegate(std::shared_ptr<Opened> opened) {
        setRtspSourceFactory([opened](const std::string& url, const std::string& user, const std::string& pw) {
            std::lock_guard<std::mutex> lock(opened->mutex);
            opened->rtsp.push_back(url + " " + user + " " + pw);
            return unusedSource();
        });
        deviceSources_ = [opened](bool, const std::string&, int32_t,
                                  const std::shared_ptr<knet::npm::NetworkStartDetectArgs>& args,
                                  kbusiness::media::DeviceBizDelegate*) {
            std::lock_guard<std::mutex> lock(opened->mutex);
            opened->clientIds.push_back(args->clientId);
            return unusedSource();
        };
    }
    int openSource() override {
        setDataSourceFactory(deviceSources_);
        return HalvoDownloadDevVideoDelegate::openSource();
    }

private:
    DataSourceFactory deviceSources_;
};

// The delegates the kind made, reachable for the checks.
struct Made {
    std::shared_ptr<Opened> opened = std::make_shared<Opened>();
    std::mutex mutex;
    std::vector<std::shared_ptr<HalvoDownloadDevVideoDelegate>> delegates;  // guarded by mutex

    DevMediaDelegateFactory factory() {
        return [this]() -> std::shared_ptr<DownloadDevMediaDelegate> {
            auto delegate = std::make_shared<RecordingDelegate>(opened);
            std::lock_guard<std::mutex> lock(mutex);
            delegates.push_back(delegate);
            return delegate;
        };
    }
    std::shared_ptr<DownloadDevVideoRequest> onlyRequest() {
        std::lock_guard<std::mutex> lock(mutex);
        if (delegates.size() != 1) return nullptr;
        return std::dynamic_pointer_cast<DownloadDevVideoRequest>(delegates[0]->request);
    }
};

TEST(DevVideoDownloadStart, EachOperationTakesItsRoad) {
    PlatformSim sim;
    ASSERT_TRUE(sim.start(json::array(), {{"media_user_id", 4242},
                                          {"download_url_base", "rtsp://user:password@127.0.0.1:8554/dl/"}}))
        << sim.error();
    enum class Op { WithUserId, Url };
    struct Row {
        const char* name;
        Op op;
        bool platformFlag;
        int mode;
        int32_t videoCodec;
        const char* clientId;  // nullptr: no device source
        const char* rtsp;      // nullptr: no RTSP source
    } rows[] = {
        {"user id, no flag", Op::WithUserId, false, 1, output_codec::kSource, "4242", nullptr},
        // The flag without a URL delegate: the fixed user id, nothing asked.
        {"user id, flag", Op::WithUserId, true, 0, output_codec::kH264, "0", nullptr},
        {"url, no flag", Op::Url, false, 0, output_codec::kH264, "4242", nullptr},
        {"url, flag", Op::Url, true, 1, output_codec::kSource, nullptr, "rtsp://127.0.0.1:8554/dl/s1 user password"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Made made;
        halvo::test::Finishes finishes;
        // The engine stops before what its tasks reach goes, on every way out.
        struct Stopper {
            ~Stopper() { TransferManager::instance().stop(); }
        } stopper;
        ASSERT_TRUE(halvo::test::startDevMediaKinds(
            {makeDevMediaRegistration(kDevVideoDownloaderKind, made.factory(), kDevVideoDownloadLimit)}));
        halvo::test::TempDir dir;
        std::ofstream(dir.file("blocker")) << "x";
        DeviceVideoDownloadParams item;
        item.storageType = 3;
        item.segment = RecordSegment{1000, 2000, {2}, 0};
        item.playbackId = HalvoPlaybackID{"CAMA", "NVR1", 1};
        item.download.endTime = 120999;
        item.download.media.useStreamUrl = row.platformFlag;
        item.download.media.channel = 1;
        item.download.media.startTime = 90500;
        item.download.media.targetPath = dir.file("blocker") + "/clip.mp4";
        const size_t mediaLists = sim.loggedEntriesOf(HalvoGetUserIdDelegate::kMediaListPath).size();
        const size_t channels = sim.loggedEntriesOf(HalvoGetDownloadUrlDelegate::kAddChannelPath).size();

        const auto finish = finishes.callbacks().finish;
        const TransferID id = row.op == Op::WithUserId
                                  ? startDevVideoDownloadWithUserId(item, row.mode, finish, sim.gateway())
                                  : startDevVideoDownload(item, row.mode, finish, sim.gateway());
        ASSERT_TRUE(finishes.waitFor(1));
        EXPECT_EQ(finishes.of(id).size(), 1u);

        const auto request = made.onlyRequest();
        ASSERT_NE(request, nullptr);
        EXPECT_EQ(request->endTime, 120999);
        EXPECT_EQ(request->videoCodec, row.videoCodec);
        const auto params = std::dynamic_pointer_cast<HalvoGetDownloadParamsDelegate>(request->paramsDelegate);
        ASSERT_NE(params, nullptr);
        EXPECT_EQ(params->device(), item.playbackId);
        EXPECT_EQ(params->params().startTime, 90500);
        // Never both.
        EXPECT_NE(request->urlDelegate == nullptr, request->userIdDelegate == nullptr);
        {
            std::lock_guard<std::mutex> lock(made.opened->mutex);
            EXPECT_EQ(made.opened->clientIds,
                      row.clientId ? std::vector<std::string>{row.clientId} : std::vector<std::string>{});
            EXPECT_EQ(made.opened->rtsp, row.rtsp ? std::vector<std::string>{row.rtsp} : std::vector<std::string>{});
        }
        const auto lists = sim.loggedEntriesOf(HalvoGetUserIdDelegate::kMediaListPath);
        const bool asked = row.clientId && std::string(row.clientId) != "0";
        ASSERT_EQ(lists.size(), mediaLists + (asked ? 1 : 0));
        if (asked) {
            const json body = json::parse(lists.back().value("body", ""), nullptr, false);
            EXPECT_EQ(body.value("storageType", 0), 3);
            EXPECT_EQ(body.value("startTimestamp", 0), 1000);
            EXPECT_EQ(body.value("endTimestamp", 0), 2000);
            EXPECT_EQ(body.value("videoDevIndex", ""), "CAMA");
        }
        const auto added = sim.loggedEntriesOf(HalvoGetDownloadUrlDelegate::kAddChannelPath);
        ASSERT_EQ(added.size(), channels + (row.rtsp ? 1 : 0));
        if (row.rtsp) {
            const json body = json::parse(added.back().value("body", ""), nullptr, false);
            EXPECT_EQ(body.value("storageType", ""), "3");
            // The range in whole seconds of the item's own start and end.
            EXPECT_EQ(body.value("startTime", 0), 90);
            EXPECT_EQ(body.value("endTime", 0), 120);
        }
    }
}

}  // namespace
