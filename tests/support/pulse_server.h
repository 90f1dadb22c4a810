#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace halvo::test {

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

private:
    TempDir dir_;
    ChildProcess server_;
    ChildProcess recorder_;
    std::string socket_;
    std::string failure_;
    std::string recordPath_;
    int recordings_ = 0;
};

// Decodes 16-bit little-endian PCM into one channel's samples as doubles.
std::vector<double> pcm16Channel(const std::vector<uint8_t>& bytes, int channels, int channel);
// Power of `freq` Hz in the samples (Goertzel).
double goertzelPower(const std::vector<double>& samples, int sampleRate, double freq);

}  // namespace halvo::test
