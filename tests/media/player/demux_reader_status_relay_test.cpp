/*
 * Checks how the relay turns a reader's CSDemuxStatus into listener events: ReadFrameHeader
 * becomes event 8 on stream 1, SkipPadding becomes event 9, and the other values tried give
 * nothing. The tests put the relay in a std::function over a stub demux, call it with statuses and
 * compare the lines a recording listener gathered. The listener is found through the demux at the
 * moment of each report, so it may be set, swapped or cleared while the callback exists. The demux
 * is handed over by plain pointer and has to outlive the callback.
 */
#include "media/player/demux_reader_status_relay.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using kmedia::demux::CSDemuxStatus;
using kmedia::player::Demux;
using kmedia::player::DemuxReaderStatusRelay;

// A demux that only holds its listener, as the cloud-storage demux does
// around its reader.
class ListenerOnlyDemux : public Demux {
public:
    void setInput(std::shared_ptr<kutil::container::SystemBuffer>) override {}
    void setOutput(int32_t, std::shared_ptr<kutil::container::ESBufferQueue>,
                   std::shared_ptr<kutil::container::ESBufferQueue>) override {}
    int process() override { return kIdle; }
    void reset(int64_t) override {}
    void markInputEnd() override {}
    bool fillMediaInfo(int32_t, kmedia::player::MediaInfo*) override { return false; }
};

// Keeps one line per call in arrival order, so comparing `calls` with an expected vector checks
// the number, the order and the arguments of the reports together.
class RecordingListener : public Demux::StatusListener {
public:
    void onDemuxStatus(int32_t s, int32_t st, int32_t e) override {
        calls.push_back("status " + std::to_string(s) + " " + std::to_string(st) + " " + std::to_string(e));
    }
    void onDemuxMediaInfo(int32_t s, int32_t k, const kmedia::player::MediaInfo*) override {
        calls.push_back("media " + std::to_string(s) + " " + std::to_string(k));
    }
    void onDemuxSeekRequest(int64_t o) override { calls.push_back("seek " + std::to_string(o)); }
    void onDemuxEvent(int32_t s, int32_t e) override {
        calls.push_back("event " + std::to_string(s) + " " + std::to_string(e));
    }
    std::vector<std::string> calls;
};

// Installed the way the reader keeps it: in a callback object that takes
// the status and returns nothing.
using StatusCallback = std::function<void(CSDemuxStatus)>;

// `status` is a plain int so that a row can hold a number outside the enumerators, such as -1; an
// empty `expected` means the listener must not be called.
struct StatusCase {
    const char* name;
    int status;
    std::vector<std::string> expected;
};

class RelayStatusTest : public ::testing::TestWithParam<StatusCase> {};

TEST_P(RelayStatusTest, OneReportGivesItsEventOrNothing) {
    ListenerOnlyDemux demux;
    RecordingListener listener;
    demux.setListener(&listener);
    StatusCallback callback = DemuxReaderStatusRelay(&demux);
    callback(static_cast<CSDemuxStatus>(GetParam().status));
    EXPECT_EQ(listener.calls, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Statuses, RelayStatusTest,
    ::testing::Values(StatusCase{"FindUnit", 0, {}}, StatusCase{"CheckUnitCrc", 1, {}},
                      StatusCase{"ReadFrameHeader", 2, {"event 1 8"}}, StatusCase{"CheckFrameCrc", 3, {}},
                      StatusCase{"DeliverFrame", 4, {}}, StatusCase{"SkipPadding", 5, {"event 1 9"}},
                      StatusCase{"Decrypt", 6, {}}, StatusCase{"AboveRange", 7, {}},
                      StatusCase{"Negative", -1, {}}, StatusCase{"Large", 0x7fffffff, {}}),
    [](const ::testing::TestParamInfo<StatusCase>& info) { return std::string(info.param.name); });

// Reports made without a listener are lost, not queued: the listener set afterwards must find
// nothing waiting for it.
TEST(DemuxReaderStatusRelayTest, NoListenerGivesNothingForEitherEvent) {
    ListenerOnlyDemux demux;
    StatusCallback callback = DemuxReaderStatusRelay(&demux);
    callback(CSDemuxStatus::ReadFrameHeader);
    callback(CSDemuxStatus::SkipPadding);
    RecordingListener late;
    demux.setListener(&late);
    EXPECT_TRUE(late.calls.empty());
}

TEST(DemuxReaderStatusRelayTest, PlainUnitOfThreeFramesRepeatsEveryReport) {
    ListenerOnlyDemux demux;
    RecordingListener listener;
    demux.setListener(&listener);
    StatusCallback callback = DemuxReaderStatusRelay(&demux);
    // One unit: header read, boundary, then header/payload/done/boundary per frame, then searching again.
    callback(CSDemuxStatus::CheckUnitCrc);
    callback(CSDemuxStatus::ReadFrameHeader);
    // Each frame adds event 9 and then event 8. With the event 8 before the loop that makes 1 + 3
    // * 2 = 7 lines, so equal reports are neither merged nor dropped.
    for (int frame = 0; frame < 3; ++frame) {
        callback(CSDemuxStatus::CheckFrameCrc);
        callback(CSDemuxStatus::DeliverFrame);
        callback(CSDemuxStatus::SkipPadding);
        callback(CSDemuxStatus::ReadFrameHeader);
    }
    callback(CSDemuxStatus::FindUnit);
    EXPECT_EQ(listener.calls, (std::vector<std::string>{"event 1 8", "event 1 9", "event 1 8", "event 1 9",
                                                         "event 1 8", "event 1 9", "event 1 8"}));
}

TEST(DemuxReaderStatusRelayTest, ReachesTheListenerHeldAtTheReport) {
    ListenerOnlyDemux demux;
    RecordingListener first;
    RecordingListener second;
    demux.setListener(&first);
    StatusCallback callback = DemuxReaderStatusRelay(&demux);
    callback(CSDemuxStatus::ReadFrameHeader);
    demux.setListener(&second);
    callback(CSDemuxStatus::SkipPadding);
    // With the listener cleared the third report goes nowhere, so each recorder keeps the single
    // line it got while it was installed.
    demux.setListener(nullptr);
    callback(CSDemuxStatus::SkipPadding);
    EXPECT_EQ(first.calls, std::vector<std::string>{"event 1 8"});
    EXPECT_EQ(second.calls, std::vector<std::string>{"event 1 9"});
}

// A cached listener or a remembered last status would make the object larger and fail the build
// here.
static_assert(sizeof(DemuxReaderStatusRelay) == sizeof(void*), "the relay holds one pointer and nothing else");

}  // namespace
