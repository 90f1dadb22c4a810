#pragma once

// Drives an MP4MuxContext the way its muxer does: frames from two
// elementary-stream queues, the ring drained by a stand-in for the file
// writer, and the finished file read back by the tools users have.

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "media/codec/media_codec_type.h"
#include "media/demux/mp4_demux.h"
#include "media/player/mp4_mux_context.h"
#include "tests/media/codec/av_packets.h"
#include "tests/media/codec/es_queue_frames.h"
#include "tests/media/codec/media_tools.h"
#include "tests/support/text_lines.h"
#include "util/container/es_buffer_queue.h"
#include "util/container/system_buffer.h"

namespace halvo::test::mp4 {

using kmedia::player::MP4MuxContext;
using kmedia::player::MP4OutputRoute;

struct InputFrame {
    std::string data;
    int64_t pts = 0;  // in the queue's clock
    int64_t dts = -1;
    bool key = false;
    uint32_t type = 0;
    int32_t announce = -1;  // a codec announcement when not -1
    int64_t absMs = -1;     // absolute time when not -1
    bool discontinuity = false;
};

struct Input {
    std::vector<InputFrame> video;
    std::vector<InputFrame> audio;
    int32_t videoClock = 90000;
    int32_t audioClock = 90000;
};

inline int64_t rescale(int64_t v, AVRational from, int64_t toRate) {
    return av_rescale_q(v, from, AVRational{1, static_cast<int>(toRate)});
}

// The packets of a container's streams, times in 90 kHz from the first video
// (or audio) packet on.
inline Input loadInput(const std::string& path, bool video, bool audio) {
    Input in;
    AvStream v, a;
    if (video) v = readAvStream(path, AVMEDIA_TYPE_VIDEO);
    if (audio) a = readAvStream(path, AVMEDIA_TYPE_AUDIO);
    int64_t origin = 0;
    if (v.found && !v.packets.empty()) {
        origin = rescale(v.packets[0].dts == AV_NOPTS_VALUE ? v.packets[0].pts : v.packets[0].dts, v.timeBase, 90000);
        for (const auto& p : v.packets) origin = std::min(origin, rescale(p.pts, v.timeBase, 90000));
    } else if (a.found && !a.packets.empty()) {
        origin = rescale(a.packets[0].pts, a.timeBase, 90000);
    }
    for (const auto& p : v.packets) {
        InputFrame f;
        f.data = p.data;
        f.pts = rescale(p.pts, v.timeBase, 90000) - origin;
        f.dts = p.dts == AV_NOPTS_VALUE ? -1 : rescale(p.dts, v.timeBase, 90000) - origin;
        f.key = p.key;
        in.video.push_back(std::move(f));
    }
    for (const auto& p : a.packets) {
        InputFrame f;
        f.data = p.data;
        f.pts = rescale(p.pts, a.timeBase, 90000) - origin;
        f.key = true;
        in.audio.push_back(std::move(f));
    }
    return in;
}

// Raw PCM or G.711 bytes cut into frames of `samples` sample frames.
inline std::vector<InputFrame> cutAudio(const std::string& bytes, int32_t frameBytes, int32_t samplesPerFrame,
                                        int32_t rate) {
    std::vector<InputFrame> out;
    for (size_t at = 0, i = 0; at < bytes.size(); at += static_cast<size_t>(frameBytes), ++i) {
        InputFrame f;
        f.data = bytes.substr(at, static_cast<size_t>(frameBytes));
        f.pts = static_cast<int64_t>(i) * samplesPerFrame * 90000 / rate;
        out.push_back(std::move(f));
    }
    return out;
}

inline void pushFrame(kutil::container::ESBufferQueue& q, const InputFrame& f) {
    kutil::container::ESBufferFrameHeader h;
    h.setFrameType(f.type);
    h.setI(f.key);
    h.pts = f.pts;
    h.dts = f.dts;
    if (f.announce != -1) {
        h.setHasExtra32(true);
        h.setExtra32(f.announce);
    } else if (f.absMs != -1) {
        h.setHasExtra64(true);
        h.setExtra64(f.absMs);
    }
    h.setFlag26(f.discontinuity);
    if (f.data.empty()) {
        kutil::container::ESBufferFrame frame;
        static_cast<kutil::container::ESBufferFrameHeader&>(frame) = h;
        q.push(&frame);
        return;
    }
    q.write(f.data.data(), static_cast<unsigned>(f.data.size()), true);
    q.setTailHeader(h);
    q.markEnd();
}

// One recording: the context, its queues, the ring and what the "file
// writer" stored from it.
class Recorder {
public:
    explicit Recorder(int32_t capacity = 20000, int32_t ringBytes = 4 << 20, int audioFrames = 64)
        : video_(makeEsQueue(64, 64u << 20)), audio_(makeEsQueue(audioFrames, 16u << 20)) {
        ctx.create(capacity, -1);
        ctx.setSplitAllNalUnits(true);
        ctx.setDurationCap(true, 2);
        ring.allocate(ringBytes);
        ctx.setByteRing(&ring);
    }

