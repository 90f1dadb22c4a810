#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "util/container/system_buffer.h"

namespace kmedia::transport {

// Error codes of cloud-storage playback.
enum CSError : int32_t {
    kCSIndexRequestFailed = -600901,
    kCSKeyRequestFailed = -600903,
    kCSReadFailed = -600905,
    kCSNoReader = -600906,  // also: an HTTP status outside 200..599
    kCSRedirected = -600908,
    kCSForbidden = -600909,  // the segment addresses have expired
    kCSNotFound = -600910,
    kCSClientError = -600911,
    kCSUnavailable = -600912,
    kCSServerError = -600913,
};
// The delegate's answer for an index that is not there.
constexpr int32_t kCSIndexMissing = -81800;
// The transport's code for a connection the peer closed.
constexpr int32_t kCSPeerClosed = -600111;

// One event (clip) of a cloud-storage recording list.
struct CSEvent {
    int64_t indexTimeBase = 0;  // ms; what index times count from in mode 1
    int64_t timestamp = -1;     // UTC ms of the start; negative: no event
    uint64_t fileSize = 0;
    // 1: index times from indexTimeBase; 0: from timestamp, entries past
    // duration dropped; other: from timestamp, nothing dropped.
    uint32_t indexTimeMode = 0;
    int32_t duration = 0;  // ms
    uint32_t reserved = 0;
    uint32_t eventType = 0;
    std::string baseUrl;
    std::string snapshotUrl;
    std::string encryptionKey;  // id of the decrypt key; empty: clear data
    int64_t extra = 0;
};

// One entry of an event's index: a byte range of one stored file. Offsets
// and sizes are 64-bit, so ranges past 2 GiB keep their place.
struct CSEventIndex {
    int32_t time = 0;  // ms from the event's time base
    int64_t offset = 0;
    int64_t size = 0;
    // 0: decodes on its own; other: needs the last 0-type entry before it;
    // -1 marks an empty slot.
    int32_t frameType = 0;
    std::string path;
    std::string query;
    int64_t extra = 0;
};

// The decrypt key of an event.
struct CSCryptKey {
    uint32_t reserved = 0;
    uint32_t type = 0;
    std::string keyId;  // the encryptionKey it was obtained for
    std::string key;    // hex
    std::string iv;     // hex
};

// Where events, index pages and keys come from. Callbacks may run before
// the request call returns or later on any thread.
class CSEventDelegate : public std::enable_shared_from_this<CSEventDelegate> {
public:
    using IndexCallback = std::function<void(int32_t error, int32_t next, std::vector<CSEventIndex>& entries)>;
    using KeyCallback = std::function<void(int32_t error, CSCryptKey& key)>;

    virtual ~CSEventDelegate() = default;
    // List position of the event holding the time (or the next one after a gap).
    virtual std::optional<int> FindEvent(int64_t timeMs, int32_t listId, CSEvent& out) = 0;
    // The event after `position` (negative: the first).
    virtual std::optional<int> NextEvent(int32_t position, int32_t listId, CSEvent& inOut) = 0;
    virtual std::optional<int> FindEventByStart(int64_t timeMs, int32_t listId, CSEvent& out) = 0;
    // Starts an index page request; its id, or nothing when it was not sent.
    virtual std::optional<int> RequestIndex(const CSEvent& event, int32_t start, int32_t startTimestamp,
                                            int32_t limit, IndexCallback callback) = 0;
    virtual std::optional<int> RequestDecryptKey(const std::string& keyId, KeyCallback callback) = 0;
    virtual void Cancel() = 0;
    virtual bool IsIndexRequestDone(int32_t id) = 0;
    virtual bool IsKeyRequestDone(int32_t id) = 0;
};

// Moves a byte range of one stored file into the event reader's buffer.
class CSReader {
public:
    class Callback {
    public:
        // A failure of the transfer in progress; from the reader's threads.
        virtual void OnReaderError(int32_t code) = 0;
        // The transfer in progress has all its bytes; from the reader's
        // threads. The wake of the last bytes' write may come before the
        // reader says it is finished, so the end needs a wake of its own.
        virtual void OnReaderFinished() {}

    protected:
        ~Callback() = default;
    };

    explicit CSReader(std::shared_ptr<CSEventDelegate> delegate) : delegate_(std::move(delegate)) {}
    virtual ~CSReader() = default;
    CSReader(const CSReader&) = delete;
    CSReader& operator=(const CSReader&) = delete;

    virtual void Close() = 0;
    // 1 local file, 0 HTTP.
    virtual int32_t Kind() = 0;
    // `size` bytes from byte `start`; a negative size means to the end.
    virtual bool Open(const std::string& url, int64_t start, int64_t size, Callback* callback) = 0;
    virtual int32_t Read(std::shared_ptr<kutil::container::SystemBuffer> buffer) = 0;
    std::optional<int> RequestIndex(const CSEvent& event, int32_t start, int32_t startTimestamp, int32_t limit,
                                    CSEventDelegate::IndexCallback callback);
    std::optional<int> RequestDecryptKey(const std::string& keyId, CSEventDelegate::KeyCallback callback);
    virtual bool IsFinished() { return finished_; }
    virtual bool PeerCloses() { return false; }
    // Holds the lock the reader's writes into the buffer are made under,
    // for as long as the result lives; null when the writer needs none.
    virtual std::shared_ptr<void> LockBuffer() { return nullptr; }

    int64_t start() const { return start_; }
    int64_t size() const { return size_; }
    int32_t limit() const { return limit_; }

protected:
    int64_t start_ = -1;
    int64_t size_ = 0;
    int32_t limit_ = 0;
    bool finished_ = false;
    Callback* callback_ = nullptr;
    std::shared_ptr<CSEventDelegate> delegate_;
};

}  // namespace kmedia::transport
