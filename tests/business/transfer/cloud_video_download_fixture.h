/*
 * Builds encrypted clips with csgen, publishes them through nginx and scripts the simulated cloud
 * so that a TransferManager can download them end to end. A test makes its clips first and hands
 * them to serve(), which starts the simulator and then the manager; only after that can start()
 * submit what params() filled in. The callbacks that params() installs write into one
 * mutex-guarded Reports, where the test thread waits for an end and reads what came with it.
 * TearDown stops the manager before the simulator, while the members that the callbacks use still
 * exist.
 */
#pragma once

// The cloud clip suite's peers: the simulated business cloud answering
// index pages and the key, nginx over HTTPS serving the encrypted csgen
// file, and what each submission reported.

#include <sys/stat.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "business/transfer/cloud_video_download.h"
#include "net/gateway/smb_cloud_request.h"
#include "tests/business/halvo/platform_sim_fixture.h"
#include "tests/business/transfer/transfer_cs_reader_fixture.h"
#include "tests/business/transfer/transfer_waits.h"
#include "tests/media/demux/cs_streams.h"

namespace halvo::test::cloud_clip {

using halvo::test::platform::PlatformSim;
using json = nlohmann::json;
using kbusiness::transfer::CloudVideoDownloadParams;
using kbusiness::transfer::TransferID;
using kbusiness::transfer::TransferManager;
namespace transfer = kbusiness::transfer;

constexpr const char* kIndexPath = "/korrin/index/v1/getEventIndexesByPage";
constexpr const char* kKeyPath = "/korrin/skm/v1/getDecryptKey";
// Clip n starts at kBase + n * 100000, so clip 1 starts at 1767225700000 and the clips of one test
// can be told apart by their timestamp.
constexpr int64_t kBase = 1767225600000;
// The suite's media: 2 s at 25 pictures a second.
constexpr double kClipSeconds = 2.0;
// One picture, 1 / 25 s, which the duration checks also allow as their tolerance.
constexpr double kFrameSeconds = 0.04;

// What every submission of the tests saw, in the order the engine thread
// delivered it.
class Reports {
public:
    // The callbacks capture this and their own copy of the tag, so the Reports must outlive each
    // transfer bound to it.
    void bind(CloudVideoDownloadParams& p, const std::string& tag) {
        p.onFinish = [this, tag](uint32_t id, knet::gateway::Error e1, knet::gateway::Error e2,
                                 const std::string& path) {
            std::lock_guard<std::mutex> lock(mutex_);
            // Appended rather than overwritten, so that a second end for the same id shows up in
            // finishCount().
            finishes_[id].push_back({e1.code, e2.code, path});
            // Ends and file names of different submissions share this one list, so a test can
            // compare their order, such as "first finish" before "other file".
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
    // Returns false when the deadline passes without an end. The predicate is checked under the
    // lock before sleeping, so an end that came before the call is not missed; looking up an
    // unknown id only inserts an empty list.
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
    // Returned by value, so the caller can walk the list without the lock while callbacks go on
    // appending.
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
        // A fatal failure in the base SetUp returns only from that function, so it has to be asked
        // for here before going on.
        if (HasFatalFailure()) return;
        if (!halvo::test::haveProgram("nginx")) GTEST_SKIP() << "no nginx";
        if (!halvo::test::haveProgram("ffprobe")) GTEST_SKIP() << "no ffprobe";
        ASSERT_NE(halvo::test::transfer_reader::readerCA(), nullptr);
        cert = halvo::test::transfer_reader::readerCA()->issue(kHost, {{kHost}, {}});
        ASSERT_TRUE(cert.ok);
        nginx.logFormat = "$connection $http_range $status $request_uri";
        const int port = nginx.port(0);
        ASSERT_TRUE(nginx.start(nginx.tlsServer(port, cert.chainPath, cert.keyPath, nginx.www()), {port}))
            << nginx.errorLog();
        // With CS_VERBOSE set, whatever its value, no QuietLog is held.
        quiet.reset(getenv("CS_VERBOSE") ? nullptr : new halvo::test::QuietLog);
    }
    void TearDown() override {
        manager.stop();
        // TearDown also runs after SetUp has skipped, and then serve() never made a simulator.
        if (sim) sim->stop();
    }

    // Encrypts the suite's video (and AAC) into one file on nginx, two
    // pictures a unit: 25 units, which make two index pages.
    Clip clip(int n, const std::string& video, const std::string& vcodec) {
        Clip c;
        const halvo::test::CsStream s =
            csgen({"--video", media(video), "--vcodec", vcodec, "--audio", media("t.aac"), "--acodec", "aac",
                   "--encryption", "1", "--frames-per-unit", "2"});
        // ASSERT cannot be used in a function that returns a value, so a csgen error is recorded
        // here and callers check the number of pages before they go on.
        EXPECT_TRUE(s.error.empty()) << s.error;
        const std::string name = "/clip" + std::to_string(n) + ".bin";
        // The temporary stream closes at the end of this statement, so the file is complete before
        // a download can ask for it.
        std::ofstream(nginx.www() + name, std::ios::binary) << s.bytes;
        c.device = "cam" + std::to_string(n);
        c.event.timestamp = kBase + n * 100000;
        c.event.duration = static_cast<int64_t>(kClipSeconds * 1000);
        c.event.indexTimeMode = 0;
        c.event.baseUrl = std::string("https://") + kHost + ":" + std::to_string(nginx.port(0));
        c.event.encryptionKey = "k1";
        if (s.manifest.units.empty()) return c;
        // Positions in the pages count from the clip's first frame, so the first unit is at 0.
        const int64_t first = s.manifest.units.front().frames.front().pts;
        c.segments = s.manifest.units.size();
        for (size_t i = 0; i < s.manifest.units.size(); ++i) {
            // Units 0 and 20 open a page, so 25 units give one page of 20 entries and one of 5.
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
            // The page fills at i = 19 and then names 20, the position that starts the second
            // page. A page that never fills keeps -1, which marks the end.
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
                // For the second page this is "start":20, as it stands in the compact body. The
                // closing comma keeps 20 from also matching 200.
                const std::string start = "\"start\":" + std::to_string(i * kPageLimit) + ",";
                rules.push_back({{"match", {{"path", kIndexPath}, {"device", c.device}, {"body_contains", start}}},
                                 {"reply", {{"error_code", 0}, {"result", c.pages[i]}}}});
            }
            if (!c.pages.empty()) {
                // This rule matches any index request for the device, so it has to come after the
                // ones that look for a start.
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
    // Needs serve() to have run, because context() takes the gateway from sim.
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
            // The length test keeps size() - 4 from wrapping around on a short path.
            if (path.size() > 4 && path.compare(path.size() - 4, 4, ".tmp") == 0) out[path] = e.file_size(ec);
        }
        return out;
    }

    // The certificate is issued for this name and the clips' base URL uses it, so the two must
    // stay the same.
    static constexpr const char* kHost = halvo::test::transfer_reader::kHost;
    halvo::test::TestCertificate cert;
    halvo::test::HttpNginx nginx;
    halvo::test::TempDir dir;
    std::unique_ptr<PlatformSim> sim;
    std::unique_ptr<halvo::test::QuietLog> quiet;
    TransferManager manager;
    // Declared after the manager and so destroyed before it, which is why TearDown has to stop the
    // manager explicitly.
    Reports reports;
};

}  // namespace halvo::test::cloud_clip
