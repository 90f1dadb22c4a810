/*
 * Plays a list of events, each stored as segments that an index describes. Seek or OpenEvent
 * chooses an event, index pages and the key are requested, and StartReadingIdx has the reader fill
 * buffer_ from the first segment. Process notices the end of a transfer, and OnSegmentDrained
 * moves on to the next segment, page or event. Answers from other threads are posted as messages
 * and run inside Process, so the play state needs no lock; the buffer is guarded by the reader's
 * own. Generation and attempt numbers tell late answers and errors from current ones.
 */
#include "media/transport/cs_client.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <thread>
#include <utility>

#include "util/clamp_to_int32.h"
#include "util/container/callback_message.h"
#include "util/log/log.h"
#include "util/time/stamp_arithmetic.h"

namespace kmedia::transport {

namespace {

constexpr const char* kTag = "CSClient";

// Event times and index times are the server's (or a stored file's) values,
// anywhere in their range: a sum of them stops at the end of the 64-bit
// range instead of wrapping. A seek target lies inside the range, so a
// time past it still compares as later than any target.
using kutil::time::saturatingAdd;
using kutil::time::saturatingSub;
using kutil::clampToInt32;

int64_t eventEnd(const CSEvent& e) { return saturatingAdd(e.timestamp, e.duration); }

// Where the event starts in its index's time base (mode 1), from the
// server's two times.
int64_t eventStartInIndex(const CSEvent& e) { return saturatingSub(e.timestamp, e.indexTimeBase); }

// Index numbers count on from the server's cursor, which may sit at the top
// of the 32-bit range: they stop there rather than wrapping.
int32_t addIndex(int32_t index, int32_t count) {
    return static_cast<int32_t>(std::min<int64_t>(int64_t{index} + count, INT32_MAX));
}

}  // namespace

// Prints `this`, so it works in member functions only; the posted lambdas call Log::print with the
// client they are given.
#define CS_LOG(level, fmt, ...) \
    kutil::Log::print(kutil::Log::level, kTag, "[%p] " fmt, static_cast<void*>(this), ##__VA_ARGS__)

// indexCapacity_ bounds the index queue and half of it is asked for at a time: 20 entries of 40
// normally, 1 of 2 for a single event.
CSClient::CSClient(std::shared_ptr<CSEventDelegate> delegate, std::shared_ptr<CSReader> reader, bool singleEvent,
                   int32_t listId)
    : delegate_(std::move(delegate)),
      reader_(std::move(reader)),
      buffer_(kutil::container::SystemBuffer::create()),
      messages_(INT_MAX, true),
      indexCapacity_(singleEvent ? 2 : 40),
      singleEvent_(singleEvent),
      listId_(listId) {
    buffer_->allocate(singleEvent ? kSingleEventBuffer : kBuffer);
    // A frameType of -1 marks the preroll slot as empty. Each place that clears the slot repeats
    // both steps, a fresh CSEventIndex and then the -1.
    preroll_.frameType = -1;
}

// The reader was given `this` in Open and is shared, so it may outlive the client; closing it ends
// its reports to this object.
CSClient::~CSClient() {
    if (reader_) reader_->Close();
}

// One semaphore serves both sources of work, so the driver wakes for a new message as well as for
// new bytes. The buffer's hook is replaced under the reader's lock because the reader may be
// writing at that moment.
void CSClient::SetWakeSignal(std::shared_ptr<kutil::threads::Semaphore> signal) {
    messages_.setNotEmptySemaphore(signal);
    auto hold = reader_ ? reader_->LockBuffer() : nullptr;
    buffer_->onWrite = std::move(signal);
}

// Queues `work` for the next Process. The message holds only a weak pointer: the queue belongs to
// the client, so a strong one would form a cycle and keep the client alive. If the client is gone,
// the work is dropped.
void CSClient::post(std::function<void(CSClient&)> work) {
    auto message = kutil::container::CallbackMessage::create();
    std::weak_ptr<CSClient> weak = weak_from_this();
    message->callback = [weak, work = std::move(work)](std::shared_ptr<kutil::container::Message>) {
        if (auto self = weak.lock()) work(*self);
    };
    messages_.push(std::shared_ptr<kutil::container::Message>(std::move(message)));
}

void CSClient::resetBuffer() {
    auto hold = reader_ ? reader_->LockBuffer() : nullptr;
    buffer_->reset();
}

uint64_t CSClient::bufferWritten() {
    auto hold = reader_ ? reader_->LockBuffer() : nullptr;
    return static_cast<uint32_t>(buffer_->writtenTotal());
}

bool CSClient::bufferHasData() {
    auto hold = reader_ ? reader_->LockBuffer() : nullptr;
    return buffer_->readableSize() > 0;
}

bool CSClient::Process() {
    // Messages run first: a read error among them clears transferring_ or reopens the reader, so a
    // failed transfer is not also taken for a finished one below.
    messages_.popAll([](std::shared_ptr<kutil::container::Message> message) {
        if (auto* call = dynamic_cast<kutil::container::CallbackMessage*>(message.get())) call->invoke();
    });
    // Only a transfer in progress can finish: a reader keeps saying
    // "finished" about the last one until it is opened again.
    const bool finished = transferring_ && reader_ && reader_->IsFinished();
    // Reported once per transfer, because transferring_ is cleared here. A transfer that got
    // through also restores the full number of retries.
    if (finished) {
        transferring_ = false;
        draining_ = true;
        retries_ = kRetries;
    }
    return finished;
}

bool CSClient::IsIdle() {
    if (messages_.size() > 0) return false;
    // Unread bytes keep the client busy, except for a reader of Kind 1 or while a finished segment
    // is draining.
    if (reader_ && reader_->Kind() != 1 && !draining_ && bufferHasData()) return false;
    return true;
}

void CSClient::OnReaderError(int32_t code) {
    // Reset closes the reader before it begins a new generation, and a
    // reader reports nothing once closed: an error of a transfer that a
    // seek ended carries the old generation.
    const uint64_t generation = generation_.load();
    const uint64_t attempt = attempt_.load();
    post([code, generation, attempt](CSClient& self) {
        if (!self.isCurrent(generation)) {
            kutil::Log::print(kutil::Log::Debug, kTag, "[%p] drop the read error %d of a closed transfer",
                              static_cast<void*>(&self), code);
            return;
        }
        // Open or Read may return an error and report it here too. The caller counts the returned
        // one and calls supersedeReports, so this report is dropped and one failure costs one
        // retry, not two.
        if (attempt != self.attempt_.load()) {
            kutil::Log::print(kutil::Log::Debug, kTag, "[%p] drop the read error %d of an attempt already counted",
                              static_cast<void*>(&self), code);
            return;
        }
        self.OnReadError(code);
    });
}

void CSClient::OnReaderFinished() {
    // Nothing to run: the message wakes the driver and keeps the client busy
    // until Process, which runs it and then sees the reader finished. A
    // source that had already passed over its last bytes would otherwise
    // sleep with the finish unseen.
    post([](CSClient&) {});
}

// A lookup that finds nothing sets `position` to -1, which Seek tests. Without a delegate
// `position` keeps the caller's value.
bool CSClient::FindEvent(int64_t timeMs, CSEvent& out, int32_t& position) {
    if (!delegate_) return false;
    auto p = delegate_->FindEvent(timeMs, listId_, out);
    if (!p) {
        position = -1;
        return false;
    }
    position = *p;
    return true;
}

bool CSClient::NextEvent(int32_t position, CSEvent& out, int32_t& next) {
    if (!delegate_) return false;
    auto p = delegate_->NextEvent(position, listId_, out);
    if (!p) return false;
    next = *p;
    return true;
}

void CSClient::dumpEvent() {
    CS_LOG(Verbose, "[Event]:timestamp = %lld", static_cast<long long>(event_.timestamp));
    CS_LOG(Verbose, "[Event]:baseUrl = %s", event_.baseUrl.c_str());
    CS_LOG(Verbose, "[Event]:snapshotUrl = %s", event_.snapshotUrl.c_str());
    CS_LOG(Verbose, "[Event]:duration = %d", event_.duration);
    CS_LOG(Verbose, "[Event]:eventType = %d", static_cast<int>(event_.eventType));
    CS_LOG(Verbose, "[Event]:encryptionKey = %s", event_.encryptionKey.c_str());
    CS_LOG(Verbose, "[Event]:fileSize = %lld", static_cast<long long>(event_.fileSize));
}

// Ends the current transfer and chooses the event and the place in it, but starts no reading; that
// takes an OpenEvent(false) afterwards. False means that no event was found.
bool CSClient::Seek(int64_t t, bool isStartTime) {
    Reset();
    int32_t p = eventPosition_;
    const bool relative = reader_ && reader_->Kind() == 1;
    if (relative) {
        if (!hasEvent()) {
            if (!FindEvent(t, event_, p)) {
                CS_LOG(Error, "seek to %lld not found the event", static_cast<long long>(t));
                return false;
            }
        }
        CS_LOG(Debug, "seek to %lld with relative, plus %lld", static_cast<long long>(t),
               static_cast<long long>(event_.timestamp));
        // With a reader of Kind 1 the target counts from the start of the event: 5,000 in an event
        // at 1,000,000 becomes 1,005,000. This is why an event has to be known first.
        t = saturatingAdd(t, event_.timestamp);
    }
    // Compared in whole seconds, so the current event is kept for targets just outside it. An
    // event from 10,400 to 15,400 still takes 10,100 and 15,900, while 16,000 leads to a new
    // search.
    if (!hasEvent() || t / 1000 < event_.timestamp / 1000 || eventEnd(event_) / 1000 < t / 1000) {
        if (relative) {
            FindEvent(t, event_, p);
        } else if (isStartTime) {
            if (!delegate_) return false;
            // A start time is first matched against the events' starts; the search by time is the
            // fallback.
            auto found = delegate_->FindEventByStart(t, listId_, event_);
            if (found) {
                p = *found;
            } else {
                FindEvent(t, event_, p);
            }
        } else {
            FindEvent(t, event_, p);
        }
        if (p < 0) {
            CS_LOG(Debug, "seek to %lldnot found the event in list, is_starttime:%d, error:%d",
                   static_cast<long long>(t), isStartTime ? 1 : 0, p);
            return false;
        }
    }
    if (p == eventPosition_) {
        CS_LOG(Debug, "seek to %lld match in the current event %d [%lld, %lld]", static_cast<long long>(t), p,
               static_cast<long long>(event_.timestamp), static_cast<long long>(eventEnd(event_)));
    }
    seekTarget_ = t;
    nextIndexStart_ = -1;
    // In 64 bits first: a time far before the event (0 for "from the
    // start") must not wrap into a positive 32-bit offset.
    const int64_t offset = t - event_.timestamp;
    startOffset_ = offset < 0 ? -1 : static_cast<int32_t>(offset > INT32_MAX ? INT32_MAX : offset);
    // Just one of the two starting points is left set. For an event at 10,000 a target of 12,500
    // gives startOffset_ 2,500 and nextIndexStart_ -1; a target of 9,800 gives -1 and 0, so the
    // index is read from its beginning.
    if (startOffset_ < 0) {
        startOffset_ = -1;
        nextIndexStart_ = 0;
    }
    CS_LOG(Debug, "seek to %lld found the event in %d(%d) [%lld, %lld], startTime:%d, is_starttime:%d",
           static_cast<long long>(t), p, eventPosition_, static_cast<long long>(event_.timestamp),
           static_cast<long long>(eventEnd(event_)), startOffset_, isStartTime ? 1 : 0);
    dumpEvent();
    eventPosition_ = p;
    return true;
}

// With `advance` false, opens the event that Seek chose; with true, or when none was chosen, the
// one after the current position. The end of the list is no error: it returns 0 and is told
// through OnFinished.
int32_t CSClient::OpenEvent(bool advance) {
    if (!reader_) return kCSNoReader;
    // Both values at -1 would mean to RequestIndex that the index is complete, and nothing would
    // be asked for.
    if (nextIndexStart_ < 0 && startOffset_ < 0) nextIndexStart_ = 0;
    if (eventPosition_ < 0 || advance) {
        resumeIndex_ = -1;
        lastSegmentTime_ = -1;
        const int32_t old = eventPosition_;
        int32_t next = 0;
        const bool found = NextEvent(eventPosition_, event_, next);
        eventPosition_ = next;
        // A single-event client plays position 0 only; a later position counts as the end of the
        // list.
        if (!found || next < 0 || event_.timestamp < 0 || (singleEvent_ && next > 0)) {
            CS_LOG(Debug, "EVENT(%d) is the last event, return finish", old);
            // Nothing is current any more: a later seek chooses anew.
            event_.timestamp = -1;
            if (listener_) listener_->OnFinished();
            return 0;
        }
        // The event's own start becomes the target, so the seek pass over the first page stops at
        // the first entry at or after it.
        seekTarget_ = event_.timestamp;
        nextIndexStart_ = 0;
        startOffset_ = -1;
    }
    // Drops the key held so far, so OnEventStart goes out without the previous event's key; the
    // new one arrives through OnDecryptKey.
    if (!event_.encryptionKey.empty() || !cryptKey_.keyId.empty()) cryptKey_ = CSCryptKey();
    segmentPath_.clear();
    coveredPath_.clear();
    emptyPages_ = 0;
    latestEntry_.reset();
    dumpEvent();
    // Announced before the requests, because a local reader may answer inside RequestIndex and
    // start a segment before that call returns.
    if (listener_) listener_->OnEventStart(event_, cryptKey_);
    // Index and key are awaited side by side. Each answer tries StartReadingIdx, which refuses
    // while the other is missing, so whichever comes last starts the reading.
    if (!RequestIndex(true, true)) {
        CS_LOG(Error, "EVENT(%d) get index failed", eventPosition_);
        return kCSIndexRequestFailed;
    }
    if (!RequestDecryptKey()) {
        CS_LOG(Error, "EVENT(%d) get Decrypt key failed", eventPosition_);
        return kCSKeyRequestFailed;
    }
    return 0;
}

// Asks for the next index page if one is due. True also covers the cases with nothing to ask: a
// request still out, a complete index, no event, or enough entries queued. False means that the
// request could not be made.
bool CSClient::RequestIndex(bool startReading, bool seek) {
    const bool local = reader_ && reader_->Kind() == 1;
    if (!local && indexRequestId_ != -1) return true;
    if (nextIndexStart_ < 0 && startOffset_ < 0) return true;
    if (!hasEvent()) return true;
    // With a capacity of 40, 21 waiting entries hold the request back, while 20 let it through; a
    // page of 20 then fills the queue to 40 at most.
    if (indexQueue_.size() > static_cast<size_t>(indexCapacity_ / 2)) return true;
    int32_t start;
    int32_t startTimestamp;
    // In mode 1 the first page is found by time and the later ones by number. Number 0 also goes
    // by time, as the index may begin before the event does.
    if (event_.indexTimeMode == 1 && nextIndexStart_ > 0) {
        start = nextIndexStart_;
        startTimestamp = -1;
    } else if (event_.indexTimeMode == 1) {
        start = -1;
        // With an event at 50,000, an index base of 20,000 and a startOffset_ of 5,000, the page
        // is asked from 35,000; without an offset, from 30,000.
        startTimestamp = clampToInt32(saturatingAdd(eventStartInIndex(event_), startOffset_ == -1 ? 0 : startOffset_));
    } else {
        start = nextIndexStart_;
        startTimestamp = startOffset_;
    }
    if (!reader_) return false;
    std::weak_ptr<CSClient> weak = weak_from_this();
    const std::thread::id owner = std::this_thread::get_id();
    const uint64_t generation = generation_.load();
    auto id = reader_->RequestIndex(
        event_, start, startTimestamp, indexCapacity_ / 2,
        [weak, local, owner, generation, startReading, seek](int32_t error, int32_t next,
                                                              std::vector<CSEventIndex>& entries) {
            auto self = weak.lock();
            if (!self) return;
            // A local clip's page applies at once, but only on the owner's
            // thread: the fields have no lock.
            if (local && std::this_thread::get_id() == owner) {
                if (self->isCurrent(generation)) self->OnIndex(error, startReading, seek, next, entries);
                return;
            }
            self->post([error, generation, startReading, seek, next, entries](CSClient& client) mutable {
                // A page asked before a seek would place reading at the old
                // position.
                if (!client.isCurrent(generation)) {
                    kutil::Log::print(kutil::Log::Debug, kTag, "[%p] drop an index page asked before a restart",
                                      static_cast<void*>(&client));
                    return;
                }
                client.OnIndex(error, startReading, seek, next, entries);
            });
        });
    if (id) {
        // A local reader may have applied its page during the call, which sets this field to -1
        // before it is overwritten here. The tests of indexRequestId_ therefore leave local
        // readers out.
        indexRequestId_ = *id;
        return true;
    }
    CS_LOG(Debug, "EVENT(%d) get index failed", eventPosition_);
    return false;
}

// Takes one page into indexQueue_, works out where the next page starts, and then moves play on:
// past the seek target, through a drain that was waiting, or into the first segment.
void CSClient::OnIndex(int32_t error, bool startReading, bool seek, int32_t next,
                       std::vector<CSEventIndex>& entries) {
    if (error != 0) {
        if (error == kCSIndexMissing) {
            if (listener_ && listener_->AllowError(kCSNotFound)) {
                // An allowed missing page is treated as the end of the index: what is already
                // queued still plays, and only an empty queue leads to the next event at once.
                nextIndexStart_ = -1;
                indexRequestId_ = -1;
                startOffset_ = -1;
                if (indexQueue_.empty()) {
                    // Reset keeps eventPosition_, so OpenEvent(true) goes on from the event whose
                    // index is missing.
                    Reset();
                    OpenEvent(true);
                }
            } else if (listener_) {
                listener_->OnError(kCSNotFound);
            }
        } else if (listener_) {
            listener_->OnError(error);
        }
        return;
    }
    const bool local = reader_ && reader_->Kind() == 1;
    // Nothing is outstanding, so this page belongs to a request already settled and must not be
    // queued.
    if (!local && indexRequestId_ == -1) return;
    int32_t num = 0;
    int32_t covered = 0;
    int32_t fresh = 0;
    const std::optional<CSEventIndex> before = latestEntry_;
    for (const CSEventIndex& entry : entries) {
        bool inside = true;
        if (event_.indexTimeMode == 1) {
            // For an event at 50,000 with a base of 20,000 and a duration of 10,000, entries up to
            // 40,000 are taken. Earlier entries than the event's start give a negative difference
            // and pass as well.
            inside = saturatingSub(entry.time, eventStartInIndex(event_)) <= event_.duration;
        } else if (event_.indexTimeMode == 0) {
            inside = entry.time <= event_.duration;
        }
        if (!inside || (listener_ && !listener_->AcceptIndex(entry))) continue;
        ++num;
        // An index runs forward in time, page after page: an entry before
        // the latest of the earlier pages, or that entry itself, comes from
        // a server that starts its index over. It was taken already (and
        // is not a place to resume from); its page counts as one that adds
        // nothing.
        if (before && (entry.time < before->time || (entry.time == before->time && entry.path == before->path &&
                                                     entry.offset == before->offset))) {
            continue;
        }
        ++fresh;
        if (!latestEntry_ || entry.time >= latestEntry_->time) latestEntry_ = entry;
        if (!coveredPath_.empty() && entry.path == coveredPath_ && entry.offset >= coveredFrom_) {
            // A finished open-ended transfer already carried this entry's
            // bytes; reading it again would play its part twice.
            ++covered;
            if (listener_) listener_->OnIndexDone(event_, entry);
            continue;
        }
        indexQueue_.push_back(entry);
    }
    const int32_t asked = nextIndexStart_;
    // A page asked at 40 with 20 accepted entries puts the next one at 60, unless the server names
    // its own cursor in `next`, which wins.
    nextIndexStart_ = addIndex(nextIndexStart_, num);
    if (next >= 0) nextIndexStart_ = next;
    // A page with entries whose next page starts at or before its own start
    // would have it (or an earlier one) asked for again without end. Empty
    // pages have their own bound below.
    const bool stuck = num > 0 && nextIndexStart_ <= asked;
    // resumeIndex_ is the index number of the first unfinished entry, the place to refresh from
    // after a 403. With the next page at 60 and 20 entries in this one it starts at 40, and then
    // goes up by one for each entry done.
    if (resumeIndex_ < 0) {
        resumeIndex_ = nextIndexStart_ - num;
        CS_LOG(Debug, "EVENT(%d) last index %d, start %d, num %d", eventPosition_, resumeIndex_, nextIndexStart_,
               num);
    }
    resumeIndex_ = addIndex(resumeIndex_, covered);
    const int32_t limit = reader_ ? reader_->limit() : 0;
    emptyPages_ = fresh == 0 ? emptyPages_ + 1 : 0;
    // A page shorter than the limit is the last one. Entries outside the event were not counted,
    // so a page that runs past the event's end closes the index too.
    if (num < limit || emptyPages_ >= kMaxEmptyPages || stuck) {
        CS_LOG(Debug, "EVENT(%d) index all finish", eventPosition_);
        nextIndexStart_ = -1;
    }
    // The time offset serves the first page only; from here on the page number leads, and with
    // both at -1 the index is complete.
    startOffset_ = -1;
    indexRequestId_ = -1;
    if (seek) {
        // The skip can use up the whole page. The search then goes on in the next page with `seek`
        // still set; with the index complete, a preroll entry is enough to start from, and
        // otherwise the next event is opened.
        SkipToSeekTarget();
        if (indexQueue_.empty()) {
            if (nextIndexStart_ >= 0) {
                RequestIndex(startReading, seek);
                return;
            }
            if (!hasPreroll()) {
                CS_LOG(Debug, "EVENT(%d) seek to %lld can not find the index to idx waiting", eventPosition_,
                       static_cast<long long>(seekTarget_));
                OpenEvent(true);
                return;
            }
        }
    }
    // The previous segment drained while this page was on its way. OnSegmentDrained left the flag
    // instead of going on, and now continues with the new entries.
    if (pendingDrain_) {
        pendingDrain_ = false;
        OnSegmentDrained();
    } else if (startReading && indexQueue_.empty() && !hasPreroll()) {
        // Nothing of this page is left to read: it was empty (an index that
        // filled its pages exactly ends so) or a finished transfer carried
        // all of it. Nothing else would move on.
        if (nextIndexStart_ >= 0) {
            RequestIndex(startReading, false);
            return;
        }
        CS_LOG(Debug, "EVENT(%d) EventFinished", eventPosition_);
        if (listener_) listener_->OnEventFinished(event_);
        OpenEvent(true);
    } else if (startReading) {
        StartReadingIdx();
    }
}

// Drops the entries that start before the target and remembers the last one of frameType 0 as
// preroll. With an event at 10,000 in a mode other than 1, entries at 0 (frameType 0), 2,000 and
// 4,000 and a target of 13,000, the first two go, the first becomes the preroll and the queue
// begins with the third.
void CSClient::SkipToSeekTarget() {
    while (!indexQueue_.empty()) {
        const CSEventIndex& e = indexQueue_.front();
        const int64_t position =
            saturatingAdd(event_.indexTimeMode == 1 ? event_.indexTimeBase : event_.timestamp, e.time);
        if (seekTarget_ <= position) {
            CS_LOG(Debug, "EVENT(%d) seek to %lld found in the index %lld, (url=%s)(%lld, %lld)", eventPosition_,
                   static_cast<long long>(seekTarget_), static_cast<long long>(position), e.path.c_str(),
                   static_cast<long long>(e.offset), static_cast<long long>(e.size));
            // An entry of frameType 0 can be started on directly, so an earlier preroll is no
            // longer wanted.
            if (e.frameType == 0) {
                preroll_ = CSEventIndex();
                preroll_.frameType = -1;
            }
            return;
        }
        if (e.frameType == 0) preroll_ = e;
        CS_LOG(Debug, "EVENT(%d) seek to %lld index(%lld) not match (url=%s)(%lld, %lld)", eventPosition_,
               static_cast<long long>(seekTarget_), static_cast<long long>(position), e.path.c_str(),
               static_cast<long long>(e.offset), static_cast<long long>(e.size));
        indexQueue_.pop_front();
    }
}

// True at once when the event has no key or its key is already held. Otherwise the answer comes
// through OnDecryptKey, directly on the owner's thread with a local reader, or else as a message.
bool CSClient::RequestDecryptKey() {
    if (event_.encryptionKey.empty() || event_.encryptionKey == cryptKey_.keyId) return true;
    if (!reader_) return false;
    const bool local = reader_->Kind() == 1;
    std::weak_ptr<CSClient> weak = weak_from_this();
    const std::thread::id owner = std::this_thread::get_id();
    const uint64_t generation = generation_.load();
    const std::string keyId = event_.encryptionKey;
    auto callback = [weak, local, owner, generation, keyId](int32_t error, CSCryptKey& key) {
        auto self = weak.lock();
        if (!self) return;
        if (local && std::this_thread::get_id() == owner) {
            kutil::Log::print(kutil::Log::Error, kTag, "[%p] EVENT(%d) get DecryptKey, error:%d",
                              static_cast<void*>(self.get()), self->eventPosition_, error);
            if (self->isCurrent(generation)) self->OnDecryptKey(error, key, keyId);
            return;
        }
        CSCryptKey copy = key;
        self->post([error, copy, generation, keyId](CSClient& client) {
            kutil::Log::print(kutil::Log::Error, kTag, "[%p] EVENT(%d) get DecryptKey, error:%d",
                              static_cast<void*>(&client), client.eventPosition_, error);
            if (client.isCurrent(generation)) client.OnDecryptKey(error, copy, keyId);
        });
    };
    auto id = reader_->RequestDecryptKey(keyId, std::move(callback));
    if (id) {
        keyRequestId_ = *id;
        return true;
    }
    CS_LOG(Error, "EVENT(%d) get Decrypt key failed", eventPosition_);
    return false;
}

void CSClient::OnDecryptKey(int32_t error, const CSCryptKey& key, const std::string& keyId) {
    // An answer for an event that play has since left neither ends play
    // nor becomes the current event's key.
    if (keyId != event_.encryptionKey) {
        CS_LOG(Debug, "EVENT(%d) drop the answer for another event's key", eventPosition_);
        return;
    }
    // Only negative codes are failures here, while OnIndex takes any code other than 0 as one.
    if (error < 0) {
        if (listener_) listener_->OnError(error);
        return;
    }
    cryptKey_ = key;
    // The id that was asked for is stored over whatever the answer carried, because
    // StartReadingIdx compares it with the event's encryptionKey.
    cryptKey_.keyId = keyId;
    StartReadingIdx();
}

// Opens and reads the next segment, the preroll before the queue. Being called too early is
// expected: without the key or an entry it returns false and tells the listener nothing, and the
// answer still to come calls it again.
bool CSClient::StartReadingIdx() {
    if (!event_.encryptionKey.empty() && event_.encryptionKey != cryptKey_.keyId) {
        CS_LOG(Warning, "EVENT(%d) StartReadingIdx fail, encryptionKey not found", eventPosition_);
        return false;
    }
    if (!hasPreroll() && indexQueue_.empty()) {
        CS_LOG(Warning, "EVENT(%d) StartReadingIdx fail, no index", eventPosition_);
        return false;
    }
    const CSEventIndex segment = hasPreroll() ? preroll_ : indexQueue_.front();
    if (!ReadEventIdx(segment, -1)) {
        CS_LOG(Error, "EVENT(%d) ReadEventIdx fail", eventPosition_);
        if (listener_) listener_->OnError(kCSReadFailed);
        return false;
    }
    // The count has to be taken before the buffer is reset for the new segment.
    bytesRead_ += bufferWritten();
    resetBuffer();
    if (listener_) listener_->OnSegmentStart(event_, segment, cryptKey_);
    const int32_t r = reader_ ? reader_->Read(buffer_) : kCSReadFailed;
    transferring_ = r == 0;
    if (r == 0) return true;
    CS_LOG(Error, "EVENT(%d) read data error", eventPosition_);
    // The returned error is counted on the next line, so a report of the same failure must be
    // outdated first.
    supersedeReports();
    OnReadError(r);
    return false;
}

// A `startByte` of 0 or more overrides the segment's own offset, as a retry needs; -1 starts at
// that offset. The logged address leaves out the query.
bool CSClient::ReadEventIdx(const CSEventIndex& segment, int64_t startByte) {
    if (!reader_) return false;
    segmentPath_ = segment.path;
    std::string address = event_.baseUrl + segment.path;
    const std::string shown = address;
    if (!segment.query.empty()) address += "?" + segment.query;
    const int64_t start = startByte >= 0 ? startByte : segment.offset;
    lastSegmentTime_ = segment.time;
    int64_t size;
    // In normal play the transfer is open-ended and runs on through the entries that follow in the
    // same file. High speed and preroll read one entry exactly, since what follows it may be
    // skipped. An entry at offset 1,000 with size 500 is opened as (1000, -1) or (1000, 500).
    if (!highSpeed_ && !hasPreroll()) {
        size = -1;
        CS_LOG(Debug, "EVENT(%d) start to init download, %s, (bytes=%lld, %d)", eventPosition_, shown.c_str(),
               static_cast<long long>(start), -1);
    } else {
        size = segment.size;
        CS_LOG(Debug, "EVENT(%d) start to init downloadI, %s, (bytes=%lld, %lld)", eventPosition_, shown.c_str(),
               static_cast<long long>(start), static_cast<long long>(size));
    }
    if (reader_->Open(address, start, size, this)) {
        lastStartOffset_ = start;
        return true;
    }
    CS_LOG(Error, "EVENT(%d) get error from reader while init", eventPosition_);
    supersedeReports();
    return false;
}

// Decides what a failed transfer leads to: an allowed error drains what has arrived, used-up
// retries reach the listener, an announced close counts as the end, a 403 refreshes index and key,
// and the rest reopens the same segment.
void CSClient::OnReadError(int32_t code) {
    transferring_ = false;
    if (listener_ && listener_->AllowError(code)) {
        CS_LOG(Warning, "EVENT(%d) segment error(%d) but allowed, to draining", eventPosition_, code);
        draining_ = true;
        retries_ = kRetries;
        return;
    }
    retries_ -= 1;
    // With a kRetries of 3, three errors in a row are retried and the fourth is reported. The
    // counter is refilled then, so a later start has all its tries again.
    if (retries_ < 0) {
        retries_ = kRetries;
        CS_LOG(Error, "EVENT(%d) get error from reader while reading %d, no try count", eventPosition_, code);
        if (listener_) listener_->OnError(code);
        return;
    }
    // Asked before Close ends the connection that the answer is about.
    const bool peerCloses = reader_ && reader_->PeerCloses();
    if (reader_) reader_->Close();
    if (code == kCSPeerClosed && peerCloses) {
        // The server said it would close after this response: what arrived
        // is the transfer, so the segment drains and play goes on.
        CS_LOG(Error, "EVENT(%d) get -600111 from client, just close the client", eventPosition_);
        draining_ = true;
        retries_ = kRetries;
        return;
    }
    if (code == kCSForbidden) {
        // The event's index and key are asked anew; answers still due to
        // the old requests would add to them.
        supersedeResults();
        segmentPath_.clear();
        indexQueue_.clear();
        startOffset_ = -1;
        // Starts at the first unfinished entry: if the queue began at 40 and three entries are
        // done, the index is asked again from 43. If no page had arrived yet the value is -1, and
        // OpenEvent turns it into 0.
        nextIndexStart_ = resumeIndex_;
        preroll_ = CSEventIndex();
        preroll_.frameType = -1;
        indexRequestId_ = -1;
        CS_LOG(Error, "EVENT(%d) get 403 from reader refresh from the index %d, retry count %d", eventPosition_,
               nextIndexStart_, retries_);
        const int32_t r = OpenEvent(false);
        if (r != 0 && listener_) listener_->OnError(r);
        return;
    }
    CS_LOG(Error, "EVENT(%d) get error from reader while reading %d, retry count %d from %lld", eventPosition_, code,
           retries_, static_cast<long long>(lastStartOffset_));
    if (!hasPreroll() && indexQueue_.empty()) {
        if (listener_) listener_->OnError(code);
        return;
    }
    const CSEventIndex segment = hasPreroll() ? preroll_ : indexQueue_.front();
    if (!ReadEventIdx(segment, lastStartOffset_)) {
        if (listener_) listener_->OnError(code);
        return;
    }
    const int32_t r = reader_->Read(buffer_);
    transferring_ = r == 0;
    if (r != 0) {
        CS_LOG(Error, "EVENT(%d) read data error", eventPosition_);
        supersedeReports();
        // This recursion ends, because each pass takes one off retries_ until the error is
        // reported.
        OnReadError(r);
    }
}

// Closes a segment whose transfer is over and finds what comes next: the next queued entry, then
// another index page, then the next event.
bool CSClient::OnSegmentDrained() {
    draining_ = false;
    if (hasEvent() && !indexQueue_.empty()) {
        const CSEventIndex& segment = hasPreroll() ? preroll_ : indexQueue_.front();
        CS_LOG(Debug, "EVENT(%d) segment draining finish %d", eventPosition_, segment.time);
        if (listener_) listener_->OnSegmentDrained(event_, segment);
    }
    // Only an open-ended transfer is remembered. If it began at byte 1,000 of a file, an entry for
    // byte 5,000 of that file on a later page has been carried already, and OnIndex passes over
    // it.
    if (!hasPreroll() && reader_ && reader_->size() < 0 && !segmentPath_.empty()) {
        coveredPath_ = segmentPath_;
        coveredFrom_ = reader_->start();
    }
    // The preroll was never part of the queue, whose front is the entry at or after the seek
    // target, so no entry is dropped for it.
    if (hasPreroll()) {
        if (listener_) listener_->OnIndexDone(event_, preroll_);
        preroll_ = CSEventIndex();
        preroll_.frameType = -1;
    } else {
        DropFinishedIndexes();
    }
    if (!indexQueue_.empty()) {
        StartReadingIdx();
        // Tops up the queue while the new segment is being read; startReading is false so that the
        // page does not start a second read.
        return RequestIndex(false, false);
    }
    if (nextIndexStart_ != -1) {
        kutil::Log::print(kutil::Log::Debug, kTag,
                          "EVENT(%d) no more index but index incomplete, start get event index(%d)", eventPosition_,
                          nextIndexStart_);
        // With a page already on its way a second request would be turned down, so the flag lets
        // OnIndex resume from here. Otherwise the page is asked for now, and it starts the reading
        // itself.
        if ((reader_ && reader_->Kind() == 1) || indexRequestId_ == -1) return RequestIndex(true, false);
        pendingDrain_ = true;
        return true;
    }
    if (hasEvent()) {
        CS_LOG(Debug, "EVENT(%d) EventFinished", eventPosition_);
        if (listener_) listener_->OnEventFinished(event_);
    }
    return OpenEvent(true) == 0;
}

// Removes entries from the front of the queue until one is met that the finished transfer did not
// cover, and tells the listener about each.
void CSClient::DropFinishedIndexes() {
    while (!indexQueue_.empty()) {
        const CSEventIndex& e = indexQueue_.front();
        // Index times are the server's, anywhere in the 32-bit range: their
        // difference is taken in 64 bits.
        const bool skipped = mjpeg_ && highSpeed_ && lastSegmentTime_ != -1 &&
                             int64_t{e.time} - lastSegmentTime_ < 2000;
        // High-speed MJPEG thins the entries out by time, whatever their file: after a segment at
        // 10,000, entries at 10,500 and 11,999 are dropped, while one at 12,000 has to pass the
        // tests below.
        if (!skipped) {
            if (e.path != segmentPath_) return;
            // A transfer with a fixed size finishes only the entry with the same offset and size.
            // An open-ended one has a negative size and finishes each following entry of the same
            // file.
            if (reader_ && reader_->start() >= 0 && reader_->size() >= 0 &&
                (e.offset != reader_->start() || e.size != reader_->size())) {
                return;
            }
        }
        resumeIndex_ = addIndex(resumeIndex_, 1);
        CS_LOG(Debug, "EVENT(%d) index finish, just ignore, (url=%s)(%lld, %lld), index:%d", eventPosition_,
               segmentPath_.c_str(), static_cast<long long>(e.offset), static_cast<long long>(e.size), resumeIndex_);
        // Copied, because `e` refers to the front element, which is gone once it is popped.
        const CSEventIndex done = e;
        indexQueue_.pop_front();
        if (listener_) listener_->OnIndexDone(event_, done);
    }
}

// Gives up the transfer, the outstanding requests and the queued index, but keeps event_,
// eventPosition_, the key and the starting points. Seek relies on this to test the current event,
// and OnIndex to step to the one after it.
void CSClient::Reset() {
    if (delegate_) delegate_->Cancel();
    indexRequestId_ = -1;
    retries_ = kRetries;
    segmentPath_.clear();
    if (reader_) reader_->Close();
    // After the close, so that no error of the closed transfer can carry
    // the new generation.
    supersedeResults();
    indexQueue_.clear();
    resumeIndex_ = -1;
    lastSegmentTime_ = -1;
    pendingDrain_ = false;
    draining_ = false;
    transferring_ = false;
    coveredPath_.clear();
    latestEntry_.reset();
    preroll_ = CSEventIndex();
    preroll_.frameType = -1;
    // Comes after Close, so bytes of the old transfer do not end up in front of the next segment.
    resetBuffer();
}

}  // namespace kmedia::transport
