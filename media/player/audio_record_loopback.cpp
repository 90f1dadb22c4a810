/*
 * Captures what the default output sink plays by recording its monitor source, and passes the
 * samples on unchanged in blocks. open connects and sets up the stream, start uncorks it and
 * launches the capture thread, and that thread reads packets until running_ is cleared. Shutdown
 * joins the thread before it touches the stream, so only one thread reads packets at a time.
 */
#include "media/player/audio_record_loopback.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "util/log/log.h"
#include "util/threads/thread_name.h"

namespace kmedia::player {

namespace {
constexpr const char* kTag = "RecordLoopback";
// The format tag of integer samples, for "not support wav format: %d".
constexpr int kTagPcm = 1;
}  // namespace

AudioRecordLoopback::AudioRecordLoopback(Callback* callback) : AudioRecord(callback) {}

AudioRecordLoopback::~AudioRecordLoopback() {
    // The final packet may still reach the callback from here, so the callback must outlive this
    // object unless stop has already run.
    if (running_.exchange(false) && opened_) finishCapture();
    if (thread_.joinable()) thread_.join();
}

int32_t AudioRecordLoopback::activate() {
    // A thread that has not been joined may still be using input_, which is replaced below.
    if (thread_.joinable()) return -1;
    opened_ = false;
    input_ = platform::AudioInput::connect(kTag, kConnectTimeoutMs);
    if (!input_ || !input_->defaultSink(&sink_) || sink_.monitorSource.empty()) {
        input_.reset();
        return -1;
    }
    return 0;
}

int32_t AudioRecordLoopback::open(int32_t sampleRate, int32_t channels, int32_t bitsPerSample) {
    if (activate() != 0) return -1;
    const platform::CaptureSpec& mix = sink_.spec;
    // Nothing converts samples later, so the request must equal the sink's own format exactly.
    if (mix.sampleRate != sampleRate || mix.bitsPerSample != bitsPerSample || mix.channels != channels) {
        kutil::Log::print(kutil::Log::Error, kTag, "not support format");
        return -1;
    }
    frameBytes_ = static_cast<uint32_t>(bitsPerSample / 8 * channels);
    // The duration is in units of 100 ns. Dividing before multiplying by frameBytes_ rounds to
    // whole frames, so the buffer size never splits one.
    const auto bufferBytes = static_cast<uint32_t>(static_cast<int64_t>(mix.sampleRate) * kBufferDuration /
                                                   10000000 * frameBytes_);
    const auto packetBytes = static_cast<uint32_t>(mix.sampleRate * kPacketMs / 1000) * frameBytes_;
    std::string error;
    if (!input_->openRecord(sink_.monitorSource, mix, packetBytes, bufferBytes, true, &error)) {
        kutil::Log::print(kutil::Log::Error, kTag, "[%p] record stream refused: %s", static_cast<void*>(this),
                          error.c_str());
        return -1;
    }
    bufferFrames_ = bufferBytes / frameBytes_;
    opened_ = true;
    return 0;
}

int32_t AudioRecordLoopback::sampleFormat() const {
    // The samples are the sink's unchanged; a 16-bit sink gives 16-bit blocks.
    return sink_.spec.type == platform::CaptureSpec::Signed16 ? kmedia::format::kS16 : kmedia::format::kFLT;
}

int32_t AudioRecordLoopback::start() {
    if (running_.load() || !opened_) return -1;
    running_.store(true);
    if (thread_.joinable()) thread_.join();
    // Room for one stream buffer of silence; a longer hole is delivered in several parts.
    silenceBytes_ = static_cast<int64_t>(bufferFrames_) * frameBytes_;
    silenceBuffer_.reset(new (std::nothrow) uint8_t[static_cast<size_t>(silenceBytes_)]);
    if (!silenceBuffer_) return -1;
    if (!input_->setCorked(false)) return -1;
    kutil::Log::print(kutil::Log::Debug, kTag, "Capture begin...");
    lastFrames_ = 0;
    thread_ = std::thread(&AudioRecordLoopback::captureThread, this);
    return 0;
}

void AudioRecordLoopback::captureThread() {
    kutil::threads::setThreadName(kTag);
    while (running_.load()) {
        // Wakes when a packet arrives (the connection's events run
        // meanwhile), else after kPacketWaitMs to look again; polling at
        // twice the packet rate would cost a wake-up per half packet.
        input_->wait(frameBytes_, kPacketWaitMs);
        // stop clears the flag and then wakes the wait, so the flag is checked again and the
        // remaining packet is left to finishCapture.
        if (!running_.load()) break;
        if (readPacket() != 0) {
            kutil::Log::print(kutil::Log::Error, kTag, "Error handling notifications.\n");
            if (callback) callback->onError(kErrorRead);
            // running_ stays true after a read error, so a later stop still joins this thread and
            // corks the stream.
            return;
        }
    }
}

// For a length of 2 * kBlockBytes + 100 the callback gets two full blocks and then one of 100
// bytes. Both time arguments are -1, meaning no time stamp.
void AudioRecordLoopback::deliverBlocks(Callback* callback, const uint8_t* data, int64_t length) {
    if (!callback) return;
    int64_t offset = 0;
    for (; offset + kBlockBytes <= length; offset += kBlockBytes) callback->onData(data + offset, kBlockBytes, -1, -1);
    if (offset < length) callback->onData(data + offset, static_cast<int32_t>(length - offset), -1, -1);
}

// Handles at most one packet. Having nothing to read counts as success, and -1 is kept for a lost
// connection or a failed call.
int32_t AudioRecordLoopback::readPacket() {
    if (!input_ || !input_->alive()) return -1;
    const int64_t ready = input_->readableBytes();
    if (ready < 0) return -1;
    if (ready == 0) return 0;
    const void* data = nullptr;
    size_t bytes = 0;
    if (!input_->peek(&data, &bytes)) return -1;
    if (bytes == 0) return 0;
    if (input_->takeOverflow())
        kutil::Log::print(kutil::Log::Debug, kTag, "AUDCLNT_BUFFERFLAGS_DATA_DISCONTINUITY \n");
    // Only whole frames are delivered: with 8-byte frames, 1003 bytes make 125 frames, or 1000
    // bytes, and the other 3 go when the packet is dropped.
    lastFrames_ = frameBytes_ ? static_cast<uint32_t>(bytes / frameBytes_) : 0;
    const int64_t n = static_cast<int64_t>(lastFrames_) * frameBytes_;
    if (n > 0) {
        if (data) {
            deliverBlocks(callback, static_cast<const uint8_t*>(data), n);
        } else {
            // A hole in the stream is silence of its length.
            kutil::Log::print(kutil::Log::Debug, kTag, "AUDCLNT_BUFFERFLAGS_SILENT \n");
            for (int64_t left = n; left > 0 && silenceBytes_ > 0;) {
                const int64_t part = std::min(left, silenceBytes_);
                // The buffer is allocated without being initialised, so the part to be delivered
                // is zeroed first.
                std::memset(silenceBuffer_.get(), 0, static_cast<size_t>(part));
                deliverBlocks(callback, silenceBuffer_.get(), part);
                left -= part;
            }
        }
    }
    return input_->drop() ? 0 : -1;
}

int32_t AudioRecordLoopback::stop() {
    // The exchange lets only one caller carry out the shutdown; a second call gets -1.
    if (!running_.exchange(false)) return -1;
    if (!opened_) return 0;
    return finishCapture();
}

// Ends the capture thread, stops the stream and takes one last packet.
int32_t AudioRecordLoopback::finishCapture() {
    // Without the wake-up, the join could last until the thread's wait times out. The last packet
    // is read after the join, so its callback runs on the caller's thread and not on the capture
    // thread.
    input_->wakeup();
    if (thread_.joinable()) thread_.join();
    if (!input_->setCorked(true)) return -1;
    input_->pump();
    return readPacket();
}

// Only connects and looks up the sink, without opening a record stream. The fields are filled
// before the type check, so a mix that is not float returns -1 with its format already in out.
int32_t AudioRecordLoopback::queryMixFormat(AudioCaptureParam* out) {
    if (!out) return -1;
    AudioRecordLoopback probe(nullptr);
    if (probe.activate() != 0) return -1;
    const platform::CaptureSpec& mix = probe.sink_.spec;
    out->codec = kCodecLoopback;
    out->sampleRate = mix.sampleRate;
    out->channels = mix.channels;
    out->bitsPerSample = mix.bitsPerSample;
    if (mix.type == platform::CaptureSpec::Float32) return 0;
    kutil::Log::print(kutil::Log::Error, kTag, "not support wav format: %d", kTagPcm);
    return -1;
}

// True when a default sink with a monitor source is found; its sample format is not considered.
bool AudioRecordLoopback::isAvailable() {
    AudioRecordLoopback probe(nullptr);
    return probe.activate() == 0;
}

}  // namespace kmedia::player
