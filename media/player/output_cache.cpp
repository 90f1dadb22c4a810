#include "media/player/output_cache.h"

#include "util/log/log.h"

namespace kmedia::player {

namespace {

using kutil::container::ESBufferFrame;
using kutil::container::ESBufferQueue;

constexpr const char* kTag = "Cache";

bool isKeyFrame(const ESBufferFrame& f) { return f.frameType() == 0 && f.isI(); }
bool isVirtualKeyFrame(const ESBufferFrame& f) { return f.frameType() == 0 && f.isVirtualI(); }
bool isGroupStart(const ESBufferFrame& f) { return isKeyFrame(f) || isVirtualKeyFrame(f); }

// The first byte behind the first 00 00 01 start code that begins before
// the last three bytes, or -1.
int nalHeaderByte(const char* payload, int length) {
    if (!payload) return -1;
    const auto* p = reinterpret_cast<const unsigned char*>(payload);
    for (int i = 0; i + 3 < length; ++i) {
        if (p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 1) return p[i + 3];
    }
    return -1;
}

}  // namespace

OutputCache::~OutputCache() = default;

void OutputCache::createCaches(const std::shared_ptr<kutil::RefCountMemPool>& videoPool,
                               const std::shared_ptr<kutil::RefCountMemPool>& audioPool) {
    if (!videoCache_ && videoPool) videoCache_ = std::make_unique<Queue>(kQueueCapacity, videoPool, false);
    if (!audioCache_ && audioPool) audioCache_ = std::make_unique<Queue>(kQueueCapacity, audioPool, false);
}

void OutputCache::setCodecs(int32_t videoCodec, int32_t audioCodec) {
    videoCodec_ = videoCodec;
    audioCodec_ = audioCodec;
}

void OutputCache::setTimeScales(int32_t videoScale, int32_t audioScale) {
    if (videoCache_ && videoScale > 0) videoCache_->setClockRate(videoScale);
    if (audioCache_ && audioScale > 0) audioCache_->setClockRate(audioScale);
}

bool OutputCache::isParameterSet(const char* payload, int length) const {
    if (videoCodec_ != 100 && videoCodec_ != 101) return false;
    const int header = nalHeaderByte(payload, length);
    if (header < 0) return false;
    if (videoCodec_ == 100) {
        const int type = header & 0x1F;
        return type == 7 || type == 8;
    }
    const int type = (header >> 1) & 0x3F;
    return type == 32 || type == 33 || type == 34;
}

bool OutputCache::frameIsParameterSet(const ESBufferFrame& frame) const {
    if (!frame.block) return false;
    return isParameterSet(frame.block->data, frame.block->size);
}

bool OutputCache::audioAfter(int64_t audioPts, int audioScale, int64_t videoTime, int videoScale) {
    // 128-bit products: 90 kHz times a 64-bit pts must not wrap.
    return static_cast<__int128>(audioPts) * videoScale > static_cast<__int128>(videoTime) * audioScale;
}

int OutputCache::push(int32_t streamIndex, const ESBufferFrame* frame) {
    return streamIndex == 0 ? cacheVideo(frame) : cacheAudio(frame);
}

int OutputCache::cacheVideo(const ESBufferFrame* frame) {
    if (frame && picturesRecorded()) {
        // The recording follows the screen, never at the cost of pictures:
        // when nothing has been shown for a while (a render far behind or
        // dropping late pictures) the waiting frames go to it now.
        if (full(*videoRecordCopy_)) forwardRecording(0, true);
        if (full(*videoRecordCopy_) || !videoRecordCopy_->push(frame)) {
            kutil::Log::print(kutil::Log::Warning, kTag, "[%p] recording behind, video frame lost",
                              static_cast<void*>(this));
        } else if (recordCopyCrowdsPool()) {
            // Large pictures: waiting for the screen would leave the
            // demultiplexer no room for the next ones, and it drops what it
            // cannot place. The recording writes them now and lets go.
            forwardRecording(0, true);
        }
    }
    if (!videoCache_ || !frame) return -1;
    if (videoCacheFull()) {
        const bool opensGroup = (frame->frameType() == 1 && frameIsParameterSet(*frame)) || isKeyFrame(*frame);
        if (!opensGroup) {
            kutil::Log::print(kutil::Log::Debug, kTag, "[%p] video cache queue full", static_cast<void*>(this));
            return -1;
        }
        kutil::Log::print(kutil::Log::Debug, kTag, "[%p] video cache queue full recv new gop update cache",
                          static_cast<void*>(this));
        if (gopStart_ != -1 && nextGopStart_ != -1) {
            flush(nextGopStart_, true);
        } else if (nextGopStart_ == -1) {
            flush(frame->pts, true);
        }
    }
    if (gopStart_ != -1) {
        if (nextGopStart_ == -1 && isGroupStart(*frame)) {
            nextGopStart_ = frame->pts;
            nextGopVirtual_ = frame->isVirtualI();
        }
    } else if (isKeyFrame(*frame)) {
        gopStart_ = frame->pts;
    } else if (frame->hasExtra32()) {
        videoCodec_ = frame->extra32();
        return 0;
    } else if (!frame->isI() && frame->frameType() != 1) {
        return 0;
    }
    if (!videoCache_->push(frame)) {
        kutil::Log::print(kutil::Log::Warning, kTag, "[%p] cache video failed, queue full", static_cast<void*>(this));
    }
    return 0;
}

int64_t OutputCache::heldBytes(const Queue& q) {
    // At most kQueueCapacity frames: walking them is cheaper than a count
    // kept right through every trim.
    int64_t held = 0;
    for (Queue::Node* n = q.front(); n; n = n->next) {
        if (n->value.block) held += n->value.block->size;
    }
    return held;
}

bool OutputCache::videoCacheFull() const {
    if (full(*videoCache_)) return true;
    const auto& pool = videoCache_->pool();
    if (!pool) return false;
    const int64_t bound = static_cast<int64_t>(pool->arenaSize() / 2);
    // The cache holds no more than the pool's live blocks: well below the
    // bound, as with small pictures, its blocks need no walk. At 64 windows
    // the walk for every frame cached was over 1% of the client's time.
    if (pool->liveBytes() < bound) return false;
    return heldBytes(*videoCache_) >= bound;
}

bool OutputCache::recordCopyCrowdsPool() const {
    const auto& pool = videoRecordCopy_->pool();
    if (!pool) return false;
    const int64_t bound = static_cast<int64_t>(pool->arenaSize() / 2);
    const auto* cachePool = videoCache_ ? videoCache_->pool().get() : nullptr;
    if (pool->liveBytes() + (cachePool ? cachePool->liveBytes() : 0) <= bound) return false;
    // A frame both queues hold counts twice: the bound errs towards handing
    // frames on early, never towards a full pool.
    const int64_t held = heldBytes(*videoRecordCopy_) + (videoCache_ ? heldBytes(*videoCache_) : 0);
    return held > bound;
}

int OutputCache::cacheAudio(const ESBufferFrame* frame) {
    if (!audioOff_ && frame && audioRecordCopy_ && audioRecordOut_) {
        if (full(*audioRecordCopy_)) forwardRecording(0, true);
        if (full(*audioRecordCopy_) || !audioRecordCopy_->push(frame)) {
            kutil::Log::print(kutil::Log::Warning, kTag, "[%p] recording behind, audio frame lost",
                              static_cast<void*>(this));
        } else if (!picturesRecorded()) {
            // No picture goes to the recording, so no shown picture paces
            // its sound: it goes on at once.
            forwardRecording(0, true);
        }
    }
    // Sound without pictures has no group start to trim it by: the cache
    // keeps the newest frames, so that a recording attached later begins
    // with what was just heard, not with the first seconds of the play.
    if (!audioOff_ && !videoCache_ && frame && audioCache_ && full(*audioCache_)) audioCache_->dropFront();
    if (audioOff_ || !audioCache_ || !frame || full(*audioCache_)) return -1;
    if (!audioCache_->push(frame)) {
        kutil::Log::print(kutil::Log::Warning, kTag, "[%p] cache audio failed, queue full", static_cast<void*>(this));
    }
    return 0;
}

void OutputCache::forwardRecording(int64_t timePts, bool all) {
    if (picturesRecorded() && !full(*videoRecordOut_)) {
        while (Queue::Node* head = videoRecordCopy_->front()) {
            const ESBufferFrame& f = head->value;
            if (!all && f.frameType() == 0 && f.pts > timePts && f.pts > lastForwardedVideoPts_) break;
            if (!videoRecordOut_->push(&f)) break;
            if (f.frameType() == 0) lastForwardedVideoPts_ = f.pts;
            videoRecordCopy_->dropFront();
        }
    }
    if (audioRecordOut_ && !full(*audioRecordOut_) && audioRecordCopy_) {
        // Without recorded pictures there is no shown picture to wait for.
        const bool paced = !all && picturesRecorded();
        const int audioScale = audioRecordCopy_->clockRate();
        const int videoScale = videoRecordCopy_ ? videoRecordCopy_->clockRate() : 0;
        while (Queue::Node* head = audioRecordCopy_->front()) {
            const ESBufferFrame& f = head->value;
            if (paced && f.frameType() == 0 && audioAfter(f.pts, audioScale, timePts, videoScale)) break;
            if (!audioRecordOut_->push(&f)) break;
            audioRecordCopy_->dropFront();
        }
    }
}

void OutputCache::flush(int64_t timePts, bool force) {
    forwardRecording(timePts, false);
    if (!videoCache_) return;
    const bool due = force || (nextGopStart_ != -1 && (timePts >= nextGopStart_ || timePts <= lastTrimmedVideoPts_));
    if (!due) return;
    trimVideo(timePts);
    if (!audioCache_) return;
    int64_t limit = gopStart_;
    if (limit == -1) {
        if (!force) return;
        limit = timePts;
    }
    const int audioScale = audioCache_->clockRate();
    const int videoScale = videoCache_->clockRate();
    while (Queue::Node* head = audioCache_->front()) {
        if (audioAfter(head->value.pts, audioScale, limit, videoScale)) break;
        audioCache_->dropFront();
    }
}

void OutputCache::removeVideo(Queue::Node* node) {
    if (node->value.frameType() == 0) lastTrimmedVideoPts_ = node->value.pts;
    videoCache_->dropFrame(node);
}

void OutputCache::trimVideo(int64_t timePts) {
    bool marked = false;
    // Each further walk passes one more group the playback has gone by; the
    // cache holds at most kQueueCapacity frames, so as many groups.
    for (int walk = 0; walk <= kQueueCapacity; ++walk) {
        if (!trimWalk(timePts, &marked)) break;
    }
}

bool OutputCache::trimWalk(int64_t timePts, bool* marked) {
    bool groupFound = false;
    bool newGroupReached = false;
    Queue::Node* node = videoCache_->front();
    while (node) {
        Queue::Node* next = node->next;
        ESBufferFrame& f = node->value;
        if (!groupFound) {
            if (isKeyFrame(f)) {
                const bool opensGroup = f.pts == gopStart_;
                if (nextGopVirtual_) {
                    // The next group opens on a virtual I frame, which cannot
                    // be decoded alone: this I frame stays to be decoded only.
                    f.setDecodeOnlyI(true);
                    *marked = true;
                } else {
                    removeVideo(node);
                }
                if (opensGroup) groupFound = true;
            } else if (isVirtualKeyFrame(f) && f.pts == gopStart_) {
                groupFound = true;
                removeVideo(node);
            } else if (!(nextGopVirtual_ && f.frameType() == 1 && frameIsParameterSet(f))) {
                removeVideo(node);
            }
        } else if (!newGroupReached) {
            if (f.hasExtra32()) {
                videoCodec_ = f.extra32();
                kutil::Log::print(kutil::Log::Debug, kTag, "[%p] Update Codec:%d", static_cast<void*>(this),
                                  videoCodec_);
            }
            if (isGroupStart(f)) {
                if (f.pts == nextGopStart_) {
                    gopStart_ = nextGopStart_;
                    nextGopStart_ = -1;
                    newGroupReached = true;
                }
            } else if (f.frameType() == 0) {
                removeVideo(node);
            } else if (f.frameType() == 1) {
                if (*marked) {
                    removeVideo(node);
                } else if (frameIsParameterSet(f)) {
                    gopStart_ = nextGopStart_;
                    nextGopStart_ = -1;
                    newGroupReached = true;
                } else {
                    removeVideo(node);
                }
            }
        } else {
            if (nextGopStart_ != -1) break;
            if (f.pts != gopStart_ && f.frameType() == 0 && isGroupStart(f)) {
                nextGopStart_ = f.pts;
                nextGopVirtual_ = f.isVirtualI();
                break;
            }
        }
        node = next;
    }
    const bool empty = videoCache_->size() == 0;
    if (groupFound && !newGroupReached && empty) gopStart_ = -1;
    return groupFound && newGroupReached && !empty && nextGopStart_ != -1 && timePts >= nextGopStart_;
}

void OutputCache::prepareCopy(std::unique_ptr<Queue>& copy, const Queue& cache, Queue& recording) {
    if (copy) {
        copy->clear();
    } else {
        copy = std::make_unique<Queue>(kQueueCapacity, cache.pool(), false);
    }
    copy->setClockRate(cache.clockRate());
    recording.setClockRate(cache.clockRate());
}

void OutputCache::copyAll(const Queue& from, Queue& to) {
    for (Queue::Node* n = from.front(); n; n = n->next) to.push(&n->value);
}

void OutputCache::attachRecordOutputs(std::shared_ptr<Queue> video, std::shared_ptr<Queue> audio) {
    videoRecordOut_ = std::move(video);
    audioRecordOut_ = std::move(audio);
    if (audioRecordOut_ && audioCache_) prepareCopy(audioRecordCopy_, *audioCache_, *audioRecordOut_);
    if (videoRecordOut_ && videoCache_) prepareCopy(videoRecordCopy_, *videoCache_, *videoRecordOut_);
    kutil::Log::print(kutil::Log::Debug, kTag, "OutputCache: record cache frames");
    if (videoRecordOut_ && videoRecordCopy_ && videoCache_) copyAll(*videoCache_, *videoRecordCopy_);
    if (audioRecordOut_ && audioRecordCopy_ && audioCache_) copyAll(*audioCache_, *audioRecordCopy_);
}

void OutputCache::detachRecordOutputs() {
    videoRecordOut_.reset();
    audioRecordOut_.reset();
    if (videoRecordCopy_) videoRecordCopy_->clear();
    if (audioRecordCopy_) audioRecordCopy_->clear();
    lastForwardedVideoPts_ = -1;
}

void OutputCache::clear() {
    kutil::Log::print(kutil::Log::Debug, kTag, "[%p] ClearCache", static_cast<void*>(this));
    gopStart_ = nextGopStart_ = lastTrimmedVideoPts_ = lastForwardedVideoPts_ = -1;
    nextGopVirtual_ = false;
    for (Queue* q : {videoCache_.get(), audioCache_.get(), videoRecordCopy_.get(), audioRecordCopy_.get()}) {
        if (q) q->clear();
    }
}

}  // namespace kmedia::player
