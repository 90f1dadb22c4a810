#include "media/player/output_cache.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/support/log_capture.h"

namespace {

using kmedia::player::OutputCache;
using kutil::RefCountMemPool;
using kutil::container::ESBufferFrame;
using kutil::container::ESBufferFrameHeader;
using kutil::container::ESBufferQueue;

// Makes frames the way a demultiplexer does: written into a producer queue
// over the program's pool; the cache takes its own references.
class Producer {
public:
    explicit Producer(std::shared_ptr<RefCountMemPool> pool) : queue_(0, std::move(pool), false) {}

    const ESBufferFrame* frame(uint32_t type, int64_t pts, const std::string& payload, bool i = false,
                               bool virtualI = false) {
        queue_.write(payload.data(), static_cast<unsigned>(payload.size()), true);
        ESBufferFrameHeader h;
        h.setFrameType(type);
        h.setI(i);
        h.setVirtualI(virtualI);
        h.pts = pts;
        queue_.setTailHeader(h);
        queue_.markEnd();
        return &queue_.tailNode()->value;
    }
    const ESBufferFrame* picture(int64_t pts) { return frame(0, pts, "\x00\x00\x01\x41pic", false); }
    const ESBufferFrame* key(int64_t pts) { return frame(0, pts, std::string("\x00\x00\x01\x65key", 7), true); }
    const ESBufferFrame* virtualKey(int64_t pts) {
        return frame(0, pts, std::string("\x00\x00\x01\x41vir", 7), false, true);
    }
    const ESBufferFrame* sps(int64_t pts) { return frame(1, pts, std::string("\x00\x00\x00\x01\x67sps", 8)); }
    const ESBufferFrame* sei(int64_t pts) { return frame(1, pts, std::string("\x00\x00\x01\x06sei", 7)); }
    const ESBufferFrame* codecOnly(int32_t codec) {
        ESBufferFrame f;  // a header without payload
        f.setFrameType(0);
        f.setHasExtra32(true);
        f.setExtra32(codec);
        queue_.push(&f);
        return &queue_.tailNode()->value;
    }

