#pragma once

// The fixture of the cloud-storage source's tests: csgen events over the
// suite's test media, a table-driven delegate, an engine-side listener, and
// a driving loop.

#include "media/player/data_source_cs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "media/transport/cs_reader_file.h"
#include "media/transport/cs_reader_http.h"
#include "net/aio/ssl_manager.h"
#include "tests/net/aio/http_peers.h"
#include "tests/support/test_ca.h"
#include "tests/support/trusted_test_root.h"
#include "tests/media/demux/cs_streams.h"
#include "tests/media/player/demux_harness.h"
#include "tests/media/transport/cs_test_delegate.h"

namespace cs_source_test {

using halvo::test::CsMedia;
using halvo::test::CsStream;
using halvo::test::CSTestDelegate;
using kmedia::player::DataSourceCS;

constexpr int64_t kBase = 1700000000000;

// The engine's side of the source: statuses, and the program queues it
// hands over once the demux has described the stream.
struct Engine : kmedia::player::DataSource::StatusListener {
    void onSourceStopped(int32_t) override { ++stopped; }
    void onSourceStatus(int32_t, int32_t, int32_t status, int32_t error) override {
        statuses.push_back({status, error});
    }
    void onMediaChanged(int32_t, int32_t program, int32_t, const kmedia::player::MediaInfo*) override {
        source->setProgramQueues(program, video, audio);
    }
    void onSourceReservedA(int32_t, int32_t) override {}
    void onSourceNotify(int32_t, int64_t value) override { notices.push_back(value); }

    kmedia::player::DataSource* source = nullptr;
    std::shared_ptr<kutil::container::ESBufferQueue> video{halvo::test::makeEsQueue(4096, 32u << 20)};
    std::shared_ptr<kutil::container::ESBufferQueue> audio{halvo::test::makeEsQueue(4096, 8u << 20)};
    std::vector<std::pair<int32_t, int32_t>> statuses;
    std::vector<int64_t> notices;
    int stopped = 0;
};

class DataSourceCSTest : public CsMedia, public testing::WithParamInterface<CSTestDelegate::Answer> {
protected:
    // One event per csgen run; its index lists the units, a unit that
    // begins with a key picture starting a run that decodes on its own.
    // The suite's H.264 pictures unless `video` names others.
    CSTestDelegate::Event event(int n, const std::vector<std::string>& extra, const std::string& keyId,
                                const std::string& video = "") {
        std::vector<std::string> args = {"--video", video.empty() ? media("t.h264") : video, "--audio",
                                         media("t.aac"), "--acodec", "aac"};
        args.insert(args.end(), extra.begin(), extra.end());
        const CsStream s = csgen(args);
        EXPECT_TRUE(s.error.empty()) << s.error;
        const std::string name = "/event" + std::to_string(n) + ".bin";
        std::ofstream(dir.path() + name, std::ios::binary) << s.bytes;
        CSTestDelegate::Event e;
        e.event.timestamp = kBase + n * 10000;
        e.event.duration = 3000;
        e.event.indexTimeMode = 0;
        e.event.baseUrl = dir.path();
        e.event.encryptionKey = keyId;
        e.key = keyId.empty() ? "" : halvo::test::kCsKey;
        e.iv = keyId.empty() ? "" : halvo::test::kCsIv;
        const int64_t first = s.manifest.units.front().frames.front().pts;
        for (const auto& u : s.manifest.units) {
            kmedia::transport::CSEventIndex x;
            x.time = static_cast<int32_t>((u.frames.front().pts - first) / 1000);
            x.offset = static_cast<int64_t>(u.offset);
            x.size = static_cast<int64_t>(u.size);
            x.frameType = u.frames.front().media == 0 && u.frames.front().type == 1 ? 0 : 1;
            x.path = name;
            e.entries.push_back(x);
        }
        for (int media = 0; media < 2; ++media)
            for (const auto& f : halvo::test::expectedFrames(s.manifest, media)) expected[media].push_back(f);
        return e;
    }

    void make(std::vector<CSTestDelegate::Event> events, bool https = false) {
        delegate = std::make_shared<CSTestDelegate>(std::move(events), GetParam());
        std::shared_ptr<kmedia::transport::CSReader> reader;
        if (https) {
            reader = std::make_shared<kmedia::transport::CSReaderHTTP>(delegate);
        } else {
            reader = std::make_shared<kmedia::transport::CSReaderFile>(delegate);
        }
        source = std::make_unique<DataSourceCS>(delegate, reader, false, 3);
        engine.source = source.get();
        source->setStatusListener(&engine);
        wake = std::make_shared<kutil::threads::Semaphore>();
        source->setWakeEvent(wake);
    }

    // Drives the source as the engine's driver does until it reports an end:
    // a source that says it is idle sleeps until a signal or its own next
    // wake time. One that said so with work left would sleep for good, and
    // fails here once nothing has woken it for kIdleLimitMs.
    bool runToEnd() {
        constexpr int64_t kIdleLimitMs = 10000;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < end) {
            const uint64_t seen = wake->signalCount();
            source->process();
            const size_t taken = video.size() + audio.size();
            for (auto& f : halvo::test::takeFrames(*engine.video)) video.push_back(std::move(f));
            for (auto& f : halvo::test::takeFrames(*engine.audio)) audio.push_back(std::move(f));
            if (!engine.statuses.empty()) return true;
            // As the driver does, a pass that changed the queues is followed
            // by another before the idle test is believed.
            if (video.size() + audio.size() != taken || !source->isIdle()) continue;
            const int64_t next = std::min<int64_t>(source->nextWakeTime(), kIdleLimitMs);
            wake->waitForSignalAfter(seen, std::chrono::steady_clock::now() + std::chrono::milliseconds(next));
            if (wake->signalCount() == seen && next == kIdleLimitMs) {
                ADD_FAILURE() << "the source said it was idle, and nothing woke it";
                return false;
            }
        }
        return false;
    }

    halvo::test::TempDir dir;
    std::shared_ptr<CSTestDelegate> delegate;
    std::unique_ptr<DataSourceCS> source;
    std::shared_ptr<kutil::threads::Semaphore> wake;
    Engine engine;
    std::vector<halvo::test::QueuedFrame> video;
    std::vector<halvo::test::QueuedFrame> audio;
    std::vector<halvo::test::CsManifest::Frame> expected[2];
};

inline halvo::test::TestCA* httpsCA() { return halvo::test::trustedTestRoot("127.0.0.1"); }

}  // namespace cs_source_test
