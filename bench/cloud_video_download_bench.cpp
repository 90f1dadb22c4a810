// One cloud clip of 100 encrypted segments of about 2 MiB (720p H.264 at a
// high rate with AAC, 8 pictures a segment) downloaded into MP4 from nginx
// over HTTPS on 127.0.0.1:
//  - ours: the cloud clip transfer, its index pages and key from the
//    simulated business platform, its segments read as ranges over the kind's
//    pooled connections, decrypted and recorded, timed until onFinish;
//  - anchor: the same media as an AES-128-CBC encrypted MPEG-TS file of the
//    same size on the same nginx, fetched as 100 ranges by one curl run over
//    a kept connection, piped through `openssl enc -d` into `ffmpeg -c copy`
//    writing MP4.
// The ratio is ours/anchor of the wall time; the goal is <= 1.0.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "bench/support/curl_config.h"
#include "bench/support/one_shot.h"
#include "bench/support/platform_gateway.h"
#include "bench/support/ratio_main.h"
#include "bench/support/simulated_server.h"
#include "business/halvo/platform_request.h"
#include "business/transfer/cloud_video_download.h"
#include "net/gateway/smb_cloud_request.h"
#include "tests/media/codec/media_tools.h"
#include "tests/net/aio/http_peers.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_ca.h"
#include "tests/support/test_paths.h"

namespace {

using json = nlohmann::json;
namespace transfer = kbusiness::transfer;

constexpr const char* kPattern = "*.clip-bench.halvo.test";
constexpr const char* kCookie = "SIMSESSION=bench-cookie";
constexpr const char* kSegmentHost = "localhost";
constexpr const char* kIndexPath = "/korrin/index/v1/getEventIndexesByPage";
// 32 hex digits, so 16 bytes, the size of an AES-128 key. The generator, the openssl encryption,
// the platform's scenario and the anchor's decryption all take this key and the IV below, so
// neither may differ between the two sides.
constexpr const char* kKey = "00112233445566778899aabbccddeeff";
constexpr const char* kIv = "0f0e0d0c0b0a09080706050403020100";
constexpr int64_t kStart = 1767225600000;
constexpr int kSegments = 100;
// 800 pictures at 25 a second, one to a unit, 8 units to a segment.
constexpr int kFrames = 800;
// 800 / 100 = 8. The division has to come out even: with 810 frames it would still give 8, the
// index would get 102 segments, and make() would refuse it.
constexpr int kUnitsPerSegment = kFrames / kSegments;
// Pages as the cloud-storage client asks for them.
constexpr size_t kPageLimit = 20;

// Members are destroyed in reverse order, so the directory, declared first, outlives the servers
// that use files in it. The destructor body runs before that and stops the transfers while both
// servers still exist.
struct Data {
    halvo::test::TempDir dir;
    halvo::test::TestCA ca{"Halvo Cloud Clip Bench Root"};
    halvo::test::TestCertificate cert;
    halvo::test::HttpNginx nginx;
    std::unique_ptr<halvo::bench::SimulatedServer> server;
    std::shared_ptr<knet::gateway::ServiceGateway> gateway;
    transfer::TransferManager manager;
    kmedia::transport::CSEvent event;
    int64_t anchorBytes = 0;
    std::string error;
    // Set at the very end of make(), so a set-up that stopped halfway leaves it false; both
    // benchmarks check it before they touch anything else.
    bool ok = false;

    Data() {
        if (!make()) std::fprintf(stderr, "set-up failed: %s\n", error.c_str());
    }
    ~Data() {
        // The transfers reach the platform through the gateway, so they are stopped first. The
        // gateway is null when make() failed before creating it.
        manager.stop();
        if (gateway) gateway->stop();
    }

