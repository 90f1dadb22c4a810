// Half-duplex talk to the simulated camera over a real device session: the
// microphone hears a spoken phrase; the camera keeps what it receives,
// silence until the user speaks and the phrase afterwards.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "business/media/biz_media_player.h"
#include "tests/business/media/talk_support.h"
#include "tests/media/codec/media_tools.h"
#include "tests/media/player/capture_support.h"
#include "tests/media/transport/data_channel_support.h"
#include "tests/media/transport/session_support.h"
#include "tests/support/child_process.h"
#include "tests/support/pulse_server.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_paths.h"

namespace {

using halvo::test::TempDir;
using halvo::test::biz::finish;
using halvo::test::biz::item;
using halvo::test::biz::TalkDelegate;
using halvo::test::biz::TestBizPlayer;
using halvo::test::biz::waitUntil;
using kbusiness::media::BizMediaPlayer;

// Talks through the sessions of the test's own service to the camera at
// `port`, reached directly.
class CameraTalkPlayer : public TestBizPlayer {
public:
    CameraTalkPlayer(kmedia::transport::NetDeviceService* service, int port)
        : TestBizPlayer(true), service_(service), port_(port) {}
    kmedia::player::DataOutNetDevice::SessionFactory TalkSessionFactory() override {
        auto real = kmedia::player::DataOutNetDevice::clientSessions(service_);
        const int port = port_;
        return [real, port](kmedia::transport::NetDeviceClient::Callback* callback,
                            const kmedia::transport::SessionParam& param, int type,
                            std::shared_ptr<kutil::container::MsgQueue> queue) {
            const kmedia::transport::SessionParam direct = halvo::test::biz::directToCamera(param, "DEV-T1", port);
            return real(callback, direct, type, std::move(queue));
        };
    }

private:
    kmedia::transport::NetDeviceService* service_;
    int port_;
};

std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Best normalised circular correlation of one period of a looped signal.
double bestCorrelation(const std::vector<double>& period, const std::vector<double>& phrase) {
    const size_t n = phrase.size();
    double ep = 0, er = 0;
    for (size_t i = 0; i < n; ++i) {
        ep += phrase[i] * phrase[i];
        er += period[i] * period[i];
    }
    if (ep <= 0 || er <= 0) return 0;
    double best = 0;
    for (size_t lag = 0; lag < n; ++lag) {
        double sum = 0;
        for (size_t i = 0; i < n; ++i) sum += period[i] * phrase[(i + lag) % n];
        best = std::max(best, sum / std::sqrt(ep * er));
    }
    return best;
}

TEST(TalkCameraTest, TheCameraHearsSilenceThenThePhrase) {
    TempDir dir;
    // The phrase, 16 kHz mono, about a second and a half.
    const auto spoken = halvo::test::runCommand({"espeak-ng", "-w", dir.file("phrase.wav"), "talk to the camera"});
    ASSERT_EQ(spoken.exitCode, 0) << spoken.err;
    const auto resampled = halvo::test::runCommand({"sox", dir.file("phrase.wav"), "-r", "16000", "-c", "1", "-b", "16",
                                                    "-e", "signed-integer", "-t", "raw", dir.file("phrase.raw")});
    ASSERT_EQ(resampled.exitCode, 0) << resampled.err;
    const std::string phrase = readAll(dir.file("phrase.raw"));
    ASSERT_GT(phrase.size(), 16000u);
    const std::vector<double> phraseSamples =
        halvo::test::pcm16Channel(std::vector<uint8_t>(phrase.begin(), phrase.end()), 1, 0);

    halvo::test::PulseServer pulse;
    halvo::test::PulseLayout layout;
    const std::string fifo = dir.file("mic.fifo");
    layout.modules = {"module-pipe-source source_name=mic file=" + fifo + " format=s16le rate=16000 channels=1"};
    layout.defaultSource = "mic";
    ASSERT_TRUE(pulse.start(layout)) << pulse.failure();
    halvo::test::capture::PulseClientEnv env(pulse.serverAddress());
    // The user's mouth: the phrase over and over at the pace of speech, 20 ms
    // at a time (a pipe source takes whatever comes, as fast as it comes);
    // what it has said so far tells the time of the sound.
    std::atomic<bool> speaking{true};
    std::atomic<size_t> said{0};
    ::signal(SIGPIPE, SIG_IGN);  // the server may go while the mouth still writes
    std::thread mouth([&] {
        const int fd = ::open(fifo.c_str(), O_WRONLY);
        if (fd < 0) return;
        constexpr size_t kChunk = 640;
        auto next = std::chrono::steady_clock::now();
        size_t at = 0;
        while (speaking) {
            const size_t n = std::min(kChunk, phrase.size() - at);
            if (::write(fd, phrase.data() + at, n) != static_cast<ssize_t>(n)) break;
            at = (at + n) % phrase.size();
            said += n;
            next += std::chrono::milliseconds(20) * n / kChunk;
            std::this_thread::sleep_until(next);
        }
        ::close(fd);
    });
    struct Quiet {
        std::atomic<bool>& speaking;
        std::thread& mouth;
        halvo::test::PulseServer& pulse;
        ~Quiet() {
            speaking = false;
            pulse.stopServer();  // a blocked write returns
            if (mouth.joinable()) mouth.join();
        }
    } quiet{speaking, mouth, pulse};
    constexpr size_t kBytesPerSecond = 32000;

    TempDir saved;
    halvo::test::ScenarioCamera camera;
    ASSERT_TRUE(camera.startTalkReader(saved.path())) << camera.sim.error();
    halvo::test::SessionRig rig;
    ASSERT_TRUE(rig.started);

    TalkDelegate delegate;  // talk protocol "1.0": the talk goes as TS
    auto player = std::make_shared<CameraTalkPlayer>(&rig.driver.service, camera.sim.port("media"));
    player->SetFlags(BizMediaPlayer::kPreview);
    player->SetDelegate(&delegate);
    const auto talker = item("DEV-T1", 0, 7201);
    player->StartTalk(talker, 0, false);
    player->OnSessionPlayType(3);

    // A second and a half of silence, then the user speaks for four phrases.
    const size_t start = said.load();
    ASSERT_TRUE(waitUntil([&] { return said.load() >= start + 3 * kBytesPerSecond / 2; },
                          std::chrono::seconds(30)));
    ASSERT_TRUE(player->TalkVoiceOn(talker));
    const size_t voiced = said.load();
    ASSERT_TRUE(waitUntil([&] { return said.load() >= voiced + 4 * phrase.size(); },
                          std::chrono::seconds(60)));
    // A graceful end: the camera gets every byte and the end of the parts.
    ASSERT_TRUE(player->stop(BizMediaPlayer::kTalkDataId, false));
    ASSERT_TRUE(waitUntil(
        [&] {
            for (const std::string& line : camera.sim.logLines()) {
                if (line.find("\"client-parts-end\"") != std::string::npos) return true;
            }
            return false;
        },
        std::chrono::seconds(30)));
    player->StopTalk(0);
    finish(player);

    const std::string kept = saved.file("session-1.bin");
    const size_t silentBytes = 16000;
    const size_t wanted = silentBytes + 2 * phraseSamples.size();
    const std::string audio = halvo::test::biz::keptTalkAudio(kept);
    ASSERT_GE(audio.size(), wanted);
    // The last full phrase period of what came after.
    const std::vector<double> samples = halvo::test::biz::muLawSamples(audio, 16000);
    const size_t n = phraseSamples.size();
    ASSERT_GE(samples.size(), silentBytes + 2 * n);
    // Before TalkVoiceOn only silent slices went out: nothing above the
    // marker bits in the lowest bits of the samples.
    double peak = 0;
    for (size_t i = 0; i < silentBytes; ++i) peak = std::max(peak, std::fabs(samples[i]));
    EXPECT_LT(peak, 64.0) << "sound before TalkVoiceOn";
    const std::vector<double> period(samples.end() - static_cast<std::ptrdiff_t>(n), samples.end());
    EXPECT_GE(bestCorrelation(period, phraseSamples), 0.9);
}

}  // namespace
