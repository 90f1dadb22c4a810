// The cloud-storage event reader over a table-driven delegate and a reader
// that records what it is asked to transfer: event choice, index paging,
// seeks with their preroll, keys, retries and the end of the list.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "media/transport/cs_client.h"
#include "tests/media/transport/cs_test_delegate.h"
#include "tests/support/log_capture.h"

namespace {

using halvo::test::CSTestDelegate;
using kmedia::transport::CSClient;
using kmedia::transport::CSCryptKey;
using kmedia::transport::CSEvent;
using kmedia::transport::CSEventIndex;
using kmedia::transport::CSReader;

// Records every Open; a transfer completes when the test says so.
class RecordingReader : public CSReader {
public:
    struct Opened {
        std::string url;
        int64_t start;
        int64_t size;
    };
    RecordingReader(std::shared_ptr<kmedia::transport::CSEventDelegate> d, int32_t kind)
        : CSReader(std::move(d)), kind_(kind) {}
    void Close() override { finished_ = false; ++closes; }
    int32_t Kind() override { return kind_; }
    bool Open(const std::string& url, int64_t start, int64_t size, Callback* callback) override {
        opened.push_back({url, start, size});
        callback_ = callback;
        finished_ = false;
        start_ = start;
        size_ = size;
        return true;
    }
    int32_t Read(std::shared_ptr<kutil::container::SystemBuffer>) override { return readResult; }
    bool PeerCloses() override { return peerCloses; }
    void finish() { finished_ = true; }
    void fail(int32_t code) { callback_->OnReaderError(code); }
    void announceFinish() { callback_->OnReaderFinished(); }

    std::vector<Opened> opened;
    int closes = 0;
    int32_t readResult = 0;
    bool peerCloses = false;

private:
    int32_t kind_;
};

struct Listener : CSClient::Listener {
    void OnError(int32_t code) override { errors.push_back(code); }
    bool AllowError(int32_t code) override { return code == kmedia::transport::kCSNotFound; }
    void OnEventStart(const CSEvent& e, const CSCryptKey&) override { started.push_back(e.timestamp); }
    void OnEventFinished(const CSEvent&) override {}
    void OnSegmentStart(const CSEvent&, const CSEventIndex& s, const CSCryptKey& k) override {
        segments.push_back(s.time);
        keys.push_back(k.key);
    }
    void OnSegmentDrained(const CSEvent&, const CSEventIndex&) override {}
    void OnIndexDone(const CSEvent&, const CSEventIndex&) override {}
    void OnFinished() override { ++finished; }
    bool AcceptIndex(const CSEventIndex& s) override { return s.path != "rejected"; }

