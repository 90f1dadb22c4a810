// libFuzzer target: the cloud-storage event reader over events and index
// pages as a server (or a stored clip's index) gives them, every field
// anywhere in its range, with cursors that may point anywhere, and a
// driver that seeks, opens, finishes, fails and drains in the order the
// input says. The reader must stay within its queue's capacity, report
// only failures as errors, and ask a bounded number of pages per step.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "media/transport/cs_client.h"
#include "tests/media/transport/cs_test_delegate.h"
#include "tests/support/fuzz/fuzz_check.h"
#include "util/log/log.h"

namespace {

using halvo::test::CSTestDelegate;
using kmedia::transport::CSClient;
using kmedia::transport::CSCryptKey;
using kmedia::transport::CSEvent;
using kmedia::transport::CSEventIndex;
using kmedia::transport::CSReader;

class StubReader : public CSReader {
public:
    StubReader(std::shared_ptr<kmedia::transport::CSEventDelegate> d, int32_t kind)
        : CSReader(std::move(d)), kind_(kind) {}
    void Close() override {
        finished_ = false;
        callback_ = nullptr;
    }
    int32_t Kind() override { return kind_; }
    bool Open(const std::string&, int64_t start, int64_t size, Callback* callback) override {
        callback_ = callback;
        finished_ = false;
        start_ = start;
        size_ = size;
        return openResult;
    }
    int32_t Read(std::shared_ptr<kutil::container::SystemBuffer>) override { return readResult; }
    bool PeerCloses() override { return peerCloses; }
    void finish() { finished_ = true; }
    void fail(int32_t code) {
        if (callback_) callback_->OnReaderError(code);
    }
    bool openResult = true;
    int32_t readResult = 0;
    bool peerCloses = false;

private:
    int32_t kind_;
};

struct Listener : CSClient::Listener {
    void OnError(int32_t code) override {
        if (code >= 0) std::abort();  // a failure is never reported as success
    }
    bool AllowError(int32_t code) override { return allow && code != kmedia::transport::kCSForbidden; }
    void OnEventStart(const CSEvent&, const CSCryptKey&) override {}
    void OnEventFinished(const CSEvent&) override {}
    void OnSegmentStart(const CSEvent&, const CSEventIndex&, const CSCryptKey&) override {}
    void OnSegmentDrained(const CSEvent&, const CSEventIndex&) override {}
    void OnIndexDone(const CSEvent&, const CSEventIndex&) override {}
    void OnFinished() override {}
    bool AcceptIndex(const CSEventIndex& s) override { return s.path != "rejected"; }
    bool allow = false;
};

constexpr int32_t kReaderCodes[] = {kmedia::transport::kCSReadFailed, kmedia::transport::kCSForbidden,
                                    kmedia::transport::kCSNotFound,   kmedia::transport::kCSServerError,
                                    kmedia::transport::kCSPeerClosed, kmedia::transport::kCSRedirected};
const char* const kPaths[] = {"/a.bin", "/b.bin", "rejected", ""};

CSEventIndex entryOf(FuzzedDataProvider& in) {
    CSEventIndex x;
    // The table's time-paged answer adds a second to the last entry's time.
    x.time = in.ConsumeIntegralInRange<int32_t>(INT32_MIN, INT32_MAX - 1000);
    x.offset = in.ConsumeIntegral<int64_t>();
    x.size = in.ConsumeIntegral<int64_t>();
    const int32_t types[] = {0, 1, -1, in.ConsumeIntegral<int32_t>()};
    x.frameType = types[in.ConsumeIntegralInRange<int>(0, 3)];
    x.path = kPaths[in.ConsumeIntegralInRange<int>(0, 3)];
    if (in.ConsumeBool()) x.query = "sig=1";
    return x;
}

CSTestDelegate::Event eventOf(FuzzedDataProvider& in) {
    CSTestDelegate::Event e;
    e.event.timestamp = in.ConsumeBool() ? in.ConsumeIntegralInRange<int64_t>(-1, INT64_MAX)
                                         : 1700000000000 + in.ConsumeIntegralInRange<int64_t>(0, 1 << 24);
    e.event.duration = in.ConsumeIntegral<int32_t>();
    e.event.indexTimeMode = in.ConsumeIntegralInRange<uint32_t>(0, 2);
    e.event.indexTimeBase = in.ConsumeBool() ? e.event.timestamp : in.ConsumeIntegral<int64_t>();
    e.event.baseUrl = "https://store.test/" + std::to_string(e.event.timestamp);
    if (in.ConsumeBool()) {
        e.event.encryptionKey = "k" + std::to_string(in.ConsumeIntegralInRange<int>(0, 2));
        e.key = "00112233445566778899aabbccddeeff";
        e.iv = "0102030405060708090a0b0c0d0e0f10";
    }
    const int count = in.ConsumeIntegralInRange<int>(0, 48);
    for (int i = 0; i < count && in.remaining_bytes() > 0; ++i) e.entries.push_back(entryOf(in));
    return e;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    halvo::fuzz::quietLog();
    FuzzedDataProvider in(data, size);
    const bool singleEvent = in.ConsumeBool();
    const int32_t kind = in.ConsumeBool() ? 1 : 0;
    std::vector<CSTestDelegate::Event> events;
    const int eventCount = in.ConsumeIntegralInRange<int>(0, 4);
    for (int i = 0; i < eventCount; ++i) events.push_back(eventOf(in));
    size_t entryTotal = 0;
    for (const auto& e : events) entryTotal += e.entries.size();
    auto delegate = std::make_shared<CSTestDelegate>(std::move(events));
    // A server's cursor: the entry after the page, or one of a few values.
    if (in.ConsumeBool()) {
        std::vector<int32_t> cursors;
        for (int i = in.ConsumeIntegralInRange<int>(1, 4); i > 0; --i) cursors.push_back(in.ConsumeIntegral<int32_t>());
        delegate->nextOf = [cursors](int32_t start) {
            return cursors[static_cast<uint32_t>(start) % cursors.size()];
        };
    }
    delegate->wrapPages = in.ConsumeBool();
    if (in.ConsumeIntegralInRange<int>(0, 7) == 0) {
        delegate->indexError = in.ConsumeBool() ? kmedia::transport::kCSIndexMissing : -600004;
    }
    auto reader = std::make_shared<StubReader>(delegate, kind);
    auto client = std::make_shared<CSClient>(delegate, reader, singleEvent, 7);
    Listener listener;
    listener.allow = in.ConsumeBool();
    client->setListener(&listener);
    client->setHighSpeed(in.ConsumeBool());
    client->setMjpeg(in.ConsumeBool());
    const size_t capacity = singleEvent ? 2 : 40;
    // Every step asks at most one page per entry and a bounded run of
    // empty pages per event, plus the opening page of each event.
    const size_t pageBound = (entryTotal + 4) * (CSClient::kMaxEmptyPages + 2) + 64;
    for (int step = 0; step < 64 && in.remaining_bytes() > 0; ++step) {
        const size_t asked = delegate->indexRequests().size();
        switch (in.ConsumeIntegralInRange<int>(0, 8)) {
        case 0: {
            // A caller's time: absolute UTC ms, or ms into a local clip.
            const int64_t t = in.ConsumeIntegralInRange<int64_t>(0, int64_t{1} << 43);
            client->Seek(t, in.ConsumeBool());
            break;
        }
        case 1: {
            const int32_t r = client->OpenEvent(in.ConsumeBool());
            if (r > 0) std::abort();
            break;
        }
        case 2:
            reader->finish();
            client->Process();
            break;
        case 3:
            reader->peerCloses = in.ConsumeBool();
            reader->fail(kReaderCodes[in.ConsumeIntegralInRange<size_t>(0, 5)]);
            client->Process();
            break;
        case 4:
            if (client->draining()) client->OnSegmentDrained();
            break;
        case 5:
            client->Process();
            break;
        case 6:
            reader->readResult = in.ConsumeBool() ? 0 : kmedia::transport::kCSReadFailed;
            reader->openResult = in.ConsumeIntegralInRange<int>(0, 3) != 0;
            break;
        case 7:
            client->Reset();
            break;
        default:
            client->RequestIndex(in.ConsumeBool(), false);
            break;
        }
        if (client->queuedIndexes() > capacity) std::abort();
        if (delegate->indexRequests().size() - asked > pageBound) std::abort();
    }
    return 0;
}
