// The packetiser's output read by the tools a user would point at it:
// ffmpeg and ffprobe through an SDP file, the datagrams sent over UDP on
// 127.0.0.1, and tshark's RTP dissector.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <thread>

#include "media/codec/frame_split.h"
#include "media/codec/media_codec_type.h"
#include "media/codec/nal_units.h"
#include "media/codec/rtp_mux.h"
#include "media/codec/rtp_packet.h"
#include "tests/media/codec/av_packets.h"
#include "tests/media/codec/media_tools.h"
#include "tests/media/codec/mux_queues.h"
#include "tests/media/codec/ts_round_trip.h"
#include "tests/support/child_process.h"
#include "tests/support/free_port.h"
#include "tests/support/temp_dir.h"

namespace kmedia::mux {
namespace {

using halvo::test::Frames;
using halvo::test::QueuedFrame;

// Interleaved channel numbers; the next number up is passed along as the stream's second channel.
// packetise tells video from audio by them.
constexpr int kVideoChannel = 0;
constexpr int kAudioChannel = 2;

// One RTP packet with the stream it belongs to.
struct Datagram {
    bool video = false;
    std::string bytes;
};

// Every frame through the packetiser, interleaved; the "$" headers removed.
std::vector<Datagram> packetise(const Frames& frames, int32_t videoCodec) {
    // All frames are queued before the first writeNext, so the queues must hold the whole clip; a
    // frame that does not fit shows as a failed expectation.
    auto video = halvo::test::makeEsQueue(4096, 16u << 20);
    auto audio = halvo::test::makeEsQueue(4096, 4u << 20);
    for (const auto& f : frames.video) EXPECT_TRUE(halvo::test::putFrame(*video, f));
    for (const auto& f : frames.audio) EXPECT_TRUE(halvo::test::putFrame(*audio, f));
    RTPMux mux;
    mux.configure(kCodecG711A, videoCodec);
    mux.setChannels(kAudioChannel, kAudioChannel + 1, kVideoChannel, kVideoChannel + 1);
    mux.setQueues(audio.get(), video.get());
    kutil::container::SystemBuffer output;
    output.allocate(1 << 16);
    mux.setOutput(&output);
    std::string wire;
    // writeNext reports what it did and the caller acts on it: a sent frame is dropped from its
    // queue, a full output is emptied and the step tried again, and kNothingYet ends the run. The
    // step limit keeps a packetiser that makes no progress from hanging the test.
    for (int64_t step = 0; step < 10000000; ++step) {
        const int r = mux.writeNext();
        if (r == RTPMux::kVideoSent) video->dropFront();
        if (r == RTPMux::kAudioSent) audio->dropFront();
        if (r == RTPMux::kOutputFull) halvo::test::drainOutput(output, &wire);
        if (r == RTPMux::kNothingYet) break;
    }
    halvo::test::drainOutput(output, &wire);
    std::vector<Datagram> out;
    // The prefix is 4 bytes: "$", the channel, and the packet length in network order. Length
    // bytes 01 4C give 332, so the next prefix is 336 bytes on.
    for (size_t at = 0; at + 4 <= wire.size();) {
        const size_t length = (static_cast<uint8_t>(wire[at + 2]) << 8) | static_cast<uint8_t>(wire[at + 3]);
        out.push_back({wire[at + 1] == kVideoChannel, wire.substr(at + 4, length)});
        at += 4 + length;
    }
    return out;
}

// Sends each datagram to its stream's port at the time its RTP timestamp
// gives, as a camera would.
void sendPaced(const std::vector<Datagram>& datagrams, int videoPort, int audioPort) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(fd, 0);
    const auto start = std::chrono::steady_clock::now();
    for (const Datagram& d : datagrams) {
        rtp::RTPPacket p;
        ASSERT_TRUE(p.parse(reinterpret_cast<const uint8_t*>(d.bytes.data()), static_cast<int32_t>(d.bytes.size())));
        // Video at timestamp 93600 is due (93600 - 90000) / 90000 s = 40 ms after the start, and
        // so is audio at 8320. Packets of one picture share a timestamp, so they go out back to
        // back.
        const int64_t clock = d.video ? 90000 : 8000;
        // Both streams start at one second of their own clock.
        const auto due = start + std::chrono::microseconds((int64_t(p.timestamp) - clock) * 1000000 / clock);
        std::this_thread::sleep_until(due);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<uint16_t>(d.video ? videoPort : audioPort));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::sendto(fd, d.bytes.data(), d.bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
                  static_cast<ssize_t>(d.bytes.size()));
    }
    ::close(fd);
}

