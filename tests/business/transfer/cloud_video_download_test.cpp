// Cloud clips downloaded into MP4 through a transfer facade of their own:
// the index pages and the key come from the simulated business cloud,
// encrypted csgen segments from nginx over HTTPS, and ffprobe reads what
// was written.

#include "business/transfer/cloud_video_download.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <fstream>
#include <map>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "business/transfer/transfer_error.h"
#include "net/gateway/smb_cloud_request.h"
#include "tests/business/halvo/platform_sim_fixture.h"
#include "tests/business/transfer/transfer_cs_reader_fixture.h"
#include "tests/business/transfer/transfer_waits.h"
#include "tests/media/demux/cs_streams.h"

namespace {

using halvo::test::platform::PlatformSim;
using json = nlohmann::json;
using kbusiness::transfer::CloudVideoDownloadParams;
using kbusiness::transfer::DownloadCloudVideoRequest;
using kbusiness::transfer::TransferID;
using kbusiness::transfer::TransferManager;
namespace transfer = kbusiness::transfer;

constexpr const char* kIndexPath = "/korrin/index/v1/getEventIndexesByPage";
constexpr const char* kKeyPath = "/korrin/skm/v1/getDecryptKey";
constexpr int64_t kBase = 1767225600000;
// The suite's media: 2 s at 25 pictures a second.
constexpr double kClipSeconds = 2.0;
constexpr double kFrameSeconds = 0.04;

TEST(DownloadCloudVideoRequestKey, NamesClipFormatCodecsAndStart) {
    struct Row {
        const char* what;
        const char* device;
        int32_t video;
        int64_t start;
        const char* key;
    } rows[] = {
        {"as H.264", "cam1_2", 100, kBase, "cam1_2_1_200_100_1767225600000_"},
        {"keeping the source's codec", "cam1_2", -2, kBase, "cam1_2_1_200_-2_1767225600000_"},
        {"another channel", "cam1_0", 100, kBase, "cam1_0_1_200_100_1767225600000_"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        DownloadCloudVideoRequest r;
        r.deviceKey = row.device;
        r.recordFormat = 1;
        r.audioCodec = 200;
        r.videoCodec = row.video;
        r.startTime = row.start;
        EXPECT_EQ(r.key(), row.key);
        EXPECT_EQ(r.groupKey(), "");
    }
}

// What every submission of the tests saw, in the order the engine thread
// delivered it.
class Reports {
public:
    void bind(CloudVideoDownloadParams& p, const std::string& tag) {
        p.onFinish = [this, tag](uint32_t id, knet::gateway::Error e1, knet::gateway::Error e2,
                                 const std::string& path) {
            std::lock_guard<std::mutex> lock(mutex_);
            finishes_[id].push_back({e1.code, e2.code, path});
            order_.push_back(tag + " finish");
            cond_.notify_all();
        };
        p.onDestPathChanged = [this, tag](uint32_t id, const std::string& path) {
            std::lock_guard<std::mutex> lock(mutex_);
            paths_[id].push_back(path);
            order_.push_back(tag + " file");
            cond_.notify_all();
        };
    }
    bool waitFinish(TransferID id) {
        std::unique_lock<std::mutex> lock(mutex_);
        return cond_.wait_for(lock, halvo::test::kTransferDeadline, [&] { return !finishes_[id].empty(); });
    }
    bool waitPath(TransferID id) {
        std::unique_lock<std::mutex> lock(mutex_);
        return cond_.wait_for(lock, halvo::test::kTransferDeadline, [&] { return !paths_[id].empty(); });
    }
    halvo::test::Finish finish(TransferID id) {
        std::lock_guard<std::mutex> lock(mutex_);
        return finishes_[id].empty() ? halvo::test::Finish{1, 1, "<none>"} : finishes_[id].front();
    }
    size_t finishCount(TransferID id) {
        std::lock_guard<std::mutex> lock(mutex_);
        return finishes_[id].size();
    }
    std::vector<std::string> paths(TransferID id) {
        std::lock_guard<std::mutex> lock(mutex_);
        return paths_[id];
    }
    std::vector<std::string> order() {
        std::lock_guard<std::mutex> lock(mutex_);
        return order_;
    }

private:
    std::mutex mutex_;
    std::condition_variable cond_;
    std::map<TransferID, std::vector<halvo::test::Finish>> finishes_;
    std::map<TransferID, std::vector<std::string>> paths_;
    std::vector<std::string> order_;
};

// The page size the cloud-storage client asks for; a shorter page is the
// last.
constexpr int32_t kPageLimit = 20;

// One clip as the cloud keeps it: an encrypted file on nginx and the index
// pages that describe it.
struct Clip {
    kmedia::transport::CSEvent event;
    std::string device;
    // Pages of at most kPageLimit entries; the first page is asked for
    // without a start, the others from their first entry's position.
    std::vector<json> pages;
    size_t segments = 0;
};

class CloudVideoDownloadTest : public halvo::test::CsMedia {
protected:
    void SetUp() override {
        CsMedia::SetUp();
        if (HasFatalFailure()) return;
        if (!halvo::test::haveProgram("nginx")) GTEST_SKIP() << "no nginx";
        if (!halvo::test::haveProgram("ffprobe")) GTEST_SKIP() << "no ffprobe";
        ASSERT_NE(halvo::test::transfer_reader::readerCA(), nullptr);
        cert = halvo::test::transfer_reader::readerCA()->issue(kHost, {{kHost}, {}});
        ASSERT_TRUE(cert.ok);
        nginx.logFormat = "$connection $http_range $status $request_uri";
        const int port = nginx.port(0);
        ASSERT_TRUE(nginx.start("  server { listen 127.0.0.1:" + std::to_string(port) + " ssl;\n    ssl_certificate " +
                                    cert.chainPath + ";\n    ssl_certificate_key " + cert.keyPath + ";\n    root " +
                                    nginx.www() + ";\n  }\n",
                                {port}))
            << nginx.errorLog();
        quiet.reset(getenv("CS_VERBOSE") ? nullptr : new halvo::test::QuietLog);
    }
    void TearDown() override {
        manager.stop();
        if (sim) sim->stop();
    }

    // Encrypts the suite's video (and AAC) into one file on nginx, two
    // pictures a unit: 25 units, which make two index pages.
    Clip clip(int n, const std::string& video, const std::string& vcodec) {
        Clip c;
        const halvo::test::CsStream s =
            csgen({"--video", media(video), "--vcodec", vcodec, "--audio", media("t.aac"), "--acodec", "aac",
                   "--encryption", "1", "--frames-per-unit", "2"});
        EXPECT_TRUE(s.error.empty()) << s.error;
        const std::string name = "/clip" + std::to_string(n) + ".bin";
        std::ofstream(nginx.www() + name, std::ios::binary) << s.bytes;
        c.device = "cam" + std::to_string(n);
        c.event.timestamp = kBase + n * 100000;
        c.event.duration = static_cast<int64_t>(kClipSeconds * 1000);
        c.event.indexTimeMode = 0;
        c.event.baseUrl = std::string("https://") + kHost + ":" + std::to_string(nginx.port(0));
        c.event.encryptionKey = "k1";
        if (s.manifest.units.empty()) return c;
        const int64_t first = s.manifest.units.front().frames.front().pts;
        c.segments = s.manifest.units.size();
        for (size_t i = 0; i < s.manifest.units.size(); ++i) {
            if (i % kPageLimit == 0) {
                c.pages.push_back({{"urls", json::array()}, {"timestamps", json::array()},
                                   {"frameTypes", json::array()}, {"offsets", json::array()},
                                   {"sizes", json::array()}, {"nextIndex", -1}});
            }
            const auto& u = s.manifest.units[i];
            json& p = c.pages.back();
            const bool key = u.frames.front().media == 0 && u.frames.front().type == 1;
            p["urls"].push_back(name);
            p["timestamps"].push_back((u.frames.front().pts - first) / 1000);
            p["frameTypes"].push_back(key ? "I" : "P");
            p["offsets"].push_back(u.offset);
            p["sizes"].push_back(u.size);
            if (p["urls"].size() == static_cast<size_t>(kPageLimit)) p["nextIndex"] = i + 1;
        }
        return c;
    }

    // The cloud answers a request for a clip's device by its start: the
    // page from that position, the first page without one; the key is the
    // one csgen used.
    void serve(const std::vector<Clip>& clips, json extraRules = json::array()) {
        json rules = std::move(extraRules);
        for (const Clip& c : clips) {
            for (size_t i = 1; i < c.pages.size(); ++i) {
                const std::string start = "\"start\":" + std::to_string(i * kPageLimit) + ",";
                rules.push_back({{"match", {{"path", kIndexPath}, {"device", c.device}, {"body_contains", start}}},
                                 {"reply", {{"error_code", 0}, {"result", c.pages[i]}}}});
            }
            if (!c.pages.empty()) {
                rules.push_back({{"match", {{"path", kIndexPath}, {"device", c.device}}},
                                 {"reply", {{"error_code", 0}, {"result", c.pages[0]}}}});
            }
        }
        const json business = {
            {"cloud_storage",
             {{"keys", {{"k1", {{"type", 1}, {"decryptKey", halvo::test::kCsKey}, {"iv", halvo::test::kCsIv}}}}}}}};
        sim = std::make_unique<PlatformSim>();
        ASSERT_TRUE(sim->start(rules, business)) << sim->error();
        ASSERT_TRUE(manager.start({transfer::makeCloudVideoRegistration()}));
    }

    CloudVideoDownloadParams params(const Clip& c, const std::string& file, const std::string& tag,
                                    bool keepSource = false) {
        CloudVideoDownloadParams p;
        p.keepSourceVideoCodec = keepSource;
        p.cloudLogin = true;
        p.channel = 2;
        p.startTime = c.event.timestamp;
        p.deviceId = c.device;
        p.savePath = dir.file(file);
        p.event = c.event;
        reports.bind(p, tag);
        return p;
    }
    TransferID start(const CloudVideoDownloadParams& p) {
        return transfer::StartCloudVideoDownload(p, context(), &manager);
    }
    transfer::CloudRequestContext context() {
        return {[] { return std::make_shared<knet::gateway::SMBCloudRequest>(); }, "korrin",
                kbusiness::HalvoBusiness::kPlatformService, sim->gateway()};
    }
    // The temporary files of the target folder, by path, with their sizes.
    std::map<std::string, uintmax_t> tempFiles() {
        std::map<std::string, uintmax_t> out;
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(dir.path(), ec)) {
            const std::string path = e.path().string();
            if (path.size() > 4 && path.compare(path.size() - 4, 4, ".tmp") == 0) out[path] = e.file_size(ec);
        }
        return out;
    }

    static constexpr const char* kHost = halvo::test::transfer_reader::kHost;
    halvo::test::TestCertificate cert;
    halvo::test::HttpNginx nginx;
    halvo::test::TempDir dir;
    std::unique_ptr<PlatformSim> sim;
    std::unique_ptr<halvo::test::QuietLog> quiet;
    TransferManager manager;
    Reports reports;
};

bool exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

double probeDuration(const std::string& path) {
    const auto r = halvo::test::runCommand(
        {"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "default=nw=1:nk=1", path});
    try {
        return std::stod(r.out);
    } catch (...) {
        return -1;
    }
}

TEST_F(CloudVideoDownloadTest, TwoEncryptedPagesBecomeOneMp4) {
    struct Row {
        const char* what;
        const char* video;
        const char* vcodec;
        bool keepSource;
        const char* probed;
    } rows[] = {
        {"H.264 written as H.264", "t.h264", "h264", false, "h264"},
        {"H.265 kept as the source's", "t.h265", "h265", true, "hevc"},
    };
    std::vector<Clip> clips;
    for (int i = 0; i < 2; ++i) {
        clips.push_back(clip(i, rows[i].video, rows[i].vcodec));
        ASSERT_EQ(clips.back().pages.size(), 2u);
    }
    serve(clips);
    for (int i = 0; i < 2; ++i) {
        const Row& row = rows[i];
        SCOPED_TRACE(row.what);
        const std::string file = "out/clip" + std::to_string(i) + ".mp4";
        const TransferID id = start(params(clips[i], file, row.what, row.keepSource));
        ASSERT_TRUE(reports.waitFinish(id));
        const auto f = reports.finish(id);
        EXPECT_EQ(f.code, 0);
        EXPECT_EQ(f.realCode, 1);
        EXPECT_EQ(f.path, dir.file(file));
        EXPECT_EQ(halvo::test::probeStream(f.path, "v:0")["codec_name"], row.probed);
        EXPECT_EQ(halvo::test::probeStream(f.path, "a:0")["codec_name"], "aac");
        EXPECT_NEAR(probeDuration(f.path), kClipSeconds, kFrameSeconds + 1e-3);
    }
    // Each clip asked for its two pages, by its own time, and the key once.
    const auto pages = sim->entriesOf(kIndexPath, 4);
    ASSERT_EQ(pages.size(), 4u);
    for (int i = 0; i < 2; ++i) {
        const json first = json::parse(pages[2 * i].value("body", "null"));
        const json second = json::parse(pages[2 * i + 1].value("body", "null"));
        EXPECT_EQ(first.value("timestamp", ""), std::to_string(clips[i].event.timestamp));
        EXPECT_FALSE(first.contains("start"));
        EXPECT_EQ(second.value("start", -1), kPageLimit);
        EXPECT_EQ(first.value("devId", ""), clips[i].device);
        EXPECT_EQ(first.value("channelId", -1), 2);
    }
    const auto keys = sim->entriesOf(kKeyPath, 2);
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_EQ(json::parse(keys[0].value("body", "null")), (json{{"secretKeyId", "k1"}}));
}

TEST_F(CloudVideoDownloadTest, AnExistingTargetGivesTheNumberedName) {
    const Clip c = clip(0, "t.h264", "h264");
    serve({c});
    std::ofstream(dir.file("clip.mp4")) << "older";
    const TransferID id = start(params(c, "clip.mp4", "a"));
    ASSERT_TRUE(reports.waitFinish(id));
    const auto f = reports.finish(id);
    EXPECT_EQ(f.code, 0);
    EXPECT_EQ(f.path, dir.file("clip(1).mp4"));
    EXPECT_EQ(halvo::test::readWholeFile(dir.file("clip.mp4")), "older");
    EXPECT_EQ(halvo::test::probeStream(f.path, "v:0")["codec_name"], "h264");
}

// A clip the recorder wrote nothing of cannot be moved into place: the end
// says so, with no path, rather than a success naming a missing file.
TEST_F(CloudVideoDownloadTest, AClipThatCannotBeMovedReportsTheMoveError) {
    Clip c = clip(0, "t.h264", "h264");
    c.pages = {{{"urls", json::array()}, {"nextIndex", -1}}};
    serve({c});
    const TransferID id = start(params(c, "none.mp4", "a"));
    ASSERT_TRUE(reports.waitFinish(id));
    const auto f = reports.finish(id);
    EXPECT_EQ(f.code, transfer::error::kCannotCreateFile);
    EXPECT_EQ(f.realCode, -ENOENT);
    EXPECT_EQ(f.path, "");
    EXPECT_FALSE(exists(dir.file("none.mp4")));
}

// Two starts of one clip are one download that both hear the end of; the
// same clip kept in its source codec is another job, and it waits for the
// first (one clip at a time).
TEST_F(CloudVideoDownloadTest, StartsOfOneClipJoinAndAnotherWaits) {
    const Clip c = clip(0, "t.h264", "h264");
    serve({c});
    // What one download of the clip fetches from the segment server.
    const TransferID solo = start(params(c, "solo.mp4", "solo"));
    ASSERT_TRUE(reports.waitFinish(solo));
    ASSERT_EQ(reports.finish(solo).path, dir.file("solo.mp4"));
    const size_t soloGets = nginx.accessLines(1).size();
    ASSERT_GT(soloGets, 0u);

    const TransferID first = start(params(c, "one.mp4", "first"));
    const TransferID joined = start(params(c, "one.mp4", "joined"));
    const TransferID other = start(params(c, "other.mp4", "other", true));
    ASSERT_TRUE(reports.waitFinish(first));
    ASSERT_TRUE(reports.waitFinish(joined));
    ASSERT_TRUE(reports.waitFinish(other));
    EXPECT_EQ(reports.finish(first).path, dir.file("one.mp4"));
    EXPECT_EQ(reports.finish(joined).path, dir.file("one.mp4"));
    EXPECT_EQ(reports.finish(other).path, dir.file("other.mp4"));
    EXPECT_FALSE(exists(dir.file("one(1).mp4")));
    // Three downloads, each two pages, one key and the solo's segment
    // GETs: the joined start fetched nothing.
    EXPECT_EQ(sim->entriesOf(kIndexPath, 0).size(), 6u);
    EXPECT_EQ(sim->entriesOf(kKeyPath, 0).size(), 3u);
    EXPECT_EQ(nginx.accessLines(3 * soloGets).size(), 3 * soloGets);
    // The waiting clip wrote nothing before the first had ended.
    const auto order = reports.order();
    size_t firstEnd = order.size(), otherFile = order.size();
    for (size_t i = 0; i < order.size(); ++i) {
        if (order[i] == "first finish" && firstEnd == order.size()) firstEnd = i;
        if (order[i] == "other file" && otherFile == order.size()) otherFile = i;
    }
    ASSERT_LT(firstEnd, order.size());
    ASSERT_LT(otherFile, order.size());
    EXPECT_LT(firstEnd, otherFile);
}

// A cancel while the key is still on its way stops the player, and the end
// follows; a new start writes another temporary file, leaving the first
// one as it was, and finishes.
TEST_F(CloudVideoDownloadTest, CancelStopsThePlayerAndARestartWritesANewFile) {
    const Clip c = clip(0, "t.h264", "h264");
    serve({c}, json::array({{{"match", {{"path", kKeyPath}}}, {"delay_ms", 10000}, {"times", 1}}}));
    const TransferID first = start(params(c, "c.mp4", "first"));
    ASSERT_EQ(sim->entriesOf(kIndexPath, 1).size(), 1u);
    EXPECT_TRUE(transfer::CancelCloudVideoDownload(first, &manager));
    ASSERT_TRUE(reports.waitFinish(first));
    // The player's stop is no complete clip: the end names the temporary
    // file, and nothing reaches the target.
    const auto stopped = reports.finish(first);
    EXPECT_NE(stopped.realCode, 1);
    EXPECT_NE(stopped.path.find(".tmp"), std::string::npos) << stopped.path;
    EXPECT_FALSE(exists(dir.file("c.mp4")));
    const auto left = tempFiles();

    const TransferID again = start(params(c, "c.mp4", "again"));
    ASSERT_TRUE(reports.waitFinish(again));
    EXPECT_EQ(reports.finish(again).code, 0);
    EXPECT_EQ(reports.finish(again).path, dir.file("c.mp4"));
    EXPECT_NEAR(probeDuration(dir.file("c.mp4")), kClipSeconds, kFrameSeconds + 1e-3);
    // What the cancelled start left is untouched: the restart wrote its own.
    EXPECT_EQ(tempFiles(), left);
    for (const std::string& path : reports.paths(again)) EXPECT_EQ(left.count(path), 0u) << path;
    EXPECT_EQ(reports.finishCount(first), 1u);
}

}  // namespace