    // The stream's reader took every frame made so far.
    void releaseAll() {
        while (queue_.front()) queue_.dropFront();
    }

private:
    ESBufferQueue queue_;
};

std::vector<int64_t> ptsOf(const ESBufferQueue* q) {
    std::vector<int64_t> out;
    if (!q) return out;
    for (auto* n = q->front(); n; n = n->next) out.push_back(n->value.pts);
    return out;
}

class OutputCacheTest : public ::testing::Test {
protected:
    void SetUp() override {
        cache.createCaches(videoPool, audioPool);
        cache.setCodecs(100, 200);
        cache.setTimeScales(90000, 8000);
    }
    std::shared_ptr<RefCountMemPool> videoPool = std::make_shared<RefCountMemPool>(1 << 20, true);
    std::shared_ptr<RefCountMemPool> audioPool = std::make_shared<RefCountMemPool>(1 << 18, true);
    Producer video{videoPool};
    Producer audio{audioPool};
    OutputCache cache;
};

TEST_F(OutputCacheTest, BeforeTheFirstKeyFrameOnlyHeadersAreCached) {
    EXPECT_EQ(cache.cacheVideo(video.picture(100)), 0);
    EXPECT_EQ(cache.cacheVideo(video.sps(150)), 0);
    EXPECT_EQ(cache.cacheVideo(video.codecOnly(101)), 0);
    EXPECT_EQ(cache.videoCodec(), 101);
    EXPECT_EQ(ptsOf(cache.videoCache()), (std::vector<int64_t>{150}));
    EXPECT_EQ(cache.gopStart(), -1);
    EXPECT_EQ(cache.cacheVideo(video.key(200)), 0);
    EXPECT_EQ(cache.gopStart(), 200);
    EXPECT_EQ(cache.cacheVideo(video.picture(300)), 0);
    EXPECT_EQ(cache.cacheVideo(nullptr), -1);
    EXPECT_EQ(ptsOf(cache.videoCache()), (std::vector<int64_t>{150, 200, 300}));
    OutputCache noCaches;
    EXPECT_EQ(noCaches.push(0, video.key(1)), -1);
    EXPECT_EQ(noCaches.push(1, audio.picture(1)), -1);
}

TEST_F(OutputCacheTest, FullCacheRefusesPicturesAndMakesRoomForAKeyFrame) {
    cache.cacheVideo(video.key(0));
    for (int i = 1; i < OutputCache::kQueueCapacity; ++i) cache.cacheVideo(video.picture(i * 10));
    ASSERT_EQ(cache.videoCache()->size(), OutputCache::kQueueCapacity);
    halvo::test::LogCapture log;
    EXPECT_EQ(cache.cacheVideo(video.picture(5000)), -1);
    EXPECT_NE(log.take().find("video cache queue full"), std::string::npos);
    // A key frame forces a flush at its own time: the old group goes.
    EXPECT_EQ(cache.cacheVideo(video.key(6000)), 0);
    EXPECT_NE(log.take().find("video cache queue full recv new gop update cache"), std::string::npos);
    EXPECT_EQ(cache.gopStart(), 6000);
    EXPECT_EQ(ptsOf(cache.videoCache()), (std::vector<int64_t>{6000}));
}

// The pool is shared with the stream's reader and a recording: a group of
// large pictures may pin only half of it, as if the queue were full.
TEST(OutputCacheBytes, AGroupHoldingHalfThePoolRefusesPicturesAndMakesRoomForAKeyFrame) {
    auto pool = std::make_shared<RefCountMemPool>(64 * 1024, true);
    OutputCache cache;
    cache.createCaches(pool, std::make_shared<RefCountMemPool>(4096, true));
    cache.setCodecs(100, 200);
    Producer video{pool};
    const std::string big(8 * 1024 - 4, 'p');  // 8 KiB pictures
    auto picture = [&](int64_t pts) { return video.frame(0, pts, std::string("\x00\x00\x01\x41", 4) + big); };
    EXPECT_EQ(cache.cacheVideo(video.key(0)), 0);
    for (int i = 1; i <= 4; ++i) EXPECT_EQ(cache.cacheVideo(picture(i * 10)), 0) << i;  // a key and 32 KiB
    EXPECT_EQ(cache.cacheVideo(picture(50)), -1);
    EXPECT_EQ(ptsOf(cache.videoCache()), (std::vector<int64_t>{0, 10, 20, 30, 40}));
    EXPECT_EQ(cache.cacheVideo(video.key(60)), 0);
    EXPECT_EQ(cache.gopStart(), 60);
    EXPECT_EQ(ptsOf(cache.videoCache()), (std::vector<int64_t>{60}));
}

// Large pictures while nothing is shown: the copy waiting for the screen
// and the group cache share the pool with the stream's reader, which drops a
// picture it finds no room for. The waiting pictures go to the recording
// (whose multiplexer writes them and lets go) before the pool runs out.
TEST(OutputCacheBytes, LargePicturesWaitingForTheScreenLeaveTheStreamRoom) {
    auto pool = std::make_shared<RefCountMemPool>(64 * 1024, true);
    auto audioPool = std::make_shared<RefCountMemPool>(4096, true);
    OutputCache cache;
    cache.createCaches(pool, audioPool);
    cache.setCodecs(100, 200);
    Producer video{pool};
    const std::string big(8 * 1024 - 4, 'p');  // 8 KiB pictures: eight fill the pool
    auto picture = [&](int64_t pts) { return video.frame(0, pts, std::string("\x00\x00\x01\x41", 4) + big); };
    // The recording's queue draws on the played stream's pool, as in the engine.
    auto recVideo = std::make_shared<ESBufferQueue>(0, pool, false);
    cache.cacheVideo(video.key(0));
    video.releaseAll();
    cache.attachRecordOutputs(recVideo, nullptr);
    std::vector<int64_t> sent{0}, got;
    auto write = [&] {  // the multiplexer's turn
        for (int64_t pts : ptsOf(recVideo.get())) got.push_back(pts);
        recVideo->clear();
    };
    for (int i = 1; i <= 3 * 25; ++i) {
        const int64_t pts = i * 3600;
        ASSERT_TRUE(pool->hasSpace(static_cast<int32_t>(big.size() + 4))) << "no room for picture " << i;
        cache.cacheVideo(i % 25 == 0 ? video.key(pts) : picture(pts));
        video.releaseAll();
        sent.push_back(pts);
        write();
    }
    EXPECT_FALSE(got.empty()) << "the waiting pictures went on";
    for (int64_t pts : ptsOf(cache.videoRecordCopy())) got.push_back(pts);
    EXPECT_EQ(got, sent);
}

TEST_F(OutputCacheTest, FlushWithoutANextGroupRemovesNothing) {
    cache.cacheVideo(video.key(0));
    cache.cacheVideo(video.picture(3000));
    cache.cacheAudio(audio.picture(0));
    cache.flush(1000000, false);
    EXPECT_EQ(ptsOf(cache.videoCache()).size(), 2u);
    EXPECT_EQ(ptsOf(cache.audioCache()).size(), 1u);
}

TEST_F(OutputCacheTest, DisplayTimeAtTheNextGroupTrimsTheOldOne) {
    cache.cacheVideo(video.key(0));
    cache.cacheVideo(video.picture(3000));
    cache.cacheVideo(video.sps(6000));
    cache.cacheVideo(video.key(6000));
    cache.cacheVideo(video.picture(9000));
    EXPECT_EQ(cache.nextGopStart(), 6000);
    cache.flush(5999, false);  // before the next group: nothing
    EXPECT_EQ(ptsOf(cache.videoCache()).size(), 5u);
    cache.flush(6000, false);
    // The parameter set in front of the next key frame opens the new group.
    EXPECT_EQ(ptsOf(cache.videoCache()), (std::vector<int64_t>{6000, 6000, 9000}));
    EXPECT_EQ(cache.gopStart(), 6000);
    EXPECT_EQ(cache.lastTrimmedVideoPts(), 3000);

    // A display time back at or below the last trimmed frame trims too.
    cache.cacheVideo(video.key(12000));
    cache.cacheVideo(video.picture(15000));
    EXPECT_EQ(cache.nextGopStart(), 12000);
    cache.flush(3000, false);
    EXPECT_EQ(cache.gopStart(), 12000);
    EXPECT_EQ(ptsOf(cache.videoCache()), (std::vector<int64_t>{12000, 15000}));
}

TEST_F(OutputCacheTest, SeveralPassedGroupsGoInOneFlush) {
    for (int64_t g = 0; g < 4; ++g) {
        cache.cacheVideo(video.key(g * 1000));
        cache.cacheVideo(video.picture(g * 1000 + 500));
    }
    cache.flush(3000, false);
    EXPECT_EQ(cache.gopStart(), 3000);
    EXPECT_EQ(ptsOf(cache.videoCache()), (std::vector<int64_t>{3000, 3500}));
}

TEST_F(OutputCacheTest, ABeforeVirtualGroupKeepsItsKeyFrameToDecodeOnly) {
    cache.cacheVideo(video.sps(0));
    cache.cacheVideo(video.key(0));
    cache.cacheVideo(video.picture(3000));
    cache.cacheVideo(video.virtualKey(6000));
    cache.cacheVideo(video.picture(9000));
    EXPECT_TRUE(cache.nextGopVirtual());
    cache.flush(6000, false);
    ASSERT_EQ(ptsOf(cache.videoCache()), (std::vector<int64_t>{0, 0, 6000, 9000}));
    const ESBufferFrame& kept = cache.videoCache()->front()->next->value;
    EXPECT_TRUE(kept.isI());
    EXPECT_TRUE(kept.isDecodeOnlyI());
    EXPECT_EQ(cache.gopStart(), 6000);
}

TEST_F(OutputCacheTest, AudioGoesOnlyAtOrBeforeTheGroupStartAcrossTimeScales) {
    cache.cacheVideo(video.key(0));
    cache.cacheVideo(video.key(90000));  // one second later
    // 8 kHz audio: 8000 ticks = one second.
    for (int64_t a : {0, 4000, 8000, 8001, 12000}) cache.cacheAudio(audio.picture(a));
    cache.flush(90000, false);
    EXPECT_EQ(cache.gopStart(), 90000);
    EXPECT_EQ(ptsOf(cache.audioCache()), (std::vector<int64_t>{8001, 12000}));

    OutputCache fresh;
    fresh.createCaches(videoPool, audioPool);
    fresh.setTimeScales(90000, 8000);
    fresh.cacheAudio(audio.picture(100));
    fresh.flush(90000, false);  // no group, no force: nothing
    EXPECT_EQ(ptsOf(fresh.audioCache()).size(), 1u);
    fresh.flush(90000, true);   // forced: the display time is the limit
    EXPECT_EQ(ptsOf(fresh.audioCache()).size(), 0u);

    fresh.setAudioOff(true);
    EXPECT_EQ(fresh.cacheAudio(audio.picture(200)), -1);
}

TEST_F(OutputCacheTest, AttachingARecordingCopiesTheCachesAndPacesByDisplayTime) {
    auto recVideo = std::make_shared<ESBufferQueue>(0, videoPool, false);
    auto recAudio = std::make_shared<ESBufferQueue>(0, audioPool, false);
    {
        OutputCache empty;
        empty.createCaches(videoPool, audioPool);
        halvo::test::LogCapture log;
        empty.attachRecordOutputs(recVideo, recAudio);
        EXPECT_NE(log.take().find("OutputCache: record cache frames"), std::string::npos);
        ASSERT_NE(empty.videoRecordCopy(), nullptr);
        EXPECT_EQ(empty.videoRecordCopy()->size(), 0);
        EXPECT_EQ(empty.audioRecordCopy()->size(), 0);
        OutputCache noCaches;
        noCaches.attachRecordOutputs(recVideo, recAudio);
        EXPECT_EQ(noCaches.videoRecordCopy(), nullptr);  // no cache, no copy
    }
    cache.cacheVideo(video.sps(0));
    cache.cacheVideo(video.key(0));
    cache.cacheVideo(video.picture(3000));
    cache.cacheAudio(audio.picture(0));
    cache.attachRecordOutputs(recVideo, recAudio);
    cache.attachRecordOutputs(recVideo, recAudio);  // a second attach refills, never doubles
    EXPECT_EQ(ptsOf(cache.videoRecordCopy()), (std::vector<int64_t>{0, 0, 3000}));
    EXPECT_EQ(recAudio->clockRate(), 8000);
    EXPECT_EQ(recVideo->clockRate(), 90000);

    cache.cacheVideo(video.picture(6000));
    cache.cacheAudio(audio.picture(400));  // 4500 in video ticks
    cache.flush(3000, false);
    EXPECT_EQ(ptsOf(recVideo.get()), (std::vector<int64_t>{0, 0, 3000}));
    EXPECT_EQ(ptsOf(recAudio.get()), (std::vector<int64_t>{0}));
    EXPECT_EQ(cache.lastForwardedVideoPts(), 3000);
    cache.flush(6000, false);
    EXPECT_EQ(ptsOf(recVideo.get()), (std::vector<int64_t>{0, 0, 3000, 6000}));
    EXPECT_EQ(ptsOf(recAudio.get()), (std::vector<int64_t>{0, 400}));

    // Clearing keeps the recording attached but drops what waits for it.
    cache.cacheVideo(video.picture(9000));
    {
        halvo::test::LogCapture log;
        cache.clear();
        EXPECT_NE(log.take().find("ClearCache"), std::string::npos);
    }
    EXPECT_EQ(cache.videoRecordCopy()->size(), 0);
    // The group and the positions are forgotten with the frames.
    EXPECT_EQ(cache.videoCache()->size(), 0);
    EXPECT_EQ(cache.audioCache()->size(), 0);
    EXPECT_EQ(cache.gopStart(), -1);
    EXPECT_EQ(cache.nextGopStart(), -1);
    EXPECT_EQ(cache.lastForwardedVideoPts(), -1);
    EXPECT_EQ(cache.lastTrimmedVideoPts(), -1);
    cache.cacheVideo(video.key(12000));
    EXPECT_EQ(ptsOf(cache.videoRecordCopy()), (std::vector<int64_t>{12000}));
    EXPECT_EQ(cache.gopStart(), 12000);
    cache.detachRecordOutputs();
    EXPECT_EQ(cache.videoRecordCopy()->size(), 0);
    EXPECT_EQ(cache.lastForwardedVideoPts(), -1);
}

// Nothing shown for longer than the copy holds (a render far behind, or
// dropping late pictures): the recording still gets every frame, in order.
TEST_F(OutputCacheTest, ARecordingGetsEveryFrameWhileNothingIsShown) {
    auto recVideo = std::make_shared<ESBufferQueue>(0, videoPool, false);
    auto recAudio = std::make_shared<ESBufferQueue>(0, audioPool, false);
    cache.cacheVideo(video.sps(0));
    cache.cacheVideo(video.key(0));
    cache.attachRecordOutputs(recVideo, recAudio);
    std::vector<int64_t> sentVideo{0, 0}, sentAudio;
    const int frames = OutputCache::kQueueCapacity * 3;
    for (int i = 1; i <= frames; ++i) {
        const int64_t pts = i * 3600;
        cache.cacheVideo(i % 25 == 0 ? video.key(pts) : video.picture(pts));
        sentVideo.push_back(pts);
        cache.cacheAudio(audio.picture(i * 320));
        sentAudio.push_back(i * 320);
    }
    std::vector<int64_t> gotVideo = ptsOf(recVideo.get()), gotAudio = ptsOf(recAudio.get());
    EXPECT_GT(gotVideo.size(), static_cast<size_t>(frames / 2)) << "the waiting frames went on";
    for (int64_t pts : ptsOf(cache.videoRecordCopy())) gotVideo.push_back(pts);
    for (int64_t pts : ptsOf(cache.audioRecordCopy())) gotAudio.push_back(pts);
    EXPECT_EQ(gotVideo, sentVideo);
    EXPECT_EQ(gotAudio, sentAudio);
}

// Watching goes on after the recording stopped: no frame waits for a
// recording that is gone, pinning pool blocks nothing lets go.
TEST_F(OutputCacheTest, AfterTheRecordingStopsNoFrameWaitsForIt) {
    auto recVideo = std::make_shared<ESBufferQueue>(0, videoPool, false);
    auto recAudio = std::make_shared<ESBufferQueue>(0, audioPool, false);
    cache.cacheVideo(video.key(0));
    cache.attachRecordOutputs(recVideo, recAudio);
    cache.detachRecordOutputs();
    halvo::test::LogCapture log;
    for (int i = 1; i <= OutputCache::kQueueCapacity * 2; ++i) {
        cache.cacheVideo(i % 25 == 0 ? video.key(i * 3600) : video.picture(i * 3600));
        cache.cacheAudio(audio.picture(i * 320));
    }
    EXPECT_EQ(cache.videoRecordCopy()->size(), 0);
    EXPECT_EQ(cache.audioRecordCopy()->size(), 0);
    EXPECT_EQ(log.take().find("recording behind"), std::string::npos);
}

// Sound without pictures (an audio-only program, or a recording that takes
// only the sound): nothing on screen paces it, so it reaches the recording
// at once and whole, beginning with the newest frames cached before.
TEST(OutputCacheSound, ARecordingWithoutPicturesGetsTheSoundWhole) {
    auto videoPool = std::make_shared<RefCountMemPool>(1 << 20, true);
    auto audioPool = std::make_shared<RefCountMemPool>(1 << 18, true);
    Producer video{videoPool};
    Producer audio{audioPool};
    struct Row {
        const char* name;
        bool pictures;  // the program has video, the recording does not take it
    };
    for (const Row& row : {Row{"audio-only program", false}, Row{"sound-only recording", true}}) {
        SCOPED_TRACE(row.name);
        OutputCache cache;
        cache.createCaches(row.pictures ? videoPool : nullptr, audioPool);
        cache.setCodecs(row.pictures ? 100 : -1, 200);
        cache.setTimeScales(90000, 8000);
        // With pictures the shown groups trim the cached sound: fewer than the cache holds.
        const int before = row.pictures ? 50 : OutputCache::kQueueCapacity + 72;
        const int after = OutputCache::kQueueCapacity * 3;
        int64_t pts = 0;
        if (row.pictures) cache.cacheVideo(video.key(0));
        for (int i = 0; i < before; ++i) cache.cacheAudio(audio.picture(pts += 320));
        auto recAudio = std::make_shared<ESBufferQueue>(0, audioPool, false);
        cache.attachRecordOutputs(nullptr, recAudio);
        for (int i = 0; i < after; ++i) {
            if (row.pictures && i % 10 == 0) cache.cacheVideo(video.picture(pts * 90000 / 8000));
            cache.cacheAudio(audio.picture(pts += 320));
        }
        std::vector<int64_t> got = ptsOf(recAudio.get());
        for (int64_t p : ptsOf(cache.audioRecordCopy())) got.push_back(p);
        ASSERT_FALSE(got.empty());
        EXPECT_EQ(got.back(), pts) << "the newest frame reached the recording";
        for (size_t i = 1; i < got.size(); ++i) ASSERT_EQ(got[i] - got[i - 1], 320) << "a gap after frame " << i;
        if (!row.pictures) {
            EXPECT_EQ(got.front(), int64_t(before - OutputCache::kQueueCapacity + 1) * 320)
                << "the cache kept the newest frames";
        }
        EXPECT_EQ(ptsOf(cache.audioRecordCopy()).size(), 0u) << "nothing waits for a picture";
        video.releaseAll();
        audio.releaseAll();
    }
}

TEST_F(OutputCacheTest, ParameterSetTest) {
    struct Row {
        int32_t codec;
        std::string payload;
        bool expected;
    };
    const Row rows[] = {
        {100, std::string("\x00\x00\x01\x67", 4), true},
        {100, std::string("\x00\x00\x00\x01\x68", 5), true},
        {100, std::string("\x00\x00\x01\x65", 4), false},
        {100, std::string("\x00\x00\x01", 3), false},  // no header byte
        {101, std::string("\x00\x00\x01\x40\x01", 5), true},   // VPS 32
        {101, std::string("\x00\x00\x01\x42\x01", 5), true},   // SPS 33
        {101, std::string("\x00\x00\x01\x44\x01", 5), true},   // PPS 34
        {101, std::string("\x00\x00\x01\x26\x01", 5), false},  // IDR 19
        {102, std::string("\x00\x00\x01\x67", 4), false},
        {100, std::string(), false},
    };
    for (const auto& row : rows) {
        cache.setCodecs(row.codec, -1);
        EXPECT_EQ(cache.isParameterSet(row.payload.data(), static_cast<int>(row.payload.size())), row.expected)
            << row.codec;
    }
}

}  // namespace
