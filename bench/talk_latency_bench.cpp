// Mouth-to-wire latency of a two-way talk: a click written into the
// microphone (a PulseAudio pipe source fed at the pace of speech) until its
// G.711 bytes leave for the device. Ours: the business player's talk
// (microphone source, G.711 encode, device output) with the session's send
// buffer as the wire. Anchor: `ffmpeg -f pulse -i mic -ar 16000 -ac 1 -f
// mulaw tcp://127.0.0.1:P` into a `socat` listener, timing the same click.
// The median of the clicks of each side; the last line is ours/anchor
// (goal: at most 1.0).

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/bench_ratio.h"
#include "business/media/biz_media_player.h"
#include "tests/business/media/talk_support.h"
#include "tests/support/child_process.h"
#include "tests/support/free_port.h"
#include "tests/support/pulse_server.h"
#include "tests/support/temp_dir.h"
#include "util/log/log.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kClicks = 7;
constexpr int kChunkMs = 10;
constexpr size_t kChunkBytes = 16000 * 2 * kChunkMs / 1000;
constexpr int kClickLevel = 20000;

int decodeMuLaw(uint8_t byte) {
    const int u = ~byte & 0xFF;
    const int t = (((u & 0x0F) << 3) + 0x84) << ((u & 0x70) >> 4);
    return (u & 0x80) ? 0x84 - t : t - 0x84;
}

// The microphone: silence at the pace of speech, and a click when asked;
// the time the click went in is kept.
class Mouth {
public:
    explicit Mouth(const std::string& fifo) : thread_([this, fifo] { run(fifo); }) {}
    ~Mouth() {
        speaking_ = false;
        thread_.join();
    }
    void click() { clickWanted_ = true; }
    Clock::time_point clickedAt() {
        std::lock_guard<std::mutex> lock(mutex_);
        return clickedAt_;
    }

private:
    void run(const std::string& fifo) {
        pthread_setname_np(pthread_self(), "Mouth");
        const int fd = ::open(fifo.c_str(), O_WRONLY);
        if (fd < 0) return;
        std::vector<int16_t> silence(kChunkBytes / 2, 0);
        std::vector<int16_t> loud(kChunkBytes / 2, kClickLevel);
        auto next = Clock::now();
        while (speaking_) {
            const bool clicking = clickWanted_.exchange(false);
            const auto* data = clicking ? loud.data() : silence.data();
            if (::write(fd, data, kChunkBytes) != static_cast<ssize_t>(kChunkBytes)) break;
            if (clicking) {
                std::lock_guard<std::mutex> lock(mutex_);
                clickedAt_ = Clock::now();
            }
            next += std::chrono::milliseconds(kChunkMs);
            std::this_thread::sleep_until(next);
        }
        ::close(fd);
    }

    std::atomic<bool> speaking_{true};
    std::atomic<bool> clickWanted_{false};
    std::mutex mutex_;
    Clock::time_point clickedAt_;
    std::thread thread_;
};

// Clicks one at a time; `watch` returns once a loud sample came after the
// click (true) or gave up (false). The median latency in ms, or -1.
double clickLatency(Mouth& mouth, const std::function<bool(std::atomic<bool>& armed)>& watch) {
    std::vector<double> latencies;
    for (int i = 0; i < kClicks; ++i) {
        std::atomic<bool> armed{false};
        std::thread clicker([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the silence between clicks
            armed = true;
            mouth.click();
        });
        const bool heard = watch(armed);
        const auto arrived = Clock::now();
        clicker.join();
        if (!heard) return -1;
        latencies.push_back(std::chrono::duration<double, std::milli>(arrived - mouth.clickedAt()).count());
    }
    return halvo::bench::medianOf(latencies);
}

// Loud samples among mu-law bytes.
bool loud(const uint8_t* bytes, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        if (std::abs(decodeMuLaw(bytes[i])) > kClickLevel / 2) return true;
    }
    return false;
}

// Payloads of whole interleaved RTP packets in `stream` from `at` on; `at`
// moves past them.
std::string rtpPayloads(const std::string& stream, size_t& at) {
    std::string out;
    while (at + 4 <= stream.size() && stream[at] == '$') {
        const size_t length = (static_cast<uint8_t>(stream[at + 2]) << 8) | static_cast<uint8_t>(stream[at + 3]);
        if (at + 4 + length > stream.size()) break;
        const auto* packet = reinterpret_cast<const uint8_t*>(stream.data() + at + 4);
        const size_t header = 12 + 4 * (packet[0] & 0x0F);
        if (length > header) out.append(stream, at + 4 + header, length - header);
        at += 4 + length;
    }
    return out;
}

