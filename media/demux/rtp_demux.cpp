/*
 * Splits a byte stream into "$" and "@" packets and turns their payloads into frames and markers
 * on bound queues. parseNext() aligns the input on a packet boundary, copies the packet into
 * packet_ and passes it to parseControl() or parseData(). Control packets fill the stream entries
 * with channels and codecs, and data packets are matched to those entries by channel, so an
 * announcement has to come before its media. Queues are attached by index with bindQueues(). A
 * packet answered with -2 or -3 stays in the input and is read again by a later call.
 */
#include "media/demux/rtp_demux.h"

#include <cstring>

#include "media/codec/adts_header.h"
#include "media/codec/media_codec_type.h"
#include "util/container/es_buffer_queue.h"
#include "util/container/system_buffer.h"
#include "util/log/log.h"

namespace kmedia::demux {

namespace {

constexpr const char kTag[] = "RTPDemux";
using kutil::container::ESBufferFrame;
using kutil::container::ESBufferFrameHeader;
using kutil::container::ESBufferQueue;

// Reads a control body; reads past its end give 0 and count nothing.
class BodyReader {
public:
    // `available` is the room behind `data` and `length` is the size the packet claims; a byte is
    // fetched only when it lies inside both.
    BodyReader(const uint8_t* data, int32_t available, int32_t length)
        : data_(data), available_(available), length_(length) {}
    bool more() const { return used_ < length_; }
    uint32_t u8() {
        const uint32_t v = used_ < available_ && used_ < length_ ? data_[used_] : 0;
        // The position advances even on a read that gives 0, so a record cut short by the body's
        // end still leaves more() false and the record loop finishes.
        ++used_;
        return v;
    }
    uint32_t u16() {
        // The high byte is read in its own statement because C++ does not fix the order in which
        // the operands of | are evaluated. Bytes 0x01 0x02 give 258.
        const uint32_t hi = u8();
        return (hi << 8) | u8();
    }

private:
    const uint8_t* data_;
    int32_t available_;
    int32_t length_;
    int32_t used_ = 0;
};

// Closes whatever stands at the tail, then adds a frame that carries only the header fields and no
// data. Without markEnd() first, the marker would follow a frame that is still open. A null queue
// is ignored, so callers can pass the queue of a kind that is not bound.
void pushMarker(ESBufferQueue* queue, const ESBufferFrameHeader& h) {
    if (!queue) return;
    queue->markEnd();
    ESBufferFrame frame;
    static_cast<ESBufferFrameHeader&>(frame) = h;
    queue->push(&frame);
}

// A marker closes the video queue's tail, so a frame still being assembled
// cannot be continued behind it: its later packets would find nothing to
// append to and stay in the input for good. That frame is dropped instead
// (never handed on as if it were whole), and its later packets are skipped
// as continuations without a start. A finished frame or an earlier marker at
// the tail stays.
void pushVideoMarker(RTPDemux::StreamEntry& e, const ESBufferFrameHeader& h) {
    if (!e.videoQueue) return;
    if (e.inFrame && !e.frameDone) {
        e.videoQueue->dropTail();
        e.inFrame = false;
        kutil::Log::print(1, kTag, "control inside a frame, drop the unfinished frame");
    }
    pushMarker(e.videoQueue, h);
}

// The two tests only tell sound from pictures. Types 35 to 94 and those from 105 up belong to
// neither, so parseData() finds no codec for them and drops the packet.
bool isAudioPayload(uint8_t pt) { return pt <= 23 || (pt >= 101 && pt <= 104); }
bool isVideoPayload(uint8_t pt) { return (pt >= 24 && pt <= 34) || (pt >= 95 && pt <= 100); }

}  // namespace

// Skips input until a whole packet stands at the front. A leading "$" or "@" may be a payload
// byte, so the byte after the packet must be one of the two as well. A failed test drops a single
// byte, because a real header may begin at the very next one.
RTPDemux::Sync RTPDemux::synchronise() {
    for (;;) {
        const int32_t readable = input_->readableSize();
        if (readable < 4) return Sync::kNotReady;
        const char kind = input_->byteAt(0);
        if (kind != '$' && kind != '@') {
            kutil::Log::print(1, kTag, "just advance one byte");
            input_->consume(1);
            continue;
        }
        // The length is big-endian and leaves out the 4 header bytes: 0x01 0x2C means 300, so the
        // packet takes 304. The casts keep bytes from 0x80 up from turning negative where char is
        // signed.
        const int32_t length = (static_cast<uint8_t>(input_->byteAt(2)) << 8) | static_cast<uint8_t>(input_->byteAt(3));
        // The limit is 1496, what packet_ holds behind the header. parseControl() and parseData()
        // rely on it when they read the body from packet_.
        if (length > kPacketBytes - 4) {
            kutil::Log::print(1, kTag, "packet length abnormal just advance one byte");
            input_->consume(1);
            continue;
        }
        // With length 300, 304 readable bytes are the whole packet but leave no following byte to
        // check. It is accepted only once the end of input has been announced; before that the
        // call waits for byte 305.
        if (readable <= length + 4) return endOfInput_ && readable == length + 4 ? Sync::kReady : Sync::kNotReady;
        const char next = input_->byteAt(length + 4);
        if (next == '$' || next == '@') return Sync::kReady;
        kutil::Log::print(1, kTag, "just advance 1 byte");
        input_->consume(1);
    }
}

int RTPDemux::parseNext() {
    if (!input_) return -5;
    if (synchronise() != Sync::kReady) {
        // Fewer than 4 leftover bytes can never form a header, so at the end of the input the
        // queues are closed here. This also covers an input whose last packet was a control
        // message, which does not drain by itself.
        if (endOfInput_ && input_->readableSize() < 4) drainAtEnd();
        return -4;
    }
    // The copy is limited by packet_ and not by the packet's own length, so bytes of the next
    // packet may follow in it. Only the first length + 4 bytes belong to this one.
    int32_t copied = input_->readableSize();
    if (copied > kPacketBytes) copied = kPacketBytes;
    input_->peek(0, copied, packet_);
    const int32_t length = (packet_[2] << 8) | packet_[3];
    if (packet_[0] == '@') return parseControl(length);
    if (packet_[0] == '$') return parseData(length);
    return -1;
}

void RTPDemux::drainAtEnd() {
    for (StreamEntry& e : streams_) {
        // Only a finished video frame is closed. One still being assembled stays open, so it is
        // not marked as complete.
        if (e.videoQueue && e.frameDone) e.videoQueue->markEnd();
        if (e.audioQueue) e.audioQueue->markEnd();
    }
}

// Frees the id but keeps the entry in the list, so indexes already given out in events stay valid.
// The bound queues and the audio format values are left as they are. A later announcement of the
// same id gets a new entry, since findStream() no longer matches this one.
void RTPDemux::clearEntry(StreamEntry& e) {
    e.id = -1;
    e.audioChannel = e.audioCodec = e.videoChannel = e.videoCodec = e.lastVideoSeq = -1;
    e.framePts = -1;
    e.virtualI = e.decodeOnlyI = e.inFrame = e.frameDone = false;
    e.audioInfoPending = false;
    e.jpegStartNext = 1;
}

// Queues the audio format as a frame of its own, type 1, holding codec, sample rate, channels and
// bits as four 32-bit integers. The limit of 128 lies above the 118 at which media is refused, so
// a queue holding 120 frames still takes the record.
void RTPDemux::pushAudioInfo(StreamEntry& e) {
    ESBufferQueue* q = e.audioQueue;
    if (!q || q->size() >= kMarkerQueueLimit) return;
    const int32_t record[4] = {e.audioCodec, e.sampleRate, e.channels, e.bitsPerSample};
    if (!q->write(record, sizeof record, true)) return;
    ESBufferFrameHeader h;
    h.setFrameType(1);
    q->setTailHeader(h);
    q->markEnd();
}

int RTPDemux::parseControl(int32_t length) {
    const uint8_t type = packet_[1];
    events_.clear();
    BodyReader r(packet_ + 4, kPacketBytes - 4, length);
    int result = 0;
    if (type == 0 || type == 1) {
        while (r.more()) {
            const int32_t id = static_cast<int32_t>(r.u16());
            const uint32_t flags = r.u8();
            // The reference is taken only after emplace_back(), since growing the vector may move
            // the entries and would leave an earlier reference dangling.
            int index = findStream(id);
            if (index < 0) {
                streams_.emplace_back();
                streams_.back().id = id;
                index = static_cast<int>(streams_.size()) - 1;
            }
            StreamEntry& e = streams_[static_cast<size_t>(index)];
            int32_t newVideo = -1, newAudio = -1;
            if (flags & 2) {
                e.videoChannel = static_cast<int32_t>(r.u8());
                newVideo = static_cast<int32_t>(r.u8());
                // e.videoCodec still holds the old codec here and is replaced further down, after
                // the event kind has been worked out from it.
                if (e.videoQueue && newVideo != e.videoCodec && e.videoQueue->size() < kMarkerQueueLimit) {
                    ESBufferFrameHeader h;
                    h.setFrameType(ESBufferFrameHeader::kControl);
                    h.setHasExtra32(true);
                    h.setExtra32(newVideo);
                    pushVideoMarker(e, h);
                }
            }
            if (flags & 1) {
                e.audioChannel = static_cast<int32_t>(r.u8());
                newAudio = static_cast<int32_t>(r.u8());
                const int32_t rate = codec::aacSampleRate(static_cast<int32_t>(r.u8()));
                const int32_t bits = static_cast<int32_t>(r.u8());
                const int32_t channels = static_cast<int32_t>(r.u8());
                // Only AAC records carry these four extra bytes. They must be read in this order
                // even if unused, or the next record would start in the middle of this one.
                if (newAudio == kCodecAac) {
                    const int32_t sizeLength = static_cast<int32_t>(r.u8());
                    const int32_t indexLength = static_cast<int32_t>(r.u8());
                    const int32_t deltaLength = static_cast<int32_t>(r.u8());
                    const int32_t profile = static_cast<int32_t>(r.u8());
                    // The first AU header of a packet carries an index and the later ones a delta,
                    // so their widths are kept apart. A size length of 13 with an index length of
                    // 3 gives 16 bits.
                    e.aac.firstAuHeaderBits = sizeLength + indexLength;
                    e.aac.nextAuHeaderBits = sizeLength + deltaLength;
                    e.aac.sampleRate = rate;
                    codec::makeAdtsHeader(profile, 0, rate, channels, e.aac.adtsTemplate);
                }
                // The comparison has to come before the assignments below, which overwrite the old
                // values.
                const bool changed =
                    newAudio != e.audioCodec || rate != e.sampleRate || bits != e.bitsPerSample || channels != e.channels;
                e.sampleRate = rate;
                e.bitsPerSample = bits;
                e.channels = channels;
                if (e.audioQueue) {
                    e.audioQueue->setClockRate(rate);
                    if (changed) {
                        // pushAudioInfo() takes the codec from the entry, so the new one is put in
                        // for the call. The old one is then restored because the event test below
                        // compares against it; without that a codec change would go unreported.
                        const int32_t old = e.audioCodec;
                        e.audioCodec = newAudio;
                        pushAudioInfo(e);
                        e.audioCodec = old;
                    }
                }
            }
            int kind = 0;
            if (type == 1) {
                kind = e.videoCodec == -1 && e.audioCodec == -1 ? kAdded : kChanged;
            } else {
                // A known codec that differs or disappears is a change. If only a missing kind
                // turns up, such as sound joining a stream that had video alone, the event is
                // kAdded. If both codecs match, there is no event.
                const bool videoChanged = e.videoCodec != -1 && e.videoCodec != newVideo;
                const bool audioChanged = e.audioCodec != -1 && e.audioCodec != newAudio;
                if (videoChanged || audioChanged) kind = kChanged;
                else if (e.videoCodec == newVideo && e.audioCodec == newAudio) kind = 0;
                else kind = kAdded;
            }
            if (kind) {
                events_.push_back({id, kind, index});
                e.videoCodec = newVideo;
                e.audioCodec = newAudio;
            }
        }
        // The answer is 1 even when no entry changed, so events() may be empty after it.
        result = 1;
    } else if (type == 2) {
        const uint32_t count = r.u16();
        // A count past the body names no further ids (they would read as 0).
        for (uint32_t i = 0; i < count && r.more(); ++i) {
            const int32_t id = static_cast<int32_t>(r.u8());
            const int index = findStream(id);
            if (index < 0) continue;
            clearEntry(streams_[static_cast<size_t>(index)]);
            events_.push_back({id, kRemoved, index});
        }
        result = 1;
    } else if (type == 3) {
        for (StreamEntry& e : streams_) {
            if (!e.videoQueue && !e.audioQueue) continue;
            kutil::Log::print(1, kTag, "reset avsync");
            ESBufferFrameHeader h;
            h.setFrameType(ESBufferFrameHeader::kControl);
            h.setFlag23(true);
            pushVideoMarker(e, h);
            pushMarker(e.audioQueue, h);
        }
    } else if (type == 4) {
        const int32_t id = static_cast<int32_t>(r.u8());
        const uint32_t status = r.u8();
        for (StreamEntry& e : streams_) {
            if (e.id != id || (!e.videoQueue && !e.audioQueue)) continue;
            kutil::Log::print(1, kTag, "channel %d status change, channel status=%d", id, static_cast<int>(status));
            ESBufferFrameHeader h;
            h.setFrameType(ESBufferFrameHeader::kControl);
            h.setFlag19(true);
            // Status 2 gives 6 and status 4 gives 7, both without a further flag. Status 0 gives 4
            // with flag 26, and the remaining values keep 5 and set flag 27.
            int64_t code = 5;
            if (status == 0) {
                kutil::Log::print(1, kTag, "channel %d status discontinue end", id);
                h.setFlag26(true);
                code = 4;
            } else if (status == 2) {
                code = 6;
            } else if (status == 4) {
                code = 7;
            } else {
                kutil::Log::print(1, kTag, "channel %d status discontinue begin", id);
                h.setFlag27(true);
            }
            h.extra = code;
            pushVideoMarker(e, h);
            pushMarker(e.audioQueue, h);
            break;
        }
    }
    // The whole packet is consumed by its stated length, however much of the body was read.
    // Unknown message types are passed over the same way.
    input_->consume(length + 4);
    return result;
}

RTPDemux::StreamEntry* RTPDemux::entryForChannel(uint8_t channel) {
    for (StreamEntry& e : streams_) {
        if (e.id == -1) continue;
        if (e.audioChannel == channel || e.videoChannel == channel) return &e;
    }
    return nullptr;
}

int RTPDemux::parseData(int32_t length) {
    if (input_->readableSize() < length + 4) return -4;
    StreamEntry* e = entryForChannel(packet_[1]);
    if (!e) {
        input_->consume(length + 4);
        return 2;
    }
    if (!reader_.parse(packet_ + 4, length)) {
        input_->consume(length + 4);
        kutil::Log::print(1, kTag, "parse rtp playload failed, just ignore the packet");
        return 0;
    }
    int64_t timeMs = -1;
    bool decodeOnly = false, virtualI = false;
    if (reader_.extension) reader_.parseExtension(&timeMs, &decodeOnly, &virtualI);
    const uint8_t pt = reader_.payloadType;
    // The payload type only chooses between the entry's two codecs; the codec itself comes from
    // the control message. A kind that was never announced gives -1 and the packet is dropped.
    const int32_t codec = isAudioPayload(pt) ? e->audioCodec : isVideoPayload(pt) ? e->videoCodec : -1;
    bool ok = codec != -1;
    if (ok && codec == kCodecMjpeg) {
        reader_.setFragmentFlags(e->jpegStartNext != 0, reader_.marker);
        e->jpegStartNext = reader_.marker ? 1 : 0;
    } else if (ok) {
        ok = reader_.checkFragment(codec);
    }
    if (!ok) {
        input_->consume(length + 4);
        kutil::Log::print(1, kTag, "parse rtp playload failed, just ignore the packet");
        return 0;
    }
    if (e->audioInfoPending && e->audioQueue && e->audioCodec != -1) {
        pushAudioInfo(*e);
        e->audioInfoPending = false;
    }
    const bool isVideo = codec == kCodecH264 || codec == kCodecH265 || codec == kCodecMjpeg;
    const bool isAudio = codec == kCodecAac || codec == kCodecG711A || codec == kCodecG711U;
    // An output may take one kind only (sound alone, pictures alone): with
    // a queue bound for the other kind, this kind's packets are passed over
    // instead of blocking the input. Without any queue the packet stays
    // until its owner binds one.
    if ((isVideo && !e->videoQueue && e->audioQueue) || (isAudio && !e->audioQueue && e->videoQueue)) {
        return finishPacket(length, 0);
    }
    int result = 0;
    if (isVideo) {
        ESBufferQueue* q = e->videoQueue;
        if (!q) return -3;
        if (q->size() > kQueueLimit - 1) return -2;
        // The first packet after a start or reset() is compared with itself, so it never counts as
        // a gap.
        if (e->lastVideoSeq == -1) e->lastVideoSeq = reader_.sequence;
        if (rtp::seqDelta(reader_.sequence, static_cast<uint16_t>(e->lastVideoSeq)) > 1) {
            // Only a frame still being assembled is dropped: the tail may be
            // a finished frame or a marker, which must stay.
            ESBufferFrameHeader h;
            h.setFrameType(ESBufferFrameHeader::kControl);
            h.setFlag22(true);
            pushVideoMarker(*e, h);
            e->inFrame = e->virtualI = e->decodeOnlyI = e->frameDone = false;
            kutil::Log::print(1, kTag, "get wrong sn packet %d -> %d", e->lastVideoSeq, reader_.sequence);
        }
        // Stored before the payload is unpacked: a packet that returns -2 below and is read again
        // no longer counts as a gap and pushes no second marker.
        e->lastVideoSeq = reader_.sequence;
        if (reader_.start()) e->inFrame = true;
        // After a gap or a dropped frame, continuation packets are consumed here until one that
        // starts a frame arrives.
        if (!reader_.start() && !e->inFrame) {
            input_->consume(length + 4);
            kutil::Log::print(1, kTag, "the first packet is not start, just ignore the packet");
            return 0;
        }
        e->frameDone = false;
        const char* tailBefore = q->tailData();
        const int tailSizeBefore = q->tailSize();
        const int a = reader_.depacketizeVideo(codec, q);
        if (a == -2) return -2;
        // A start packet with no picture bytes (a JPEG one of no more than
        // its header) begins no frame: its continuations would have nothing
        // to join, or would join the finished frame before it.
        if (reader_.start() && a == 0 && q->tailData() == tailBefore && q->tailSize() == tailSizeBefore) {
            e->inFrame = false;
            input_->consume(length + 4);
            kutil::Log::print(1, kTag, "start packet without picture bytes, just ignore the packet");
            return 0;
        }
        if (a == -3) {
            e->inFrame = false;
            kutil::Log::print(1, kTag, "not first slice in frame, just ignore the packet");
        }
        if (a == 1) {
            if (timeMs > 0) e->framePts = timeMs;
            e->virtualI = virtualI;
            if (decodeOnly) e->decodeOnlyI = true;
        }
        if (a != -3 && reader_.end()) {
            reader_.finishFrame(reader_.timestamp, q, e->framePts, e->virtualI, e->decodeOnlyI, codec);
            e->frameDone = true;
            e->inFrame = false;
            // H.264 and H.265 frames are not closed at this point. A following marker or
            // drainAtEnd() can still do it, and frameDone tells both that the tail is whole.
            if (codec == kCodecMjpeg) q->markEnd();
        }
    } else if (codec == kCodecAac) {
        ESBufferQueue* q = e->audioQueue;
        if (!q) return -3;
        if (q->size() >= kQueueLimit) return -2;
        const int a = reader_.depacketizeAAC(e->aac, q);
        if (a == -2) return -2;
        // A malformed AAC payload is reported but still consumed below, so it cannot hold up the
        // input.
        if (a == -1) result = -1;
    } else if (codec == kCodecG711A || codec == kCodecG711U) {
        ESBufferQueue* q = e->audioQueue;
        if (!q) return -3;
        if (q->size() >= kQueueLimit) return -2;
        // Each G.711 packet becomes one complete frame, closed at once. An empty payload adds no
        // frame and is simply consumed.
        if (reader_.payloadLength > 0) {
            if (!q->write(reader_.payload(), static_cast<unsigned>(reader_.payloadLength), true)) return -2;
            reader_.finishFrame(reader_.timestamp, q, -1, false, false, -1);
            q->markEnd();
        }
    }
    return finishPacket(length, result);
}

int RTPDemux::finishPacket(int32_t length, int result) {
    input_->consume(length + 4);
    // The last packet's own result gives way to -4 here. A remainder of 1 to 3 bytes is left to
    // parseNext(), which drains on its next call.
    if (endOfInput_ && input_->readableSize() == 0) {
        drainAtEnd();
        return -4;
    }
    return result;
}

int RTPDemux::findStream(int32_t id) const {
    if (id == -1) return -1;
    for (size_t i = 0; i < streams_.size(); ++i)
        if (streams_[i].id == id) return static_cast<int>(i);
    return -1;
}

int32_t RTPDemux::videoCodec(int index) const {
    const StreamEntry* e = streamAt(index);
    return e ? e->videoCodec : -1;
}

// Returns -1 only for an index outside the list. A stream without sound still gives 0, with codec
// -1 in `out`, and `out` may be null.
int32_t RTPDemux::audioInfo(int index, AudioInfo* out) const {
    const StreamEntry* e = streamAt(index);
    if (!e) return -1;
    if (out) *out = {e->audioCodec, e->sampleRate, e->channels, e->bitsPerSample};
    return 0;
}

void RTPDemux::bindQueues(int index, ESBufferQueue* video, ESBufferQueue* audio) {
    if (index < 0 || index >= static_cast<int>(streams_.size())) return;
    StreamEntry& e = streams_[static_cast<size_t>(index)];
    e.videoQueue = video;
    // A newly bound queue gets the clock rate and then the format record, ahead of any media this
    // class writes to it. The entry must point to the queue before pushAudioInfo() runs, because
    // the record goes to the entry's queue. Binding the same queue again sends no second record.
    if (audio != e.audioQueue && audio) {
        audio->setClockRate(e.sampleRate);
        e.audioQueue = audio;
        if (e.audioCodec != -1) pushAudioInfo(e);
    }
    e.audioQueue = audio;
}

// Prepares for input that continues elsewhere: streams, codecs and queue bindings stay, while
// frame assembly and sequence tracking start afresh. The input buffer and the queues are not
// emptied here.
void RTPDemux::reset() {
    endOfInput_ = false;
    for (StreamEntry& e : streams_) {
        if (e.id == -1) continue;
        e.inFrame = e.frameDone = false;
        e.lastVideoSeq = -1;
        // The record is not sent here; parseData() tries it at the next packet of this stream that
        // passes its payload checks.
        e.audioInfoPending = true;
    }
}

// The limit is the 4-byte packet header, so 1 to 3 stray bytes count as drained, as does having no
// input.
bool RTPDemux::isDrained() const { return !input_ || input_->readableSize() < 4; }

}  // namespace kmedia::demux
