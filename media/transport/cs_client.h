#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "media/transport/cs_event.h"
#include "util/container/msg_queue.h"
#include "util/container/system_buffer.h"
#include "util/threads/semaphore.h"

namespace kmedia::transport {

// Turns a list of cloud-storage events into one byte stream: it chooses the
// event for a time, fetches the event's index page by page and its decrypt
// key through the delegate, transfers the segments one after the other
// through a reader into its buffer, and moves on to the next event when one
// is exhausted.
//
// Threads: every public operation runs on the owner's (driving) thread.
// Reader errors, index pages and keys from other threads become messages
// that take effect in the next Process(); with the local-file reader index
// pages and keys delivered on the owner's thread (before the request call
// returns, as a rule) take effect at once, those from other threads go
// through the queue like every other result. Each result carries the
// generation it was asked in; a seek or another restart begins a new one,
// so results of superseded requests still queued are dropped. Requests
// hold weak references, so the client must be owned by a shared pointer.
class CSClient : public CSReader::Callback, public std::enable_shared_from_this<CSClient> {
public:
    class Listener {
    public:
        virtual void OnError(int32_t code) = 0;
        // True turns a reader or index error into the normal end of the segment.
        virtual bool AllowError(int32_t code) = 0;
        virtual void OnEventStart(const CSEvent& event, const CSCryptKey& key) = 0;
        virtual void OnEventFinished(const CSEvent& event) = 0;
        virtual void OnSegmentStart(const CSEvent& event, const CSEventIndex& segment, const CSCryptKey& key) = 0;
        virtual void OnSegmentDrained(const CSEvent& event, const CSEventIndex& segment) = 0;
        virtual void OnIndexDone(const CSEvent& event, const CSEventIndex& segment) = 0;
        virtual void OnFinished() = 0;
        virtual bool AcceptIndex(const CSEventIndex& segment) = 0;

    protected:
        ~Listener() = default;
    };

    static constexpr int32_t kSingleEventBuffer = 1 << 20;
    static constexpr int32_t kBuffer = 5 << 20;
    static constexpr int32_t kRetries = 2;
    // Pages in a row that add no entry while naming a further page; the
    // index then counts as complete, so a server that keeps answering with
    // empty pages, or with entries it gave already, cannot keep the reader
    // asking forever.
    static constexpr int32_t kMaxEmptyPages = 16;

    CSClient(std::shared_ptr<CSEventDelegate> delegate, std::shared_ptr<CSReader> reader, bool singleEvent,
             int32_t listId);
    virtual ~CSClient();
    CSClient(const CSClient&) = delete;
    CSClient& operator=(const CSClient&) = delete;

    // Runs the queued results; true when the reader has the whole range.
    bool Process();
    bool IsIdle();
    // Chooses the event and the place in it; opens nothing.
    bool Seek(int64_t timeMs, bool isStartTime);
    // Opens the current event, or the next one; 0 or an error code.
    int32_t OpenEvent(bool advance);
    void Reset();
    bool RequestIndex(bool startReading, bool seek);
    bool RequestDecryptKey();
    // The demux has used up the data of the finished transfer.
    bool OnSegmentDrained();
    void SetWakeSignal(std::shared_ptr<kutil::threads::Semaphore> signal);

    void OnReaderError(int32_t code) override;
    void OnReaderFinished() override;
    virtual bool FindEvent(int64_t timeMs, CSEvent& out, int32_t& position);
    virtual bool NextEvent(int32_t position, CSEvent& out, int32_t& next);

    void setListener(Listener* listener) { listener_ = listener; }
    void setHighSpeed(bool on) { highSpeed_ = on; }
    void setMjpeg(bool on) { mjpeg_ = on; }
    bool highSpeed() const { return highSpeed_; }
    bool mjpeg() const { return mjpeg_; }
    uint64_t bytesRead() const { return bytesRead_; }
    bool draining() const { return draining_; }
    bool hasPreroll() const { return preroll_.frameType != -1; }

    const std::shared_ptr<kutil::container::SystemBuffer>& buffer() const { return buffer_; }
    const std::shared_ptr<CSReader>& reader() const { return reader_; }
    // The current event; its timestamp is negative when there is none.
    const CSEvent& event() const { return event_; }
    int32_t eventPosition() const { return eventPosition_; }
    const CSCryptKey& cryptKey() const { return cryptKey_; }
    size_t queuedIndexes() const { return indexQueue_.size(); }

private:
    void post(std::function<void(CSClient&)> work);
    // Results asked in another generation than the current one are stale.
    bool isCurrent(uint64_t generation) const { return generation == generation_.load(); }
    // Drops every result still to come of the requests made so far.
    void supersedeResults() { ++generation_; }
    // An Open or Read that failed in the caller's hands is handled there; a
    // reader may also have reported that same failure through its callback,
    // and that report must not count as a further failure.
    void supersedeReports() { ++attempt_; }
    void OnIndex(int32_t error, bool startReading, bool seek, int32_t next, std::vector<CSEventIndex>& entries);
    void SkipToSeekTarget();
    // `keyId` is the encryptionKey the key was asked for.
    void OnDecryptKey(int32_t error, const CSCryptKey& key, const std::string& keyId);
    bool StartReadingIdx();
    bool ReadEventIdx(const CSEventIndex& segment, int64_t startByte);
    void OnReadError(int32_t code);
    void DropFinishedIndexes();
    void dumpEvent();
    bool hasEvent() const { return eventPosition_ >= 0 && event_.timestamp >= 0; }
    // Buffer calls made under the reader's write lock.
    void resetBuffer();
    uint64_t bufferWritten();
    bool bufferHasData();

    Listener* listener_ = nullptr;
    std::shared_ptr<CSEventDelegate> delegate_;
    std::shared_ptr<CSReader> reader_;
    std::shared_ptr<kutil::container::SystemBuffer> buffer_;
    kutil::container::MsgQueue messages_;
    // Written on the owner's thread only; read by the reader's threads when
    // they post an error, so atomic.
    std::atomic<uint64_t> generation_{0};
    // Advanced by supersedeReports; same threads as generation_.
    std::atomic<uint64_t> attempt_{0};
    std::deque<CSEventIndex> indexQueue_;
    int32_t indexCapacity_;
    bool singleEvent_;
    int32_t listId_;
    int32_t eventPosition_ = -1;
    CSEvent event_;
    int32_t nextIndexStart_ = -1;
    int32_t startOffset_ = -1;
    int32_t resumeIndex_ = -1;
    int32_t lastSegmentTime_ = -1;
    int64_t seekTarget_ = 0;
    CSEventIndex preroll_;
    std::string segmentPath_;
    // The file and offset from which a finished open-ended transfer read
    // everything; entries of later pages inside it are done already.
    std::string coveredPath_;
    int64_t coveredFrom_ = 0;
    int64_t lastStartOffset_ = 0;
    int32_t indexRequestId_ = 0;
    int32_t keyRequestId_ = -1;
    CSCryptKey cryptKey_;
    int32_t retries_ = kRetries;
    int32_t emptyPages_ = 0;
    // The latest entry the event's pages have given since it was opened or
    // sought; none before the first page.
    std::optional<CSEventIndex> latestEntry_;
    bool draining_ = false;
    bool transferring_ = false;  // a Read went out and has not finished or failed
    bool pendingDrain_ = false;
    bool highSpeed_ = false;
    bool mjpeg_ = false;
    uint64_t bytesRead_ = 0;
};

}  // namespace kmedia::transport
