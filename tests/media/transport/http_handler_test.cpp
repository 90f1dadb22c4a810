/*
 * Runs bytes through the HTTP handler by way of ring buffers. Incoming bytes reach the recording
 * listener under the handler's session id when process() is called, and a result of -2 leaves them
 * in the ring for a later call. Outgoing bytes go into a second ring, which has to be set before a
 * write can succeed.
 */
#include <gtest/gtest.h>

#include <string>

#include "media/transport/data_channel_errors.h"
#include "media/transport/http_handler.h"
#include "tests/media/transport/data_channel_support.h"

namespace {

using halvo::test::RecordingListener;
using kmedia::transport::DataPartHeader;
using kmedia::transport::HttpHandler;

TEST(HttpHandler, PassesEveryByteAcrossTheWrap) {
    RecordingListener listener;
    HttpHandler handler(&listener);
    handler.setSessionId(kmedia::transport::datachannel::kHttpSessionId);
    // A ring of 1000 holds 999 bytes, so each 700 must be drained before the next fits, and the
    // second 700 cannot lie behind the first without wrapping.
    auto ring = halvo::test::makeRing(1000);
    handler.setReadBuffer(ring);
    std::string all;
    for (int round = 0; round < 5; ++round) {
        std::string chunk(700, static_cast<char>('a' + round));
        ring->write(chunk.data(), 700);
        all += chunk;
        EXPECT_EQ(handler.process(), 0);
    }
    EXPECT_EQ(listener.data[0x7FFFFFFE], all);
}

TEST(HttpHandler, StandbyWaitsForTheSwitchThreshold) {
    RecordingListener listener;
    HttpHandler handler(&listener);
    handler.setHoldForSwitch(true);
    auto ring = halvo::test::makeRing(65536);
    handler.setReadBuffer(ring);
    // One byte short of 40960; the held bytes stay in the ring and go out together with the last
    // one.
    std::string bytes(40959, 's');
    ring->write(bytes.data(), 40959);
    EXPECT_EQ(handler.process(), -2);
    EXPECT_TRUE(listener.events.empty());
    ring->write("s", 1);
    EXPECT_EQ(handler.process(), 0);
    EXPECT_EQ(listener.events, (std::vector<std::string>{"switch"}));
    EXPECT_EQ(listener.data[-1].size(), 40960u);
}

TEST(HttpHandler, RefusingListenerStopsTheCall) {
    RecordingListener listener;
    listener.full = 1;
    HttpHandler handler(&listener);
    auto ring = halvo::test::makeRing(100);
    handler.setReadBuffer(ring);
    ring->write("abc", 3);
    EXPECT_EQ(handler.process(), -2);
    EXPECT_EQ(ring->readableSize(), 3);
}

TEST(HttpHandler, Writes) {
    RecordingListener listener;
    HttpHandler handler(&listener);
    DataPartHeader h;
    EXPECT_EQ(handler.writeData(h, reinterpret_cast<const uint8_t*>("x"), 1).error(), -1);
    auto out = halvo::test::makeRing(10);  // room for 9
    handler.setWriteBuffer(out);
    EXPECT_EQ(handler.writeData(h, reinterpret_cast<const uint8_t*>("0123456789ab"), 12).value(), 9);
    out->consume(9);
    // Text is not cut as data is: ten characters with room for nine are refused whole.
    EXPECT_EQ(handler.writeText(h, "0123456789").error(), -1);
    EXPECT_EQ(handler.writeText(h, "hello").value(), 5);
}

}  // namespace
