#include "media/player/stream_demux_factory.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "media/codec/media_codec_type.h"
#include "media/player/cs_stream_demux.h"
#include "media/player/data_source.h"
#include "media/player/es_stream_demux.h"
#include "media/player/mp3_stream_demux.h"
#include "media/player/mp4_stream_demux.h"
#include "media/player/rtp_stream_demux.h"
#include "media/player/simple_stream_demux.h"
#include "media/player/ts_stream_demux.h"
#include "media/player/wav_stream_demux.h"
#include "tests/media/player/demux_harness.h"
#include "tests/support/log_capture.h"

namespace {

using kmedia::player::DataSource;
using kmedia::player::Demux;
using kmedia::player::ESStreamDemux;
using kmedia::player::MediaInfo;
using kmedia::player::SimpleStreamDemux;
using kmedia::player::TSStreamDemux;

class TestSource : public DataSource {
public:
    void setProgramQueues(int32_t, std::shared_ptr<kutil::container::ESBufferQueue>,
                          std::shared_ptr<kutil::container::ESBufferQueue>) override {}
    int32_t play(const kmedia::player::PlayParams*) override { return 0; }
    int32_t stop() override { return 0; }
    bool queryMediaInfo(int32_t, MediaInfo*) override { return false; }
};

// What a made demux is: its kind and the codec and description it carries.
std::string describe(Demux* demux) {
    if (!demux) return "none";
    if (dynamic_cast<TSStreamDemux*>(demux)) return "ts";
    if (dynamic_cast<kmedia::player::MP4StreamDemux*>(demux)) return "mp4";
    if (dynamic_cast<kmedia::player::MP3StreamDemux*>(demux)) return "mp3";
    if (dynamic_cast<kmedia::player::WAVStreamDemux*>(demux)) return "wav";
    if (dynamic_cast<kmedia::player::RTPStreamDemux*>(demux)) return "rtp";
    if (auto* es = dynamic_cast<ESStreamDemux*>(demux)) return "es " + std::to_string(es->codec());
    if (auto* simple = dynamic_cast<SimpleStreamDemux*>(demux)) {
        const auto& d = simple->description();
        return "simple " + std::to_string(d.codec) + " " + std::to_string(d.sampleRate) + " " +
               std::to_string(d.channels) + " " + std::to_string(d.bitsPerSample);
    }
    return "other";
}

TEST(StreamDemuxChoice, EachFormatGetsItsDemuxOrNone) {
    struct Row {
        const char* name;
        int32_t format, esCodec, audioCodec, rate, channels, bits;
        std::string demux;
        int32_t esCodecAfter, audioCodecAfter;
    };
    const Row rows[] = {
        {"ts", 0, -1, -1, 0, 0, 0, "ts", -1, -1},
        {"mp4", 1, -1, -1, 0, 0, 0, "mp4", -1, -1},
        {"rtp", 2, -1, -1, 0, 0, 0, "rtp", -1, -1},
        {"g711 without codec", 3, -1, -1, 44100, 2, 16, "simple 210 8000 1 16", -1, 210},
        {"g711 mu-law, no description", 3, -1, 211, 0, 1, 16, "simple 211 8000 1 16", -1, 211},
        {"g711 with description", 3, -1, 211, 16000, 1, 16, "simple 211 16000 1 16", -1, 211},
        {"raw audio, part of a description", 3, -1, 214, 16000, 0, 16, "simple 214 0 0 0", -1, 214},
        {"jpeg", 4, 100, -1, 0, 0, 0, "es 102", 102, -1},
        {"mp3 gets its stamping reader", 5, -1, -1, 0, 0, 0, "mp3", -1, -1},
        {"elementary video", 6, 101, 200, 0, 0, 0, "es 101", 101, 200},
        {"elementary audio", 6, -1, 200, 0, 0, 0, "es 200", -1, 200},
        {"raw record frames", 7, -1, -1, 0, 0, 0, "none", -1, -1},
        {"avi", 8, -1, -1, 0, 0, 0, "none", -1, -1},
        {"wav", 9, -1, -1, 0, 0, 0, "wav", -1, -1},
        {"unset", -1, -1, -1, 0, 0, 0, "none", -1, -1},
        {"unknown", 42, -1, -1, 0, 0, 0, "none", -1, -1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TestSource source;
        source.containerFormat = row.format;
        source.esCodec = row.esCodec;
        source.audioCodec = row.audioCodec;
        source.sampleRate = row.rate;
        source.channels = row.channels;
        source.bitsPerSample = row.bits;
        halvo::test::LogCapture log;
        source.setupDemux();  // the installed choice
        EXPECT_EQ(describe(source.demux()), row.demux);
        EXPECT_EQ(source.esCodec, row.esCodecAfter);
        EXPECT_EQ(source.audioCodec, row.audioCodecAfter);
        const std::string text = log.take();
        const std::string expected = row.demux == "none" ? "not support format " + std::to_string(row.format)
                                                          : "format:" + std::to_string(row.format);
        EXPECT_NE(text.find(expected), std::string::npos) << text;
    }
}

TEST(StreamDemuxChoice, DeviceContentTypes) {
    struct Row {
        int32_t contentType;
        bool wait;
        int32_t format;
        std::string demux;
    };
    const Row rows[] = {
        {4, false, 4, "es 102"}, {5, false, 6, "es 100"}, {6, true, 6, "es 101"},
        {8, false, 2, "rtp"},    {1, true, 0, "ts"},      {0, false, 0, "ts"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.contentType);
        TestSource source;
        std::unique_ptr<Demux> demux = kmedia::player::makeDeviceStreamDemux(source, row.contentType, row.wait);
        EXPECT_EQ(source.containerFormat, row.format);
        EXPECT_EQ(describe(demux.get()), row.demux);
        if (auto* ts = dynamic_cast<TSStreamDemux*>(demux.get())) {
            ts->reset(-1);
            EXPECT_EQ(ts->waitCount(), row.wait ? 1 : 0);
        }
    }
}

// The made demux reports to its source, which passes it on as the source's own.
TEST(StreamDemuxChoice, TheDemuxReportsToItsSource) {
    struct Listener : DataSource::StatusListener {
        std::string seen;
        void onSourceStopped(int32_t) override {}
        void onSourceStatus(int32_t d, int32_t, int32_t status, int32_t error) override {
            seen += "status " + std::to_string(d) + " " + std::to_string(status) + " " + std::to_string(error) + ";";
        }
        void onMediaChanged(int32_t d, int32_t p, int32_t kind, const MediaInfo* info) override {
            seen += "media " + std::to_string(d) + " " + std::to_string(p) + " " + std::to_string(kind) + " " +
                    std::to_string(info ? info->videoCodec : -9) + ";";
        }
        void onSourceReservedA(int32_t, int32_t) override {}
        void onSourceNotify(int32_t, int64_t) override {}
    } listener;
    TestSource source;
    source.dataId = 3;
    source.containerFormat = 6;
    source.esCodec = kmedia::kCodecH264;
    source.setStatusListener(&listener);
    source.setupDemux();
    ASSERT_NE(source.demux(), nullptr);
    EXPECT_EQ(source.demux()->process(), Demux::kMediaReported);
    EXPECT_EQ(source.demux()->process(), Demux::kFailed);  // no input, no queue
    EXPECT_EQ(listener.seen, "media 3 1 1 100;status 3 -1 -600815;");
    EXPECT_EQ(source.state, DataSource::kStopped);
}

// A demux may be made with its source as listener; it is the same demux,
// codec and description included, as one the source's choice makes.
TEST(StreamDemuxChoice, DemuxesMadeWithTheirSource) {
    TestSource source;
    const SimpleStreamDemux::AudioDescription pcm{kmedia::kCodecG711A, 16000, 2, 16};
    struct Row {
        const char* name;
        std::unique_ptr<Demux> demux;
        const char* kind;
    } rows[] = {
        {"ts", std::make_unique<TSStreamDemux>(&source), "ts"},
        {"mp4", std::make_unique<kmedia::player::MP4StreamDemux>(&source), "mp4"},
        {"rtp", std::make_unique<kmedia::player::RTPStreamDemux>(&source), "rtp"},
        {"wav", std::make_unique<kmedia::player::WAVStreamDemux>(&source), "wav"},
        {"es", std::make_unique<ESStreamDemux>(kmedia::kCodecH265, &source), "es 101"},
        {"simple described", std::make_unique<SimpleStreamDemux>(kmedia::kCodecG711A, &pcm, &source),
         "simple 210 16000 2 16"},
        {"simple G.711 alone", std::make_unique<SimpleStreamDemux>(kmedia::kCodecG711A, nullptr, &source),
         "simple 210 8000 1 16"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.demux->listener(), &source);
        EXPECT_EQ(describe(row.demux.get()), row.kind);
    }
    EXPECT_EQ(TSStreamDemux().listener(), nullptr);
    EXPECT_EQ(kmedia::player::MP4StreamDemux().listener(), nullptr);
}

// Cloud-storage data without an input fails with -600815; with an empty
// input the demux waits, and it knows no program before the first unit.
TEST(StreamDemuxChoice, CloudStorageDemuxWithoutInputFails) {
    kmedia::player::CSStreamDemux demux;
    EXPECT_EQ(demux.process(), Demux::kFailed);  // no listener: nothing to report
    halvo::test::DemuxHarness h(&demux);
    EXPECT_EQ(demux.process(), Demux::kIdle);
    demux.setInput(nullptr);
    EXPECT_EQ(demux.process(), Demux::kFailed);
    EXPECT_EQ(h.reports, std::vector<std::string>{"status -1 -1 -600815"});
    MediaInfo info;
    EXPECT_FALSE(demux.fillMediaInfo(1, &info));
}

}  // namespace
