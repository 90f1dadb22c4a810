/*
 * Drives a transport stream parser and turns what it finds into listener reports and marker frames
 * in the output queues. process() repeats normalStep(), or waitingStep() while seek signals are
 * still owed, until the input runs short or ends. Private packets go to handleSignal(), which may
 * reset the parser, insert markers or lower the wait count that reset() raised.
 */
#include "media/player/ts_stream_demux.h"

#include <chrono>
#include <utility>

#include "media/codec/frame_split.h"
#include "util/log/log.h"

namespace kmedia::player {

using kmedia::demux::TSDemux;
using kutil::container::ESBufferFrameHeader;
using kutil::Log;

namespace {
constexpr const char* kTag = "Demux";

// Kinds of the signal data.
constexpr uint8_t kSignalElements = 0x10;
constexpr uint8_t kSignalReset = 0xF0;
constexpr uint8_t kSignalTimeInfo = 0xF1;
// Elements of the list.
constexpr uint8_t kElementSeek = 0x00;
constexpr uint8_t kElementChannelState = 0x02;
constexpr uint8_t kElementEnd = 0xFF;

// Codes passed on for the channel-state bytes.
constexpr int32_t kStateDiscontinuityEnd = 4;
constexpr int32_t kStateDiscontinuityBegin = 5;
constexpr int32_t kStateFailed6 = 6;
constexpr int32_t kStateFinished = 2;
constexpr int32_t kStateFailed7 = 7;

// States and codes are separate numberings that overlap: state 2 is a failure and becomes code 6,
// while code 2 means finished and comes from state 3.
int32_t codeOfChannelState(uint8_t state) {
    switch (state) {
    case 0: return kStateDiscontinuityEnd;
    case 2: return kStateFailed6;
    case 3: return kStateFinished;
    case 4: return kStateFailed7;
    default: return kStateDiscontinuityBegin;  // 1 and 5-255
    }
}

ESBufferFrameHeader signalFrame() {
    ESBufferFrameHeader h;
    h.setFrameType(kmedia::codec::kEsMarkerFrame);
    return h;
}
}  // namespace

TSStreamDemux::TSStreamDemux() {
    parser_.setKeyFrameDetection(true);
    parser_.setSplitMode(1);
}

TSStreamDemux::~TSStreamDemux() = default;

int64_t TSStreamDemux::nowMs() const {
    using namespace std::chrono;
    // A steady clock, so a change of the system time neither stretches nor cuts short the wait for
    // a seek signal.
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void TSStreamDemux::setInput(std::shared_ptr<kutil::container::SystemBuffer> input) {
    parser_.setInput(std::move(input));
}

// Both -1 and a program the parser does not know fall back to entry 0. That entry need not exist,
// so callers compare the index with the number of entries.
int32_t TSStreamDemux::entryIndexFor(int32_t stream) const {
    const int32_t index = stream == -1 ? -1 : parser_.entryIndexOf(stream);
    return index < 0 ? 0 : index;
}

void TSStreamDemux::setOutput(int32_t stream, std::shared_ptr<kutil::container::ESBufferQueue> video,
                              std::shared_ptr<kutil::container::ESBufferQueue> audio) {
    const int32_t index = entryIndexFor(stream);
    // Until the program tables are read there are no entries and the call has no effect; outputs
    // have to be set once a table change has been reported.
    if (index >= static_cast<int32_t>(parser_.entries().size())) return;
    parser_.attachQueues(video.get(), audio.get(), index);
    // The parser was given plain pointers, so this map holds the owners. It is updated after
    // attachQueues, so the queues it replaces are let go only when the parser has the new ones.
    outputs_[parser_.programNumberOf(index)] = {std::move(video), std::move(audio)};
}

void TSStreamDemux::setRepeat(bool on) { parser_.setPtsNormalisation(on ? 1 : 0); }

void TSStreamDemux::reset(int64_t position) {
    parser_.resetTiming();
    // The frames being assembled live in the parser, out of reach of the
    // queue flush that goes with a seek.
    parser_.dropPartialFrames();
    if (position != -1) parser_.setDecodeOnlyBefore(position);
    if (waitForSeekSignal_) {
        // Every seek owes one signal. After two quick seeks the count is 2, and data behind the
        // first signal still belongs to the abandoned position. The time limit runs from the
        // latest seek.
        ++waitCount_;
        waitBeganMs_ = nowMs();
    }
}

void TSStreamDemux::markInputEnd() { parser_.setDraining(); }

bool TSStreamDemux::fillMediaInfo(int32_t stream, MediaInfo* info) {
    if (!info) return false;
    *info = MediaInfo();
    const int32_t index = entryIndexFor(stream);
    if (index >= static_cast<int32_t>(parser_.entries().size())) return false;
    info->videoCodec = parser_.videoCodecOf(index);
    info->audioCodec = parser_.audioCodecOf(index);
    return true;
}

void TSStreamDemux::reportEnd() {
    if (listener_) listener_->onDemuxStatus(-1, kStatusEnded, 0);
}

void TSStreamDemux::reportTableChanges() {
    // Copied: a listener that attaches queues may make the parser read on.
    const std::vector<kmedia::demux::TSChange> changes = parser_.changes();
    for (const auto& change : changes) {
        // For other kinds of change the info keeps its defaults. It lives for one round of the
        // loop, so a listener must copy what it wants to keep.
        MediaInfo info;
        if (change.kind == kProgramAdded || change.kind == kProgramChanged) {
            fillMediaInfo(change.programNumber, &info);
        }
        if (listener_) listener_->onDemuxMediaInfo(change.programNumber, change.kind, &info);
    }
}

TSStreamDemux::Step TSStreamDemux::onNoSync() {
    // With enough bytes at hand the round ends here, and the next process() call carries on.
    if (!parser_.needsMoreData()) return Step::kLeave;
    if (parser_.isDraining()) {
        parser_.reset();
        reportEnd();
        return Step::kReturnEnd;
    }
    return Step::kContinue;
}

TSStreamDemux::Step TSStreamDemux::normalStep() {
    const int r = parser_.parse();
    switch (r) {
    case TSDemux::kTablesChanged:
        reportTableChanges();
        return Step::kContinue;
    case TSDemux::kPrivatePacket: {
        const uint8_t* data = nullptr;
        int32_t size = 0;
        parser_.privatePacket(&data, &size);
        // Handled before the next parse() call, as the bytes are the parser's and not a copy made
        // here.
        handleSignal(data, size);
        return Step::kContinue;
    }
    case TSDemux::kNoInput:
    case TSDemux::kNeedData:
        if (parser_.isDraining()) {
            reportEnd();
            return Step::kReturnEnd;
        }
        // Skips the timeout check in process(), which has nothing to do when no signal is owed.
        return Step::kReturnIdle;
    case TSDemux::kBroken:
        return onNoSync();
    default:
        return r >= 0 ? Step::kContinue : Step::kLeave;
    }
}

TSStreamDemux::Step TSStreamDemux::waitingStep() {
    // Peeking leaves the packet unparsed, so pictures from before the seek can be dropped without
    // reaching the output queues. Only private packets are looked into, since one of them may hold
    // the awaited signal.
    const int r = parser_.peekPacket();
    switch (r) {
    case TSDemux::kPrivatePacket: {
        const uint8_t* data = nullptr;
        int32_t size = 0;
        parser_.privatePacket(&data, &size);
        handleSignal(data, size);
        // Dropped only after the signal was read, because data refers to this packet.
        parser_.dropPacket();
        return Step::kContinue;
    }
    case TSDemux::kNoInput:
    case TSDemux::kNeedData:
        if (parser_.isDraining()) reportEnd();
        return Step::kLeave;
    case TSDemux::kBroken:
        return onNoSync();
    default:
        parser_.dropPacket();
        return r >= 0 ? Step::kContinue : Step::kLeave;
    }
}

int TSStreamDemux::process() {
    for (;;) {
        // Chosen anew each round: once a signal brings the count to 0, the packets behind it are
        // parsed within the same call.
        const Step step = waitCount_ == 0 ? normalStep() : waitingStep();
        if (step == Step::kContinue) continue;
        if (step == Step::kReturnEnd) return kEnded;
        if (step == Step::kReturnIdle) return kIdle;
        break;
    }
    // A lost signal must not block the stream for good. The timeout forgives all owed signals at
    // once, so a count of 3 also drops to 0.
    if (waitCount_ > 0 && nowMs() - waitBeganMs_ >= kSeekSignalWaitMs) {
        waitCount_ = 0;
        Log::print(Log::Debug, kTag, "[%p], Reset wait seek count, because wait seek signal timeout",
                   static_cast<void*>(this));
    }
    return kIdle;
}

void TSStreamDemux::handleSignal(const uint8_t* data, int32_t size) {
    if (!data || size < 1) return;
    switch (data[0]) {
    case kSignalElements:
        break;
    case kSignalReset:
        parser_.reset();
        // The same two settings as in the constructor, applied again after the reset; a change to
        // one place belongs in the other.
        parser_.setSplitMode(1);
        parser_.setKeyFrameDetection(true);
        return;
    case kSignalTimeInfo:
        Log::print(Log::Debug, kTag, "[%p], tsdemux find time info", static_cast<void*>(this));
        return;
    default:
        return;
    }
    // Elements: tag, length, value. An element whose value runs past the
    // data ends the list; one that is too short for its tag is skipped.
    int32_t at = 1;
    // For the bytes 10 02 02 01 03 FF in hex, the element at 1 has tag 02 and length 2, so channel
    // 1 reports state 3, finished. The position moves to 5, where FF ends the list.
    while (at < size) {
        const uint8_t tag = data[at];
        if (tag == kElementEnd || at + 1 >= size) break;
        const int32_t length = data[at + 1];
        const uint8_t* value = data + at + 2;
        // Checked before value is read, so a length that overstates the data never leads to a read
        // past its end.
        if (at + 2 + length > size) break;
        if (tag == kElementSeek) {
            handleSeekSignal();
        } else if (tag == kElementChannelState && length >= 2) {
            handleChannelState(value[0], value[1]);
        }
        at += 2 + length;
    }
}

void TSStreamDemux::handleSeekSignal() {
    Log::print(Log::Debug, kTag, "[%p], tsdemux receive seek signal!! ", static_cast<void*>(this));
    // A signal may arrive after the timeout or without a seek. Without this check the count would
    // turn negative, and process(), which compares it with 0, would stay in waitingStep().
    if (waitCount_ > 0) {
        --waitCount_;
        Log::print(Log::Debug, kTag, "[%p], seek count:%d", static_cast<void*>(this), waitCount_);
    }
    ESBufferFrameHeader h = signalFrame();
    h.setFlag23(true);
    const int32_t entries = static_cast<int32_t>(parser_.entries().size());
    // The signal names no program, so every one gets the marker, whether or not a wait was
    // pending.
    for (int32_t i = 0; i < entries; ++i) parser_.insertFrame(parser_.programNumberOf(i), 1, h);
}

void TSStreamDemux::handleChannelState(int32_t channel, uint8_t stateByte) {
    const int32_t code = codeOfChannelState(stateByte);
    if (code == kStateFinished) {
        Log::print(Log::Debug, kTag, "[%p], tsdemux find ts finish, channelID=%d", static_cast<void*>(this),
                   channel);
        // The end concerns the stream as a whole, so no marker is queued for the channel.
        reportEnd();
        return;
    }
    ESBufferFrameHeader h = signalFrame();
    h.setFlag19(true);
    // The code travels inside the marker, which lets a reader tell failures 6 and 7 apart although
    // neither has a flag of its own.
    h.setExtra32(code);
    if (code == kStateDiscontinuityEnd) {
        Log::print(Log::Debug, kTag, "[%p], tsdemux find discontinuity end, channelID=%d",
                   static_cast<void*>(this), channel);
        h.setFlag26(true);
    } else if (code == kStateDiscontinuityBegin) {
        Log::print(Log::Debug, kTag, "[%p], tsdemux find discontinuity begin, channelID=%d",
                   static_cast<void*>(this), channel);
        h.setFlag27(true);
    }
    Log::print(Log::Debug, kTag, "[%p], tsdemux ts channel status change, channelID=%d, status=%d",
               static_cast<void*>(this), channel, stateByte);
    // Channels count from 0 and program numbers from 1 here: channel 0 is program 1.
    parser_.insertFrame(channel + 1, 0, h);
    // When this marker cannot be queued, the listener is told directly, so the state change is not
    // lost.
    if (parser_.insertFrame(channel + 1, 1, h) != 0 && listener_) listener_->onDemuxStatus(channel + 1, code, 0);
}

}  // namespace kmedia::player