    std::vector<int32_t> errors;
    std::vector<int64_t> started;
    std::vector<int32_t> segments;
    std::vector<std::string> keys;
    int finished = 0;
};

constexpr int64_t kBase = 1700000000000;

// An event of `count` 1-second entries in one file; every third entry
// starts a run that decodes on its own.
CSTestDelegate::Event makeEvent(int64_t timestamp, int count, const std::string& key = "") {
    CSTestDelegate::Event e;
    e.event.timestamp = timestamp;
    e.event.duration = count * 1000;
    e.event.indexTimeMode = 0;
    e.event.baseUrl = "https://store.halvo.test/" + std::to_string(timestamp);
    e.event.encryptionKey = key;
    if (!key.empty()) {
        e.key = "00112233445566778899aabbccddeeff";
        e.iv = "0102030405060708090a0b0c0d0e0f10";
    }
    for (int i = 0; i < count; ++i) {
        CSEventIndex x;
        x.time = i * 1000;
        x.offset = i * 5000;
        x.size = 5000;
        x.frameType = i % 3 == 0 ? 0 : 1;
        x.path = "/clip.bin";
        e.entries.push_back(x);
    }
    return e;
}

class CSClientTest : public testing::TestWithParam<CSTestDelegate::Answer> {
protected:
    // The delegate answers as the test's parameter says unless `answer` is given.
    void make(std::vector<CSTestDelegate::Event> events, bool singleEvent = false, int32_t kind = 0,
              std::optional<CSTestDelegate::Answer> answer = std::nullopt) {
        delegate = std::make_shared<CSTestDelegate>(std::move(events), answer.value_or(GetParam()));
        reader = std::make_shared<RecordingReader>(delegate, kind);
        client = std::make_shared<CSClient>(delegate, reader, singleEvent, 7);
        client->setListener(&listener);
        wake = std::make_shared<kutil::threads::Semaphore>();
        client->SetWakeSignal(wake);
    }
    // Processes until `done` holds; a guard against hanging, not a timing check.
    bool pumpUntil(const std::function<bool()>& done) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        for (;;) {
            client->Process();
            if (done()) return true;
            if (std::chrono::steady_clock::now() > end) return false;
            std::unique_lock<std::mutex> lock(wake->mutex);
            wake->cond.wait_for(lock, std::chrono::milliseconds(20));
        }
    }
    bool answers() const { return GetParam() != CSTestDelegate::Answer::kNever; }
    // Completes the transfer in progress and lets the client move on.
    void drain() {
        reader->finish();
        ASSERT_TRUE(pumpUntil([&] { return client->draining(); }));
        client->OnSegmentDrained();
    }

    std::shared_ptr<CSTestDelegate> delegate;
    std::shared_ptr<RecordingReader> reader;
    std::shared_ptr<CSClient> client;
    std::shared_ptr<kutil::threads::Semaphore> wake;
    Listener listener;
};

TEST_P(CSClientTest, AnEmptyListFinishesAtOnce) {
    make({});
    EXPECT_EQ(client->OpenEvent(false), 0);
    EXPECT_EQ(listener.finished, 1);
    EXPECT_TRUE(reader->opened.empty());
    EXPECT_FALSE(client->Seek(kBase, true));
}

TEST_P(CSClientTest, PlaysEveryEventOfTheListWithOneOpenEndedTransferPerFile) {
    make({makeEvent(kBase, 3), makeEvent(kBase + 10000, 2)});
    ASSERT_TRUE(client->Seek(kBase, true));
    ASSERT_EQ(client->OpenEvent(false), 0);
    if (!answers()) {
        // Nothing arrives: nothing is read, nothing fails, the client idles.
        client->Process();
        EXPECT_TRUE(reader->opened.empty());
        EXPECT_TRUE(client->IsIdle());
        EXPECT_TRUE(listener.errors.empty());
        return;
    }
    ASSERT_TRUE(pumpUntil([&] { return reader->opened.size() == 1; }));
    EXPECT_EQ(reader->opened[0].url, "https://store.halvo.test/" + std::to_string(kBase) + "/clip.bin");
    EXPECT_EQ(reader->opened[0].start, 0);
    EXPECT_EQ(reader->opened[0].size, -1);
    drain();
    ASSERT_TRUE(pumpUntil([&] { return reader->opened.size() == 2; }));
    EXPECT_EQ(listener.started, (std::vector<int64_t>{kBase, kBase + 10000}));
    drain();
    ASSERT_TRUE(pumpUntil([&] { return listener.finished == 1; }));
    EXPECT_TRUE(listener.errors.empty());
    // A short first page ended each index: one request per event.
    EXPECT_EQ(delegate->indexRequests().size(), 2u);
}

