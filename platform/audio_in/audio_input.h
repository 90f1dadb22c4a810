#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct pa_context;
struct pa_stream;

namespace platform {

// Interleaved little-endian samples as a capture device delivers them.
struct CaptureSpec {
    enum Type { Unsigned8, Signed16, Signed24, Signed32, Float32, Other };
    Type type = Other;
    int sampleRate = 0;
    int channels = 0;
    int bitsPerSample = 0;

    // The integer type of `bitsPerSample` (8, 16, 24, 32), Other for the rest.
    static Type integerType(int bitsPerSample);
    int bytesPerFrame() const { return channels * bitsPerSample / 8; }
};

// A source or sink of the server.
struct AudioDevice {
    std::string name;
    CaptureSpec spec;
    bool monitor = false;       // a source that is the monitor of a sink
    std::string monitorSource;  // of a sink: its monitor's name
};

// A connection to the PulseAudio server that the environment names
// (PULSE_SERVER, else the user's), never spawning one, with at most one
// record stream.
//
// Threads: one thread at a time uses the object; the owner hands it to a
// capture thread and takes it back after joining that thread. wakeup() may
// be called from any thread and ends the current or next wait().
class AudioInput {
public:
    enum class Wait { Ready, Timeout, Failed, Woken };

    // Null when no server answers within `timeoutMs`.
    static std::unique_ptr<AudioInput> connect(const std::string& clientName, int timeoutMs);
    ~AudioInput();
    AudioInput(const AudioInput&) = delete;
    AudioInput& operator=(const AudioInput&) = delete;

    // The server's default source or sink; false when the server has none.
    bool defaultSource(AudioDevice* out);
    bool defaultSink(AudioDevice* out);

    // Records `device` in `spec`, delivered in fragments of `fragmentBytes`
    // and buffered up to `bufferBytes`. A corked stream delivers nothing
    // until uncorked. False, with `error` set, when the server refuses it.
    bool openRecord(const std::string& device, const CaptureSpec& spec, uint32_t fragmentBytes,
                    uint32_t bufferBytes, bool corked, std::string* error);
    bool setCorked(bool corked);
    void closeRecord();
    bool recording() const { return stream_ != nullptr; }

    // Runs the connection's events until `readyBytes` can be read, the
    // connection or the stream fails, wakeup() is called, or `timeoutMs`
    // pass. A connection already failed does not end the wait early, so a
    // loop around it still paces itself.
    Wait wait(size_t readyBytes, int timeoutMs);
    void wakeup();
    // Runs the events that are due now, without waiting (data the server
    // has already sent becomes readable).
    void pump();
    // The connection and the record stream (when open) are ready.
    bool alive() const;

    // Bytes waiting in the stream; -1 when it is gone or failed.
    int64_t readableBytes() const;
    // The next fragment as the server sent it; `data` null for a hole of
    // `bytes` (no data for that span). False when the stream failed.
    bool peek(const void** data, size_t* bytes);
    bool drop();
    // The next `bytes` of the stream, holes as zeros: a pointer into the
    // fragment when it holds them whole, else into a buffer of the object;
    // valid until the next call. Null when fewer bytes wait or on failure.
    // Not mixed with peek() on one stream.
    const uint8_t* readBlock(size_t bytes);
    // True once after the stream lost data because it was not read in time.
    bool takeOverflow();

    struct Loop;

private:
    AudioInput();
    bool runUntil(const std::function<bool()>& done, int timeoutMs);
    bool queryDevice(bool sink, const std::string& name, AudioDevice* out);

    std::unique_ptr<Loop> loop_;
    pa_context* context_ = nullptr;
    pa_stream* stream_ = nullptr;
    std::atomic<bool> woken_{false};
    bool overflow_ = false;
    // The fragment readBlock is taking bytes from.
    const uint8_t* fragment_ = nullptr;
    size_t fragmentBytes_ = 0;
    size_t fragmentUsed_ = 0;
    bool peeked_ = false;
    std::vector<uint8_t> staging_;
};

}  // namespace platform
