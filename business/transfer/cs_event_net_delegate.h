#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "business/transfer/transfer_aes_decryptor.h"
#include "media/transport/cs_event.h"
#include "net/gateway/request.h"
#include "net/gateway/response.h"

namespace kbusiness::transfer {

// What one index reply gave: the error (0, the cloud's "error_code", the
// gateway's code, or a reader code), the next page's start and the entries.
struct CSIndexOutcome {
    int32_t error = 0;
    int32_t nextIndex = -1;
    std::vector<kmedia::transport::CSEventIndex> entries;
};

// An index page holds at most this many entries; a longer one is refused
// with kCSReplyUnreadable, so a hostile reply cannot make us hold millions.
constexpr size_t kMaxIndexEntries = 20000;
// A reply that is not JSON.
constexpr int32_t kCSReplyNotJson = -10100;
// A reply of the wrong shape, a member of the wrong type, or too many entries.
constexpr int32_t kCSReplyUnreadable = -600004;
// The gateway completed the request without error and without a body.
constexpr int32_t kCSNoReply = -1;

// Reads what the gateway handed an index request's handler. Never throws.
CSIndexOutcome readIndexOutcome(const knet::gateway::Error& error, const std::shared_ptr<std::string>& body);
// The same for a decrypt-key request asked for `secretKeyId`: the key is
// filled only when the error is 0. Never throws.
int32_t readKeyOutcome(const knet::gateway::Error& error, const std::shared_ptr<std::string>& body,
                       const std::string& secretKeyId, kmedia::transport::CSCryptKey& key);

// Sends a cloud-storage client's index and decrypt-key requests to the
// business cloud through the service gateway and routes each reply back to
// the callback of its request. Always held by a shared pointer; pending
// requests hold it weakly, so a reply that comes after its release is
// dropped. Subclasses say which events there are.
//
// Threads: RequestIndex, RequestDecryptKey, Cancel and the two Done tests
// may be called from any thread (the client's media threads); callbacks
// run on the thread that completes the request (the gateway's worker or a
// network thread), never while a lock of this class is held. Each reply
// handler builds its own entries or key and hands them to its callback, so
// several requests of one kind may be outstanding at once; the last good
// result is also kept, under resultMutex_, for readers.
class CSEventNetDelegate : public kmedia::transport::CSEventDelegate {
public:
    // Every request operation of such a delegate returns no handle.
    CSEventNetDelegate();
    // channel below 0: the requests carry no channel.
    CSEventNetDelegate(const std::string& deviceId, int32_t channel, const CloudRequestContext& context);
    ~CSEventNetDelegate() override;

    CSEventNetDelegate(const CSEventNetDelegate&) = delete;
    CSEventNetDelegate& operator=(const CSEventNetDelegate&) = delete;

    // start and startTimestamp below 0 are left out of the request.
    std::optional<int> RequestIndex(const kmedia::transport::CSEvent& event, int32_t start, int32_t startTimestamp,
                                    int32_t limit, IndexCallback callback) override;
    std::optional<int> RequestDecryptKey(const std::string& secretKeyId, KeyCallback callback) override;
    // Marks every pending request cancelled; their replies call nothing.
    void Cancel() override;
    // True when the id is not pending or its request was cancelled.
    bool IsIndexRequestDone(int32_t id) override;
    bool IsKeyRequestDone(int32_t id) override;

    const std::string& deviceId() const { return deviceId_; }
    int32_t channel() const { return channel_; }
    // The last index reply without error (-1 and none before one came).
    int32_t lastNextIndex() const;
    std::vector<kmedia::transport::CSEventIndex> lastIndexEntries() const;
    // The last key received (empty before one came).
    kmedia::transport::CSCryptKey lastCryptKey() const;
    size_t pendingIndexRequests() const;
    size_t pendingKeyRequests() const;

private:
    using RequestMap = std::unordered_map<int32_t, std::shared_ptr<knet::gateway::Request>>;
    struct Pending;
    struct Forget;

    // Queues `path` with `body` and records it in `map`; `handler` gets the
    // id, the gateway error and the body. Nothing when no request is made.
    std::optional<int> send(bool index, const std::string& path, const std::string& body,
                            std::function<void(int32_t, knet::gateway::Error, std::shared_ptr<std::string>)> handler);
    // Under the map's lock: whether the reply of `id` may call its callback.
    bool mayCall(bool index, int32_t id);
    void forget(bool index, int32_t id);
    void forget(const Forget& guard);
    std::mutex& mutexOf(bool index) { return index ? indexMutex_ : keyMutex_; }
    RequestMap& mapOf(bool index) { return index ? indexRequests_ : keyRequests_; }

    // Written by the constructor only.
    std::string deviceId_;
    int32_t channel_ = 0;
    CloudRequestContext context_;

    mutable std::mutex indexMutex_;
    RequestMap indexRequests_;

    mutable std::mutex keyMutex_;
    RequestMap keyRequests_;

    mutable std::mutex resultMutex_;
    int32_t nextIndex_ = -1;
    std::vector<kmedia::transport::CSEventIndex> indexEntries_;
    kmedia::transport::CSCryptKey cryptKey_;
};

}  // namespace kbusiness::transfer