    // Each stage needs the ones before it: media, certificate and nginx, the two encrypted files,
    // the index built from the manifest, the scenario, then the platform, gateway and transfer
    // engine. The first failure returns through fail() with its reason.
    bool make() {
        const std::string h264 = dir.file("v.h264"), aac = dir.file("a.aac"), ts = dir.file("a.ts");
        const double seconds = kFrames / 25.0;
        // The noise keeps the encoder near 52 Mbit/s: eight pictures last 0.32 s, about 16.6 Mbit
        // or 2 MiB a segment. Without B-frames the pictures are stored in display order, so their
        // times rise through the file.
        auto r = halvo::test::ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=1280x720:r=25", "-frames:v",
                                      std::to_string(kFrames), "-vf", "noise=alls=30:allf=t+u", "-c:v", "libx264",
                                      "-preset", "ultrafast", "-g", "25", "-bf", "0", "-b:v", "52M", "-maxrate",
                                      "52M", "-bufsize", "8M", "-x264-params", "log-level=error", h264});
        if (r.exitCode != 0) return fail("ffmpeg video: " + r.err);
        r = halvo::test::ffmpeg({"-f", "lavfi", "-i", "sine=f=440:r=48000", "-t", std::to_string(seconds), "-c:a",
                                 "aac", "-b:a", "64k", "-f", "adts", aac});
        if (r.exitCode != 0) return fail("ffmpeg audio: " + r.err);
        if (!ca.ok()) return fail("CA");
        // The segment server by name: 127.0.0.1 is the platform's, trusted
        // for its own pattern.
        cert = ca.issue(kSegmentHost, {{kSegmentHost}, {"127.0.0.1"}});
        // The root is registered under the host name that event.baseUrl uses. The anchor's curl
        // gets the same root through its cacert option.
        if (!cert.ok || !knet::aio::SSLManager::instance().addRootCAs(kSegmentHost, {ca.certPem()})) {
            return fail("certificate");
        }
        nginx.logFormat = "$status";
        const std::string conf = nginx.tlsServer(nginx.port(0), cert.chainPath, cert.keyPath, nginx.www());
        if (!nginx.start(conf, {nginx.port(0)})) return fail("nginx: " + nginx.errorLog());

        // Ours: the cloud's units, each payload encrypted whole.
        const std::string clip = nginx.www() + "/clip.bin", manifestPath = clip + ".txt";
        // The manifest written next to the clip lists the units with their offsets and sizes, and
        // the frames with their times. The index below is built from it, so it has to belong to
        // this very clip.
        r = halvo::test::runCommand({"/usr/bin/python3", halvo::test::sourceDir() + "/tests/sim/csgen.py", "--out",
                                     clip, "--manifest", manifestPath, "--video", h264, "--audio", aac, "--acodec",
                                     "aac", "--encryption", "2", "--key", kKey, "--iv", kIv});
        if (r.exitCode != 0) return fail("csgen: " + r.err);
        // The anchor: the same media in MPEG-TS, encrypted as one stream.
        r = halvo::test::ffmpeg({"-i", h264, "-i", aac, "-c", "copy", "-f", "mpegts", ts});
        if (r.exitCode != 0) return fail("ffmpeg ts: " + r.err);
        // The whole stream is one CBC chain, so the anchor's ranges have to be joined in order
        // before they can be decrypted.
        r = halvo::test::runCommand({"openssl", "enc", "-aes-128-cbc", "-K", kKey, "-iv", kIv, "-in", ts, "-out",
                                     nginx.www() + "/anchor.bin"});
        if (r.exitCode != 0) return fail("openssl: " + r.err);
        // Measured after encryption, because the padding makes the file longer than the plain
        // MPEG-TS.
        anchorBytes = static_cast<int64_t>(halvo::test::readWholeFile(nginx.www() + "/anchor.bin").size());

        // The index: one entry per segment of kUnitsPerSegment units, timed
        // and typed by its first frame.
        json pages = json::array();
        std::ifstream manifest(manifestPath);
        std::string kind;
        int64_t firstPts = -1;
        size_t units = 0, segments = 0;
        bool segmentOpen = false, timed = false;
        while (manifest >> kind) {
            if (kind == "unit") {
                int64_t offset = 0, size = 0, kept = 0, truncated = 0;
                // The last two numbers are read just to move past them.
                manifest >> offset >> size >> kept >> truncated;
                if (units % kUnitsPerSegment == 0) {
                    // Segments 0, 20, 40, 60 and 80 each open a page, which makes five pages for
                    // 100 segments.
                    if (segments % kPageLimit == 0) {
                        pages.push_back({{"urls", json::array()}, {"timestamps", json::array()},
                                         {"frameTypes", json::array()}, {"offsets", json::array()},
                                         {"sizes", json::array()}, {"nextIndex", -1}});
                    }
                    json& page = pages.back();
                    page["urls"].push_back("/clip.bin");
                    page["offsets"].push_back(offset);
                    // The arrays of a page run in parallel: position i in each describes the same
                    // segment. Size, type and time therefore go in as placeholders now and are
                    // corrected as the following manifest lines arrive.
                    page["sizes"].push_back(0);
                    page["frameTypes"].push_back("I");
                    page["timestamps"].push_back(0);
                    ++segments;
                    // A full page points to the segment after it: 20 for the first page, 40 for
                    // the second. A page that never fills keeps its -1.
                    if (page["urls"].size() == kPageLimit) page["nextIndex"] = segments;
                    segmentOpen = true;
                    timed = false;
                }
                json& page = pages.back();
                // Grows with each unit, from the segment's start to the end of the unit just read.
                // For a segment that starts at 2000, a unit at 2300 of 300 bytes makes it 600.
                page["sizes"].back() = offset + size - page["offsets"].back().get<int64_t>();
                ++units;
            } else if (kind == "frame" && segmentOpen && !timed) {
                int media = 0, type = 0;
                int64_t size = 0, pts = 0;
                manifest >> media >> type >> size >> pts;
                if (firstPts < 0) firstPts = pts;
                json& page = pages.back();
                // Times count from the clip's first frame, in thousandths of the pts unit: a frame
                // whose pts is 320000 above the first gets 320.
                page["timestamps"].back() = (pts - firstPts) / 1000;
                if (!(media == 0 && type == 1)) page["frameTypes"].back() = "P";
                // Later frames of the same segment now take the last branch and cannot overwrite
                // its time and type.
                timed = true;
                std::string rest;
                // Drops whatever is left of the line, so that the next read of kind starts on a
                // new one.
                std::getline(manifest, rest);
            } else {
                std::string rest;
                std::getline(manifest, rest);
            }
        }
        // Since segments open every eighth unit, 793 to 800 units pass here, the last segment
        // possibly being shorter.
        if (segments != static_cast<size_t>(kSegments)) {
            return fail("csgen wrote " + std::to_string(units) + " units");
        }