double oursMs(Mouth& mouth) {
    halvo::test::biz::TalkDelegate delegate;
    delegate.info.texts[kbusiness::media::DeviceMediaInfo::kTextTalkVersion] = "2.0";  // RTP
    auto player = std::make_shared<halvo::test::biz::TalkBizPlayer>(true);
    player->SetFlags(kbusiness::media::BizMediaPlayer::kPreview);
    player->SetDelegate(&delegate);
    const auto talker = halvo::test::biz::item("cam", 0, 9001);
    player->StartTalk(talker, 0, false);
    player->OnSessionPlayType(3);
    player->TalkVoiceOn(talker);
    std::string wire;
    size_t parsed = 0;
    // Half a second to settle.
    player->session->waitForBytes(16000, &wire, std::chrono::seconds(10));
    const double ms = clickLatency(mouth, [&](std::atomic<bool>& armed) {
        const auto deadline = Clock::now() + std::chrono::seconds(5);
        while (Clock::now() < deadline) {
            player->session->waitForBytes(wire.size() + 1, &wire, std::chrono::seconds(1));
            const std::string audio = rtpPayloads(wire, parsed);
            if (armed && loud(reinterpret_cast<const uint8_t*>(audio.data()), audio.size())) return true;
        }
        return false;
    });
    player->StopTalk(0);
    kmedia::player::Player::stopThreadOf(player);
    kmedia::player::Player::joinThread(player);
    return ms;
}

double anchorMs(Mouth& mouth, const std::string& server, const halvo::test::TempDir& dir) {
    const std::string wireFifo = dir.file("wire.fifo");
    if (::mkfifo(wireFifo.c_str(), 0600) != 0) return -1;
    const int port = halvo::test::freePort();
    halvo::test::ChildProcess socat;
    if (!socat.start({"socat", "-u", "TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr", "STDOUT"},
                     wireFifo)) {
        return -1;
    }
    const int fd = ::open(wireFifo.c_str(), O_RDONLY);
    if (fd < 0) return -1;
    ::setenv("PULSE_SERVER", server.c_str(), 1);
    halvo::test::ChildProcess ffmpeg;
    if (!ffmpeg.start({"ffmpeg", "-v", "error", "-nostdin", "-f", "pulse", "-i", "mic", "-ar", "16000", "-ac", "1",
                       "-f", "mulaw", "tcp://127.0.0.1:" + std::to_string(port)})) {
        ::close(fd);
        return -1;
    }
    const double ms = clickLatency(mouth, [&](std::atomic<bool>& armed) {
        uint8_t buffer[4096];
        const auto deadline = Clock::now() + std::chrono::seconds(5);
        while (Clock::now() < deadline) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n <= 0) return false;
            if (armed && loud(buffer, static_cast<size_t>(n))) return true;
        }
        return false;
    });
    ffmpeg.stop();
    socat.stop();
    ::close(fd);
    return ms;
}

}  // namespace

int main() {
    kutil::Log::setLevel(kutil::Log::Error);
    ::signal(SIGPIPE, SIG_IGN);
    halvo::test::TempDir dir;
    const std::string fifo = dir.file("mic.fifo");
    halvo::test::PulseServer server;
    halvo::test::PulseLayout layout;
    layout.modules = {"module-pipe-source source_name=mic file=" + fifo + " format=s16le rate=16000 channels=1"};
    layout.defaultSource = "mic";
    if (!server.start(layout)) {
        std::printf("no PulseAudio server: %s\n", server.failure().c_str());
        halvo::bench::printFinalRatio(0);
        return 1;
    }
    ::setenv("PULSE_SERVER", server.serverAddress().c_str(), 1);
    double ours = -1;
    double anchor = -1;
    {
        Mouth mouth(fifo);
        ours = oursMs(mouth);
        anchor = anchorMs(mouth, server.serverAddress(), dir);
        server.stopServer();  // a blocked write of the mouth returns
    }
    if (ours <= 0 || anchor <= 0) {
        std::printf("a side did not run (ours %.1f ms, ffmpeg %.1f ms)\n", ours, anchor);
        halvo::bench::printFinalRatio(0);
        return 1;
    }
    std::printf("mouth to wire, median of %d clicks: ours %.1f ms, ffmpeg into socat %.1f ms\n", kClicks, ours,
                anchor);
    halvo::bench::printFinalRatio(ours / anchor);
    return 0;
}