// An even UDP port whose RTCP neighbour is free as well.
int rtpPort() {
    // RTP takes the even port and RTCP the odd one above it, so the pair must be free; the upper
    // bound keeps port + 1 a valid number.
    for (;;) {
        const int port = halvo::test::freePort(true);
        if (port % 2 == 0 && port < 65534 && !halvo::test::isUdpBound(port + 1)) return port;
    }
}

// Annex B NAL units, each without its start code.
std::vector<std::string> nalUnits(const std::string& annexB, int32_t codec) {
    constexpr int32_t kCapacity = 1 << 14;
    std::vector<int32_t> offsets(kCapacity), sizes(kCapacity), types(kCapacity);
    int32_t count = 0;
    const auto* data = reinterpret_cast<const uint8_t*>(annexB.data());
    const int32_t size = static_cast<int32_t>(annexB.size());
    const int r = codec == kCodecH265
                      ? codec::splitH265NalUnits(data, size, true, kCapacity, &count, offsets.data(), sizes.data(), types.data())
                      : codec::splitH264NalUnits(data, size, true, kCapacity, &count, offsets.data(), sizes.data(), types.data());
    EXPECT_EQ(r, 0);
    std::vector<std::string> out;
    for (int32_t i = 0; i < count; ++i) {
        // By the standard a unit's last byte is not zero, so the trim below removes nothing of the
        // unit itself. It makes two streams compare equal when their start codes differ in length.
        std::string unit = annexB.substr(static_cast<size_t>(offsets[i]), static_cast<size_t>(sizes[i]));
        while (unit.size() > 1 && unit.back() == '\0') unit.pop_back();  // zeros of the next start code
        out.push_back(std::move(unit));
    }
    return out;
}

// The datagrams as a capture file of raw IPv4 packets, for tshark.
std::string pcapOf(const std::vector<Datagram>& datagrams, int videoPort, int audioPort) {
    std::string out;
    // Fields of the capture file go out in the host's byte order; readers learn the order from the
    // magic number that comes first. The IP and UDP headers below are in network order whatever
    // the host, so they are built byte by byte.
    auto put32 = [&](uint32_t v) { out.append(reinterpret_cast<const char*>(&v), 4); };
    auto put16 = [&](uint16_t v) { out.append(reinterpret_cast<const char*>(&v), 2); };
    put32(0xa1b2c3d4);
    put16(2);
    put16(4);
    put32(0);
    put32(0);
    put32(65535);
    put32(101);  // raw IP
    uint32_t n = 0;
    for (const Datagram& d : datagrams) {
        const uint16_t total = static_cast<uint16_t>(20 + 8 + d.bytes.size());
        // The capture time is synthetic, one millisecond per packet: n = 1500 gives 2 s and 500000
        // us.
        put32(1 + n / 1000);
        put32(n % 1000 * 1000);
        put32(total);
        put32(total);
        // Room for 20 bytes of IP header and 8 of UDP header; the checksum at 10 and 11 must be
        // zero while the sum is taken.
        uint8_t ip[28] = {0x45, 0, static_cast<uint8_t>(total >> 8), static_cast<uint8_t>(total), 0, 0, 0x40, 0, 64, 17,
                          0, 0, 127, 0, 0, 1, 127, 0, 0, 1};
        uint32_t sum = 0;
        // Sixteen-bit words are summed, carries folded back in, and the complement stored. A
        // 332-byte datagram has total 360 and a sum of 0x1C47B, folded to 0xC47C, so the checksum
        // is 0x3B83.
        for (int i = 0; i < 20; i += 2) sum += (ip[i] << 8) | ip[i + 1];
        while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
        ip[10] = static_cast<uint8_t>(~sum >> 8);
        ip[11] = static_cast<uint8_t>(~sum);
        const uint16_t port = static_cast<uint16_t>(d.video ? videoPort : audioPort);
        const uint16_t udpLength = static_cast<uint16_t>(8 + d.bytes.size());
        // A zero UDP checksum means none was computed, which IPv4 allows, so the payload need not
        // be summed.
        const uint8_t udp[8] = {0x9c, 0x40, static_cast<uint8_t>(port >> 8), static_cast<uint8_t>(port),
                                static_cast<uint8_t>(udpLength >> 8), static_cast<uint8_t>(udpLength), 0, 0};
        std::memcpy(ip + 20, udp, 8);
        out.append(reinterpret_cast<const char*>(ip), sizeof ip);
        out += d.bytes;
        ++n;
    }
    return out;
}