    // Codecs and kind; header written (ring) when `header`.
    void begin(int32_t videoCodec, int32_t audioCodec, bool header = true) {
        const bool v = videoCodec != -1, a = audioCodec != -1;
        ctx.setInputQueues(v ? video_.get() : nullptr, a ? audio_.get() : nullptr);
        if (a) ctx.setAudioCodec(audioCodec);
        if (v) ctx.setVideoCodec(videoCodec);
        ctx.allocateTables(v && a ? 3 : v ? 2 : 1);
        if (!header) return;
        ctx.setCreationTime();
        ctx.writeFtyp();
        ctx.writeMdatHeader();
        ctx.flushBuffer();
        drain();
    }

    void setInput(Input in) {
        in_ = std::move(in);
        video_->setClockRate(in_.videoClock);
        audio_->setClockRate(in_.audioClock);
        vi_ = ai_ = 0;
    }

    void topUp() {
        while (video_->size() < 8 && vi_ < in_.video.size()) pushFrame(*video_, in_.video[vi_++]);
        while (audio_->size() < 8 && ai_ < in_.audio.size()) pushFrame(*audio_, in_.audio[ai_++]);
    }

    // One call as the muxer makes it; the head frames are dropped on 2 and 3.
    int32_t step() {
        topUp();
        const int32_t rc = ctx.writeNextSample(-1);
        if (rc == MP4MuxContext::kVideoWritten) video_->dropFront();
        if (rc == MP4MuxContext::kAudioWritten) audio_->dropFront();
        drain();
        return rc;
    }

    bool inputDone() const {
        return vi_ == in_.video.size() && ai_ == in_.audio.size() && video_->size() == 0 && audio_->size() == 0;
    }

    // Runs until the input is used up (0) or a code other than the ordinary
    // ones comes back (that code).
    int32_t run() {
        for (int guard = 0; guard < 50000000; ++guard) {
            const int32_t rc = step();
            if (rc == MP4MuxContext::kNoFrame) {
                if (vi_ == in_.video.size() && ai_ == in_.audio.size()) return 0;
                continue;
            }
            if (rc >= 0 || rc == MP4MuxContext::kCallAgain || rc == MP4MuxContext::kRingFull) continue;
            return rc;
        }
        return -1000;
    }

    // The stand-in for the file writer: stores what the ring holds.
    void drain() {
        while (ring.readableSize() > 0) {
            const int32_t n = ring.contiguousReadable(0);
            stored.append(ring.dataAt(0), static_cast<size_t>(n));
            ring.consume(n);
        }
    }

    // What the muxer does at the end of a ring recording: the moov box at the
    // end offset and the mdat size at its header.
    bool fixUp() {
        uint32_t end = 0;
        const kutil::container::ByteBuffer* moov = nullptr;
        if (!ctx.buildMoovForFixup(&end, &moov) || !moov) return false;
        if (stored.size() != end) return false;
        stored.append(reinterpret_cast<const char*>(moov->data()), static_cast<size_t>(moov->position()));
        std::memcpy(&stored[ctx.mdatHeaderPosition()], ctx.mdatSize(), 4);
        return true;
    }

