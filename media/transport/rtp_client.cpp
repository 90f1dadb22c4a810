/*
 * Takes RTP packets from a ring buffer, checks and counts them, and writes their payload as frames
 * into one queue per medium. onPacket drives it: parse, seek filter, handlePacket for the checks
 * both media share, then handleVideo or handleAudio, and a receiver report when one is due. Each
 * medium keeps its state in a Session that is null when the medium is absent, while the seek wait
 * and the parameter sets belong to the whole client. Markers pushed into the queues tell the
 * reader about losses, time jumps and codec changes in stream order. Queues may be attached before
 * or after the session description, since both paths announce the audio format.
 */
#include "media/transport/rtp_client.h"

#include <chrono>
#include <cstring>

#include <sys/random.h>

#include "media/codec/media_codec_type.h"
#include "net/aio/client.h"
#include "util/container/es_buffer_queue.h"
#include "util/container/system_buffer.h"
#include "util/log/log.h"

namespace kmedia::transport {

namespace {

constexpr const char kTag[] = "RTPClient";
using kutil::container::ESBufferFrameHeader;

}  // namespace

std::shared_ptr<RTPClient> RTPClient::create(bool hasAudio, bool hasVideo, bool interleaved) {
    // The constructor is protected, so std::make_shared could not reach it.
    std::shared_ptr<RTPClient> c(new RTPClient(interleaved));
    if (hasAudio) c->audioSession_ = std::make_unique<Session>();
    if (hasVideo) {
        c->videoSession_ = std::make_unique<Session>();
        c->videoSession_->isVideo = true;
    }
    return c;
}

namespace {

// A receiver's own source identifier, drawn at random as RTP asks.
uint32_t randomSsrc() {
    uint32_t v = 0;
    // A failed or short read falls back to the steady clock, so the client still gets an
    // identifier.
    if (getrandom(&v, sizeof v, 0) != static_cast<ssize_t>(sizeof v)) {
        v = static_cast<uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    }
    return v;
}

}  // namespace

RTPClient::RTPClient(bool interleaved) : interleaved_(interleaved), ownSsrc_(randomSsrc()) {}
RTPClient::~RTPClient() = default;

int64_t RTPClient::nowMs() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void RTPClient::setSessionDescription(int32_t videoCodec, int32_t audioCodec, const SessionDescription& d) {
    if (Session* a = audioSession_.get()) {
        // Compared before the fields are overwritten; an unchanged description then adds no second
        // format record to the queue.
        const bool changed = a->codec != audioCodec || a->clockRate != d.audio.clockRate;
        a->codec = audioCodec;
        a->clockRate = d.audio.clockRate;
        if (audioCodec == kCodecAac) {
            aacProfile_ = d.aacProfile;
            aacParams_.firstAuHeaderBits = d.auHeaderBits;
            aacParams_.nextAuHeaderBits = d.auHeaderBitsNext;
            aacParams_.sampleRate = d.audio.clockRate;
            std::memcpy(aacParams_.adtsTemplate, d.adtsTemplate, 7);
        }
        // Without a queue nothing is announced here; setEsQueues does it when the queue arrives.
        if (a->queue && changed) {
            a->queue->setClockRate(a->clockRate);
            pushAudioFormat();
        }
    }
    if (Session* v = videoSession_.get()) {
        // Must run before v->codec is replaced. The marker carries the new codec through the
        // queue, behind the frames of the old one.
        if (v->codec != videoCodec && v->queue) {
            pushMarker(*v, false, false, videoCodec);
            // The marker is now the queue's tail, and an incomplete state would let the next
            // sequence gap remove it with dropTail.
            v->frameComplete = true;
        }
        v->codec = videoCodec;
        v->clockRate = d.video.clockRate;
    }
}

void RTPClient::setEsQueues(std::shared_ptr<kutil::container::ESBufferQueue> video,
                            std::shared_ptr<kutil::container::ESBufferQueue> audio) {
    // A null queue leaves the current one in place, so one medium can be attached without touching
    // the other.
    if (videoSession_ && video) {
        videoSession_->queue = std::move(video);
        videoSession_->queue->setClockRate(videoSession_->clockRate);
    }
    if (audioSession_ && audio) {
        audioSession_->queue = std::move(audio);
        audioSession_->queue->setClockRate(audioSession_->clockRate);
        // The format record goes in at once, ahead of any sound this client writes to the new
        // queue.
        pushAudioFormat();
    }
}

bool RTPClient::bind(std::shared_ptr<knet::aio::Client> tcpClient, int32_t videoRtp, int32_t videoRtcp,
                     int32_t audioRtp, int32_t audioRtcp) {
    if (!interleaved_) return false;
    tcpClient_ = std::move(tcpClient);
    if (audioSession_) {
        audioSession_->rtpChannel = audioRtp;
        audioSession_->rtcpChannel = audioRtcp;
    }
    if (videoSession_) {
        videoSession_->rtpChannel = videoRtp;
        videoSession_->rtcpChannel = videoRtcp;
    }
    return true;
}

void RTPClient::setBaseTimestamps(uint32_t video, uint32_t audio) {
    if (videoSession_) {
        videoSession_->baseTimestamp = video;
        // A base of 0 counts as not set, so handlePacket takes the medium's next time stamp
        // instead.
        videoSession_->baseSet = video != 0;
    }
    if (audioSession_) {
        audioSession_->baseTimestamp = audio;
        audioSession_->baseSet = audio != 0;
    }
}

// Starts the wait for data near utcMs and forgets the position of both media. Clearing lastSeq and
// lastFrameOffset keeps the jump to the new position from being marked as a loss or a time gap.
// The queues, the captured parameter sets and gotIFrame are left as they are.
void RTPClient::seek(int64_t utcMs) {
    seekTarget_ = utcMs;
    seekStart_ = nowMs();
    for (Session* s : {audioSession_.get(), videoSession_.get()}) {
        if (!s) continue;
        s->baseTimestamp = 0;
        s->baseSet = false;
        s->lastSeq = -1;
        s->lastFrameOffset = -1;
        s->frameOpen = false;
        s->frameComplete = false;
        s->left = false;  // the server plays again from the new position
    }
}

int32_t RTPClient::audioClockRate() const { return audioSession_ ? audioSession_->clockRate : 8000; }

int64_t RTPClient::lastReceivedUtc() const { return videoSession_ ? videoSession_->lastUtc : -1; }

bool RTPClient::isControlChannel(int32_t channel) const {
    // A session not yet bound holds channel -1, which a negative argument would otherwise match.
    if (channel < 0) return false;
    return (audioSession_ && audioSession_->rtcpChannel == channel) ||
           (videoSession_ && videoSession_->rtcpChannel == channel);
}

void RTPClient::onControlPacket(int32_t channel, const kutil::container::SystemBuffer& ring, int32_t offset,
                                int32_t length) {
    Session* s = audioSession_ && audioSession_->rtcpChannel == channel   ? audioSession_.get()
                 : videoSession_ && videoSession_->rtcpChannel == channel ? videoSession_.get()
                                                                           : nullptr;
    // Four bytes are one RTCP header, the least that can be parsed.
    if (!s || length < 4 || length > 65535) return;
    std::vector<uint8_t> bytes(static_cast<size_t>(length));
    if (ring.peek(offset, length, bytes.data())) return;
    // A compound packet: each part a 4-byte header whose length counts the
    // 32-bit words after it. A BYE (203) lists the sources that leave; one
    // before any RTP came (no source known yet) ends the medium too.
    for (size_t at = 0; at + 4 <= bytes.size();) {
        // The top two bits are the protocol version, which is 2 for RTP and RTCP.
        if ((bytes[at] >> 6) != 2) return;
        const size_t count = bytes[at] & 0x1f;
        const uint8_t type = bytes[at + 1];
        // A length field of 1 gives (1 + 1) * 4 = 8 bytes, a header and one source. The result is
        // at least 4, so the loop always advances.
        const size_t partLength = (static_cast<size_t>((bytes[at + 2] << 8) | bytes[at + 3]) + 1) * 4;
        if (at + partLength > bytes.size()) return;
        if (type == 203) {
            // The announced count is also bounded by the part's size: a part of 8 bytes that
            // claims three sources yields only one.
            for (size_t i = 0; i < count && 4 + (i + 1) * 4 <= partLength; ++i) {
                const uint8_t* p = &bytes[at + 4 + i * 4];
                const uint32_t ssrc = (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
                if (s->lastSeq < 0 || ssrc == s->ssrc) {
                    if (!s->left) {
                        kutil::Log::print(1, kTag, "[%p] %s source %08x left (RTCP BYE)", static_cast<void*>(this),
                                          s->isVideo ? "video" : "audio", ssrc);
                    }
                    s->left = true;
                    // H.264 and H.265 frames close when the next one starts;
                    // after a goodbye none will, so the last complete frame
                    // is closed now.
                    if (s->isVideo && s->frameComplete && s->queue &&
                        (s->codec == kCodecH264 || s->codec == kCodecH265)) {
                        s->queue->markEnd();
                        // Cleared so that a repeated goodbye does not close the frame again.
                        s->frameComplete = false;
                    }
                }
            }
        }
        at += partLength;
    }
}

bool RTPClient::allSourcesLeft() const {
    // Without this test a client with no medium at all would count as ended.
    if (!audioSession_ && !videoSession_) return false;
    return (!audioSession_ || audioSession_->left) && (!videoSession_ || videoSession_->left);
}

// Handles one packet in a fixed order, in which each step relies on the ones before it. Packets
// that handlePacket refuses do not reach the depacketizers and trigger no report. The result is
// one of the codes in the header, and kQueueFull tells the caller that the medium's queue had no
// room.
int32_t RTPClient::onPacket(int32_t index, const kutil::container::SystemBuffer& ring, int32_t offset,
                            int32_t length) {
    Session* s = index == 0 ? audioSession_.get() : index == 1 ? videoSession_.get() : nullptr;
    if (!s) return kDropped;
    if (length <= 0) return kUnusable;
    // The buffer only grows, so it may hold older bytes past this packet; the length passed to
    // parse keeps them out.
    if (static_cast<int32_t>(s->packetBuffer.size()) < length) s->packetBuffer.assign(static_cast<size_t>(length), 0);
    if (ring.peek(offset, length, s->packetBuffer.data())) return kUnusable;
    if (!s->packet.parse(s->packetBuffer.data(), length)) return kUnusable;
    const int64_t now = nowMs();
    // The marks are the packet's own: one left from an earlier packet would
    // stamp every later frame decode-only and keep the picture frozen.
    s->extDecodeOnly = false;
    s->extVirtual = false;
    if (s->packet.extension) s->packet.parseExtension(&s->extUtc, &s->extDecodeOnly, &s->extVirtual);
    // Runs before the seek filter, so parameter sets in packets dropped during the wait are still
    // kept for injectParameterSets.
    if (s->isVideo) captureParameterSets(*s);
    if (seekTarget_ >= 0) {
        if (!acceptAfterSeek(s->extUtc, now)) return kDropped;
        s->frameUtc = s->extUtc;
        // The target is shared, so the first accepted packet of either medium ends the wait for
        // both.
        seekTarget_ = -1;
        // The parameter sets and the audio format go in before this packet's payload, so a decoder
        // starting at the new position has them first.
        injectParameterSets();
        pushAudioFormat();
    }
    int32_t r = handlePacket(*s);
    if (r == 0) {
        r = s->isVideo ? handleVideo(*s) : handleAudio(*s);
        // A negative time means no report yet, so the first packet that gets this far sends one at
        // once. The report does not depend on whether the depacketizer succeeded.
        if (s->lastReportTime < 0 || now - s->lastReportTime >= kReportIntervalMs) {
            sendReceiverReport(*s);
            s->lastReportTime = now;
        }
    }
    return r;
}

// Does the work common to both media: statistics, time base, refusals, loss detection and frame
// starts. It returns kHandled only when the payload may go on to the depacketizer. Statistics and
// base come first, so a packet refused later still counts as received.
int32_t RTPClient::handlePacket(Session& s) {
    rtp::RTPPacket& p = s.packet;
    if (p.ssrc == s.ssrc) {
        s.stats.update(p.sequence);
    } else {
        s.stats.init(p.sequence);
        // A new source starts one below its first number, so the update that follows sees that
        // packet as the next in order. The cast wraps, and a first sequence of 0 gives 65535.
        s.stats.maxSeq = static_cast<uint16_t>(p.sequence - 1);
        s.stats.probation = 2;
        s.stats.update(p.sequence);
    }
    s.ssrc = p.ssrc;
    // A lower time stamp moves the base back, unless the clock only wrapped
    // past 2^32: within half the range past the base the packet is newer.
    if (!s.baseSet ||
        (p.timestamp < s.baseTimestamp && static_cast<int32_t>(p.timestamp - s.baseTimestamp) < 0)) {
        // With base 9000, a stamp of 6000 moves the base to 6000. With base 0xFFFFFF00, a stamp of
        // 0x100 lies 512 ticks ahead, and the base stays.
        s.baseTimestamp = p.timestamp;
        s.baseSet = true;
    }
    if (!s.queue) {
        kutil::Log::print(4, kTag, "[%p] not esbuffer drop data\n", static_cast<void*>(this));
        return kDropped;
    }
    // Sound waits for the first picture only where pictures are taken: an
    // output may take sound alone, and then no picture ever comes.
    if (!s.isVideo && videoSession_ && videoSession_->queue && !videoSession_->gotIFrame) {
        kutil::Log::print(1, kTag, "[%p] drop audio data, before recv I frame\n", static_cast<void*>(this));
        return kDropped;
    }
    if (!p.checkFragment(s.codec)) {
        kutil::Log::print(1, kTag, "[%p] parse rtp playload failed, just ignore the packet\n", static_cast<void*>(this));
        return kUnusable;
    }
    // Tested before lastSeq is changed, so offering the same packet again later does not look like
    // a sequence gap.
    if (s.queue->size() >= kQueueLimit) {
        kutil::Log::print(1, kTag, "[%p] session[codec:%d], es buffer is full, drop the packet\n",
                          static_cast<void*>(this), s.codec);
        return kQueueFull;
    }
    // The first packet after the start or a seek is compared with itself and cannot count as a
    // loss.
    if (s.lastSeq == -1) s.lastSeq = p.sequence;
    if (s.isVideo && rtp::seqDelta(p.sequence, static_cast<uint16_t>(s.lastSeq)) > 1) {
        s.frameOpen = false;
        // Only a frame still being built is removed; a complete one stays. This must come before
        // pushMarker, after which the tail would be the marker.
        if (!s.frameComplete) s.queue->dropTail();
        s.frameComplete = false;
        pushMarker(s, true, false, -1);
        kutil::Log::print(4, kTag, "[%p] video get wrong sn packet: %d -> %d\n", static_cast<void*>(this), s.lastSeq,
                          p.sequence);
    }
    s.lastSeq = p.sequence;
    if (p.start()) {
        s.frameOpen = true;
        // Unsigned subtraction keeps the offset right when the time stamp wraps past 2^32.
        const uint32_t rel = p.timestamp - s.baseTimestamp;
        const int64_t clock = s.queue->clockRate();
        // If video jumps at least two seconds straight after a frame at offset 0, the base moves
        // to the new frame. At a clock rate of 90000, a second frame 270000 ticks later passes the
        // limit of 180000 and gets offset 0, so the jump does not show in its time.
        if (s.lastFrameOffset == 0 && s.isVideo && rel >= 2 * clock) {
            s.baseTimestamp = p.timestamp;
            s.lastFrameOffset = 0;
        } else {
            // At a clock rate of 90000 the limit is 900000 ticks: going from offset 450000 to
            // 1440000 is 990000 and adds the marker. A negative lastFrameOffset means there is no
            // earlier frame to compare with.
            if (s.lastFrameOffset >= 0 && static_cast<int64_t>(rel) - s.lastFrameOffset > 10 * clock) {
                s.queue->markEnd();
                pushMarker(s, false, true, -1);
                kutil::Log::print(1, kTag,
                                  "[%p] timestamp gap over 10 seconds, add discontinuity end frame: cur:%u, last:%u\n",
                                  static_cast<void*>(this), rel, static_cast<uint32_t>(s.lastFrameOffset));
            }
            s.lastFrameOffset = static_cast<uint32_t>(p.timestamp - s.baseTimestamp);
        }
        return kHandled;
    }
    // A packet from the middle of a frame counts only while that frame is open. After a loss the
    // rest is dropped until a packet that starts a frame.
    return s.frameOpen ? kHandled : kDropped;
}

// Adds one packet to the frame at the queue's tail and, on the frame's last packet, writes its
// header and updates the UTC estimate. The marks of the header extension are held in the session,
// because they arrive with packets but belong to whole frames.
int32_t RTPClient::handleVideo(Session& s) {
    // Until the end of the frame is reached, a sequence gap must discard the tail.
    s.frameComplete = false;
    const int a = s.packet.depacketizeVideo(s.codec, s.queue.get());
    if (a == -3) {
        s.frameOpen = true;
        return kDropped;
    }
    if (a == -2) return kQueueFull;
    if (a == 0 && s.queue->tailSize() > kMaxFrameBytes) {
        // The rest of this frame is dropped until the next one starts, as
        // after a loss.
        kutil::Log::print(4, kTag, "[%p] video frame over %d bytes, dropped\n", static_cast<void*>(this),
                          kMaxFrameBytes);
        // The oversized tail goes first, so the gap marker takes its place instead of closing it
        // as a frame.
        s.queue->dropTail();
        s.frameOpen = false;
        pushMarker(s, true, false, -1);
        return kDropped;
    }
    if (a == 1) {
        // The frame before the new one is the last completed frame.
        ESBufferFrameHeader f;
        const bool havePrev = s.queue->prevTailHeader(&f) == 0;
        const bool prevI = havePrev && f.isI();
        const bool prevVirtualI = havePrev && f.isVirtualI();
        if (s.extUtc > 0 || prevI || prevVirtualI) s.frameUtc = s.extUtc;
        if (s.extDecodeOnly || prevI) s.decodeOnlyIFlag = s.extDecodeOnly;
        s.virtualIFlag = s.extVirtual;
        if (!s.gotIFrame && prevI && hasParameterSets()) s.gotIFrame = true;
    }
    if (!s.packet.end()) return kHandled;
    // The frame's time is its offset from the base, again by unsigned subtraction.
    s.packet.finishFrame(s.packet.timestamp - s.baseTimestamp, s.queue.get(), s.frameUtc, s.virtualIFlag,
                         s.decodeOnlyIFlag, s.codec);
    ESBufferFrameHeader h;
    if (s.queue->tailHeader(&h) == 0) {
        // Known as the I frame ends, not only when the next frame starts:
        // by then the consumer may have taken it from the queue, and the
        // sound kept would hang on the consumer's timing.
        if (!s.gotIFrame && h.isI() && hasParameterSets()) s.gotIFrame = true;
        // A frame that carries its own UTC becomes the anchor from which later frames are timed.
        if (h.hasExtra64()) {
            s.anchorUtc = h.extra64();
            s.anchorPts = h.pts;
        }
        const int clock = s.queue->clockRate();
        // Turns ticks since the anchor into milliseconds. At a clock rate of 90000, with the
        // anchor at pts 90000 and UTC 1000000, a frame at pts 135000 gives 45000 * 1000 / 90000 +
        // 1000000 = 1000500.
        if (clock > 0 && s.anchorUtc >= 0) s.lastUtc = (h.pts - s.anchorPts) * 1000 / clock + s.anchorUtc;
    }
    s.frameComplete = true;
    s.frameOpen = false;
    // Frames of other codecs are complete here and closed at once. An H.264 or H.265 tail stays
    // open until the next frame starts, a marker is pushed or a goodbye comes.
    if (s.codec != kCodecH264 && s.codec != kCodecH265) s.queue->markEnd();
    return kHandled;
}

// AAC goes through its own depacketizer, as one packet can hold several access units; for other
// codecs each payload becomes one closed frame.
int32_t RTPClient::handleAudio(Session& s) {
    if (s.codec == kCodecAac) {
        const int r = s.packet.depacketizeAAC(aacParams_, s.queue.get());
        if (r == -2) {
            kutil::Log::print(4, kTag, "[%p] audio session, es buffer is full\n", static_cast<void*>(this));
            return kQueueFull;
        }
        if (r == -1) {
            // The divisor must not be zero, and two payload bytes are needed to read the size.
            if (s.packet.payloadLength >= 2 && aacParams_.nextAuHeaderBits > 0) {
                const uint8_t* pl = s.packet.payload();
                // The payload opens with the total size of its access unit headers in bits. With
                // 16 bits for the first and each next header, 64 gives (64 - 16) / 16 + 1 = 4
                // units. Only a count over the limit raises the counter; other failures just
                // return kUnusable.
                const int32_t bits = (pl[0] << 8) | pl[1];
                if ((bits - aacParams_.firstAuHeaderBits) / aacParams_.nextAuHeaderBits + 1 >
                    rtp::RTPPacket::kMaxAccessUnits)
                    ++droppedAacPackets_;
            }
            return kUnusable;
        }
        return kHandled;
    }
    if (s.packet.payloadLength <= 0) return kUnusable;
    if (!s.queue->write(s.packet.payload(), static_cast<unsigned>(s.packet.payloadLength), true)) {
        kutil::Log::print(1, kTag, "[%p] audio session, es buffer is full\n", static_cast<void*>(this));
        return kQueueFull;
    }
    ESBufferFrameHeader h;
    // Sound is not reordered, so its decode and presentation times are equal.
    h.pts = h.dts = static_cast<uint32_t>(s.packet.timestamp - s.baseTimestamp);
    s.queue->setTailHeader(h);
    s.queue->markEnd();
    return kHandled;
}

// Decides whether a packet ends the seek wait. For a target of 100000, a UTC of 88000 passes at
// once, while 87999 passes only when more than kSeekWaitMs have gone by since seek(). A packet
// without a positive UTC is refused however long the wait has lasted.
bool RTPClient::acceptAfterSeek(int64_t utc, int64_t now) {
    if (utc < 1) return false;
    const int64_t diff = utc - seekTarget_;
    if (diff >= -kSeekWindowMs && diff <= kSeekWindowMs) {
        kutil::Log::print(1, kTag, "[%p] recv valid data after seek\n", static_cast<void*>(this));
        return true;
    }
    if (now - seekStart_ <= kSeekWaitMs) {
        kutil::Log::print(1, kTag, "[%p] wait for seek data, advance data\n", static_cast<void*>(this));
        return false;
    }
    kutil::Log::print(1, kTag, "[%p] after seek timeout, get valid utc time:%lld\n", static_cast<void*>(this),
                      static_cast<long long>(utc));
    return true;
}

void RTPClient::captureParameterSets(Session& s) {
    // Capturing stops once the set is complete; until then a repeated unit overwrites its slot.
    // Codecs other than H.264 and H.265 leave here too, as hasParameterSets is true for them.
    if (hasParameterSets() || s.packet.payloadLength < 1) return;
    const uint8_t* pl = s.packet.payload();
    ParameterSet* slot = nullptr;
    if (s.codec == kCodecH264) {
        // H.264 keeps the unit type in the low five bits: 0x67 gives 7, the sequence set, and 0x68
        // gives 8, the picture set.
        const int type = pl[0] & 0x1F;
        slot = type == 7 ? &sps_ : type == 8 ? &pps_ : nullptr;
    } else if (s.codec == kCodecH265) {
        // H.265 keeps the type in the six bits above the lowest one: 0x42 gives 33, the sequence
        // set.
        const int type = (pl[0] >> 1) & 0x3F;
        slot = type == 33 ? &sps_ : type == 34 ? &pps_ : type == 32 ? &vps_ : nullptr;
    }
    if (!slot) return;
    const int32_t capacity = static_cast<int32_t>(slot->bytes.size());
    int32_t n = s.packet.payloadLength;
    if (n > capacity - 4) n = capacity - 4;
    static constexpr uint8_t kStart[4] = {0, 0, 0, 1};
    // RTP carries the unit without a start code, so one is put in front and the stored bytes can
    // go into the queue as they are.
    std::memcpy(slot->bytes.data(), kStart, 4);
    std::memcpy(slot->bytes.data() + 4, pl, static_cast<size_t>(n));
    slot->length = n + 4;
}

bool RTPClient::hasParameterSets() const {
    if (!videoSession_) return false;
    if (videoSession_->codec == kCodecH265) return vps_.length && sps_.length && pps_.length;
    if (videoSession_->codec == kCodecH264) return sps_.length && pps_.length;
    // Other codecs have no sets to wait for, so they must not hold back gotIFrame, and with it the
    // sound.
    return true;
}

void RTPClient::injectParameterSets() {
    Session* v = videoSession_.get();
    if (!v || !v->queue) return;
    const bool known = v->codec == kCodecH264 || v->codec == kCodecH265;
    // An incomplete group is not written at all for H.264 and H.265.
    if (known && !hasParameterSets()) return;
    // VPS, SPS, PPS is the order of dependence, each set referring to the one before it.
    for (ParameterSet* set : {&vps_, &sps_, &pps_}) {
        // A VPS kept from an earlier H.265 stream must not reach an H.264 decoder.
        if (set == &vps_ && v->codec != kCodecH265 && known) continue;
        if (!set->length) continue;
        if (!v->queue->write(set->bytes.data(), static_cast<unsigned>(set->length), true)) return;
        ESBufferFrameHeader h;
        h.setFrameType(1);
        v->queue->setTailHeader(h);
        // Each set is closed as a frame of its own, so the next write does not extend it.
        v->queue->markEnd();
    }
}

void RTPClient::pushAudioFormat() {
    Session* a = audioSession_.get();
    if (!a || !a->queue) return;
    const int32_t record[4] = {a->codec, a->clockRate, 1, 16};
    // If the record cannot be written, return before the header, which would otherwise land on
    // whatever frame is the tail.
    if (!a->queue->write(record, sizeof record, true)) return;
    ESBufferFrameHeader h;
    h.setFrameType(1);
    a->queue->setTailHeader(h);
    a->queue->markEnd();
}

void RTPClient::pushMarker(Session& s, bool gap, bool discontinuity, int32_t codec) {
    if (!s.queue) return;
    // Closes the tail first, so payload written after the marker cannot join the frame before it.
    s.queue->markEnd();
    ESBufferFrameHeader h;
    h.setFrameType(ESBufferFrameHeader::kControl);
    h.setFlag22(gap);
    h.setFlag26(discontinuity);
    // A codec of -1 means the marker announces no codec change.
    if (codec != -1) {
        h.setHasExtra32(true);
        h.setExtra32(codec);
    }
    kutil::container::ESBufferFrame frame;
    // Assigns only the header part of the frame; the rest keeps its defaults, as a marker has no
    // payload.
    static_cast<ESBufferFrameHeader&>(frame) = h;
    s.queue->push(&frame);
}

// Builds a receiver report with the loss since the previous report and in total, and sends it over
// the bound TCP connection. Each call starts a new interval, even if nothing can be sent.
void RTPClient::sendReceiverReport(Session& s) {
    rtp::RTPSourceStats& st = s.stats;
    const uint32_t extendedMax = st.cycles + st.maxSeq;
    // Both ends count, so base 100 and highest 199 make 100 expected packets.
    const int64_t expected = static_cast<int64_t>(extendedMax) - st.baseSeq + 1;
    const int64_t expectedInterval = expected - st.expectedPrior;
    const int64_t receivedInterval = static_cast<int64_t>(st.received) - st.receivedPrior;
    // The earlier totals may be replaced only after both intervals have been computed from them.
    st.expectedPrior = static_cast<uint32_t>(expected);
    st.receivedPrior = st.received;
    const int64_t lostInterval = expectedInterval - receivedInterval;
    uint8_t fraction = 0;
    // With nothing expected there would be a division by zero, and duplicates can make the loss
    // negative; both cases report 0.
    if (expectedInterval != 0 && lostInterval > 0) {
        // The fraction is in 256ths: 5 lost of 100 gives 1280 / 100 = 12. A total loss gives 256,
        // which is capped at 255 to fit the byte.
        const int64_t f = (lostInterval << 8) / expectedInterval;
        fraction = static_cast<uint8_t>(f > 255 ? 255 : f);
    }
    int64_t lost = expected - st.received;
    // The 24-bit field is signed; clamp to what it can carry.
    if (lost > 0x7FFFFF) lost = 0x7FFFFF;
    if (lost < -0x800000) lost = -0x800000;
    kutil::Log::print(1, kTag, "[%p] rtcp rr expectedInterval %d, receivedInterval %d\n", static_cast<void*>(this),
                      static_cast<int>(expectedInterval), static_cast<int>(receivedInterval));
    // An unbound channel is written as 0 only to fill the prefix; the test before sending keeps
    // that report from going out.
    s.rtcp.begin(interleaved_, static_cast<uint8_t>(s.rtcpChannel < 0 ? 0 : s.rtcpChannel));
    rtp::RTCPWriter::ReportBlock block;
    block.ssrc = s.ssrc;
    block.fractionLost = fraction;
    block.cumulativeLost = static_cast<int32_t>(lost);
    block.extendedHighestSeq = extendedMax;
    // The report goes out under the receiver's own identifier: one equal to
    // the sender's reads to the server as a collision, and it leaves that
    // identifier with a goodbye.
    if (ownSsrc_ == s.ssrc) ownSsrc_ = ~s.ssrc;
    s.rtcp.writeReceiverReport(ownSsrc_, 1, &block);
    rtp::RTCPWriter::SdesItem item;
    item.ssrc = ownSsrc_;
    s.rtcp.writeSDES(item);
    if (!s.rtcp.finish()) return;
    if (interleaved_ && tcpClient_ && s.rtcpChannel >= 0)
        tcpClient_->send(reinterpret_cast<const char*>(s.rtcp.data()), s.rtcp.size());
}

}  // namespace kmedia::transport