struct ToolCase {
    // Also names the case's output files and the test itself, so it must be unique among the cases
    // and made of letters, digits and underscores.
    const char* name;
    int32_t videoCodec;
    bool probe;  // ffprobe -show_packets instead of ffmpeg -c copy
    // The demultiplexer's frames as they are: delimiters and SEI in side
    // frames of their own ahead of each picture.
    bool sideUnits = false;
};

// Encoding is done once for the suite, as it does not depend on the case; the clips live in dir_,
// where each case adds its own files under its name. The test then runs one case end to end:
// queue, packetise, send, and compare what the tools read.
class RTPMuxTools : public ::testing::TestWithParam<ToolCase> {
protected:
    static void SetUpTestSuite() {
        dir_ = new halvo::test::TempDir();
        for (const char* codec : {"libx264", "libx265"}) {
            // Two seconds at 25 fps are 50 pictures, and a GOP of 25 gives at least two key
            // frames. Without B-frames pictures are stored in display order, so the timestamps
            // rise by a fixed step. The checks on 50 units, 3600 ticks and two key frames rest on
            // these options.
            auto made = halvo::test::ffmpeg(
                {"-f", "lavfi", "-i", "testsrc2=s=320x240:r=25,noise=alls=20:allf=t", "-t", "2", "-c:v", codec, "-g",
                 "25", "-bf", "0", "-threads", "1", "-x265-params", "log-level=error:bframes=0:frame-threads=1",
                 "-f", "mpegts", dir_->file(std::string(codec) + ".ts")});
            ASSERT_EQ(made.exitCode, 0) << made.err;
        }
        // 16000 samples at one byte each, cut by input() into 50 frames of 320 bytes.
        auto made = halvo::test::ffmpeg(
            {"-f", "lavfi", "-i", "sine=f=1000:r=8000", "-t", "2", "-ac", "1", "-f", "alaw", dir_->file("alaw")});
        ASSERT_EQ(made.exitCode, 0) << made.err;
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    static std::string source(int32_t codec) { return dir_->file(codec == kCodecH265 ? "libx265.ts" : "libx264.ts"); }
    // The clip as a device recording reaches the queues; key frames marked
    // VirtualI so that the extension goes out too.
    static Frames input(int32_t codec, bool sideUnits) {
        // The clips have no sound, so the demultiplexed video is paired with A-law frames cut from
        // the raw file.
        auto demuxed = halvo::test::runTsDemux(halvo::test::readWholeFile(source(codec)), 1 << 16);
        Frames frames{std::move(demuxed.video), {}};
        frames.audio = halvo::test::audioFrames(halvo::test::readWholeFile(dir_->file("alaw")), 320, 8000, nullptr);
        if (!sideUnits) {
            frames = halvo::test::throughTransportStream(frames, codec == kCodecH265 ? 0x24 : 0x1B,
                                                         demux::CSAudioInfo{kCodecG711A, 8000, 1, 8});
        }
        for (QueuedFrame& f : frames.video) {
            // Marks media frames alone; the test later expects as many packets with an extension
            // as there are marked frames.
            if (f.header.isI() && f.header.frameType() == codec::kEsMediaFrame) f.header.setVirtualI(true);
        }
        return frames;
    }
    static halvo::test::TempDir* dir_;
};
halvo::test::TempDir* RTPMuxTools::dir_ = nullptr;

TEST_P(RTPMuxTools, ReadThroughAnSdpFile) {
    const ToolCase& c = GetParam();
    const Frames frames = input(c.videoCodec, c.sideUnits);
    ASSERT_EQ(frames.video.size() > 50, true);
    const std::vector<Datagram> datagrams = packetise(frames, c.videoCodec);
    const int videoPort = rtpPort();
    int audioPort = rtpPort();
    while (audioPort == videoPort) audioPort = rtpPort();
    const bool h265 = c.videoCodec == kCodecH265;
    // The payload types must be those the packetiser writes, which the tshark check confirms: 96
    // or 100 for video, 101 for audio. No parameter sets are given here, so the reader must find
    // them in the stream itself.
    const std::string sdp = std::string("v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=camera\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n") +
                            "m=video " + std::to_string(videoPort) + " RTP/AVP " + (h265 ? "100" : "96") + "\r\n" +
                            (h265 ? "a=rtpmap:100 H265/90000\r\n"
                                  : "a=rtpmap:96 H264/90000\r\na=fmtp:96 packetization-mode=1\r\n") +
                            "m=audio " + std::to_string(audioPort) + " RTP/AVP 101\r\na=rtpmap:101 PCMA/8000\r\n";
    const std::string sdpPath = dir_->file(std::string(c.name) + ".sdp");
    ASSERT_TRUE(halvo::test::writeWholeFile(sdpPath, sdp));
    const std::string videoOut = dir_->file(std::string(c.name) + (h265 ? ".hevc" : ".h264"));
    const std::string audioOut = dir_->file(std::string(c.name) + ".alaw");
    // The reader ends five seconds after the last datagram (and waits as long
    // for the first), which a loaded machine never stalls the sender for.
    std::vector<std::string> argv =
        c.probe ? std::vector<std::string>{"ffprobe", "-v", "error", "-protocol_whitelist", "file,udp,rtp",
                                           "-listen_timeout", "5", "-show_entries", "packet=codec_type,pts", "-of",
                                           "csv=p=0", sdpPath}
                : std::vector<std::string>{"ffmpeg", "-v", "error", "-nostdin", "-y", "-protocol_whitelist",
                                           "file,udp,rtp", "-listen_timeout", "5", "-i", sdpPath, "-map", "0:v",
                                           "-c", "copy", "-f", h265 ? "hevc" : "h264", videoOut, "-map", "0:a",
                                           "-c", "copy", "-f", "alaw", audioOut};
    halvo::test::CommandResult result;
    // The reader must be listening before the first datagram, as UDP data for an unbound port is
    // lost. The thread writes result, so it may be read only after join.
    std::thread reader([&] { result = halvo::test::runCommand(argv); });
    const bool bound = halvo::test::waitForUdpPort(videoPort) && halvo::test::waitForUdpPort(audioPort);
    if (bound) sendPaced(datagrams, videoPort, audioPort);
    // Joined before the ASSERTs that follow: returning from the test with a joinable thread would
    // end the process.
    reader.join();
    ASSERT_TRUE(bound);
    ASSERT_EQ(result.exitCode, 0) << result.err;

    if (c.probe) {
        // The input's spacing: 40 ms pictures, 40 ms audio frames.
        std::map<std::string, std::vector<int64_t>> pts;
        // ffprobe prints lines like "video,93600"; turning the comma into "=" lets keyValues split
        // them.
        for (const auto& [kind, value] : halvo::test::keyValues([&] {
                 std::string s = result.out;
                 for (char& ch : s) ch = ch == ',' ? '=' : ch;
                 return s;
             }())) {
            if (value != "N/A") pts[kind].push_back(std::stoll(value));
        }
        size_t audioSent = 0;
        for (const Datagram& d : datagrams) audioSent += d.video ? 0 : 1;
        EXPECT_GE(pts["video"].size(), 49u) << result.out;
        EXPECT_EQ(pts["audio"].size(), audioSent) << result.out;
        // 40 ms is 3600 ticks of the 90000 Hz video clock and 320 of the 8000 Hz audio clock.
        for (size_t i = 1; i < pts["video"].size(); ++i) EXPECT_EQ(pts["video"][i] - pts["video"][i - 1], 3600) << i;
        for (size_t i = 1; i < pts["audio"].size(); ++i) EXPECT_EQ(pts["audio"][i] - pts["audio"][i - 1], 320) << i;
        return;
    }

    std::string sent;
    for (const QueuedFrame& f : frames.video) sent += f.data;
    // Compared unit by unit, as the writer of the output file may choose other start code lengths.
    EXPECT_EQ(nalUnits(halvo::test::readWholeFile(videoOut), c.videoCodec), nalUnits(sent, c.videoCodec));
    auto md5 = [](const std::string& file) {
        return halvo::test::framemd5Column(
            halvo::test::runCommand({"ffmpeg", "-v", "error", "-i", file, "-map", "0:v", "-f", "framemd5", "-"}).out);
    };
    const auto decoded = md5(videoOut);
    EXPECT_EQ(decoded.size(), 50u);
    EXPECT_EQ(decoded, md5(source(c.videoCodec)));
    // Audio from before the first picture is not sent.
    int64_t firstPicture = -1;
    for (const QueuedFrame& f : frames.video) {
        if (firstPicture < 0 && f.header.isI()) firstPicture = f.header.pts;
    }
    std::string sound;
    for (const QueuedFrame& f : frames.audio) {
        // Should no key frame be found, firstPicture stays -1 and the whole sound is expected.
        if (f.header.pts >= firstPicture) sound += f.data;
    }
    EXPECT_EQ(halvo::test::readWholeFile(audioOut), sound);

    // tshark reads the same datagrams as RTP.
    const std::string capture = dir_->file(std::string(c.name) + ".pcap");
    ASSERT_TRUE(halvo::test::writeWholeFile(capture, pcapOf(datagrams, videoPort, audioPort)));
    // The ports are picked at run time, so tshark has to be told with -d to read them as RTP.
    auto dissected = halvo::test::runCommand(
        {"tshark", "-r", capture, "-d", "udp.port==" + std::to_string(videoPort) + ",rtp", "-d",
         "udp.port==" + std::to_string(audioPort) + ",rtp", "-T", "fields", "-E", "separator=,", "-e", "rtp.version",
         "-e", "rtp.p_type", "-e", "rtp.marker", "-e", "rtp.ext.profile", "-e", "rtp.timestamp"});
    ASSERT_EQ(dissected.exitCode, 0) << dissected.err;
    std::vector<std::string> expected;
    for (const Datagram& d : datagrams) {
        rtp::RTPPacket p;
        p.parse(reinterpret_cast<const uint8_t*>(d.bytes.data()), static_cast<int32_t>(d.bytes.size()));
        const int type = d.video ? (h265 ? 100 : 96) : 101;
        // For example "2,96,0,0x0100" for the first of several H.264 packets of a key frame and
        // "2,96,1," for the last; without an extension the field is empty but its comma stays.
        expected.push_back("2," + std::to_string(type) + "," + (p.marker ? "1" : "0") + "," +
                           (p.extension ? "0x0100" : ""));
    }
    std::vector<std::string> lines;
    // Per video timestamp (one access unit) the markers tshark saw, and
    // whether the last packet of the unit had one.
    std::vector<std::pair<int, bool>> units;
    std::string lastTimestamp;
    for (size_t at = 0; at < dissected.out.size();) {
        size_t end = dissected.out.find('\n', at);
        if (end == std::string::npos) end = dissected.out.size();
        std::string line = dissected.out.substr(at, end - at);
        // The timestamp is the last field; it is cut off because expected has none, and serves to
        // group packets into access units.
        const size_t cut = line.find_last_of(',');
        const std::string timestamp = line.substr(cut + 1);
        line.resize(cut);
        if (line.find("2,101,") != 0) {  // video
            const bool marker = line.find(",1,") != std::string::npos;
            // Audio lines do not get here or touch lastTimestamp, so audio between two packets of
            // a picture does not split its unit.
            if (units.empty() || timestamp != lastTimestamp) units.emplace_back(0, false);
            units.back().first += marker ? 1 : 0;
            // Overwritten by each video packet of the unit, so it ends up as the last one's
            // marker.
            units.back().second = marker;
            lastTimestamp = timestamp;
        }
        lines.push_back(line);
        at = end + 1;
    }
    EXPECT_EQ(lines, expected);
    EXPECT_EQ(units.size(), 50u);
    for (size_t i = 0; i < units.size(); ++i) {
        EXPECT_EQ(units[i].first, 1) << "access unit " << i << ": one marker";
        EXPECT_TRUE(units[i].second) << "access unit " << i << ": on its last packet";
    }
    size_t marked = 0, keyFrames = 0;
    for (const auto& line : lines) marked += line.find("0x0100") != std::string::npos ? 1 : 0;
    for (const QueuedFrame& f : frames.video) keyFrames += f.header.isVirtualI() ? 1 : 0;
    // Without this, a run with no key frames and no extensions would pass the comparison below as
    // 0 == 0.
    EXPECT_GE(keyFrames, 2u);
    EXPECT_EQ(marked, keyFrames) << "one extension per key frame, on its first packet";
}

INSTANTIATE_TEST_SUITE_P(Streams, RTPMuxTools,
                         ::testing::Values(ToolCase{"h264_alaw", kCodecH264, false},
                                           ToolCase{"h265_alaw", kCodecH265, false},
                                           ToolCase{"h264_alaw_probe", kCodecH264, true},
                                           ToolCase{"h265_alaw_probe", kCodecH265, true},
                                           ToolCase{"h264_side_units", kCodecH264, false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kmedia::mux
