// The receiver's control channels: a server's RTCP BYE for each medium's
// source ends the session's stream; anything else on them changes nothing.

#include "media/transport/rtp_client.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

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

}  // namespace