        // A last page shorter than the limit ends the index: after full
        // pages, an empty one.
        if (pages.back()["urls"].size() == kPageLimit) {
            // With 100 segments this branch is taken: the fifth page's 100 becomes -1, and the
            // empty sixth page answers a request that starts at 100.
            pages.back()["nextIndex"] = -1;
            pages.push_back({{"urls", json::array()}, {"nextIndex", -1}});
        }
        json rules = json::array();
        // Pages 1 to 5 answer the requests starting at 20, 40, 60, 80 and 100. The comma after the
        // number keeps the rule for 20 from matching a body that asks for 200.
        for (size_t i = 1; i < pages.size(); ++i) {
            rules.push_back({{"match", {{"path", kIndexPath},
                                        {"body_contains", "\"start\":" + std::to_string(i * kPageLimit) + ","}}},
                             {"reply", {{"error_code", 0}, {"result", pages[i]}}}});
        }
        // This rule has no condition on the body and would match requests for the other pages too,
        // so it comes after the narrower ones.
        rules.push_back({{"match", {{"path", kIndexPath}}}, {"reply", {{"error_code", 0}, {"result", pages[0]}}}});
        // The key is stored under the name "k1", which event.encryptionKey has to repeat.
        const json scenario = {
            {"rules", rules},
            {"business", {{"cloud_storage", {{"keys", {{"k1", {{"type", 2}, {"decryptKey", kKey}, {"iv", kIv}}}}}}}}}};
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before the platform is started with its path.
        std::ofstream(dir.file("scenario.json")) << scenario.dump();
        server = std::make_unique<halvo::bench::SimulatedServer>("Halvo Clip Bench Platform Root", kPattern,
                                                                 "api.clip-bench.halvo.test",
                                                                 std::vector<std::string>{"--scenario", dir.file("scenario.json"),
                                                                                          "--cookie", kCookie});
        if (!server->ok()) return fail("simulated platform");
        gateway = halvo::bench::platformGateway(*server, kbusiness::HalvoBusiness::kPlatformService, kPattern,
                                                kCookie);
        if (!gateway) return fail("gateway");
        if (!manager.start({transfer::makeCloudVideoRegistration()})) return fail("transfer engine");

        event.timestamp = kStart;
        event.duration = static_cast<int32_t>(seconds * 1000);
        event.indexTimeMode = 0;
        // The index holds just "/clip.bin", so scheme, host and port come from here. The host has
        // to be the name that the certificate and the root were set up for.
        event.baseUrl = std::string("https://") + kSegmentHost + ":" + std::to_string(nginx.port(0));
        event.encryptionKey = "k1";
        ok = true;
        return true;
    }
    bool fail(const std::string& why) {
        error = why;
        return false;
    }
};

// Built on the first call and shared by both benchmarks. Each calls it ahead of its timing loop,
// so the set-up is not measured.
Data& data() {
    static Data d;
    return d;
}

