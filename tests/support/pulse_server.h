#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace halvo::test {

// What a server offers besides its null sink "t".
struct PulseLayout {
    std::string sinkFormat;            // sample format of "t" ("float32le"); empty: the server's default
    std::vector<std::string> modules;  // further modules, each "name arg=value ..."
    std::string defaultSink;           // made the default once the server runs; empty: the server's choice
    std::string defaultSource;
};

// A PulseAudio server of the test's own with one null sink "t", reached
// through a socket in a temporary folder; started as a child (with its home
// and runtime folders in that folder, so it runs as root) and stopped with
// the object. serverAddress() is what PULSE_SERVER takes.
class PulseServer {
public:
    PulseServer() = default;
    ~PulseServer();
    PulseServer(const PulseServer&) = delete;
    PulseServer& operator=(const PulseServer&) = delete;

    // False, with failure() saying why, when the socket did not accept a
    // connection within 20 s.
    bool start();
    bool start(const PulseLayout& layout);
    // Stops the server by its pid, as a crash or a user would.
    void stopServer();
    std::string serverAddress() const { return "unix:" + socket_; }
    const std::string& failure() const { return failure_; }

    // Records the null sink's monitor as raw little-endian PCM into a file
    // until stopRecording(); true once the recorder runs.
    bool startRecording(int sampleRate, int channels, int bitsPerSample);
    // Stops the recorder and returns what it wrote.
    std::vector<uint8_t> stopRecording();
    // Bytes the running recorder has written so far; a test that samples it
    // against the clock learns when the recording's first sample was played.
    int64_t recordedBytes() const;

    // Runs pactl against the server (suspend-source, set-default-sink...).
    CommandResult pactl(const std::vector<std::string>& args) const;
    // Plays a sine of `freq` Hz (16-bit, `sampleRate`, `channels`) into
    // `sink` until stopPlaying(); true once the server lists the stream.
    bool startPlaying(int freq, const std::string& sink, int sampleRate, int channels);
    // Plays the sound file `path` into `sink` until stopPlaying(); true once
    // the server lists the stream.
    bool startPlayingFile(const std::string& path, const std::string& sink);
    void stopPlaying();

private:
    bool setDefaults(const PulseLayout& layout);
    // Waits until `pactl list short <what>` lists something.
    bool waitListed(const std::string& what, ChildProcess& client);

    TempDir dir_;
    ChildProcess server_;
    ChildProcess recorder_;
    ChildProcess player_;
    std::string socket_;
    std::string failure_;
    std::string recordPath_;
    int recordings_ = 0;
};

// Decodes 16-bit little-endian PCM into one channel's samples as doubles.
// Decodes 32-bit float little-endian PCM into one channel's samples.
std::vector<double> float32Channel(const uint8_t* bytes, size_t length, int channels, int channel);
std::vector<double> pcm16Channel(const std::vector<uint8_t>& bytes, int channels, int channel);
// Power of `freq` Hz in the samples (Goertzel).
double goertzelPower(const std::vector<double>& samples, int sampleRate, double freq);

}  // namespace halvo::test
