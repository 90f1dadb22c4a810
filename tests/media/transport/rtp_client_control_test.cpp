// The receiver's control channels: a server's RTCP BYE for each medium's
// source ends the session's stream; anything else on them changes nothing.
// And the time stamps the receiver gives the frames of an RTP stream, the
// bound on a video frame that a server never ends, and sound held back for
// the first picture only where pictures are taken; and which packets a
// seek lets through.

#include "media/transport/rtp_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "media/codec/media_codec_type.h"
#include "media/transport/rtsp_session_description.h"
#include "tests/media/codec/es_queue_frames.h"
#include "util/container/ref_count_mem_pool.h"
#include "util/container/system_buffer.h"

namespace {

using kmedia::transport::RTPClient;

// Channels as the RTSP client binds them: video 0/1, audio 2/3.
constexpr int32_t kVideoRtcp = 1;
constexpr int32_t kAudioRtcp = 3;

std::vector<uint8_t> part(uint8_t type, uint8_t count, const std::vector<uint32_t>& words) {
    std::vector<uint8_t> b = {static_cast<uint8_t>(0x80 | count), type, 0, static_cast<uint8_t>(words.size())};
    for (uint32_t w : words) {
        for (int shift : {24, 16, 8, 0}) b.push_back(static_cast<uint8_t>(w >> shift));
    }
    return b;
}
std::vector<uint8_t> bye(const std::vector<uint32_t>& sources) {
    return part(203, static_cast<uint8_t>(sources.size()), sources);
}
std::vector<uint8_t> operator+(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

void feed(RTPClient& client, int32_t channel, const std::vector<uint8_t>& bytes) {
    auto ring = kutil::container::SystemBuffer::create();
    ASSERT_TRUE(ring->allocate(4096));
    ASSERT_FALSE(ring->write(bytes.data(), static_cast<int32_t>(bytes.size())));
    client.onControlPacket(channel, *ring, 0, static_cast<int32_t>(bytes.size()));
}

TEST(RtpClientControl, AByeForEveryMediumEndsTheStream) {
    const std::vector<uint8_t> senderReport = part(200, 0, {0x1234, 0, 0, 0, 0, 0});
    struct Row {
        const char* name;
        bool audio;
        std::vector<std::pair<int32_t, std::vector<uint8_t>>> packets;
        bool left;
    };
    const Row rows[] = {
        {"video only, its goodbye", false, {{kVideoRtcp, bye({0x1234})}}, true},
        {"goodbye after a sender report in one compound", false, {{kVideoRtcp, senderReport + bye({0x1234})}}, true},
        {"a sender report alone", false, {{kVideoRtcp, senderReport}}, false},
        {"both media, only video said goodbye", true, {{kVideoRtcp, bye({0x1})}}, false},
        {"both media, both said goodbye", true, {{kVideoRtcp, bye({0x1})}, {kAudioRtcp, bye({0x2})}}, true},
        {"goodbye on an RTP channel is not read", false, {{0, bye({0x1})}}, false},
        {"a part longer than the packet", false, {{kVideoRtcp, std::vector<uint8_t>{0x81, 203, 0, 9, 0, 0, 0, 1}}}, false},
        {"not version 2", false, {{kVideoRtcp, std::vector<uint8_t>{0x41, 203, 0, 1, 0, 0, 0, 1}}}, false},
        {"a count past the part's words", false, {{kVideoRtcp, part(203, 5, {0x1})}}, true},
        {"three bytes", false, {{kVideoRtcp, std::vector<uint8_t>{0x81, 203, 0}}}, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        auto client = RTPClient::create(r.audio, true, true);
        ASSERT_TRUE(client->bind(nullptr, 0, kVideoRtcp, r.audio ? 2 : -1, r.audio ? kAudioRtcp : -1));
        EXPECT_TRUE(client->isControlChannel(kVideoRtcp));
        EXPECT_EQ(client->isControlChannel(kAudioRtcp), r.audio);
        EXPECT_FALSE(client->allSourcesLeft());
        for (const auto& p : r.packets) feed(*client, p.first, p.second);
        EXPECT_EQ(client->allSourcesLeft(), r.left);
    }
}

// A seek asks the server to play again: an earlier goodbye no longer holds.
TEST(RtpClientControl, ASeekForgetsAnEarlierGoodbye) {
    auto client = RTPClient::create(false, true, true);
    ASSERT_TRUE(client->bind(nullptr, 0, kVideoRtcp, -1, -1));
    feed(*client, kVideoRtcp, bye({0x9}));
    ASSERT_TRUE(client->allSourcesLeft());
    client->seek(1700000000000);
    EXPECT_FALSE(client->allSourcesLeft());
}

// A sender picks its first RTP time stamp at random, so a stream may cross
// 2^32 at any time: the frames' time stamps go on counting up through it,
// while a packet older than the first still moves the base back.
TEST(RtpClientTimestamps, FrameTimesRunOnThroughTheWrapOfTheRtpClock) {
    struct Row {
        const char* name;
        std::vector<uint32_t> rtpTimes;
        std::vector<uint32_t> frameTimes;
    };
    const Row rows[] = {
        {"no wrap", {1000, 1160, 1320}, {0, 160, 320}},
        {"wrap between two packets", {0xFFFFFF00u, 0xFFFFFF00u + 160, 0xFFFFFF00u + 320, 0xFFFFFF00u + 480},
         {0, 160, 320, 480}},
        {"first packet at 2^32 - 1", {0xFFFFFFFFu, 159, 319}, {0, 160, 320}},
        {"first packet at 0", {0, 160, 320}, {0, 160, 320}},
        {"an older packet after the first", {5000, 4840, 5160}, {0, 0, 320}},
        {"a jump back by an hour starts again", {50000000, 21200000, 21200160}, {0, 0, 160}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        auto client = RTPClient::create(true, false, true);
        kmedia::transport::SessionDescription description;
        description.audio.clockRate = 8000;
        client->setSessionDescription(-1, kmedia::kCodecG711A, description);
        std::shared_ptr<kutil::container::ESBufferQueue> queue = halvo::test::makeEsQueue();
        client->setEsQueues(nullptr, queue);
        halvo::test::takeFrames(*queue);  // the audio format record
        auto ring = kutil::container::SystemBuffer::create();
        ASSERT_TRUE(ring->allocate(4096));
        uint16_t sequence = 65530;
        for (uint32_t t : r.rtpTimes) {
            std::vector<uint8_t> packet = {0x80, 8, static_cast<uint8_t>(sequence >> 8),
                                           static_cast<uint8_t>(sequence)};
            for (int shift : {24, 16, 8, 0}) packet.push_back(static_cast<uint8_t>(t >> shift));
            packet.insert(packet.end(), {0, 0, 0x12, 0x34});
            packet.insert(packet.end(), 160, 0xD5);
            ++sequence;
            ring->reset();
            ASSERT_FALSE(ring->write(packet.data(), static_cast<int32_t>(packet.size())));
            EXPECT_EQ(client->onPacket(0, *ring, 0, static_cast<int32_t>(packet.size())), RTPClient::kHandled);
        }
        std::vector<uint32_t> times;
        for (const auto& frame : halvo::test::takeFrames(*queue)) {
            times.push_back(static_cast<uint32_t>(frame.header.pts));
        }
        EXPECT_EQ(times, r.frameTimes);
    }
}

// A video frame that a server keeps growing, whether it never ends a
// fragmented NAL unit or never starts a new picture, is dropped once past
// its bound, with a loss marker; the next picture goes through. The queue
// grows by slabs as the program's video queues do, so nothing else stops
// the frame.
TEST(RtpClientVideo, AFrameThatNeverEndsIsDroppedAtItsBound) {
    constexpr size_t kChunk = 60000;
    constexpr size_t kBound = RTPClient::kMaxFrameBytes;
    struct Row {
        const char* name;
        std::vector<uint8_t> first;  // payload of the frame's first packet
        std::vector<uint8_t> more;   // payload of every later packet
    };
    const Row rows[] = {
        {"an FU-A without its end", {0x7C, 0x85, 0x88}, {0x7C, 0x05}},
        {"slices of one picture without end", {0x65, 0x88}, {0x65, 0x08}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        auto client = RTPClient::create(false, true, true);
        kmedia::transport::SessionDescription description;
        description.video.clockRate = 90000;
        client->setSessionDescription(kmedia::kCodecH264, -1, description);
        auto pool = std::make_shared<kutil::RefCountMemPool>(1u << 20, true, 0);
        pool->setSlabLimit(8);
        auto queue = std::make_shared<kutil::container::ESBufferQueue>(128, pool, true);
        queue->setGrowth(1, 1 << 20);
        queue->setGrowBySlabs(true);
        client->setEsQueues(queue, nullptr);
        auto ring = kutil::container::SystemBuffer::create();
        ASSERT_TRUE(ring->allocate(1 << 17));
        uint16_t sequence = 100;
        auto send = [&](std::vector<uint8_t> payload, uint32_t time, bool fill) {
            std::vector<uint8_t> packet = {0x80, 96, static_cast<uint8_t>(sequence >> 8),
                                           static_cast<uint8_t>(sequence)};
            ++sequence;
            for (int shift : {24, 16, 8, 0}) packet.push_back(static_cast<uint8_t>(time >> shift));
            packet.insert(packet.end(), {0, 0, 0x12, 0x34});
            packet.insert(packet.end(), payload.begin(), payload.end());
            if (fill) packet.resize(12 + kChunk, 0x5A);
            ring->reset();
            EXPECT_FALSE(ring->write(packet.data(), static_cast<int32_t>(packet.size())));
            return client->onPacket(1, *ring, 0, static_cast<int32_t>(packet.size()));
        };
        ASSERT_EQ(send(r.first, 3000, true), RTPClient::kHandled);
        int32_t rc = RTPClient::kHandled;
        size_t sent = kChunk;
        for (; rc == RTPClient::kHandled && sent < kBound + 4 * kChunk; sent += kChunk) {
            rc = send(r.more, 3000, true);
            ASSERT_LE(static_cast<size_t>(queue->tailSize()), kBound + kChunk + 8);
        }
        EXPECT_EQ(rc, RTPClient::kDropped);
        EXPECT_LE(sent, kBound + 2 * kChunk);
        // What follows of the frame is dropped too; a new picture is taken.
        EXPECT_EQ(send(r.more, 3000, true), RTPClient::kDropped);
        EXPECT_EQ(send({0x65, 0x88, 1, 2, 3}, 6000, false), RTPClient::kHandled);
        EXPECT_EQ(send({0x65, 0x88, 4, 5, 6}, 9000, false), RTPClient::kHandled);
        std::vector<halvo::test::QueuedFrame> frames = halvo::test::takeFrames(*queue);
        ASSERT_EQ(frames.size(), 2u);
        EXPECT_EQ(frames[0].header.frameType(), kutil::container::ESBufferFrameHeader::kControl);
        EXPECT_TRUE(frames[0].header.hasFlag22());
        EXPECT_EQ(frames[1].data, std::string("\0\0\0\1\x65\x88\x01\x02\x03", 9));
    }
}

// Sound waits for the first decodable picture so that the two start
// together; an output that takes sound alone gets no pictures to wait for,
// so its sound flows from the first packet.
TEST(RtpClientAudio, SoundWaitsForAPictureOnlyWhenPicturesAreTaken) {
    struct Row {
        const char* name;
        bool pictures;  // the program has a video queue
        int32_t result;
        size_t frames;  // sound frames queued
    };
    const Row rows[] = {
        {"pictures taken, none yet", true, RTPClient::kDropped, 0},
        {"sound alone", false, RTPClient::kHandled, 3},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        auto client = RTPClient::create(true, true, true);
        kmedia::transport::SessionDescription description;
        description.audio.clockRate = 8000;
        description.video.clockRate = 90000;
        client->setSessionDescription(kmedia::kCodecH264, kmedia::kCodecG711A, description);
        std::shared_ptr<kutil::container::ESBufferQueue> video = halvo::test::makeEsQueue();
        std::shared_ptr<kutil::container::ESBufferQueue> audio = halvo::test::makeEsQueue();
        client->setEsQueues(r.pictures ? video : nullptr, audio);
        halvo::test::takeFrames(*audio);  // the audio format record
        auto ring = kutil::container::SystemBuffer::create();
        ASSERT_TRUE(ring->allocate(4096));
        for (uint16_t sequence = 1; sequence <= 3; ++sequence) {
            const uint32_t t = 160u * sequence;
            std::vector<uint8_t> packet = {0x80, 8, static_cast<uint8_t>(sequence >> 8),
                                           static_cast<uint8_t>(sequence)};
            for (int shift : {24, 16, 8, 0}) packet.push_back(static_cast<uint8_t>(t >> shift));
            packet.insert(packet.end(), {0, 0, 0x12, 0x34});
            packet.insert(packet.end(), 160, 0xD5);
            ring->reset();
            ASSERT_FALSE(ring->write(packet.data(), static_cast<int32_t>(packet.size())));
            EXPECT_EQ(client->onPacket(0, *ring, 0, static_cast<int32_t>(packet.size())), r.result) << sequence;
        }
        EXPECT_EQ(halvo::test::takeFrames(*audio).size(), r.frames);
    }
}

// After a seek the receiver waits for data near the target: a packet whose
// UTC lies within the window is taken at once; one farther off only once the
// wait has passed. The UTC is the last one the stream carried, a seek does
// not forget it, so a stream that never carried one stays held.
TEST(RtpClientSeek, DataNearTheTargetGoesAtOnceTheRestAfterTheWait) {
    constexpr int64_t kTarget = 1700000000000;
    struct Row {
        const char* name;
        int64_t utcBefore;  // carried by a packet before the seek; -1: none
        int64_t utcAfter;   // carried by the packets after it; -1: none
        bool atOnce;
        bool afterTheWait;
    };
    // The client of the first row is sought first: once every other has been
    // let through after its wait, the first row's wait has passed too.
    const Row rows[] = {
        {"never any UTC", -1, -1, false, false},
        {"at the window's late edge", -1, kTarget + RTPClient::kSeekWindowMs, true, true},
        {"at the window's early edge", -1, kTarget - RTPClient::kSeekWindowMs, true, true},
        {"just past the window", -1, kTarget + RTPClient::kSeekWindowMs + 1, false, true},
        {"just before the window", -1, kTarget - RTPClient::kSeekWindowMs - 1, false, true},
        {"a UTC carried before the seek only", kTarget - 3600000, -1, false, true},
        {"a UTC carried before the seek, then one near the target", kTarget - 3600000, kTarget, true, true},
    };
    struct Run {
        std::shared_ptr<RTPClient> client;
        std::shared_ptr<kutil::container::ESBufferQueue> queue;
        uint16_t sequence = 1;
        size_t handled = 0;  // packets taken after the seek
    };
    auto send = [](Run& run, int64_t utcMs) {
        const uint32_t t = 160u * run.sequence;
        std::vector<uint8_t> packet = {static_cast<uint8_t>(utcMs >= 0 ? 0x90 : 0x80), 8,
                                       static_cast<uint8_t>(run.sequence >> 8), static_cast<uint8_t>(run.sequence)};
        ++run.sequence;
        for (int shift : {24, 16, 8, 0}) packet.push_back(static_cast<uint8_t>(t >> shift));
        packet.insert(packet.end(), {0, 0, 0x12, 0x34});
        if (utcMs >= 0) {
            // The management server's extension: profile 1, two words of UTC microseconds.
            packet.insert(packet.end(), {0, 1, 0, 2});
            const uint64_t us = static_cast<uint64_t>(utcMs) * 1000;
            for (int shift = 56; shift >= 0; shift -= 8) packet.push_back(static_cast<uint8_t>(us >> shift));
        }
        packet.insert(packet.end(), 160, 0xD5);
        auto ring = kutil::container::SystemBuffer::create();
        EXPECT_TRUE(ring->allocate(4096));
        EXPECT_FALSE(ring->write(packet.data(), static_cast<int32_t>(packet.size())));
        return run.client->onPacket(0, *ring, 0, static_cast<int32_t>(packet.size()));
    };
    std::vector<Run> runs;
    for (const Row& r : rows) {
        Run run;
        run.client = RTPClient::create(true, false, true);
        kmedia::transport::SessionDescription description;
        description.audio.clockRate = 8000;
        run.client->setSessionDescription(-1, kmedia::kCodecG711A, description);
        run.queue = halvo::test::makeEsQueue();
        run.client->setEsQueues(nullptr, run.queue);
        EXPECT_EQ(send(run, r.utcBefore), RTPClient::kHandled) << r.name;
        runs.push_back(std::move(run));
    }
    const auto seekedAt = std::chrono::steady_clock::now();
    for (Run& run : runs) run.client->seek(kTarget);
    std::vector<int32_t> first;
    for (size_t i = 0; i < runs.size(); ++i) {
        first.push_back(send(runs[i], rows[i].utcAfter));
        runs[i].handled += first.back() == RTPClient::kHandled;
    }
    // The wait cannot have passed yet unless this machine stalled for seconds.
    if (std::chrono::steady_clock::now() - seekedAt < std::chrono::milliseconds(RTPClient::kSeekWaitMs)) {
        for (size_t i = 0; i < runs.size(); ++i) {
            EXPECT_EQ(first[i], rows[i].atOnce ? RTPClient::kHandled : RTPClient::kDropped) << rows[i].name;
        }
    }
    // The stream goes on: every client that is to take data after the wait
    // takes some, within a generous deadline.
    const auto deadline = seekedAt + std::chrono::seconds(20);
    for (size_t i = 1; i < runs.size(); ++i) {
        SCOPED_TRACE(rows[i].name);
        ASSERT_TRUE(rows[i].afterTheWait);
        while (runs[i].handled == 0) {
            ASSERT_TRUE(std::chrono::steady_clock::now() < deadline) << "never let through";
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            runs[i].handled += send(runs[i], rows[i].utcAfter) == RTPClient::kHandled;
        }
        EXPECT_EQ(send(runs[i], rows[i].utcAfter), RTPClient::kHandled) << "the seek is over";
        ++runs[i].handled;
    }
    EXPECT_EQ(send(runs[0], rows[0].utcAfter), RTPClient::kDropped) << rows[0].name;
    for (size_t i = 0; i < runs.size(); ++i) {
        SCOPED_TRACE(rows[i].name);
        // What was let through reached the queue: the packet before the
        // seek and each one taken after it.
        size_t media = 0;
        for (const auto& f : halvo::test::takeFrames(*runs[i].queue)) media += f.data.size() == 160;
        EXPECT_EQ(media, 1 + runs[i].handled);
    }
}

}  // namespace