    kutil::container::ESBufferQueue& videoQueue() { return *video_; }
    kutil::container::ESBufferQueue& audioQueue() { return *audio_; }
    const Input& input() const { return in_; }

    MP4MuxContext ctx;
    kutil::container::SystemBuffer ring;
    std::string stored;

private:
    std::unique_ptr<kutil::container::ESBufferQueue> video_;
    std::unique_ptr<kutil::container::ESBufferQueue> audio_;
    Input in_;
    size_t vi_ = 0, ai_ = 0;
};

// ---------------------------------------------------------------------------
// Reading the result back

inline uint32_t be32(const std::string& s, size_t at) {
    return (static_cast<uint32_t>(static_cast<uint8_t>(s[at])) << 24) |
           (static_cast<uint32_t>(static_cast<uint8_t>(s[at + 1])) << 16) |
           (static_cast<uint32_t>(static_cast<uint8_t>(s[at + 2])) << 8) | static_cast<uint8_t>(s[at + 3]);
}

struct Box {
    std::string type;
    size_t at = 0;    // offset of the size field
    size_t size = 0;  // header included
};

// The boxes directly inside [from, to).
inline std::vector<Box> boxesIn(const std::string& s, size_t from, size_t to) {
    std::vector<Box> out;
    size_t at = from;
    while (at + 8 <= to) {
        Box b;
        b.at = at;
        b.size = be32(s, at);
        b.type = s.substr(at + 4, 4);
        if (b.size < 8 || at + b.size > to) break;
        out.push_back(b);
        at += b.size;
    }
    return out;
}

// Boxes whose content is a list of boxes after a fixed part of this many bytes.
inline size_t childStart(const std::string& type) {
    if (type == "stsd") return 16;
    if (type == "avc1" || type == "hvc1" || type == "mp4v") return 86;
    return 8;
}

// Every box along the path "moov/trak/mdia/..." (all matches at each level).
inline std::vector<Box> findBoxes(const std::string& s, const std::string& path) {
    std::vector<Box> level{Box{"", 0, s.size()}};
    bool root = true;
    size_t start = 0;
    while (start <= path.size()) {
        size_t slash = path.find('/', start);
        if (slash == std::string::npos) slash = path.size();
        const std::string name = path.substr(start, slash - start);
        std::vector<Box> next;
        for (const Box& parent : level) {
            const size_t from = root ? 0 : parent.at + childStart(parent.type);
            const size_t to = root ? s.size() : parent.at + parent.size;
            for (const Box& b : boxesIn(s, from, to))
                if (b.type == name) next.push_back(b);
        }
        level = next;
        root = false;
        start = slash + 1;
    }
    return level;
}

// ffprobe's packets of one stream: pts, dts, size, pos, key.
struct ProbedPacket {
    int64_t pts = 0;
    int64_t dts = 0;
    int64_t size = 0;
    int64_t pos = 0;
    bool key = false;
};

inline std::vector<ProbedPacket> probePackets(const std::string& path, const std::string& stream) {
    const CommandResult r = runCommand({"ffprobe", "-v", "error", "-select_streams", stream, "-show_entries",
                                        "packet=pts,dts,size,pos,flags", "-of", "csv=p=0", path});
    std::vector<ProbedPacket> out;
    size_t at = 0;
    while (at < r.out.size()) {
        size_t end = r.out.find('\n', at);
        if (end == std::string::npos) end = r.out.size();
        const std::string line = r.out.substr(at, end - at);
        at = end + 1;
        if (line.empty()) continue;
        ProbedPacket p;
        char flags[16] = {};
        long long pts, dts, size, pos;
        if (sscanf(line.c_str(), "%lld,%lld,%lld,%lld,%15s", &pts, &dts, &size, &pos, flags) < 5) continue;
        p.pts = pts, p.dts = dts, p.size = size, p.pos = pos;
        p.key = flags[0] == 'K';
        out.push_back(p);
    }
    return out;
}

inline std::string probeValue(const std::string& path, const std::string& stream, const std::string& entry) {
    const CommandResult r = runCommand({"ffprobe", "-v", "error", "-select_streams", stream, "-show_entries", entry,
                                        "-of", "default=nw=1:nk=1", path});
    std::string v = r.out;
    while (!v.empty() && (v.back() == '\n' || v.back() == '\r')) v.pop_back();
    return v;
}

// ffmpeg's decoded digests of one stream, every frame as it comes.
inline std::vector<std::string> framemd5(const std::string& path, const std::string& stream) {
    const CommandResult r = runCommand(
        {"ffmpeg", "-v", "error", "-i", path, "-map", "0:" + stream, "-fps_mode", "passthrough", "-f", "framemd5", "-"});
    return framemd5Column(r.out);
}

// ffmpeg's warnings while decoding the whole file, without its note that it
// guessed a channel layout (MP4 files carry none for these codecs).
inline std::string decodeWarnings(const std::string& path) {
    const std::string err = runCommand({"ffmpeg", "-v", "warning", "-nostdin", "-i", path, "-f", "null", "-"}).err;
    return linesWhere(err, [](const std::string& line) { return line.find("Guessed Channel Layout") == std::string::npos; });
}

inline std::string mediainfo(const std::string& path, const std::string& inform) {
    std::string v = runCommand({"mediainfo", "--Inform=" + inform, path}).out;
    while (!v.empty() && (v.back() == '\n' || v.back() == '\r')) v.pop_back();
    return v;
}

// Σ(4 + NAL unit length) of an Annex-B access unit.
inline size_t lengthPrefixedSize(const std::string& au) {
    size_t total = 0;
    size_t i = 0;
    std::vector<size_t> starts;
    while (i + 3 <= au.size()) {
        if (au[i] == 0 && au[i + 1] == 0 && au[i + 2] == 1) {
            starts.push_back(i + 3);
            i += 3;
        } else {
            ++i;
        }
    }
    for (size_t k = 0; k < starts.size(); ++k) {
        size_t end = k + 1 < starts.size() ? starts[k + 1] - 3 : au.size();
        if (k + 1 < starts.size() && end > starts[k] && au[end - 1] == 0) --end;  // four-byte start code
        total += 4 + (end - starts[k]);
    }
    return total;
}

// The audio samples of a file as the program's own MP4 reader hands them
// out, joined, and the codec it names; empty when it fails.
inline std::string readBackAudio(const std::string& path, int32_t* codec) {
    const std::string bytes = readWholeFile(path);
    auto input = std::make_shared<kutil::container::SystemBuffer>();
    input->allocate(static_cast<int32_t>(bytes.size()) + 1);
    auto audio = makeEsQueue(1024, 64u << 20);
    kmedia::demux::MP4Demux demux;
    demux.setInputBuffer(input);
    demux.setQueues(nullptr, audio.get());
    auto feedFrom = [&](size_t at) {
        input->reset();
        if (at < bytes.size()) input->write(bytes.data() + at, static_cast<int32_t>(bytes.size() - at));
        demux.setEndOfInput();
    };
    feedFrom(0);
    std::string out;
    for (int guard = 0; guard < 1000000; ++guard) {
        const int r = demux.parse();
        for (const QueuedFrame& f : takeFrames(*audio))
            if (f.header.frameType() == 0) out += f.data;
        if (r == kmedia::demux::MP4Demux::kReposition) {
            feedFrom(static_cast<size_t>(demux.repositionOffset()));
        } else if (r == kmedia::demux::MP4Demux::kEnd) {
            break;
        } else if (r < 0 && r != kmedia::demux::MP4Demux::kQueueFull) {
            return {};
        }
    }
    int32_t rate = 0, channels = 0, bits = 0;
    demux.audioInfo(codec, &rate, &channels, &bits);
    return out;
}

}  // namespace halvo::test::mp4