void BM_OursCloudClip(benchmark::State& state) {
    Data& d = data();
    if (!d.ok) return state.SkipWithError("set-up failed");
    int pass = 0;
    for (auto _ : state) {
        const std::string target = d.dir.file("ours" + std::to_string(++pass) + ".mp4");
        halvo::bench::OneShot done;
        std::string finalPath;
        transfer::CloudVideoDownloadParams p;
        p.cloudLogin = true;
        p.channel = 0;
        p.startTime = kStart;
        p.deviceId = "cam1";
        p.savePath = target;
        p.event = d.event;
        p.onFinish = [&](uint32_t, knet::gateway::Error e, knet::gateway::Error, const std::string& path) {
            // Stored before done.raise(), so the path is already in place when the waiting thread
            // wakes and compares it with target.
            finalPath = path;
            done.raise(e.code);
        };
        transfer::CloudRequestContext context{[] { return std::make_shared<knet::gateway::SMBCloudRequest>(); },
                                              "korrin", kbusiness::HalvoBusiness::kPlatformService, d.gateway};
        transfer::StartCloudVideoDownload(p, context, &d.manager);
        if (!done.wait(std::chrono::seconds(600)) || done.code() != 0 || finalPath != target) {
            return state.SkipWithError("download failed");
        }
        // Probing and deleting the result are checks of this benchmark and stay off the clock.
        state.PauseTiming();
        // A pass counts only when it wrote the whole clip.
        const auto probed = halvo::test::runCommand({"ffprobe", "-v", "error", "-show_entries", "format=duration",
                                                     "-of", "default=nw=1:nk=1", target});
        const double seconds = std::atof(probed.out.c_str());
        // The limit is 800 / 25 - 0.1 = 31.9 seconds. When ffprobe prints nothing, atof gives 0,
        // so an unreadable file fails here as well.
        if (seconds < kFrames / 25.0 - 0.1) return state.SkipWithError("short clip");
        // Frees the disk space and the name: pass starts from 1 again whenever this function is
        // run anew.
        std::remove(target.c_str());
        state.ResumeTiming();
    }
}

void BM_CurlOpensslFfmpeg(benchmark::State& state) {
    Data& d = data();
    if (!d.ok || !halvo::test::haveProgram("curl")) return state.SkipWithError("no set-up or no curl");
    const std::string url = std::string("https://") + kSegmentHost + ":" + std::to_string(d.nginx.port(0)) + "/anchor.bin";
    const std::string config = d.dir.file("ranges.curl");
    {
        std::ofstream out(config);
        // Rounded up so that 100 parts cover the file. For 200,000,050 bytes a part is 2,000,001,
        // and the last range runs from 198,000,099 to 200,000,049.
        const int64_t part = (d.anchorBytes + kSegments - 1) / kSegments;
        for (int i = 0; i < kSegments; ++i) {
            // Both ends of an HTTP range are included, hence the - 1; std::min keeps the last
            // range inside the file.
            const int64_t from = i * part, to = std::min(d.anchorBytes, (i + 1) * part) - 1;
            // "next" begins a new set of options, so each range keeps its own url, range and
            // cacert. The transfers run one after another, which puts their bytes on the pipe in
            // file order.
            if (i) out << "next\n";
            out << "url = " << halvo::bench::curlQuoted(url) << "\n"
                << "range = \"" << from << "-" << to << "\"\n"
                << "cacert = " << halvo::bench::curlQuoted(d.ca.certPath()) << "\n"
                << "silent\n";
        }
    }
    const std::string target = d.dir.file("anchor.mp4");
    const std::string pipeline = "curl -K '" + config + "' | openssl enc -d -aes-128-cbc -K " + kKey + " -iv " + kIv +
                                 " | ffmpeg -v error -y -f mpegts -i - -c copy '" + target + "'";
    for (auto _ : state) {
        // With pipefail a failing curl or openssl fails the whole pipeline; otherwise bash would
        // report just ffmpeg's exit code. The -y lets a repeated run overwrite the previous MP4.
        if (halvo::test::runCommand({"bash", "-c", "set -o pipefail; " + pipeline}).exitCode != 0) {
            return state.SkipWithError("anchor pipeline failed");
        }
    }
}

HALVO_ONE_PASS_BENCH(BM_OursCloudClip);
HALVO_ONE_PASS_BENCH(BM_CurlOpensslFfmpeg);

}  // namespace

int main(int argc, char** argv) {
    // The two names in the list are those of the functions registered above, so renaming one means
    // changing its string as well.
    return halvo::bench::runRatioMain(
        argc, argv,
        {{"one cloud clip of 100 encrypted 2 MiB segments to MP4 vs curl ranges + openssl enc -d + ffmpeg -c copy",
          "BM_OursCloudClip", "BM_CurlOpensslFfmpeg"}},
        [](double ours, double anchor) {
            std::printf("clip: ours %.0f ms, curl + openssl + ffmpeg %.0f ms\n", ours, anchor);
        });
}
