/*
 * Runs a private PulseAudio server with command-line clients that play into it and record from it,
 * and measures tones in the recorded bytes. start() has to come first, because it sets the socket
 * path from which every client's server address is built. Playing and recording each launch a
 * child process, then poll pactl until the server lists a stream. Recorded audio travels through a
 * file that stopRecording() reads back; the decoders pick one channel out of such bytes, giving
 * the samples goertzelPower() takes.
 */
#include "tests/support/pulse_server.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>

namespace halvo::test {

namespace {

bool socketAccepts(const std::string& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
    ::close(fd);
    return ok;
}

// env sets the variables and then becomes the given program, so the child's pid is the program's
// own and a signal to it needs no forwarding.
std::vector<std::string> withEnvironment(const std::string& dir, std::vector<std::string> argv) {
    std::vector<std::string> all = {"env", "HOME=" + dir, "PULSE_RUNTIME_PATH=" + dir + "/run",
                                    "XDG_RUNTIME_DIR=" + dir + "/run"};
    all.insert(all.end(), argv.begin(), argv.end());
    return all;
}

}  // namespace

PulseServer::~PulseServer() {
    // Clients go before the server they are connected to. dir_ is declared first and so destroyed
    // last, after the processes using its files.
    player_.stop(1000);
    recorder_.stop(1000);
    server_.stop(3000);
}

bool PulseServer::start() { return start(PulseLayout{}); }

bool PulseServer::start(const PulseLayout& layout) {
    socket_ = dir_.file("native");
    ::mkdir(dir_.file("run").c_str(), 0700);
    // Module and arguments form one argv element, spaces included, as no shell splits it. A
    // sinkFormat of "float32le" gives "--load=module-null-sink sink_name=t rate=48000 channels=2
    // format=float32le".
    std::string sink = "--load=module-null-sink sink_name=t rate=48000";
    if (!layout.sinkFormat.empty()) sink += " channels=2 format=" + layout.sinkFormat;
    std::vector<std::string> argv = {"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--disable-shm",
                                     sink};
    for (const auto& module : layout.modules) argv.push_back("--load=" + module);
    // Loaded last, so an accepted connection means the sink and the layout's modules were handled
    // before it.
    argv.push_back("--load=module-native-protocol-unix auth-anonymous=1 socket=" + socket_);
    const bool started = server_.start(withEnvironment(dir_.path(), argv), dir_.file("server.log"));
    if (!started) {
        failure_ = "pulseaudio could not be started";
        return false;
    }
    // The server makes the socket once its modules are loaded; probing it
    // every few milliseconds up to the deadline is the only signal it gives.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        if (socketAccepts(socket_)) return setDefaults(layout);
        // A server that has ended will never open the socket, so the wait stops early and its log
        // becomes the failure text.
        if (!server_.running()) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::ifstream log(dir_.file("server.log"));
    failure_ = "pulseaudio did not come up: " +
               std::string(std::istreambuf_iterator<char>(log), std::istreambuf_iterator<char>());
    return false;
}

bool PulseServer::startRecording(int sampleRate, int channels, int bitsPerSample) {
    // The counter gives each recording its own file, starting with recording1.raw, so a later one
    // leaves earlier ones alone.
    recordPath_ = dir_.file("recording" + std::to_string(++recordings_) + ".raw");
    // 8 gives u8 and 32 gives s32le; any other value gives s16le.
    const std::string format = bitsPerSample == 8 ? "u8" : bitsPerSample == 32 ? "s32le" : "s16le";
    if (!recorder_.start(withEnvironment(dir_.path(),
                                         {"parec", "--server=" + serverAddress(), "--device=t.monitor",
                                          "--raw", "--format=" + format, "--rate=" + std::to_string(sampleRate),
                                          "--channels=" + std::to_string(channels), "--latency-msec=20"}),
                         recordPath_))
        return false;
    // The recorder is ready once the server lists its stream.
    return waitListed("source-outputs", recorder_);
}

// Any entry in the list counts, whichever client it belongs to. `client` is watched only to give
// up before the deadline once it has ended.
bool PulseServer::waitListed(const std::string& what, ChildProcess& client) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        const auto r = pactl({"list", "short", what});
        if (r.exitCode == 0 && !r.out.empty()) return true;
        if (!client.running()) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// Needs a server that already accepts connections, since pactl does the work. An empty name is
// skipped, and a sink that fails leaves the source untouched.
bool PulseServer::setDefaults(const PulseLayout& layout) {
    if (!layout.defaultSink.empty() && pactl({"set-default-sink", layout.defaultSink}).exitCode != 0) {
        failure_ = "no sink " + layout.defaultSink;
        return false;
    }
    if (!layout.defaultSource.empty() && pactl({"set-default-source", layout.defaultSource}).exitCode != 0) {
        failure_ = "no source " + layout.defaultSource;
        return false;
    }
    return true;
}

// The player and recorder are left to their own stop calls or the destructor.
void PulseServer::stopServer() { server_.stop(3000); }

CommandResult PulseServer::pactl(const std::vector<std::string>& args) const {
    std::vector<std::string> argv = {"pactl", "--server=" + serverAddress()};
    argv.insert(argv.end(), args.begin(), args.end());
    return runCommand(withEnvironment(dir_.path(), argv));
}

bool PulseServer::startPlaying(int freq, const std::string& sink, int sampleRate, int channels) {
    const std::string wav = dir_.file("tone" + std::to_string(freq) + "_" + std::to_string(sampleRate) + ".wav");
    // The tone is 60 s long, so the stream ends by itself if stopPlaying() has not come by then.
    const auto made = runCommand({"sox", "-n", "-r", std::to_string(sampleRate), "-c", std::to_string(channels),
                                  "-b", "16", wav, "synth", "60", "sine", std::to_string(freq), "vol", "0.5"});
    if (made.exitCode != 0) return false;
    return startPlayingFile(wav, sink);
}

bool PulseServer::startPlayingFile(const std::string& path, const std::string& sink) {
    if (!player_.start(withEnvironment(dir_.path(), {"paplay", "--server=" + serverAddress(), "--device=" + sink,
                                                     "--latency-msec=20", path})))
        return false;
    return waitListed("sink-inputs", player_);
}

void PulseServer::stopPlaying() { player_.stop(1000); }

// The recorder is stopped before the file is read, so the bytes no longer grow. A file that cannot
// be opened gives an empty vector.
std::vector<uint8_t> PulseServer::stopRecording() {
    recorder_.stop(2000);
    std::ifstream in(recordPath_, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// 0 stands both for no recording yet and for a file that cannot be examined.
int64_t PulseServer::recordedBytes() const {
    struct stat info {};
    if (recordPath_.empty() || ::stat(recordPath_.c_str(), &info) != 0) return 0;
    return static_cast<int64_t>(info.st_size);
}

// Steps from frame to frame, starting at the channel's offset: channel 1 of 2 has 8-byte frames
// and is read at bytes 4, 12, 20. A sample cut off at the end is dropped.
std::vector<double> float32Channel(const uint8_t* bytes, size_t length, int channels, int channel) {
    std::vector<double> out;
    const size_t frame = static_cast<size_t>(channels) * 4;
    for (size_t i = static_cast<size_t>(channel) * 4; i + 3 < length; i += frame) {
        float v;
        std::memcpy(&v, bytes + i, 4);
        out.push_back(v);
    }
    return out;
}

std::vector<double> pcm16Channel(const std::vector<uint8_t>& bytes, int channels, int channel) {
    std::vector<double> out;
    const size_t frame = static_cast<size_t>(channels) * 2;
    for (size_t i = static_cast<size_t>(channel) * 2; i + 1 < bytes.size(); i += frame) {
        int16_t v;
        // Copied rather than cast, as the byte buffer promises no int16_t alignment. Values keep
        // their integer scale, -32768 to 32767.
        std::memcpy(&v, &bytes[i], 2);
        out.push_back(v);
    }
    return out;
}

// The result is not normalised: it grows with the square of the amplitude and with the sample
// count, so compare powers over equal lengths. At 48000 Hz the samples 1, 0, -1, 0 hold one cycle
// of 12000 Hz; coeff is about 0, s1 and s2 end at about 0 and -2, and the power is about 4. No
// samples give 0.
double goertzelPower(const std::vector<double>& samples, int sampleRate, double freq) {
    const double w = 2.0 * M_PI * freq / sampleRate;
    const double coeff = 2.0 * std::cos(w);
    double s1 = 0, s2 = 0;
    for (double x : samples) {
        const double s0 = x + coeff * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return s1 * s1 + s2 * s2 - coeff * s1 * s2;
}

}  // namespace halvo::test