// Where a seek lands, what is read first and what is read next.
TEST_P(CSClientTest, SeeksReadTheirPrerollExactlyThenTheQueue) {
    if (!answers()) GTEST_SKIP() << "needs index pages";
    struct Row {
        const char* name;
        int64_t target;                    // ms from the event's start
        std::vector<int64_t> firstOpen;    // offset, size
        std::vector<int64_t> secondOpen;   // offset, size; empty: none
        bool nextEvent;                    // the target is past every entry
    };
    const std::vector<Row> rows = {
        {"on an independent entry", 3000, {15000, -1}, {}, false},
        {"into a dependent entry", 4500, {15000, 5000}, {25000, -1}, false},
        {"just after a run start", 1200, {0, 5000}, {10000, -1}, false},
        {"before the event", -5000, {0, -1}, {}, false},
        {"past every entry", 9800, {0, -1}, {}, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        auto last = makeEvent(kBase, 9);
        last.entries.resize(7);  // the index ends before the event does
        make({last, makeEvent(kBase + 20000, 2)});
        ASSERT_TRUE(client->Seek(kBase + (r.target < 0 ? 0 : r.target), r.target < 0));
        ASSERT_EQ(client->OpenEvent(false), 0);
        ASSERT_TRUE(pumpUntil([&] { return !reader->opened.empty(); }));
        EXPECT_EQ(reader->opened[0].start, r.firstOpen[0]);
        EXPECT_EQ(reader->opened[0].size, r.firstOpen[1]);
        EXPECT_EQ(listener.started.back(), r.nextEvent ? kBase + 20000 : kBase);
        if (!r.secondOpen.empty()) {
            EXPECT_TRUE(client->hasPreroll());
            drain();
            ASSERT_TRUE(pumpUntil([&] { return reader->opened.size() == 2; }));
            EXPECT_EQ(reader->opened[1].start, r.secondOpen[0]);
            EXPECT_EQ(reader->opened[1].size, r.secondOpen[1]);
            EXPECT_FALSE(client->hasPreroll());
        }
        listener = Listener();
    }
}

TEST_P(CSClientTest, EntriesOutsideTheEventOrRejectedAreDropped) {
    if (!answers()) GTEST_SKIP() << "needs index pages";
    struct Row {
        const char* name;
        uint32_t mode;
        int64_t timeBase;  // offset of indexTimeBase from the timestamp
        size_t kept;
    };
    // Five entries at 0..4 s of a 2.5 s event; the last is rejected by the listener.
    const std::vector<Row> rows = {
        {"mode 0 drops past duration", 0, 0, 3},
        {"mode 1 counts from the time base", 1, -1000, 3},
        {"other modes drop nothing", 2, 0, 4},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        auto e = makeEvent(kBase, 5);
        e.event.duration = 2500;
        e.event.indexTimeMode = r.mode;
        e.event.indexTimeBase = kBase + r.timeBase;
        e.entries[4].path = "rejected";
        make({e});
        ASSERT_TRUE(client->Seek(kBase, true));
        ASSERT_EQ(client->OpenEvent(false), 0);
        ASSERT_TRUE(pumpUntil([&] { return !reader->opened.empty(); }));
        EXPECT_EQ(client->queuedIndexes(), r.kept);
    }
}

// Event times are the server's 64-bit values: an event that ends past the
// end of the range is sought within and played like any other.
TEST_P(CSClientTest, AnEventEndingPastTheTimeRangeIsSoughtWithinAndPlayed) {
    if (!answers()) GTEST_SKIP() << "needs index pages";
    const int64_t start = INT64_MAX - 1500;
    make({makeEvent(start, 3)});
    ASSERT_TRUE(client->Seek(start, true));
    // Inside the event, to its last entry but one (the last lies past the
    // range): no new search, the preroll of the run first.
    ASSERT_TRUE(client->Seek(INT64_MAX, false));
    ASSERT_EQ(client->OpenEvent(false), 0);
    ASSERT_TRUE(pumpUntil([&] { return !reader->opened.empty(); }));
    EXPECT_EQ(listener.started, std::vector<int64_t>{start});
    EXPECT_EQ(reader->opened[0].start, 0);
    EXPECT_EQ(reader->opened[0].size, 5000);
    EXPECT_TRUE(listener.errors.empty());
}

// A server's (or a stored clip's) event time and index time base lie
// anywhere in the 64-bit range, a caller's seek into a local clip anywhere
// after its start: the time the first page is asked for is their
// difference, stopped at the ends of the 32-bit range of index times.
TEST_P(CSClientTest, TheFirstPageIsAskedAtATimeWithinTheIndexRange) {
    struct Row {
        const char* name;
        int32_t kind;
        int64_t timestamp;
        uint32_t mode;
        int64_t timeBase;
        int64_t seek;  // absolute, or ms into a local clip
        int32_t asked;
    };
    const std::vector<Row> rows = {
        {"a time base a second before the event", 0, kBase, 1, kBase - 1000, kBase, 1000},
        {"a time base past the 32-bit range before it", 0, kBase, 1, kBase - 3000000000, kBase, INT32_MAX},
        {"a time base at the bottom of the 64-bit range", 0, 1700007763456, 1, -9223372023969873920, 1700007763456,
         INT32_MAX},
        {"a time base at the top of the 64-bit range", 0, kBase, 1, INT64_MAX, kBase, INT32_MIN},
        {"a local clip sought past the end of the time range", 1, 9223372036854775805, 0, 0, 4294967295, 2},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        auto e = makeEvent(r.timestamp, 3);
        e.event.indexTimeMode = r.mode;
        e.event.indexTimeBase = r.timeBase;
        make({e}, false, r.kind);
        ASSERT_TRUE(client->Seek(r.seek, r.kind == 0));
        ASSERT_EQ(client->OpenEvent(false), 0);
        const auto requests = delegate->indexRequests();
        ASSERT_FALSE(requests.empty());
        EXPECT_EQ(requests[0].start, -1);
        EXPECT_EQ(requests[0].startTimestamp, r.asked);
    }
}

// In high-speed MJPEG play the entries within two seconds after the one
// read are passed over. Index times are the server's, anywhere in the
// 32-bit range: one far before the last read is passed over too.
TEST_P(CSClientTest, HighSpeedMjpegPassesOverEntriesCloseAfterTheLastRead) {
    if (!answers()) GTEST_SKIP() << "needs index pages";
    struct Row {
        const char* name;
        std::vector<int32_t> times;  // of entries 5000 bytes apart
        std::vector<int64_t> opens;  // offsets read
    };
    const std::vector<Row> rows = {
        {"one close after, one later", {0, 1000, 2500}, {0, 10000}},
        {"times at both ends of the range", {2130772994, -1442643968, 2130772995}, {0}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        listener = Listener();
        auto e = makeEvent(kBase, static_cast<int>(r.times.size()));
        e.event.duration = INT32_MAX;
        for (size_t i = 0; i < r.times.size(); ++i) {
            e.entries[i].time = r.times[i];
            e.entries[i].frameType = 0;
        }
        make({e});
        client->setHighSpeed(true);
        client->setMjpeg(true);
        ASSERT_TRUE(client->Seek(kBase, true));
        ASSERT_EQ(client->OpenEvent(false), 0);
        for (size_t n = 1; n <= r.opens.size(); ++n) {
            ASSERT_TRUE(pumpUntil([&] { return reader->opened.size() == n; }));
            drain();
        }
        ASSERT_TRUE(pumpUntil([&] { return listener.finished == 1; }));
        std::vector<int64_t> offsets;
        for (const auto& o : reader->opened) offsets.push_back(o.start);
        EXPECT_EQ(offsets, r.opens);
        EXPECT_TRUE(listener.errors.empty());
    }
}

TEST_P(CSClientTest, EachEncryptedEventAsksForItsKeyOnce) {
    if (!answers()) GTEST_SKIP() << "needs keys";
    make({makeEvent(kBase, 3, "k1"), makeEvent(kBase + 10000, 3), makeEvent(kBase + 20000, 3, "k3")});
    ASSERT_TRUE(client->Seek(kBase, true));
    ASSERT_EQ(client->OpenEvent(false), 0);
    ASSERT_TRUE(pumpUntil([&] { return reader->opened.size() == 1; }));
    // A seek that stays in the event keeps its key.
    ASSERT_TRUE(client->Seek(kBase + 1000, false));
    ASSERT_TRUE(client->RequestIndex(true, true));
    ASSERT_TRUE(client->RequestDecryptKey());
    ASSERT_TRUE(pumpUntil([&] { return reader->opened.size() == 2; }));
    for (size_t n = 3; n <= 5; ++n) {
        drain();
        if (listener.finished) break;
        ASSERT_TRUE(pumpUntil([&] { return reader->opened.size() == n || listener.finished; }));
    }
    EXPECT_EQ(delegate->keyRequests(), (std::vector<std::string>{"k1", "k3"}));
    // Segments: the first, the seek's preroll and target, then one per
    // event; the clear event's starts without a key.
    ASSERT_EQ(listener.keys.size(), 5u);
    EXPECT_FALSE(listener.keys[0].empty());
    EXPECT_TRUE(listener.keys[3].empty());
    EXPECT_FALSE(listener.keys[4].empty());
}

TEST_P(CSClientTest, ASingleEventClientStopsAfterTheFirstEvent) {
    if (!answers()) GTEST_SKIP() << "needs index pages";
    make({makeEvent(kBase, 1), makeEvent(kBase + 10000, 1)}, true);
    ASSERT_TRUE(client->Seek(kBase, true));
    ASSERT_EQ(client->OpenEvent(false), 0);
    ASSERT_TRUE(pumpUntil([&] { return reader->opened.size() == 1; }));
    EXPECT_EQ(delegate->indexRequests().at(0).limit, 1);
    drain();
    ASSERT_TRUE(pumpUntil([&] { return listener.finished == 1; }));
    EXPECT_EQ(reader->opened.size(), 1u);
}

// A player of one clip keeps little ahead of the demux; a player of a list
// pages its index by twenty and buffers five mebibytes.
TEST_P(CSClientTest, ThePageSizeAndTheBufferFollowTheSingleEventSwitch) {
    const struct {
        bool singleEvent;
        int32_t pageSize;
        int32_t bufferBytes;
    } rows[] = {{false, 20, 5 << 20}, {true, 1, 1 << 20}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.singleEvent);
        make({makeEvent(kBase, 1)}, row.singleEvent);
        ASSERT_TRUE(client->Seek(kBase, true));
        ASSERT_EQ(client->OpenEvent(false), 0);
        ASSERT_FALSE(delegate->indexRequests().empty());
        EXPECT_EQ(delegate->indexRequests().front().limit, row.pageSize);
        // One byte of a ring buffer always stays free.
        client->Reset();
        EXPECT_EQ(client->buffer()->writableSize(), row.bufferBytes - 1);
    }
}

TEST_P(CSClientTest, ReaderErrors) {
    if (!answers()) GTEST_SKIP() << "needs index pages";
    struct Row {
        const char* name;
        std::vector<int32_t> codes;
        size_t opens;           // opens after the codes
        size_t indexRequests;   // after the codes
        std::vector<int32_t> errors;
        bool draining;
        bool peerCloses = false;  // the last response said "Connection: close"
    };
    const std::vector<Row> rows = {
        {"a 404 is allowed and drains", {kmedia::transport::kCSNotFound}, 1, 1, {}, true},
        {"a 502 is tried three times", {-600913, -600913, -600913}, 3, 1, {-600913}, false},
        {"a 403 fetches the index again", {kmedia::transport::kCSForbidden}, 2, 2, {}, false},
        {"a close after the server's last response drains", {kmedia::transport::kCSPeerClosed}, 1, 1, {}, true,
         true},
        {"any other close is retried", {kmedia::transport::kCSPeerClosed}, 2, 1, {}, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        listener = Listener();
        make({makeEvent(kBase, 4)});
        ASSERT_TRUE(client->Seek(kBase, true));
        ASSERT_EQ(client->OpenEvent(false), 0);
        ASSERT_TRUE(pumpUntil([&] { return reader->opened.size() == 1; }));
        reader->peerCloses = r.peerCloses;
        for (int32_t code : r.codes) {
            const size_t errorsBefore = listener.errors.size();
            const size_t opensBefore = reader->opened.size();
            reader->fail(code);
            ASSERT_TRUE(pumpUntil([&] {
                return client->draining() || listener.errors.size() > errorsBefore ||
                       reader->opened.size() > opensBefore;
            }));
        }
        EXPECT_EQ(reader->opened.size(), r.opens);
        EXPECT_EQ(delegate->indexRequests().size(), r.indexRequests);
        EXPECT_EQ(listener.errors, r.errors);
        EXPECT_EQ(client->draining(), r.draining);
        // Retries start again at the failed transfer's byte offset.
        for (const auto& o : reader->opened) EXPECT_EQ(o.start, 0);
    }
}

TEST_P(CSClientTest, AMissingIndexMovesToTheNextEvent) {
    if (!answers()) GTEST_SKIP() << "needs index pages";
    make({makeEvent(kBase, 2), makeEvent(kBase + 10000, 2)});
    delegate->indexError = kmedia::transport::kCSIndexMissing;
    ASSERT_TRUE(client->Seek(kBase, true));
    ASSERT_EQ(client->OpenEvent(false), 0);
    ASSERT_TRUE(pumpUntil([&] { return listener.finished == 1; }));
    EXPECT_EQ(listener.started, (std::vector<int64_t>{kBase, kBase + 10000}));
    EXPECT_TRUE(listener.errors.empty());
}

// A server whose pages of entries name, as the next one, the entry they
// began at or one before would have the same page asked for without end:
// read once from the start, played again and again, or asked for in a tight
// loop after a seek past it. A cursor at the top of the 32-bit range, with
// a page after it that names none, must not wrap. Each event's index ends
// there and the next event plays.
TEST_P(CSClientTest, AnIndexCursorThatDoesNotMoveOnEndsTheIndex) {
    if (!answers()) GTEST_SKIP() << "needs index pages";
    const auto stuck = [](int32_t start) { return std::max(start, 0); };
    const auto topOfRange = [](int32_t start) { return start < 1000 ? INT32_MAX - 5 : -1; };
    const auto startsOver = [](int32_t start) { return start < 0 ? 20 : start + 20; };
    struct Row {
        const char* name;
        int64_t at;  // ms from the event's start
        bool exact;
        std::function<int32_t(int32_t)> nextOf;
        size_t mostPages;
    };
    const std::vector<Row> rows = {
        {"played from the start", 0, true, stuck, 2},
        {"sought into the event", 6000, false, stuck, 2},
        {"a cursor at the top of the range", 0, true, topOfRange, 3},
        // The cursor moves on, but past its last entry the server starts
        // over with the first: those entries were given already, and the
        // pages of them are bounded like empty ones.
        {"a server that starts its index over", 0, true, startsOver, 3 + CSClient::kMaxEmptyPages},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        listener = Listener();
        // Pages of 20 entries: every page of this event is full.
        make({makeEvent(kBase, 60), makeEvent(kBase + 100000, 2)});
        delegate->nextOf = r.nextOf;
        delegate->wrapPages = true;
        ASSERT_TRUE(client->Seek(kBase + r.at, r.exact));
        ASSERT_EQ(client->OpenEvent(false), 0);
        // Each drained transfer lets the client move on; a guard of drains
        // and of time, not a count the client must meet.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        size_t drained = 0;
        while (listener.started.size() < 2 && drained < 50) {
            ASSERT_TRUE(pumpUntil([&] { return listener.started.size() == 2 || reader->opened.size() > drained; }));
            if (listener.started.size() == 2) break;
            drained = reader->opened.size();
            drain();
            ASSERT_LT(std::chrono::steady_clock::now(), end);
        }
        EXPECT_EQ(listener.started, (std::vector<int64_t>{kBase, kBase + 100000}));
        size_t asked = 0;
        for (const auto& request : delegate->indexRequests()) asked += request.eventTimestamp == kBase ? 1 : 0;
        EXPECT_LE(asked, r.mostPages);
        EXPECT_TRUE(listener.errors.empty());
    }
}

// A transfer whose end comes after the driver's last pass over its bytes:
// the reader's word of the end must wake the driver and keep the client busy
// until a pass has seen it, or the driver sleeps with the segment undrained.
TEST_P(CSClientTest, AFinishAfterTheLastPassWakesTheClient) {
    if (!answers()) GTEST_SKIP() << "needs index pages";
    for (const int32_t kind : {1, 0}) {
        SCOPED_TRACE(kind == 1 ? "local file" : "HTTP");
        make({makeEvent(kBase, 3)}, false, kind);
        // A local clip's times count from its event's start.
        ASSERT_TRUE(client->Seek(kind == 1 ? 0 : kBase, true));
        ASSERT_EQ(client->OpenEvent(false), 0);
        ASSERT_TRUE(pumpUntil([&] { return reader->opened.size() == 1 && client->IsIdle(); }));
        const uint64_t seen = wake->signalCount();
        reader->finish();
        reader->announceFinish();
        EXPECT_GT(wake->signalCount(), seen) << "the driver was not woken";
        EXPECT_FALSE(client->IsIdle());
        EXPECT_TRUE(client->Process());
        EXPECT_TRUE(client->draining());
    }
}

// Results that were queued before a seek belong to the old position: an
// index page would start reading there (and the new position's page be
// thrown away as stale), a key would become the new event's, a read error
// would end play. All are dropped; reading starts where the seek went.
TEST_P(CSClientTest, ResultsQueuedBeforeASeekAreDropped) {
    if (GetParam() != CSTestDelegate::Answer::kAtOnce) GTEST_SKIP() << "one run: the test holds every answer";
    const auto keyed = [](int64_t timestamp, const std::string& id, const std::string& key) {
        auto e = makeEvent(timestamp, 3, id);
        e.key = key;
        return e;
    };
    const std::string key1 = "00112233445566778899aabbccddeeff";
    const std::string key2 = "ffeeddccbbaa99887766554433221100";
    struct Row {
        const char* name;
        int32_t kind;
        std::vector<CSTestDelegate::Event> events;
        int64_t from, to;    // ms from the first event's start
        bool readFirst;      // the old position's transfer starts, then fails
        int64_t event;       // the event read after the seek
        int64_t start, size; // its first transfer
        std::string key;     // the key its first segment starts with
    };
    const std::vector<Row> rows = {
        {"an index page, HTTP", 0, {makeEvent(kBase, 9)}, 6000, 1000, false, kBase, 0, 5000, ""},
        {"an index page, local file", 1, {makeEvent(kBase, 9)}, 6000, 1000, false, kBase, 0, 5000, ""},
        {"the page and key of the event left", 0, {keyed(kBase, "k1", key1), keyed(kBase + 10000, "k2", key2)}, 0,
         11000, false, kBase + 10000, 0, 5000, key2},
        {"a read error of the transfer the seek ended", 0, {makeEvent(kBase, 4)}, 0, 3000, true, kBase, 15000, -1,
         ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        listener = Listener();
        make(r.events, false, r.kind, CSTestDelegate::Answer::kHeld);
        // A local clip's times count from its event's start.
        const int64_t origin = r.kind == 1 ? 0 : kBase;
        ASSERT_TRUE(client->Seek(origin + r.from, false));
        ASSERT_EQ(client->OpenEvent(false), 0);
        ASSERT_GT(delegate->releaseHeld(), 0u);
        if (r.readFirst) {
            ASSERT_TRUE(pumpUntil([&] { return reader->opened.size() == 1; }));
            reader->fail(-600913);
        }
        const size_t opens = reader->opened.size();
        EXPECT_FALSE(client->IsIdle()) << "nothing was queued";
        ASSERT_TRUE(client->Seek(origin + r.to, false));
        ASSERT_TRUE(client->RequestIndex(true, true));
        ASSERT_TRUE(client->RequestDecryptKey());
        client->Process();
        EXPECT_EQ(reader->opened.size(), opens) << "read from a result asked before the seek";
        EXPECT_TRUE(listener.errors.empty());
        ASSERT_GT(delegate->releaseHeld(), 0u);
        ASSERT_TRUE(pumpUntil([&] { return reader->opened.size() > opens; }));
        EXPECT_EQ(reader->opened[opens].url, "https://store.halvo.test/" + std::to_string(r.event) + "/clip.bin");
        EXPECT_EQ(reader->opened[opens].start, r.start);
        EXPECT_EQ(reader->opened[opens].size, r.size);
        ASSERT_FALSE(listener.keys.empty());
        EXPECT_EQ(listener.keys.back(), r.key);
        EXPECT_TRUE(listener.errors.empty());
    }
}

// A segment drained while the page after it is still on its way: the page's
// arrival goes on with the next segment, though it was asked only to fetch
// ahead.
TEST_P(CSClientTest, ADrainWhileTheNextPageIsOnItsWayFinishesWhenThePageComes) {
    if (GetParam() != CSTestDelegate::Answer::kAtOnce) GTEST_SKIP() << "one run: the test holds every answer";
    // Two files in the first page of 20; the second page holds the third.
    auto event = makeEvent(kBase, 25);
    for (size_t i = 0; i < event.entries.size(); ++i) {
        event.entries[i].path = i < 10 ? "/a.bin" : i < 20 ? "/b.bin" : "/c.bin";
        if (i == 10 || i == 20) event.entries[i].offset = 0;
    }
    make({event}, false, 0, CSTestDelegate::Answer::kHeld);
    ASSERT_TRUE(client->Seek(kBase, true));
    ASSERT_EQ(client->OpenEvent(false), 0);
    ASSERT_EQ(delegate->releaseHeld(), 1u);
    ASSERT_TRUE(pumpUntil([&] { return reader->opened.size() == 1; }));
    drain();  // the first file; the second starts and the next page is asked
    ASSERT_EQ(reader->opened.size(), 2u);
    EXPECT_EQ(reader->opened[1].url, "https://store.halvo.test/" + std::to_string(kBase) + "/b.bin");
    ASSERT_EQ(delegate->indexRequests().size(), 2u);
    drain();  // the second file, with the page still held
    EXPECT_EQ(reader->opened.size(), 2u);
    ASSERT_EQ(delegate->releaseHeld(), 1u);
    ASSERT_TRUE(pumpUntil([&] { return reader->opened.size() == 3; }));
    EXPECT_EQ(reader->opened[2].url, "https://store.halvo.test/" + std::to_string(kBase) + "/c.bin");
    EXPECT_TRUE(listener.errors.empty());
}

TEST_P(CSClientTest, ResultsArrivingAfterTheClientIsGoneAreDropped) {
    make({makeEvent(kBase, 2)});
    ASSERT_TRUE(client->Seek(kBase, true));
    ASSERT_EQ(client->OpenEvent(false), 0);
    client.reset();
    // The delegate's threads (if any) join here and find no client.
    delegate.reset();
    SUCCEED();
}

INSTANTIATE_TEST_SUITE_P(Answers, CSClientTest,
                         testing::Values(CSTestDelegate::Answer::kAtOnce, CSTestDelegate::Answer::kLater,
                                         CSTestDelegate::Answer::kNever),
                         [](const testing::TestParamInfo<CSTestDelegate::Answer>& info) {
                             switch (info.param) {
                             case CSTestDelegate::Answer::kAtOnce: return std::string("AtOnce");
                             case CSTestDelegate::Answer::kLater: return std::string("Later");
                             default: return std::string("Never");
                             }
                         });

}  // namespace
