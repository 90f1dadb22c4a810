/*
 * Cuts a byte stream into units and frames, checks and decrypts them, and hands stamped payload
 * pieces to a sink, by default one that fills an audio and a video queue. parse() runs a state
 * machine in a loop: a unit header is found, its payload checked, then frame header, payload and
 * padding follow until the unit is used up. Handlers share unit_, frame_ and two buffers, the
 * input and the decrypted bytes. A handler short of input, or refused by the sink, keeps its
 * state, so the next parse() resumes there. Input and sink must be set before parsing.
 */
#include "media/demux/cs_demux.h"

#include <algorithm>
#include <cstring>
#include <string>

#include <openssl/err.h>

#include "media/codec/adts_header.h"
#include "media/codec/frame_split.h"
#include "media/codec/media_codec_type.h"
#include "util/crypto/crc16.h"
#include "util/log/log.h"
#include "util/string/hex.h"
#include "util/time/stamp_arithmetic.h"

namespace kmedia::demux {

using knet::utils::AESCrypt;
using kutil::Log;
using kutil::container::ESBufferFrame;
using kutil::container::ESBufferFrameHeader;
using kutil::container::ESBufferQueue;
using kutil::container::SystemBuffer;

namespace {

const char kTag[] = "CSDemux";
// findUnit() searches for these bytes to locate a unit, both in normal running and after a damaged
// unit was given up.
const char kMagic[4] = {char(0xF5), char(0xA7), char(0x93), char(0xDB)};
constexpr int32_t kMagicSize = 4;

// Internal answer of a state handler: go on with next_ in the same step.
// A loop, not nested calls, chains the states, so a unit of many small
// frames cannot deepen the stack.
constexpr int32_t kContinue = 100;

// First sizes of the decrypted-bytes buffer, 2 MiB or 1 MiB, chosen by smallPlainBuffer_. They are
// minimums: decryptRegion() allocates more when a region needs it.
constexpr int32_t kPlainBufferBytes = 2 << 20;
constexpr int32_t kSmallPlainBufferBytes = 1 << 20;
constexpr int32_t kHexKeyDigits = 32;
// Media codec of audio byte 0x45; no decoder of this system knows it.
constexpr int32_t kCodecAudio250 = 250;

// Values compared with the frame header: byte 12 holds the media type, byte 13 the frame type,
// byte 19 the flag bits.
constexpr uint8_t kFrameKey = 1;
constexpr uint8_t kFrameVirtualKey = 4;
constexpr uint8_t kMediaVideo = 0;
constexpr uint8_t kMediaAudio = 1;
constexpr uint8_t kFlagDecodeOnly = 0x01;
constexpr uint8_t kFlagDtsOffset = 0x02;

// Reads n bytes as a big-endian number, most significant first: the bytes 01 02 give 0x0102, which
// is 258. At most 8 bytes fit the result.
uint64_t be(const uint8_t* p, int n) {
    uint64_t v = 0;
    for (int i = 0; i < n; ++i) v = (v << 8) | p[i];
    return v;
}

// CRC-16/ARC of `n` readable bytes, in at most two contiguous pieces.
uint16_t crcOf(const SystemBuffer& buf, int32_t n) {
    // The caller must have checked that n bytes are readable; none are consumed. With n = 100 and
    // 60 bytes up to the wrap, the register takes 60 bytes and then 40 from offset 60, the same
    // result as one run.
    uint16_t reg;
    kutil::crypto::crc16Init(reg);
    const int32_t first = std::min(n, buf.contiguousReadable(0));
    kutil::crypto::crc16Update(reg, buf.dataAt(0), first);
    if (n > first) kutil::crypto::crc16Update(reg, buf.dataAt(first), n - first);
    return kutil::crypto::crc16Value(reg);
}

// Describes the oldest entry of this thread's OpenSSL error queue, then empties the queue, so that
// a later failure is not reported with a leftover of this one.
std::string opensslError() {
    char text[256] = "unknown";
    if (const unsigned long e = ERR_get_error()) ERR_error_string_n(e, text, sizeof text);
    ERR_clear_error();
    return text;
}

// A missing buffer counts as empty, because plain_ does not exist before the first decryption.
bool isEmpty(const SystemBuffer* buf) { return !buf || buf->readableSize() == 0; }

// Stamps are raw 64-bit fields from the server, so their arithmetic must
// stay defined for any value. The step between two stamps is taken modulo
// 2^64, as between readings of a counter that may wrap; sums and
// differences with it stop at the ends of the range.
using kutil::time::saturatingAdd;
using kutil::time::saturatingSub;

// Length of a valid PKCS#7 padding at the end of `data`, else 0.
int32_t pkcs7PaddingOf(const uint8_t* data, int32_t n) {
    // Padding can only end a whole number of blocks. For 32 bytes ending in 4, bytes 28 to 31 must
    // all be 4 and the answer is 4; a single different byte gives 0 and nothing is cut.
    if (n < static_cast<int32_t>(AESCrypt::kBlockSize) || n % AESCrypt::kBlockSize != 0) return 0;
    const uint8_t pad = data[n - 1];
    if (pad == 0 || pad > AESCrypt::kBlockSize) return 0;
    for (int32_t i = n - pad; i < n; ++i) {
        if (data[i] != pad) return 0;
    }
    return pad;
}

}  // namespace

CSDemux::CSDemux() = default;
CSDemux::~CSDemux() = default;

// Maps the codec byte of the unit header; an unknown code becomes kCodecNone and does not stop the
// parser.
int32_t CSDemux::videoCodecOf(uint8_t code) {
    switch (code) {
    case 0: return kCodecH264;
    case 1: return kCodecH265;
    case 2: return kCodecMjpeg;
    default: return kCodecNone;
    }
}

// As for video, an unknown code gives kCodecNone. findUnit() then leaves the stored audio
// description as it is.
int32_t CSDemux::audioCodecOf(uint8_t code) {
    switch (code) {
    case 0x40: return kCodecPcmS16Le;
    case 0x41: return kCodecG722;
    case 0x42: return kCodecG711A;
    case 0x43: return kCodecG711U;
    case 0x44: return kCodecG726;
    case 0x45: return kCodecAudio250;
    case 0x46: return kCodecMp2;
    case 0x47: return kCodecAac;
    default: return kCodecNone;
    }
}

// Bytes that fill a frame up to its alignment. Code 2 aligns to 8: a length of 13 gives 8 * (12 /
// 8 + 1) - 13 = 3, and a length of 16 gives 0. Codes outside 1 to 4 mean no padding.
uint32_t CSDemux::paddingFor(uint8_t alignmentCode, uint32_t length) {
    uint32_t a = 0;
    switch (alignmentCode) {
    case 1: a = 4; break;
    case 2: a = 8; break;
    case 3: a = 16; break;
    case 4: a = 32; break;
    default: return 0;
    }
    // Unsigned arithmetic on purpose: a length of 0 gives no padding.
    return a * ((length - 1) / a + 1) - length;
}

void CSDemux::setInput(std::shared_ptr<SystemBuffer> input) { input_ = std::move(input); }

// Replaces any sink set earlier by the standard one; a setFrameSink() call afterwards replaces it
// in turn. The queues are plain pointers and must stay valid while they are set here. The open
// flags are cleared because they described tails of the previous queues.
void CSDemux::setOutputQueues(ESBufferQueue* audio, ESBufferQueue* video) {
    audioQueue_ = audio;
    videoQueue_ = video;
    audioOpen_ = videoOpen_ = false;
    sink_ = [this](Data& piece) { return standardSink(piece); };
}

void CSDemux::setFrameSink(FrameSink sink) { sink_ = std::move(sink); }

void CSDemux::setStatusCallback(StatusCallback callback) { statusCallback_ = std::move(callback); }

// Both texts must be 32 hex digits, 16 bytes each; null is treated as an empty text and so fails
// the length test. The new key is used from the next decrypted region on, since decryptRegion()
// copies it anew for each one.
void CSDemux::setDecryptKey(const char* keyHex, const char* ivHex) {
    if (!key_) key_ = std::make_unique<AESCrypt::Param>();
    char key[AESCrypt::kKeySize] = {};
    char iv[AESCrypt::kKeySize] = {};
    const std::string keyText = keyHex ? keyHex : "";
    const std::string ivText = ivHex ? ivHex : "";
    // A short or damaged text would give a wrong key that decrypts to
    // garbage; no key at all stops the parser with a clear answer instead.
    if (keyText.size() != kHexKeyDigits || ivText.size() != kHexKeyDigits ||
        !kutil::string::hexToBytes(keyText, sizeof key, key) || !kutil::string::hexToBytes(ivText, sizeof iv, iv)) {
        Log::print(Log::Error, kTag, "[%p] decrypt key or iv is not %d hex digits, key unset",
                   static_cast<void*>(this), kHexKeyDigits);
        *key_ = AESCrypt::Param();
        return;
    }
    key_->setKey(key, sizeof key);
    key_->setIv(iv, sizeof iv);
    key_->mode = AESCrypt::ModeCBC;
    key_->padding = AESCrypt::PaddingPKCS7;
}

// Mode -1 is one of the conditions on which decrypt() answers kNoKey; a later setDecryptKey() with
// valid texts sets the mode again.
void CSDemux::clearDecryptKey() {
    if (key_) key_->mode = -1;
}

// A hard reset forgets the source clock and restarts output at timingBase_, ignoring seconds. A
// soft one moves the output only if it still stands at the base: with base 0 and 5 seconds it
// becomes 5000000. Both make the audio description count as changed, so it is offered again before
// the next audio frame.
void CSDemux::reset(int64_t seconds, bool hard) {
    if (hard) {
        lastSourcePts_ = -1;
        ptsStep_ = -1;
        outputPts_ = timingBase_;
    } else if (outputPts_ == timingBase_) {
        outputPts_ = timingBase_ + seconds * 1000000;
    }
    setState(Status::FindUnit);
    audioInfo_ = CSAudioInfo();
    audioInfoChanged_ = true;
}

// A queue that is not set counts as empty, so a stream with only one of them can still be reported
// as empty.
bool CSDemux::outputQueuesEmpty() const {
    return (!audioQueue_ || audioQueue_->size() == 0) && (!videoQueue_ || videoQueue_->size() == 0);
}

// Sets both the state that the next parse() resumes from and the one the running loop takes next.
// The callback runs inside the handler, before it has finished its work.
void CSDemux::setState(Status s) {
    state_ = s;
    next_ = s;
    if (statusCallback_) statusCallback_(s);
}

// With encryption 2 the whole payload, frame headers included, has been moved to plain_; otherwise
// frame headers are read from the input.
SystemBuffer* CSDemux::unitBuffer() const {
    return unit_.encryption == 2 && plain_ ? plain_.get() : input_.get();
}

// Differs from unitBuffer() with encryption 1, where single frames are decrypted: their payload is
// in plain_ while the headers and the other frames stay in the input.
SystemBuffer* CSDemux::frameBuffer() const { return frameInPlain_ && plain_ ? plain_.get() : input_.get(); }

// Half-written frames are dropped from the queues and the rest of the unit stays in the input,
// where the magic search passes over it.
int32_t CSDemux::giveUpUnit() {
    abandonOpenFrames();
    setState(Status::FindUnit);
    return kProgress;
}

// Only the input can still grow, and only while not draining. plain_ holds everything its region
// gave, so waiting for more there would never end.
int32_t CSDemux::shortage(const SystemBuffer* buf) {
    if (!draining_ && buf == input_.get()) return kNeedData;
    return giveUpUnit();
}

// Runs handlers until one answers something other than kContinue. Waiting, progress, a codec
// change and a missing key leave the state alone, so the next call goes on from it; with kNoKey,
// setting a key lets the same unit continue. Other answers drop open frames and restart the
// search.
int32_t CSDemux::parse() {
    if (!input_ || !input_->data()) {
        setState(Status::FindUnit);
        return kFailed;
    }
    int32_t r = kContinue;
    next_ = state_;
    while (r == kContinue) {
        switch (next_) {
        case Status::FindUnit: r = findUnit(); break;
        case Status::CheckUnitCrc: r = checkUnitCrc(); break;
        case Status::ReadFrameHeader: r = readFrameHeader(); break;
        case Status::CheckFrameCrc: r = checkFrameCrc(); break;
        case Status::DeliverFrame: r = deliverFrame(); break;
        case Status::SkipPadding: r = skipPadding(); break;
        case Status::Decrypt: r = decrypt(); break;
        default: r = kProgress; break;
        }
    }
    // Drained is reported only when both buffers are empty, since plain_ may still hold frames
    // after the input has run out.
    if ((r == kProgress || r == kNeedData) && draining_ && isEmpty(input_.get()) && isEmpty(plain_.get())) {
        abandonOpenFrames();
        setState(Status::FindUnit);
        return kDrained;
    }
    if (r == kNeedData || r == kProgress || r == kCodecChanged || r == kNoKey) return r;
    abandonOpenFrames();
    setState(Status::FindUnit);
    return r;
}

int32_t CSDemux::findUnit() {
    // Plaintext left over from an abandoned unit must not be mixed with the next one.
    if (plain_) plain_->reset();
    frameInPlain_ = false;
    SystemBuffer& in = *input_;
    int32_t readable = in.readableSize();
    if (readable < kUnitHeaderSize) {
        if (draining_ && readable > 0) {
            Log::print(Log::Error, kTag, "du header not wait enouth data while draining, drop the current data:%d",
                       readable);
            in.consume(readable);
        }
        return kNeedData;
    }
    const SystemBuffer::Offset at = in.find(kMagic, kMagicSize);
    if (!at) {
        // A magic may straddle the next arrival; with no arrival to come,
        // nothing needs keeping.
        in.consume(draining_ ? readable : readable - kMagicSize);
        return kNeedData;
    }
    // Once the bytes in front are gone, the magic lies at offset 0. If the header is still
    // incomplete, the next call finds it there.
    if (*at > 0) {
        Log::print(Log::Error, kTag, "the magic code not at the start pos, drop the crash data(%d)", *at);
        in.consume(*at);
        readable -= *at;
        if (readable < kUnitHeaderSize) return kNeedData;
    }

    uint8_t h[kUnitHeaderSize];
    in.peek(0, kUnitHeaderSize, h);
    in.consume(kUnitHeaderSize);
    const uint32_t payload = static_cast<uint32_t>(be(h + 4, 4));
    // A payload that could never be in the input buffer at once would be
    // waited for for ever; the unit is dropped and the search goes on.
    const int64_t maxPayload = static_cast<int64_t>(in.capacity()) - kUnitHeaderSize;
    // The limit also keeps the payload length within int32_t, which the casts in checkUnitCrc()
    // and decrypt() rely on.
    if (static_cast<int64_t>(payload) > maxPayload) {
        Log::print(Log::Error, kTag, "du payload len %u can never fit the input buffer(%lld), drop the du", payload,
                   static_cast<long long>(maxPayload));
        return kProgress;
    }
    unit_ = UnitHeader();
    unit_.payloadLeft = payload;
    unit_.unitTime = static_cast<int64_t>(be(h + 8, 8));
    unit_.encryption = h[17];
    unit_.videoCodec = videoCodecOf(h[18]);
    unit_.audioCodec = audioCodecOf(h[19]);
    unit_.sampleRate = codec::aacSampleRate(h[20]);
    unit_.bits = h[21];
    unit_.channels = h[22];
    unit_.alignment = h[23];
    unit_.crc = static_cast<uint16_t>(be(h + 24, 2));
    setState(Status::CheckUnitCrc);

    // The description is compared field by field, so repeated unit headers with the same values do
    // not send the record again.
    if (unit_.audioCodec != kCodecNone) {
        const CSAudioInfo now{unit_.audioCodec, unit_.sampleRate, unit_.channels, unit_.bits};
        if (now.codec != audioInfo_.codec || now.sampleRate != audioInfo_.sampleRate ||
            now.channels != audioInfo_.channels || now.bits != audioInfo_.bits) {
            Log::print(Log::Debug, kTag,
                       "audio info change codec(%d, %d), sample_rate(%d, %d), channel(%d, %d), bits(%d, %d)",
                       audioInfo_.codec, now.codec, audioInfo_.sampleRate, now.sampleRate, audioInfo_.channels,
                       now.channels, audioInfo_.bits, now.bits);
            audioInfo_ = now;
            audioInfoChanged_ = true;
        }
    }
    // CheckUnitCrc is already stored as the state, so after kCodecChanged the next parse() goes on
    // with this same unit. The two changed flags stay set until deliverFrame() has passed the news
    // on.
    if (unit_.audioCodec == audioCodec_ && unit_.videoCodec == videoCodec_) return kContinue;
    Log::print(Log::Debug, kTag, "codec change video:(%d,%d), audio:(%d,%d)", unit_.videoCodec, videoCodec_,
               unit_.audioCodec, audioCodec_);
    if (unit_.audioCodec != audioCodec_) audioCodecChanged_ = true;
    if (unit_.videoCodec != videoCodec_) videoCodecChanged_ = true;
    audioCodec_ = unit_.audioCodec;
    videoCodec_ = unit_.videoCodec;
    return kCodecChanged;
}

// Waits for the whole payload and compares its checksum without consuming anything. After a
// mismatch the search therefore starts right behind the bad header and can still find a unit that
// begins inside the claimed payload.
int32_t CSDemux::checkUnitCrc() {
    SystemBuffer& in = *input_;
    const int32_t n = static_cast<int32_t>(unit_.payloadLeft);
    if (in.readableSize() < n) {
        if (!draining_) return kNeedData;
        // A cut unit at the end of the stream is parsed without its checksum. FindUnit is stored
        // as the state, while next_ below still leads to the frame header in this step.
        setState(Status::FindUnit);
        Log::print(Log::Debug, kTag, "current du can not get the whole data to check crc, try to parse frame");
    } else if (crcOf(in, n) != unit_.crc) {
        Log::print(Log::Error, kTag, "crc check error, to find next dataunit header(%d)", n);
        setState(Status::FindUnit);
        return kProgress;
    } else {
        setState(Status::ReadFrameHeader);
    }
    if (unit_.encryption == 2) {
        setState(Status::Decrypt);
        return kContinue;
    }
    next_ = Status::ReadFrameHeader;
    return kContinue;
}

// payloadLeft counts the bytes of the unit not yet taken, in the input or in plain_. It is reduced
// by the header here, and later by payload and padding, and its reaching 0 ends the unit.
int32_t CSDemux::readFrameHeader() {
    if (unit_.payloadLeft == 0) {
        setState(Status::FindUnit);
        return kProgress;
    }
    // The rest of the unit cannot hold a frame: the magic search skips it.
    if (unit_.payloadLeft < static_cast<uint32_t>(kFrameHeaderSize)) return giveUpUnit();
    SystemBuffer* buf = unitBuffer();
    if (buf->readableSize() < kFrameHeaderSize) return shortage(buf);

    uint8_t h[kFrameHeaderSize];
    buf->peek(0, kFrameHeaderSize, h);
    buf->consume(kFrameHeaderSize);
    unit_.payloadLeft -= kFrameHeaderSize;
    frame_ = FrameHeader();
    frame_.pts = static_cast<int64_t>(be(h, 8));
    frame_.lengthLeft = static_cast<uint32_t>(be(h + 8, 4));
    frame_.mediaType = h[12];
    frame_.frameType = h[13];
    frame_.crc = static_cast<uint16_t>(be(h + 14, 2));
    frame_.flags = h[19];
    frame_.dtsOffset = static_cast<int32_t>(be(h + 20, 4));
    headerReady_ = false;
    payloadAccounted_ = false;
    frameInPlain_ = buf == plain_.get();
    setState(Status::CheckFrameCrc);

    // Lengths are checked before any byte of the frame is read or decrypted.
    if (frame_.lengthLeft > unit_.payloadLeft) {
        setState(Status::FindUnit);
        Log::print(Log::Debug, kTag, "frame data len error, to find next dataunit header(%u)(%u)",
                   frame_.lengthLeft, unit_.payloadLeft);
        return kProgress;
    }
    if (draining_ && static_cast<uint32_t>(buf->readableSize()) < frame_.lengthLeft) {
        setState(Status::FindUnit);
        Log::print(Log::Error, kTag, "frame data len error not enough in draining %u < %u", frame_.lengthLeft,
                   unit_.payloadLeft);
        return kProgress;
    }
    // Padding that would run past the unit is cut at its end.
    paddingLeft_ = std::min(paddingFor(unit_.alignment, frame_.lengthLeft), unit_.payloadLeft - frame_.lengthLeft);
    // The start flag stays set until the sink has taken a first byte of this frame, across as many
    // parse() calls as that needs.
    if (frame_.mediaType == kMediaVideo) {
        videoFrameStart_ = true;
    } else {
        audioFrameStart_ = true;
    }
    return kContinue;
}

// Says which frames carry ciphertext when encryption is 1: key and virtual key frames and all
// audio. Other video frames go straight to delivery.
bool CSDemux::encryptedFrame() const {
    return frame_.frameType == kFrameKey || frame_.frameType == kFrameVirtualKey || frame_.mediaType == kMediaAudio;
}

// A checksum of 0 means that none is tested, and no wait for the payload happens here. With
// encryption 1 the sum covers the ciphertext, since this state comes before Decrypt; with
// encryption 2 it covers the decrypted bytes.
int32_t CSDemux::checkFrameCrc() {
    SystemBuffer* buf = frameBuffer();
    const int32_t n = static_cast<int32_t>(frame_.lengthLeft);
    if (frame_.crc != 0) {
        if (buf->readableSize() < n) return shortage(buf);
        if (crcOf(*buf, n) != frame_.crc) {
            setState(Status::FindUnit);
            Log::print(Log::Error, kTag, "frame check error (%d), to find next dataunit header(%u)",
                       frame_.mediaType, unit_.payloadLeft);
            return kProgress;
        }
    }
    setState(unit_.encryption == 1 && encryptedFrame() ? Status::Decrypt : Status::DeliverFrame);
    return kContinue;
}

// Serves both schemes: encryption 1 decrypts the current frame and goes on to delivery, otherwise
// the whole payload is decrypted before its first frame header is read. Without a usable key
// nothing is consumed.
int32_t CSDemux::decrypt() {
    if (unit_.encryption == 0) return kFailed;
    if (!key_ || key_->mode == -1 || !key_->hasKey()) return kNoKey;
    if (unit_.encryption == 1) {
        // The frame's ciphertext and its padding leave the input together,
        // so the payload count stays right whatever the plaintext length.
        const int64_t need = static_cast<int64_t>(frame_.lengthLeft) + paddingLeft_;
        if (input_->readableSize() < need) {
            if (!draining_) return kNeedData;
            setState(Status::FindUnit);
            return kProgress;
        }
        // Take 48 bytes of ciphertext with 16 of alignment padding. The input loses 64 and
        // payloadLeft drops by 64 at once. If the plaintext is 45 bytes, lengthLeft becomes 45,
        // and payloadAccounted_ keeps deliverFrame() from subtracting those again.
        const int32_t plain = decryptRegion(static_cast<int32_t>(frame_.lengthLeft));
        if (plain < 0) return kDecryptFailed;
        input_->consume(static_cast<int32_t>(paddingLeft_));
        unit_.payloadLeft -= static_cast<uint32_t>(need);
        payloadAccounted_ = true;
        frameInPlain_ = true;
        frame_.lengthLeft = static_cast<uint32_t>(plain);
        paddingLeft_ = 0;
        setState(Status::DeliverFrame);
        return kContinue;
    }
    const int32_t plain = decryptRegion(static_cast<int32_t>(unit_.payloadLeft));
    if (plain < 0) return kDecryptFailed;
    // From here on the count is of plaintext bytes in plain_, without the PKCS#7 padding; the
    // ciphertext has already left the input.
    unit_.payloadLeft = static_cast<uint32_t>(plain);
    setState(Status::ReadFrameHeader);
    return kContinue;
}

// Decrypts n bytes from the front of the input into an emptied plain_ and returns the plaintext
// length, which may be 0. The ciphertext is consumed only on success.
int32_t CSDemux::decryptRegion(int32_t n) {
    // EVP padding stays off: the last block is checked here, so a region
    // whose last block carries no valid padding keeps its full length.
    AESCrypt::Param param = *key_;
    // Changes a copy, so key_ keeps its own settings. The cipher is initialised for every region,
    // which restarts the CBC chain from the configured IV.
    param.mode = AESCrypt::ModeCBC;
    param.padding = AESCrypt::PaddingNone;
    if (!crypt_.init(param)) {
        Log::print(Log::Error, kTag, "aes decrypt init error, %s", opensslError().c_str());
        return kDecryptFailed;
    }
    SystemBuffer& in = *input_;
    if (n > in.readableSize()) {
        // Only while draining: the whole blocks of a cut payload still
        // decrypt; its frames are checked against what they give.
        n = in.readableSize();
        n -= n % static_cast<int32_t>(AESCrypt::kBlockSize);
    }
    if (n <= 0) {
        if (plain_) plain_->reset();
        return 0;
    }
    // Two spare blocks leave space for what the cipher calls may write beyond n. A region of
    // 1048576 bytes needs 1048608, so even the 1 MiB first size is raised.
    const int32_t room = n + static_cast<int32_t>(2 * AESCrypt::kBlockSize);
    if (!plain_) {
        plain_ = SystemBuffer::create();
        if (!plain_->allocate(std::max(room, smallPlainBuffer_ ? kSmallPlainBufferBytes : kPlainBufferBytes))) {
            plain_.reset();
            return kDecryptFailed;
        }
    }
    plain_->reset();
    if (plain_->writableSize() < room) {
        Log::print(Log::Debug, kTag, "aes decrypt plain buffer not enough, realloc, (%d < %d)",
                   plain_->writableSize(), n);
        if (!plain_->allocate(room)) {
            plain_.reset();
            return kDecryptFailed;
        }
    }
    // Taken only after a possible reallocation, which may move the memory.
    char* out = plain_->writePointer();
    const int32_t first = std::min(n, in.contiguousReadable(0));
    int32_t made = crypt_.decryptUpdate(in.dataAt(0), first, out);
    if (made < 0) {
        Log::print(Log::Error, kTag, "aes decrypt update data error cipher_len:%d, plainLen:%d, %s", first, 0,
                   opensslError().c_str());
        return kDecryptFailed;
    }
    // The second piece continues the same CBC chain, and its output is appended. A block split by
    // the wrap is completed here: with 64 bytes split as 50 and 14, 48 come out first and 16 now.
    if (n > first) {
        const int32_t more = crypt_.decryptUpdate(in.dataAt(first), n - first, out + made);
        if (more < 0) {
            Log::print(Log::Error, kTag, "aes decrypt update data error2 cipher_len:%d, plainLen:%d, %s", first,
                       made, opensslError().c_str());
            return kDecryptFailed;
        }
        made += more;
    }
    // Without EVP padding the final step only fails on a partial last block.
    const int32_t last = crypt_.decryptFinal(out + made);
    if (last < 0) {
        Log::print(Log::Error, kTag, "aes decrypt final data error plainLen:%d, %s", made, opensslError().c_str());
        return kDecryptFailed;
    }
    made += last;
    // Only the bytes in front of the padding are committed, so readers of plain_ never see it: 48
    // bytes ending in three bytes of value 3 leave 45.
    made -= pkcs7PaddingOf(reinterpret_cast<const uint8_t*>(out), made);
    if (made > 0) plain_->commitWriteUnchecked(made);
    in.consume(n);
    return made;
}

// Must run once per frame, because it moves outputPts_ on. A negative timingBase_ passes source
// stamps through; otherwise output follows the steps between source stamps. From base 0, source
// stamps 5000 and 45000 become 0 and 40000.
void CSDemux::stampFrame(ESBufferFrameHeader& header) {
    const bool decodeOnly = forceDecodeOnly_ || (frame_.flags & kFlagDecodeOnly);
    int64_t pts;
    if (timingBase_ < 0) {
        pts = frame_.pts;
    } else if (decodeOnly && lastSourcePts_ < 0) {
        // No ordinary frame has set the clock yet, so there is no earlier output stamp to repeat.
        // The clock itself is left untouched, as in the next branch.
        pts = kDecodeOnlyFirstPts;
    } else if (decodeOnly) {
        Log::print(Log::Debug, kTag, "frame is decode only, adjust current pts to last:%lld, %d, flag:0x%02x",
                   static_cast<long long>(outputPts_), forceDecodeOnly_ ? 1 : 0, frame_.flags);
        pts = outputPts_;
    } else {
        if (lastSourcePts_ == -1) lastSourcePts_ = frame_.pts;
        const int64_t step = kutil::time::wrappingSub(frame_.pts, lastSourcePts_);
        // Keeps the first step that is not zero, for use at a rebase. A backward step is stored as
        // a negative value and so is replaced by the next nonzero one.
        if (ptsStep_ < 0 && frame_.pts != lastSourcePts_) ptsStep_ = step;
        outputPts_ = saturatingAdd(outputPts_, step);
        lastSourcePts_ = frame_.pts;
        pts = outputPts_;
    }
    header.pts = pts;
    header.dts = (frame_.flags & kFlagDtsOffset) ? saturatingSub(pts, frame_.dtsOffset) : pts;
    header.setFrameType(codec::kEsMediaFrame);
}

int32_t CSDemux::deliverAudioInfo() {
    Data info;
    info.mediaType = kMediaAudio;
    info.firstChunk = info.lastChunk = true;
    info.data = reinterpret_cast<const char*>(&audioInfo_);
    info.size = sizeof audioInfo_;
    info.header = header_;
    info.header.setFrameType(codec::kEsSideFrame);
    // Anything short of the whole record is a refusal: it is offered again.
    if (!sink_ || sink_(info) < info.size) return kNeedData;
    audioInfoChanged_ = false;
    // The record has already carried the codec code in its header, so the audio frame that follows
    // does not repeat it.
    header_.setHasExtra32(false);
    return kProgress;
}

// Announces the new video codec with a piece that has a header but no payload. On refusal the flag
// stays set, and deliverFrame() offers the marker again on the next call.
int32_t CSDemux::deliverCodecMarker() {
    Data marker;
    marker.mediaType = kMediaVideo;
    marker.firstChunk = true;
    marker.header.setFrameType(codec::kEsMarkerFrame);
    marker.header.setHasExtra32(true);
    marker.header.setExtra32(videoCodec_);
    if (!sink_ || sink_(marker) < 0) {
        Log::print(Log::Error, kTag, "frame data video new codec callback error");
        return kNeedData;
    }
    videoCodecChanged_ = false;
    return kProgress;
}

// First builds the frame's header, once, then offers the payload. headerReady_ lets a resumed call
// skip the first part, so the frame is not stamped twice. An audio record or codec marker goes out
// before the stamp, so their refusal does not move the clock.
int32_t CSDemux::deliverFrame() {
    if (!headerReady_) {
        if (frame_.mediaType == kMediaAudio) {
            header_ = ESBufferFrameHeader();
            header_.setExtra32(audioCodec_);
            header_.setHasExtra32(audioCodecChanged_);
            if (audioInfoChanged_ && deliverAudioInfo() != kProgress) return kNeedData;
            audioCodecChanged_ = false;
        } else if (frame_.mediaType == kMediaVideo) {
            // Joins a new source clock to the running output. With the output at 40000 and a step
            // of 40000, the next ordinary frame gets 80000, whatever its source stamp is. The
            // request is cleared before the marker is offered, so a refused marker does not add
            // the step twice.
            if (rebaseRequested_ && timingBase_ >= 0) {
                lastSourcePts_ = -1;
                if (ptsStep_ > 0) outputPts_ = saturatingAdd(outputPts_, ptsStep_);
                ptsStep_ = -1;
                rebaseRequested_ = false;
            }
            if (videoCodecChanged_ && deliverCodecMarker() != kProgress) return kNeedData;
            header_ = ESBufferFrameHeader();
            const bool decodeOnly = forceDecodeOnly_ || (frame_.flags & kFlagDecodeOnly);
            // Every MJPEG picture counts as a key frame, whatever its frame type says. Key and
            // virtual key frames also carry the unit's time in the 64-bit extra field.
            if (frame_.frameType == kFrameKey || videoCodec_ == kCodecMjpeg) {
                header_.setI(true);
                if (decodeOnly) {
                    Log::print(Log::Debug, kTag, "frame is decode only, %d, flag:0x%02x", forceDecodeOnly_ ? 1 : 0,
                               frame_.flags);
                    header_.setDecodeOnlyI(true);
                }
                header_.setHasExtra64(true);
                header_.setExtra64(unit_.unitTime);
            } else if (frame_.frameType == kFrameVirtualKey) {
                header_.setVirtualI(true);
                header_.setHasExtra64(true);
                header_.setExtra64(unit_.unitTime);
            }
        } else {
            Log::print(Log::Error, kTag, "not support media type:%d", frame_.mediaType);
            return kFailed;
        }
        stampFrame(header_);
        headerReady_ = true;
    }

    SystemBuffer* buf = frameBuffer();
    bool& frameStart = frame_.mediaType == kMediaVideo ? videoFrameStart_ : audioFrameStart_;
    // Two rounds cover a payload that wraps in the buffer. A frame of 300 bytes with 200 before
    // the wrap goes out as 200 marked first and 100 marked last. An empty frame produces no piece.
    for (int piece = 0; piece < 2 && frame_.lengthLeft > 0; ++piece) {
        const int32_t avail = static_cast<int32_t>(
            std::min<int64_t>(buf->readableSize(), static_cast<int64_t>(frame_.lengthLeft)));
        const int32_t run = std::min(avail, buf->contiguousReadable(0));
        if (run <= 0) break;
        Data d;
        d.mediaType = frame_.mediaType;
        d.lastChunk = static_cast<uint32_t>(run) == frame_.lengthLeft;
        d.firstChunk = frameStart;
        d.data = buf->dataAt(0);
        d.size = run;
        d.header = header_;
        // Without a sink the bytes count as taken and are discarded. A negative answer consumes
        // nothing.
        const int32_t taken = sink_ ? sink_(d) : run;
        if (taken < 0) return kNeedData;
        const int32_t used = std::min(taken, run);
        // The frame starts with the first byte the sink takes, not with the
        // first offer: a refused first piece is offered again as the start.
        if (used > 0) frameStart = false;
        buf->consume(used);
        frame_.lengthLeft -= static_cast<uint32_t>(used);
        if (!payloadAccounted_) unit_.payloadLeft -= static_cast<uint32_t>(used);
        // The sink is full for now. The bytes it took are gone from the buffer, and the next call
        // offers the rest with the same header.
        if (used < run) return kNeedData;
    }
    if (frame_.lengthLeft > 0) {
        if (!draining_ && buf == input_.get()) return kNeedData;
        Log::print(Log::Error, kTag, "frame data not enough, try to find next du header(%u)", frame_.lengthLeft);
        return giveUpUnit();
    }
    setState(Status::SkipPadding);
    return kContinue;
}

// Ends a frame and chooses between the next frame header and the next unit. For a frame decrypted
// on its own paddingLeft_ is already 0, so nothing is skipped in plain_.
int32_t CSDemux::skipPadding() {
    SystemBuffer* buf = frameBuffer();
    if (static_cast<uint32_t>(buf->readableSize()) < paddingLeft_) {
        if (!draining_ && buf == input_.get()) return kNeedData;
        Log::print(Log::Error, kTag, "frame trash align wait to drain, try to find next du header(%u)",
                   paddingLeft_);
        setState(Status::FindUnit);
        return kProgress;
    }
    buf->consume(static_cast<int32_t>(paddingLeft_));
    unit_.payloadLeft -= std::min(paddingLeft_, unit_.payloadLeft);
    paddingLeft_ = 0;
    setState(Status::ReadFrameHeader);
    // A finished unit returns kProgress instead of kContinue, which gives the caller control
    // between units.
    if (unit_.payloadLeft == 0) {
        setState(Status::FindUnit);
        return kProgress;
    }
    return kContinue;
}

void CSDemux::abandonOpenFrames() {
    // A frame cut short stays behind as the queue's open tail; dropped, it
    // cannot be joined to the next frame's bytes.
    if (videoOpen_ && videoQueue_) videoQueue_->dropTail();
    if (audioOpen_ && audioQueue_) audioQueue_->dropTail();
    videoOpen_ = audioOpen_ = false;
}

// Joins the pieces of a frame at the tail of its queue and returns the bytes taken. An answer of 0
// makes deliverFrame() keep the piece and offer it again.
int32_t CSDemux::standardSink(Data& piece) {
    ESBufferQueue* queue = piece.mediaType != kMediaVideo ? audioQueue_ : videoQueue_;
    // A stream without a queue is accepted and thrown away, so that it cannot hold up the other
    // one.
    if (!queue) return piece.size;
    bool& open = piece.mediaType != kMediaVideo ? audioOpen_ : videoOpen_;
    // A header-only marker must not follow half a frame, so an open tail is dropped before the
    // push.
    if (!piece.data || piece.size < 0) {
        if (open) queue->dropTail();
        open = false;
        ESBufferFrame marker;
        static_cast<ESBufferFrameHeader&>(marker) = piece.header;
        return queue->push(&marker) ? 0 : -1;
    }
    if (piece.size == 0) return 0;
    // The limit is tested for every piece, also in the middle of a frame; 0 or less means no
    // limit.
    if (queueFrameLimit_ > 0 && queue->size() >= queueFrameLimit_) return 0;
    queue->setClockRate(kClockRate);
    // A new frame begins while the previous one never got its last piece; the incomplete tail
    // goes, or the two would be joined.
    if (piece.firstChunk && open) {
        queue->dropTail();
        open = false;
    }
    // The last argument starts a new tail frame. It is also true for a later piece when no frame
    // is open, as there is no tail to extend.
    if (!queue->write(piece.data, static_cast<unsigned>(piece.size), piece.firstChunk || !open)) return 0;
    open = true;
    queue->setTailHeader(piece.header);
    // Splitting waits for the last piece, because only then does the tail hold the whole payload.
    // The tail is then closed, and abandonOpenFrames() will not drop it.
    if (piece.lastChunk) {
        const int32_t size = queue->tailSize();
        if (piece.mediaType != kMediaVideo) {
            codec::splitAacFrames(size, audioCodec_, queue);
        } else {
            codec::splitVideoFrame(1, size, videoCodec_, queue);
        }
        open = false;
    }
    return piece.size;
}

}  // namespace kmedia::demux
