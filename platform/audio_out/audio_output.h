#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace platform {

// Interleaved little-endian PCM: 8-bit unsigned, 16- or 32-bit signed.
struct PcmFormat {
    int sampleRate = 0;
    int channels = 0;
    int bitsPerSample = 0;

    bool valid() const;
    int bytesPerFrame() const { return channels * bitsPerSample / 8; }
    // Bytes of `ms` milliseconds, whole sample frames.
    uint32_t bytesFor(int ms) const;
};

// One playback stream. write() blocks while the device holds its buffer of
// `bufferMs`; playedBytes() is what the listener has heard so far, counted
// at the device's clock, so the difference to writtenBytes() is what is
// still queued. Used from one thread at a time.
class AudioOutput {
public:
    virtual ~AudioOutput() = default;

    virtual bool write(const void* data, size_t bytes) = 0;
    virtual uint64_t playedBytes() = 0;
    // Waits until everything written has been played.
    virtual bool drain() = 0;
    // "pulse" or "null".
    virtual const char* kind() const = 0;

    const PcmFormat& format() const { return format_; }
    uint64_t writtenBytes() const { return written_; }

protected:
    explicit AudioOutput(const PcmFormat& format) : format_(format) {}
    PcmFormat format_;
    uint64_t written_ = 0;
};

// Opens a stream on the PulseAudio server the environment names (PULSE_SERVER
// or the user's default) under `streamName`; when none answers, a null device
// that consumes the bytes at the format's rate, so playback and its clock go
// on silently, while a thread of the output's own asks the server again
// every `retryEvery` (none when it is 0) and the output moves to it once it
// answers. A stream the server drops later (the server ended or restarted)
// goes back to the null device the same way, its position running on from
// where the listener was. The process's streams share one connection to the
// server, however many are open. Null only for an invalid format.
inline constexpr std::chrono::milliseconds kReconnectInterval{3000};
std::unique_ptr<AudioOutput> openAudioOutput(const PcmFormat& format, const std::string& streamName,
                                             int bufferMs);
std::unique_ptr<AudioOutput> openAudioOutput(const PcmFormat& format, const std::string& streamName,
                                             int bufferMs, std::chrono::milliseconds retryEvery);

// The null device alone (tests and machines that must stay silent).
std::unique_ptr<AudioOutput> openNullAudioOutput(const PcmFormat& format, int bufferMs);

// Multiplies the samples in place by `factor` (0..1), saturating. 1.0 leaves
// the bytes as they are.
void scaleSamples(void* data, size_t bytes, int bitsPerSample, double factor);

}  // namespace platform
