/*
 * Feeds container streams to CSDemux and checks what comes out: the frames in the video and audio
 * queues, the codes returned by its parse calls and the states given to its status callback.
 * Streams come from unitBytes, which lays out units byte by byte, or from csgen, which wraps media
 * made by ffmpeg. runCsDemux delivers a stream in fragments of a chosen size, with hooks for
 * setting keys or resetting the parser midway. Results are turned into short text lines so that a
 * case can list them literally. The last tests cut and damage streams, and require that parsing
 * still drains and doesn't depend on the fragment size.
 */
#include "media/demux/cs_demux.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "media/codec/adts_header.h"
#include "media/codec/frame_split.h"
#include "media/codec/media_codec_type.h"
#include "net/utils/aes_crypt.h"
#include "tests/media/demux/cs_streams.h"
#include "tests/support/log_capture.h"
#include "util/crypto/digest.h"
#include "util/string/hex.h"
#include "tests/support/fixed_seed.h"

namespace {

using halvo::test::CsMedia;
using halvo::test::CsRun;
using halvo::test::CsRunHooks;
using halvo::test::CsStream;
using halvo::test::QueuedFrame;
using halvo::test::accessUnits;
using halvo::test::expectFrames;
using halvo::test::expectedFrames;
using halvo::test::ofType;
using halvo::test::runCsDemux;
using kmedia::demux::CSDemux;
using kutil::container::ESBufferFrameHeader;

// ---------------------------------------------------------------------------
// Units built byte by byte, for the cases that need exact fields.

struct FrameSpec {
    // The source's stamp, not the one queued. With the default timing base the first frame comes
    // out at 900000 and later ones keep their distance, so 5000000 and 5040000 become 900000 and
    // 940000.
    int64_t pts = 0;
    std::string data;
    // 0 is video and 1 is audio. Another value makes the parser give up the rest of the unit,
    // which the status test uses.
    uint8_t media = 0;
    uint8_t type = 0;
    // The cases set 2 together with a DTS offset, and 3 when the frame is also decode-only.
    uint8_t flags = 0;
    int32_t dtsOffset = 0;
    bool checked = true;      // with a CRC; else 0
    int32_t lengthExtra = 0;  // added to the length field only
};

struct UnitSpec {
    // 0 is clear, 1 encrypts frames one by one and 2 encrypts the payload as a whole. unitBytes
    // does the work for 2 alone; for 1 the caller passes data that is already encrypted.
    uint8_t encryption = 0;
    uint8_t video = 0;   // H.264
    uint8_t audio = 0x47;  // AAC
    uint8_t rateIndex = 3;  // 48000
    uint8_t bits = 16;
    uint8_t channels = 1;
    // A code, not a byte count: 1 to 4 stand for 4, 8, 16 and 32 bytes, and 0 for no padding.
    uint8_t alignment = 0;
    int64_t unitTime = 1700000000000;
    bool badCrc = false;
    uint32_t lengthOverride = 0;  // 0: the real length
};

// Writes the low n bytes of the value, highest first. putBE(s, 0x1234, 2) appends 12 then 34.
// Signed fields are cast to unsigned by the callers, so a DTS offset of -1 goes out as FF FF FF
// FF.
void putBE(std::string& s, uint64_t v, int n) {
    for (int i = n - 1; i >= 0; --i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

uint16_t crcOf(const std::string& s) {
    return kutil::crypto::crc16(reinterpret_cast<const uint8_t*>(s.data()), static_cast<int>(s.size()));
}

// Encrypts with the suite's fixed key and IV, the same pair the hooks give the parser. CBC output
// can grow to a whole number of 16-byte blocks, so the buffer starts 32 bytes larger and is cut to
// the length returned. A failed call gives an empty string.
std::string encrypt(const std::string& plain) {
    knet::utils::AESCrypt::Param p;
    uint8_t key[16], iv[16];
    kutil::string::fromHex(halvo::test::kCsKey, 16, key);
    kutil::string::fromHex(halvo::test::kCsIv, 16, iv);
    p.setKey(key, 16);
    p.setIv(iv, 16);
    p.mode = knet::utils::AESCrypt::ModeCBC;
    std::string out(plain.size() + 32, '\0');
    const int n = knet::utils::AESCrypt::encrypt(p, plain.data(), static_cast<int>(plain.size()), out.data());
    out.resize(n < 0 ? 0 : static_cast<size_t>(n));
    return out;
}

// Builds one unit: a 32-byte header, then for each frame a 24-byte header, its data and its
// padding. The order of the steps matters. Frame CRCs cover the data as given, encryption then
// covers the frame headers and padding too, and the length and CRC in the unit header describe the
// payload after encryption. Tests that patch bytes rely on this layout: the frame CRC sits at
// offset 14 of a frame header and the unit CRC at offset 24 of the unit.
std::string unitBytes(const UnitSpec& u, const std::vector<FrameSpec>& frames) {
    std::string payload;
    for (const FrameSpec& f : frames) {
        putBE(payload, static_cast<uint64_t>(f.pts), 8);
        // Only the length field is falsified by lengthExtra. The CRC, the data and the padding
        // still follow the real size, so the field is the one thing wrong with the frame.
        putBE(payload, f.data.size() + static_cast<uint32_t>(f.lengthExtra), 4);
        payload.push_back(static_cast<char>(f.media));
        payload.push_back(static_cast<char>(f.type));
        putBE(payload, f.checked ? crcOf(f.data) : 0, 2);
        payload.append(3, '\0');
        payload.push_back(static_cast<char>(f.flags));
        putBE(payload, static_cast<uint32_t>(f.dtsOffset), 4);
        payload += f.data;
        payload.append(CSDemux::paddingFor(u.alignment, static_cast<uint32_t>(f.data.size())), '\0');
    }
    if (u.encryption == 2) payload = encrypt(payload);
    std::string h = "\xF5\xA7\x93\xDB";
    putBE(h, u.lengthOverride ? u.lengthOverride : payload.size(), 4);
    putBE(h, static_cast<uint64_t>(u.unitTime), 8);
    h += std::string{'\0', static_cast<char>(u.encryption), static_cast<char>(u.video), static_cast<char>(u.audio),
                     static_cast<char>(u.rateIndex), static_cast<char>(u.bits), static_cast<char>(u.channels),
                     static_cast<char>(u.alignment)};
    // XOR with a non-zero constant can't give back the same value, so a unit marked bad has a
    // wrong CRC whatever its payload.
    putBE(h, static_cast<uint16_t>(crcOf(payload) ^ (u.badCrc ? 0x1234 : 0)), 2);
    h.append(6, '\0');
    return h + payload;
}

FrameSpec video(int64_t pts, const std::string& data, uint8_t type = 0) {
    FrameSpec f;
    f.pts = pts;
    f.data = data;
    f.type = type;
    return f;
}

FrameSpec audio(int64_t pts, const std::string& data) {
    FrameSpec f;
    f.pts = pts;
    f.data = data;
    f.media = 1;
    return f;
}

// An ADTS frame (48 kHz, mono) of `payload` bytes.
std::string adtsFrame(int32_t payload) {
    // Seven bytes are left at the front for the ADTS header, which is written over the filler. A
    // payload of 10 therefore makes a 17-byte frame, the size seen in the expected lines.
    std::string f(static_cast<size_t>(payload) + 7, 'w');
    EXPECT_TRUE(kmedia::codec::makeAdtsHeader(1, payload, 48000, 1, reinterpret_cast<uint8_t*>(&f[0])));
    return f;
}

// One line per queued frame: kind and type, stamps, bits, extra values and
// size, e.g. "v0 900000/900000 I x64=1700000000000 10".
std::string describe(char kind, const QueuedFrame& f) {
    const ESBufferFrameHeader& h = f.header;
    std::string s = std::string(1, kind) + std::to_string(h.frameType());
    // Marker frames are printed without stamps, so the line for a codec marker is just "v2 x32=100
    // 0": type, codec and an empty payload.
    if (h.frameType() != kmedia::codec::kEsMarkerFrame) s += " " + std::to_string(h.pts) + "/" + std::to_string(h.dts);
    if (h.isI()) s += " I";
    if (h.isVirtualI()) s += " V";
    if (h.isDecodeOnlyI()) s += " D";
    if (h.hasExtra32()) s += " x32=" + std::to_string(h.extra32());
    if (h.hasExtra64()) s += " x64=" + std::to_string(h.extra64());
    // The size is compared before the bytes are copied into the struct, so a side frame of another
    // length falls through and is printed by its size.
    if (h.frameType() == kmedia::codec::kEsSideFrame && f.data.size() == sizeof(kmedia::demux::CSAudioInfo)) {
        kmedia::demux::CSAudioInfo info;
        std::memcpy(&info, f.data.data(), sizeof info);
        s += " info=" + std::to_string(info.codec) + "," + std::to_string(info.sampleRate) + "," +
             std::to_string(info.channels) + "," + std::to_string(info.bits);
    } else {
        s += " " + std::to_string(f.data.size());
    }
    return s;
}

// Lists the video queue first, then the audio queue, then the return codes. The order of frames
// within a queue is checked this way, but not how video and audio were interleaved.
std::vector<std::string> describe(const CsRun& run) {
    std::vector<std::string> out;
    for (const auto& f : run.video) out.push_back(describe('v', f));
    for (const auto& f : run.audio) out.push_back(describe('a', f));
    std::string results = "results";
    for (int r : run.results) results += " " + std::to_string(r);
    out.push_back(results);
    return out;
}

const std::string kData10 = "0123456789";
// This text repeats the default unitTime of UnitSpec, so the two have to change together.
const std::string kUnitTime = "x64=1700000000000";

struct EdgeCase {
    const char* name;
    std::string bytes;
    // Bytes delivered at a time. 65536 is more than these hand-built streams hold, so it delivers
    // them in one piece.
    size_t fragment;
    CsRunHooks hooks;
    std::vector<std::string> expected;  // video frames, audio frames, then the results
};

// In the expected results a 2 announces a codec change, a 3 asks for a key, a 0 closes a unit,
// whether parsed or dropped, and the final 1 means drained. Two good units of one codec thus read
// "2 0 0 1".
std::vector<EdgeCase> edgeCases() {
    UnitSpec plain;
    plain.audio = 0xFF;
    const std::string a = unitBytes(plain, {video(5000000, kData10, 1)});
    const std::string b = unitBytes(plain, {video(5040000, "abcdefghij")});
    // The same second unit has two expected lines. It is stamped 940000 when it follows the first
    // unit, and takes the base of 900000 when that one was lost and it becomes the first frame
    // queued.
    const std::string vA = "v0 900000/900000 I " + kUnitTime + " 10";
    const std::string vB = "v0 940000/940000 10";
    const std::string vBFirst = "v0 900000/900000 10";

    std::vector<EdgeCase> cases;
    // A unit with ten bytes of data is 32 + 24 + 10 = 66 bytes long. Cutting it at 33 removes its
    // magic, so the parser has to search on to the second unit.
    cases.push_back({"a stream that starts mid-unit drops up to the first magic", a.substr(a.size() / 2) + b, 65536,
                     {}, {"v2 x32=100 0", vBFirst, "results 2 0 1"}});
    // Ten bytes of junk and a fragment of 12 put just the first two bytes of the magic into the
    // first arrival. A search that dropped them as junk would miss the unit.
    cases.push_back({"a magic split F5 A7 | 93 DB across two arrivals is found",
                     std::string(10, 'j') + a, 12, {}, {"v2 x32=100 0", vA, "results 2 0 1"}});
    {
        // The codec is still announced with a 2 before the bad CRC is found, so the results start
        // like those of a good stream.
        UnitSpec bad = plain;
        bad.badCrc = true;
        cases.push_back({"a bad unit CRC skips the unit and the next one in the same buffer parses",
                         unitBytes(bad, {video(5000000, kData10, 1)}) + b, 65536, {},
                         {"v2 x32=100 0", vBFirst, "results 2 0 0 1"}});
    }
    {
        FrameSpec unchecked = video(5000000, kData10, 1);
        unchecked.checked = false;
        cases.push_back({"a frame CRC of 0 is not checked", unitBytes(plain, {unchecked}), 65536, {},
                         {"v2 x32=100 0", vA, "results 2 0 1"}});
    }
    {
        UnitSpec aligned = plain;
        aligned.alignment = 3;
        // 17 bytes are padded to 32 and 16 stay as they are. The sizes queued are 17, 16 and 4,
        // without the padding; a wrong padding count would make the next frame header start at the
        // wrong byte.
        cases.push_back({"alignment 3 pads a 17-byte frame by 15 bytes and a 16-byte frame by none",
                         unitBytes(aligned, {video(5000000, std::string(17, 'q'), 1),
                                             video(5040000, std::string(16, 'r')), video(5080000, "tail")}),
                         65536, {},
                         {"v2 x32=100 0", "v0 900000/900000 I " + kUnitTime + " 17", "v0 940000/940000 16",
                          "v0 980000/980000 4", "results 2 0 1"}});
    }
    {
        UnitSpec h265 = plain;
        h265.video = 1;
        cases.push_back({"H.264 to H.265 answers 2 once, then a codec marker comes before the first new frame",
                         a + unitBytes(h265, {video(5040000, "abcdefghij", 1)}), 65536, {},
                         {"v2 x32=100 0", vA, "v2 x32=101 0", "v0 940000/940000 I " + kUnitTime + " 10",
                          "results 2 0 2 0 1"}});
    }
    {
        UnitSpec aac;
        aac.video = 0xFF;
        UnitSpec g711 = aac;
        g711.audio = 0x42;
        cases.push_back({"an audio-only codec change answers 2 and gives an audio-information frame",
                         unitBytes(aac, {audio(5000000, "aac1")}) + unitBytes(g711, {audio(5020000, "alaw")}), 65536,
                         {},
                         {"a1 -1/-1 x32=200 info=200,48000,1,16", "a0 900000/900000 4",
                          "a1 -1/-1 x32=210 info=210,48000,1,16", "a0 920000/920000 4", "results 2 0 2 0 1"}});
    }
    {
        // The last unit jumps ahead by 3920000. Carried over, that would stamp it 4900000; after
        // the rebase it gets the previous stamp plus the previous step, 980000 + 40000 = 1020000.
        const std::string retimed = a + b + unitBytes(plain, {video(5080000, "klmnopqrst")});
        const std::string jump = unitBytes(plain, {video(9000000, "uvwxyz0123")});
        CsRunHooks hooks;
        // The rebase comes with the next recording, before its first byte.
        hooks.beforeFeed = [at = retimed.size()](CSDemux& d, size_t fed) {
            if (fed == at) d.requestRebase();
        };
        cases.push_back({"re-timing from 900000, and after a rebase the stamps go on by the last step",
                         retimed + jump, retimed.size(), hooks,
                         {"v2 x32=100 0", vA, vB, "v0 980000/980000 10", "v0 1020000/1020000 10",
                          "results 2 0 0 0 0 1"}});
    }
    {
        // Server stamps at the ends of the 64-bit range: the step between
        // them is taken modulo 2^64 and the sums stop at the range's ends,
        // never overflowing.
        FrameSpec last = video(INT64_MAX, "abcdefghij");
        last.flags = 2;
        last.dtsOffset = -1;
        cases.push_back({"stamps 0x8000000000000000 then 0x7FFFFFFFFFFFFFFF step back by one",
                         unitBytes(plain, {video(INT64_MIN, kData10, 1), video(INT64_MAX, "abcdefghij")}), 65536,
                         {}, {"v2 x32=100 0", vA, "v0 899999/899999 10", "results 2 0 1"}});
        cases.push_back({"a step of 2^63-1 and a negative DTS offset stop at the largest stamp",
                         unitBytes(plain, {video(0, kData10, 1), last}), 65536, {},
                         {"v2 x32=100 0", vA, "v0 9223372036854775807/9223372036854775807 10", "results 2 0 1"}});
        FrameSpec lowest = video(INT64_MIN, kData10, 1);
        lowest.flags = 2;
        lowest.dtsOffset = 3000;
        // A timing base of -1 leaves source stamps as they are, which is what lets the lowest
        // 64-bit value reach the DTS subtraction at all.
        CsRunHooks passThrough;
        passThrough.setup = [](CSDemux& d) { d.setTimingBase(-1); };
        cases.push_back({"passed through, the lowest stamp less a DTS offset stops at the lowest",
                         unitBytes(plain, {lowest}), 65536, passThrough,
                         {"v2 x32=100 0", "v0 -9223372036854775808/-9223372036854775808 I " + kUnitTime + " 10",
                          "results 2 0 1"}});
        // The frames after the first ADTS frame of an AAC frame are stamped
        // a block later: at the largest stamp they keep it.
        UnitSpec aac;
        aac.video = 0xFF;
        // Two ADTS frames in one container frame. The parser queues them separately, so the
        // expected output has two 17-byte entries for this single input frame.
        const std::string adts = adtsFrame(10) + adtsFrame(10);
        cases.push_back({"an AAC frame at the largest stamp splits into frames at the largest stamp",
                         unitBytes(aac, {audio(0, adtsFrame(10)), audio(INT64_MAX, adts)}), 65536, {},
                         {"a1 -1/-1 x32=200 info=200,48000,1,16", "a0 900000/900000 17",
                          "a0 9223372036854775807/9223372036854775807 17",
                          "a0 9223372036854775807/9223372036854775807 I 17", "results 2 0 1"}});
    }
    {
        CsRunHooks hooks;
        hooks.setup = [](CSDemux& d) { d.setTimingBase(-1); };
        cases.push_back({"timing base -1 passes the source stamps through", a + b, 65536, hooks,
                         {"v2 x32=100 0", "v0 5000000/5000000 I " + kUnitTime + " 10", "v0 5040000/5040000 10",
                          "results 2 0 0 1"}});
    }
    {
        // A decode-only frame doesn't use up the base. It gets 450000, half of 900000, with a DTS
        // of 450000 - 3000 = 447000, and the next frame still starts at 900000.
        FrameSpec first = video(5000000, kData10, 1);
        first.flags = 3;
        first.dtsOffset = 3000;
        cases.push_back({"a decode-only first frame gets 450000, its DTS less the offset",
                         unitBytes(plain, {first}) + b, 65536, {},
                         {"v2 x32=100 0", "v0 450000/447000 I D " + kUnitTime + " 10", vBFirst, "results 2 0 0 1"}});
    }
    {
        UnitSpec enc = plain;
        enc.encryption = 2;
        CsRunHooks hooks;
        // The counter lives in the closure. The first call sets a key that is too short, which
        // must leave the parser without one, and the third sets the right key. That accounts for
        // the three 3s in the results.
        hooks.onNoKey = [calls = 0](CSDemux& d) mutable {
            if (++calls == 3) d.setDecryptKey(halvo::test::kCsKey, halvo::test::kCsIv);
            if (calls == 1) d.setDecryptKey("0011", halvo::test::kCsIv);  // too short: no key
            return true;
        };
        cases.push_back({"encryption 2 without a key answers 3 until the key is set, then the unit decrypts",
                         unitBytes(enc, {video(5000000, kData10, 1), video(5040000, "abcdefghij")}), 65536, hooks,
                         {"v2 x32=100 0", vA, vB, "results 2 3 3 3 0 1"}});
    }
    cases.push_back({"draining with half a unit left answers 1", a + b.substr(0, b.size() / 2), 65536, {},
                     {"v2 x32=100 0", vA, "results 2 0 0 1"}});
    {
        // The 0 comes before the 2 in these results: the length is refused before the codec is
        // announced, so the announcement belongs to the unit that follows.
        UnitSpec huge = plain;
        huge.lengthOverride = 0xFFFFFFF0u;
        cases.push_back({"a payload length of 0xFFFFFFF0 is dropped and the next unit parses",
                         unitBytes(huge, {video(5000000, kData10, 1)}) + b, 65536, {},
                         {"v2 x32=100 0", vBFirst, "results 0 2 0 1"}});
    }
    {
        // The frame header claims 110 bytes where 10 are left. The frame ahead of it in the same
        // unit has already been queued and stays.
        FrameSpec overrun = video(5040000, "abcdefghij");
        overrun.lengthExtra = 100;
        cases.push_back({"a frame longer than its unit is dropped with the rest of the unit",
                         unitBytes(plain, {video(5000000, kData10, 1), overrun}) + b, 65536, {},
                         {"v2 x32=100 0", vA, vB, "results 2 0 0 1"}});
    }
    {
        FrameSpec bad = video(5000000, kData10, 1);
        std::string unit = unitBytes(plain, {bad});
        // Flipping a bit in the frame CRC also spoils the unit CRC over the payload. That one is
        // worked out again below, or the unit would be refused as a whole and the frame check
        // would not be reached.
        unit[32 + 14] ^= 0x01;  // the frame CRC, then the unit CRC made right again
        const std::string payload = unit.substr(32);
        const uint16_t crc = crcOf(payload);
        unit[24] = static_cast<char>(crc >> 8);
        unit[25] = static_cast<char>(crc & 0xFF);
        cases.push_back({"a bad frame CRC drops the unit's frames and the next unit parses", unit + b, 65536, {},
                         {"v2 x32=100 0", vBFirst, "results 2 0 0 1"}});
    }
    return cases;
}

TEST(CsDemuxEdgeCases, Table) {
    for (const EdgeCase& c : edgeCases()) {
        SCOPED_TRACE(c.name);
        const CsRun run = runCsDemux(c.bytes, c.fragment, c.hooks);
        EXPECT_TRUE(run.drained);
        EXPECT_EQ(describe(run), c.expected);
    }
}

// The parse states the status callback sees, in order. The cloud-storage
// source turns the frame boundaries (2) and finished frames (5) into its
// start-up progress, so a state skipped, doubled or reported out of turn
// moves that progress wrongly.
std::string statusTrail(const CsRun& run) {
    // Joins the states with single spaces, so a whole run can be compared with one literal and a
    // mismatch prints both sequences.
    std::string s;
    for (int st : run.statuses) s += (s.empty() ? "" : " ") + std::to_string(st);
    return s;
}

TEST(CsDemuxEdgeCases, StatusSequences) {
    UnitSpec plain;
    plain.audio = 0xFF;
    const std::string good = unitBytes(plain, {video(5040000, "abcdefghij")});
    // One unit's trail: header read, boundary, then per frame its header,
    // payload, done and the next boundary, then searching again.
    const std::string goodTrail = "1 2 3 4 5 2 0";
    struct Row {
        const char* name;
        std::string bytes;
        size_t fragment;
        CsRunHooks hooks;
        std::string statuses;  // the last 0 is the drained end
    };
    std::vector<Row> rows;
    // The middle part "3 4 5 2" repeats per frame, while the opening 1 2 and the return to 0 come
    // once per unit.
    rows.push_back({"a unit of two frames", unitBytes(plain, {video(5000000, kData10, 1), video(5040000, "abc")}),
                    65536, {}, "1 2 3 4 5 2 3 4 5 2 0 0"});
    {
        UnitSpec aligned = plain;
        aligned.alignment = 3;
        // One byte per arrival must give the same trail as an undivided unit. Waiting for more
        // input is not a state change, inside the padding as elsewhere.
        rows.push_back({"padded frames, fed a byte at a time",
                        unitBytes(aligned, {video(5000000, std::string(17, 'q'), 1), video(5040000, "r")}), 1, {},
                        "1 2 3 4 5 2 3 4 5 2 0 0"});
    }
    rows.push_back({"a unit without frames", unitBytes(plain, {}) + good, 65536, {}, "1 2 0 " + goodTrail + " 0"});
    {
        // The boundary state 2 is missing here: the unit CRC is checked before a frame boundary is
        // reported.
        UnitSpec bad = plain;
        bad.badCrc = true;
        rows.push_back({"a bad unit CRC goes back to searching", unitBytes(bad, {video(5000000, kData10, 1)}) + good,
                        65536, {}, "1 0 " + goodTrail + " 0"});
    }
    {
        // The second frame gets as far as its header, state 3, and the length found there sends
        // the parser back to searching.
        FrameSpec overrun = video(5040000, "abcdefghij");
        overrun.lengthExtra = 100;
        rows.push_back({"a frame longer than its unit", unitBytes(plain, {video(5000000, kData10, 1), overrun}) + good,
                        65536, {}, "1 2 3 4 5 2 3 0 " + goodTrail + " 0"});
    }
    {
        std::string unit = unitBytes(plain, {video(5000000, kData10, 1)});
        unit[32 + 14] ^= 0x01;  // the frame CRC, then the unit CRC made right again
        const uint16_t crc = crcOf(unit.substr(32));
        unit[24] = static_cast<char>(crc >> 8);
        unit[25] = static_cast<char>(crc & 0xFF);
        rows.push_back({"a bad frame CRC", unit + good, 65536, {}, "1 2 3 0 " + goodTrail + " 0"});
    }
    CsRunHooks keyed;
    keyed.setup = [](CSDemux& d) { d.setDecryptKey(halvo::test::kCsKey, halvo::test::kCsIv); };
    {
        UnitSpec whole = plain;
        whole.encryption = 2;
        // State 6 is decryption. Here it comes between two boundary reports, since the frame
        // headers are readable only after the payload has been decrypted.
        rows.push_back({"a unit encrypted as a whole", unitBytes(whole, {video(5000000, kData10, 1)}), 65536, keyed,
                        "1 2 6 2 3 4 5 2 0 0"});
        CsRunHooks lateKey;
        // The parser is asked twice before the key arrives. The trail must match that of the row
        // above, so the retries add no states.
        lateKey.onNoKey = [calls = 0](CSDemux& d) mutable {
            if (++calls == 2) d.setDecryptKey(halvo::test::kCsKey, halvo::test::kCsIv);
            return true;
        };
        rows.push_back({"waiting for the key reports nothing more", unitBytes(whole, {video(5000000, kData10, 1)}),
                        65536, lateKey, "1 2 6 2 3 4 5 2 0 0"});
    }
    {
        UnitSpec perFrame = plain;
        perFrame.encryption = 1;
        // The caller encrypts the key frame's data, so the frame CRC covers the ciphertext. In
        // this mode state 6 falls inside the frame, after its header, and the ordinary frame that
        // follows is taken as clear.
        rows.push_back({"a key frame encrypted by itself, then a clear one",
                        unitBytes(perFrame, {video(5000000, encrypt(kData10), 1), video(5040000, "abc")}), 65536,
                        keyed, "1 2 3 6 4 5 2 3 4 5 2 0 0"});
    }
    rows.push_back({"a frame of an unknown media type ends the unit",
                    unitBytes(plain, {[] {
                                  // Built in place by a lambda called on the spot. The payload
                                  // state is reached but state 5 is not, so an unknown media type
                                  // must not count as a finished frame.
                                  FrameSpec f = video(5000000, kData10, 1);
                                  f.media = 2;
                                  return f;
                              }()}) + good,
                    65536, {}, "1 2 3 4 0 " + goodTrail + " 0"});
    // 33 bytes are the unit header and one byte of a frame header. The 60 bytes of the last row
    // reach further, through the 24-byte frame header and 4 of the 10 data bytes.
    rows.push_back({"half a unit left when draining", good + good.substr(0, 33), 65536, {},
                    goodTrail + " 1 0 0 0"});
    rows.push_back({"a frame cut inside its data when draining", good + good.substr(0, 60), 65536, {},
                    goodTrail + " 1 0 3 0 0"});
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const CsRun run = runCsDemux(row.bytes, row.fragment, row.hooks);
        EXPECT_TRUE(run.drained);
        EXPECT_EQ(statusTrail(run), row.statuses);
    }
}

// The source resets the parser before every start and seek: a hard reset
// starts the stamps again from the timing base, a soft one moves only a
// parser that has not stamped past the base yet, by the target seconds.
TEST(CsDemuxEdgeCases, ResetBeforeStartOrSeek) {
    UnitSpec plain;
    plain.audio = 0xFF;
    const std::string first = unitBytes(plain, {video(5000000, kData10, 1)}) +
                              unitBytes(plain, {video(5040000, "abcdefghij")});
    const std::string next = unitBytes(plain, {video(5080000, "klmnopqrst")});
    struct Row {
        const char* name;
        bool beforeAll;  // else between `first` and `next`
        int64_t seconds;
        bool hard;
        std::vector<int64_t> pts;
    } rows[] = {
        {"soft, before any frame", true, 5, false, {5900000, 5940000, 5980000}},
        {"soft, after frames", false, 5, false, {900000, 940000, 980000}},
        {"hard, after frames", false, 5, true, {900000, 940000, 900000}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CsRunHooks hooks;
        // The fragment size is the length of the first part, so one delivery begins at byte 0 and
        // the next exactly between the two parts, where this comparison can match.
        hooks.beforeFeed = [&row, at = row.beforeAll ? 0 : first.size()](CSDemux& d, size_t fed) {
            if (fed == at) d.reset(row.seconds, row.hard);
        };
        const CsRun run = runCsDemux(first + next, first.size(), hooks);
        EXPECT_TRUE(run.drained);
        const auto frames = ofType(run.video, kmedia::codec::kEsMediaFrame);
        std::vector<int64_t> pts;
        for (const QueuedFrame& f : frames) pts.push_back(f.header.pts);
        EXPECT_EQ(pts, row.pts);
    }
}

// Each drop is one log line: the log adds the line end itself, so a text
// of its own ending in one would leave an empty line after every drop.
TEST(CsDemuxEdgeCases, ADropIsLoggedAsOneLine) {
    UnitSpec plain;
    plain.audio = 0xFF;
    halvo::test::LogCapture log;
    CsRunHooks hooks;
    hooks.setup = [](CSDemux&) { kutil::Log::setLevel(kutil::Log::Error); };  // the run quiets the log
    const CsRun run = runCsDemux("junk!" + unitBytes(plain, {video(5000000, kData10, 1)}), 65536, hooks);
    EXPECT_TRUE(run.drained);
    const std::string text = log.take();
    // The 5 is the length of the junk put before the unit. The line end belongs to the searched
    // text, to show that it follows the message directly.
    EXPECT_NE(text.find("CSDemux: the magic code not at the start pos, drop the crash data(5)\n"), std::string::npos)
        << text;
    EXPECT_EQ(text.find("\n\n"), std::string::npos) << text;
}

// A full video queue stops the parser with -2; once the consumer takes
// frames, parsing goes on and every frame arrives once.
TEST(CsDemuxEdgeCases, FullVideoQueueWaitsAndLosesNothing) {
    UnitSpec plain;
    plain.audio = 0xFF;
    std::string bytes;
    // More frames than kQueueFrameLimit, so the parser must stop with input still waiting in the
    // buffer.
    constexpr int kFrames = 130;
    for (int i = 0; i < kFrames; ++i) bytes += unitBytes(plain, {video(5000000 + i * 40000, "frame" + std::to_string(i))});
    auto input = std::make_shared<kutil::container::SystemBuffer>();
    input->allocate(halvo::test::kCsInputBytes);
    input->write(bytes.data(), static_cast<int32_t>(bytes.size()));
    auto queue = halvo::test::makeEsQueue(4096);
    CSDemux demux;
    demux.setInput(input);
    demux.setOutputQueues(nullptr, queue.get());
    int r = 0;
    // The number of calls is capped, so a parser that doesn't stop makes the test fail instead of
    // hang.
    for (int calls = 0; calls < 10000 && r != CSDemux::kNeedData; ++calls) r = demux.parse();
    EXPECT_EQ(r, CSDemux::kNeedData);
    EXPECT_EQ(queue->size(), CSDemux::kQueueFrameLimit);
    // Asking again without taking a frame must give the same answer and not squeeze in another
    // frame.
    EXPECT_EQ(demux.parse(), CSDemux::kNeedData);
    std::vector<QueuedFrame> frames = halvo::test::takeFrames(*queue);
    // Tells the parser that no more input will come. The loop then empties the queue after each
    // call, so the limit doesn't stop it a second time.
    demux.setDraining(true);
    for (int calls = 0; calls < 10000 && r != CSDemux::kDrained; ++calls) {
        r = demux.parse();
        for (auto& f : halvo::test::takeFrames(*queue)) frames.push_back(std::move(f));
    }
    ASSERT_EQ(r, CSDemux::kDrained);
    // The queue also holds the codec marker, which has to be left out before frames are counted.
    const auto media = ofType(frames, kmedia::codec::kEsMediaFrame);
    ASSERT_EQ(media.size(), static_cast<size_t>(kFrames));
    for (int i = 0; i < kFrames; ++i) EXPECT_EQ(media[i].data, "frame" + std::to_string(i));
}

// Frames of `cut` are the first frames of `whole`, byte for byte, and at
// least `atLeast` of them.
void expectPrefix(const std::vector<QueuedFrame>& cut, const std::vector<QueuedFrame>& whole, size_t atLeast) {
    // A failed assertion here ends this helper but not the test that called it. The size checks
    // come first because the loop indexes both lists.
    ASSERT_GE(cut.size(), atLeast);
    ASSERT_LE(cut.size(), whole.size());
    for (size_t i = 0; i < cut.size(); ++i) ASSERT_EQ(cut[i].data, whole[i].data) << "frame " << i;
}

// Every cut of a unit stream ends with 1 when drained, keeping the whole
// units before the cut and never a piece of a frame.
TEST(CsDemuxEdgeCases, EveryTruncationEndsCleanly) {
    for (uint8_t encryption : {0, 2}) {
        UnitSpec u;
        u.encryption = encryption;
        u.alignment = 2;
        std::vector<std::string> units;
        for (int i = 0; i < 3; ++i)
            units.push_back(unitBytes(u, {video(5000000 + i * 40000, std::string(40 + i, 'v'), 1),
                                          audio(5000000 + i * 40000, std::string(33, 'a'))}));
        std::string whole;
        for (const auto& s : units) whole += s;
        CsRunHooks hooks;
        hooks.setup = [](CSDemux& d) { d.setDecryptKey(halvo::test::kCsKey, halvo::test::kCsIv); };
        // Seven-byte deliveries don't line up with the 8-byte padding or the 32-byte header, so
        // fields get split at changing places.
        const CsRun all = runCsDemux(whole, 7, hooks);
        for (size_t cut = 0; cut <= whole.size(); ++cut) {
            SCOPED_TRACE("encryption " + std::to_string(encryption) + ", cut at " + std::to_string(cut));
            const CsRun run = runCsDemux(whole.substr(0, cut), 7, hooks, 100000);
            ASSERT_TRUE(run.drained);
            size_t wholeUnits = 0;
            // Counts the units that end at or before the cut. A unit holds one video and one audio
            // frame, so the same number is the minimum for both queues.
            for (size_t end = 0, i = 0; i < units.size(); ++i) {
                end += units[i].size();
                if (end <= cut) ++wholeUnits;
            }
            expectPrefix(ofType(run.video, 0), ofType(all.video, 0), wholeUnits);
            expectPrefix(ofType(run.audio, 0), ofType(all.audio, 0), wholeUnits);
            for (int r : run.results) ASSERT_GE(r, 0);
        }
    }
}

TEST(CsDemuxEdgeCases, KeyTextsOfAnyOtherFormLeaveTheKeyUnset) {
    UnitSpec enc;
    enc.encryption = 2;
    enc.audio = 0xFF;
    const std::string unit = unitBytes(enc, {video(5000000, kData10, 1)});
    const std::string key = halvo::test::kCsKey;
    const std::string iv = halvo::test::kCsIv;
    struct Row {
        const char* name;
        std::string key, iv;
        bool decrypts;
    } rows[] = {
        {"32 digits each", key, iv, true},
        {"upper-case digits", "00112233445566778899AABBCCDDEEFF", iv, true},
        {"a key one digit short", key.substr(1), iv, false},
        {"a key one byte long", key + "00", iv, false},
        {"a non-digit in the key", "0g" + key.substr(2), iv, false},
        {"an empty iv", key, "", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CsRunHooks hooks;
        hooks.setup = [&row](CSDemux& d) { d.setDecryptKey(row.key.c_str(), row.iv.c_str()); };
        const CsRun run = runCsDemux(unit, 65536, hooks);
        // The first result is the codec announcement, so a missing key shows as the second one.
        // The size test guards the index, and the comparison requires the 3 exactly when the key
        // text is unusable.
        EXPECT_EQ(run.results.size() > 1 && run.results[1] == CSDemux::kNoKey, !row.decrypts);
        EXPECT_EQ(ofType(run.video, kmedia::codec::kEsMediaFrame).size(), row.decrypts ? 1u : 0u);
    }
}

TEST(CsDemuxEdgeCases, CodecBytesAndPadding) {
    struct Row {
        uint8_t code;
        int32_t video, audio;
    } rows[] = {{0, 100, -1}, {1, 101, -1}, {2, 102, -1}, {3, -1, -1}, {0x40, -1, 214}, {0x41, -1, 230},
                {0x42, -1, 210}, {0x43, -1, 211}, {0x44, -1, 231}, {0x45, -1, 250}, {0x46, -1, 240},
                {0x47, -1, 200}, {0x48, -1, -1}, {0xFF, -1, -1}};
    for (const Row& r : rows) {
        // The code is printed as an int because a uint8_t would be streamed as a character.
        EXPECT_EQ(CSDemux::videoCodecOf(r.code), r.video) << int(r.code);
        EXPECT_EQ(CSDemux::audioCodecOf(r.code), r.audio) << int(r.code);
    }
    struct Pad {
        uint8_t code;
        // Code 3 rounds up to 16: 17 needs 15 more and 16 needs none. For a length of 0xFFFFFFFF
        // the rounded size is 2^32, which doesn't fit in 32 bits, yet the padding must still come
        // out as 1. Code 5 is not an alignment and pads nothing.
        uint32_t length, padding;
    } pads[] = {{0, 17, 0}, {1, 17, 3}, {2, 17, 7}, {3, 17, 15}, {3, 16, 0}, {4, 33, 31},
                {4, 0, 0}, {5, 17, 0}, {3, 0xFFFFFFFFu, 1}};
    for (const Pad& p : pads) EXPECT_EQ(CSDemux::paddingFor(p.code, p.length), p.padding) << int(p.code) << " " << p.length;
}

// ---------------------------------------------------------------------------
// Streams csgen builds from ffmpeg-made media.

struct StreamRow {
    const char* name;
    std::vector<std::string> args;  // media names stand for files of the suite
    // Null for the damaged stream: it has lost frames, so its decoded pictures can't match those
    // of the source file.
    const char* videoFile;          // compared by decoded digests, or null
    const char* ffmpegFormat;
};

class CsDemuxStreams : public CsMedia {
protected:
    static std::vector<StreamRow> rows() {
        return {
            {"H.264 + AAC, plain", {"--video", "t.h264", "--audio", "t.aac", "--acodec", "aac"}, "t.h264", "h264"},
            {"H.264 + AAC, alignments 4..32", {"--video", "t.h264", "--audio", "t.aac", "--acodec", "aac", "--align", "1", "2", "3", "4"}, "t.h264", "h264"},
            {"H.264 + AAC, per frame, PKCS#7", {"--video", "t.h264", "--audio", "t.aac", "--acodec", "aac", "--encryption", "1", "--align", "3"}, "t.h264", "h264"},
            {"H.264 + G.711, per frame, no padding, virtual keys, DTS offsets", {"--video", "t.h264", "--audio", "t.alaw", "--acodec", "g711a", "--sample-rate", "8000", "--encryption", "1", "--nopad", "--align", "4", "0", "--virtual-key-every", "5", "--dts-offset", "2000"}, "t.h264", "h264"},
            {"H.264 + AAC, per payload, PKCS#7", {"--video", "t.h264", "--audio", "t.aac", "--acodec", "aac", "--encryption", "2", "--align", "2"}, "t.h264", "h264"},
            {"H.264 + AAC, per payload, no padding", {"--video", "t.h264", "--audio", "t.aac", "--acodec", "aac", "--encryption", "2", "--nopad", "--align", "1", "0"}, "t.h264", "h264"},
            {"H.265 + AAC, per frame", {"--video", "t.h265", "--vcodec", "h265", "--audio", "t.aac", "--acodec", "aac", "--encryption", "1"}, "t.h265", "hevc"},
            {"H.265 + G.711, per payload, 16", {"--video", "t.h265", "--vcodec", "h265", "--audio", "t.alaw", "--acodec", "g711a", "--sample-rate", "8000", "--encryption", "2", "--align", "3"}, "t.h265", "hevc"},
            {"MJPEG + G.711, 32", {"--video", "t.mjpeg", "--vcodec", "mjpeg", "--audio", "t.alaw", "--acodec", "g711a", "--sample-rate", "8000", "--align", "4"}, "t.mjpeg", "mjpeg"},
            {"MJPEG + AAC, per payload, no padding, two pictures a unit", {"--video", "t.mjpeg", "--vcodec", "mjpeg", "--audio", "t.aac", "--acodec", "aac", "--encryption", "2", "--nopad", "--frames-per-unit", "2"}, "t.mjpeg", "mjpeg"},
            {"H.264, junk before the first unit and damaged units", {"--video", "t.h264", "--audio", "t.aac", "--acodec", "aac", "--junk", "1000", "--bad-unit-crc", "3", "--bad-frame-crc", "5", "--long-frame", "7", "--huge-length", "9", "--truncate", "3000"}, nullptr, nullptr},
        };
    }

    static CsStream make(const StreamRow& row) {
        std::vector<std::string> args;
        // Arguments that begin with "t." name media files and are replaced by their paths; the
        // rest go to csgen unchanged. An option value starting with those two characters would be
        // replaced as well.
        for (const std::string& a : row.args) args.push_back(a.rfind("t.", 0) == 0 ? media(a) : a);
        return csgen(args);
    }

    static CsRunHooks keyed() {
        CsRunHooks hooks;
        // The key is set for clear streams too, so the same hooks serve all the rows.
        hooks.setup = [](CSDemux& d) { d.setDecryptKey(halvo::test::kCsKey, halvo::test::kCsIv); };
        return hooks;
    }

    // `ffmpeg -f framemd5` of an elementary stream file.
    static std::string frameDigests(const std::string& path, const char* format) {
        const auto r = halvo::test::runCommand({"ffmpeg", "-v", "error", "-nostdin", "-f", format, "-i", path, "-f",
                                                "framemd5", "-"});
        // The error text takes the place of the digests, so a failed comparison shows what ffmpeg
        // reported.
        return r.exitCode == 0 ? r.out : "ffmpeg failed: " + r.err;
    }
};

TEST_F(CsDemuxStreams, QueuesHoldTheInputFramesAndTheVideoDecodesAlike) {
    for (const StreamRow& row : rows()) {
        SCOPED_TRACE(row.name);
        const CsStream s = make(row);
        ASSERT_TRUE(s.error.empty()) << s.error;
        const CsRun run = runCsDemux(s.bytes, 65536, keyed());
        ASSERT_TRUE(run.drained);
        const auto videoExpected = expectedFrames(s.manifest, 0);
        const auto audioExpected = expectedFrames(s.manifest, 1);
        ASSERT_FALSE(videoExpected.empty());
        // The first stamp in the manifest is the origin: queued stamps are compared after moving
        // this value to the default timing base.
        const int64_t first = s.manifest.units.front().frames.front().pts;
        expectFrames(accessUnits(run.video), videoExpected, "video", first, CSDemux::kDefaultTimingBase);
        expectFrames(ofType(run.audio, kmedia::codec::kEsMediaFrame), audioExpected, "audio", first,
                     CSDemux::kDefaultTimingBase);
        if (!row.videoFile) continue;
        std::string es;
        // Joining the queued video frames gives an elementary stream again. ffmpeg decodes it
        // beside the source file, which would reveal lost, repeated or damaged data through the
        // picture digests.
        for (const QueuedFrame& f : accessUnits(run.video)) es += f.data;
        const std::string path = media(std::string("out-") + row.ffmpegFormat);
        ASSERT_TRUE(halvo::test::writeWholeFile(path, es));
        EXPECT_EQ(frameDigests(path, row.ffmpegFormat), frameDigests(media(row.videoFile), row.ffmpegFormat));
    }
}

TEST_F(CsDemuxStreams, EveryFragmentSizeGivesTheSameQueuesAndStatuses) {
    for (const StreamRow& row : rows()) {
        SCOPED_TRACE(row.name);
        const CsStream s = make(row);
        ASSERT_TRUE(s.error.empty()) << s.error;
        const CsRun whole = runCsDemux(s.bytes, s.bytes.size(), keyed());
        ASSERT_TRUE(whole.drained);
        // Doubling from 1 to 65536 gives 17 sizes, from a single byte up to pieces larger than
        // many units.
        for (size_t fragment = 1; fragment <= 65536; fragment *= 2) {
            SCOPED_TRACE("fragment " + std::to_string(fragment));
            const CsRun split = runCsDemux(s.bytes, fragment, keyed());
            ASSERT_TRUE(split.drained);
            ASSERT_EQ(split.statuses, whole.statuses);
            ASSERT_EQ(split.results, whole.results);
            ASSERT_EQ(split.video.size(), whole.video.size());
            ASSERT_EQ(split.audio.size(), whole.audio.size());
            for (size_t i = 0; i < whole.video.size(); ++i) {
                // The text form covers the header but gives just the size of the data, so the
                // bytes are compared separately on the next line.
                ASSERT_EQ(describe('v', split.video[i]), describe('v', whole.video[i])) << i;
                ASSERT_EQ(split.video[i].data, whole.video[i].data) << i;
            }
            for (size_t i = 0; i < whole.audio.size(); ++i) {
                ASSERT_EQ(describe('a', split.audio[i]), describe('a', whole.audio[i])) << i;
                ASSERT_EQ(split.audio[i].data, whole.audio[i].data) << i;
            }
        }
    }
}

// Encryption 1 without padding: frames that decrypt to fewer bytes than
// their ciphertext still leave the parser on unit boundaries.
TEST_F(CsDemuxStreams, EveryTruncationOfPerFrameEncryptedUnitsEndsCleanly) {
    const CsStream s = csgen({"--video", media("t.h264"), "--audio", media("t.aac"), "--acodec", "aac",
                              "--encryption", "1", "--align", "2", "--max-frames", "2"});
    ASSERT_TRUE(s.error.empty()) << s.error;
    const CsRun all = runCsDemux(s.bytes, 4096, keyed());
    // A step of 13 keeps the run short. It shares no factor with the 8-byte alignment, so the cuts
    // still fall on every remainder modulo 8.
    for (size_t cut = 0; cut <= s.bytes.size(); cut += 13) {
        SCOPED_TRACE("cut at " + std::to_string(cut));
        const CsRun run = runCsDemux(s.bytes.substr(0, cut), 4096, keyed(), 100000);
        ASSERT_TRUE(run.drained);
        size_t video = 0, audio = 0;
        for (const auto& u : s.manifest.units) {
            // A unit that ends beyond the cut promises nothing. The frames of the others are
            // counted by media type and give the minimum for each queue.
            if (u.offset + u.size > cut) continue;
            for (const auto& f : u.frames) ++(f.media == 0 ? video : audio);
        }
        expectPrefix(ofType(run.video, 0), ofType(all.video, 0), video);
        expectPrefix(ofType(run.audio, 0), ofType(all.audio, 0), audio);
        for (int r : run.results) ASSERT_GE(r, 0);
    }
}

// Damage of the kinds a network and a storage server cause, and the
// lengths a hostile unit would carry: flipped bytes, cut and repeated
// ranges, and boundary values written over length fields.
std::string mutate(std::string bytes, std::mt19937& rng) {
    // Several values sit just below, at and above 16 and 24, the sizes of an AES block and of a
    // frame header, and others lie at the ends of the signed and unsigned 32-bit ranges.
    static const uint32_t kLengths[] = {0, 1, 15, 16, 17, 23, 24, 25, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu,
                                        0xFFFFFFF0u, 384992, 384993, 1 << 20};
    const int edits = 1 + static_cast<int>(rng() % 8);
    // An edit can leave the string empty. The loop has to stop then, because the position is taken
    // modulo the size and a modulo by zero is undefined.
    for (int e = 0; e < edits && !bytes.empty(); ++e) {
        const size_t at = rng() % bytes.size();
        switch (rng() % 5) {
        case 0:
            bytes[at] = static_cast<char>(bytes[at] ^ (1u << (rng() % 8)));
            break;
        case 1:
            // Erasing past the end is harmless: std::string shortens the count to what is left.
            // The substr in the next case is limited in the same way.
            bytes.erase(at, rng() % 200);
            break;
        case 2:
            bytes.insert(at, bytes.substr(rng() % bytes.size(), rng() % 300));
            break;
        case 3: {
            // A length field: a unit's payload length just after a magic, or
            // any 4 bytes.
            size_t where = bytes.find("\xF5\xA7\x93\xDB", at);
            where = where == std::string::npos ? at : where + 4;
            const uint32_t v = kLengths[rng() % (sizeof kLengths / sizeof kLengths[0])];
            // Written highest byte first, like the length fields in unitBytes, and cut off at the
            // end of the string when fewer than four bytes remain.
            for (int i = 0; i < 4 && where + i < bytes.size(); ++i)
                bytes[where + i] = static_cast<char>(v >> (24 - 8 * i));
            break;
        }
        default:
            bytes.resize(at);
            break;
        }
    }
    return bytes;
}

// Mutated csgen streams: every run ends drained within a bounded number
// of calls and gives the same output whole as in pieces. The run lasts
// HALVO_CS_MUTATION_SECONDS when set (the sanitizer soak), else a fixed
// number of rounds.
TEST_F(CsDemuxStreams, MutatedStreamsEndCleanlyAtAnyFragmentSize) {
    const uint32_t seed = halvo::test::testSeed();
    // The seed fixes the order of damage, so a failing round can be repeated by running with the
    // printed value.
    std::printf("mutation seed %u\n", seed);
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::vector<CsStream> bases;
    for (const char* enc : {"0", "1", "2"}) {
        bases.push_back(csgen({"--video", media("t.h264"), "--audio", media("t.aac"), "--acodec", "aac",
                               "--encryption", enc, "--align", "1", "3", "0", "--max-frames", "12",
                               "--virtual-key-every", "3"}));
        ASSERT_TRUE(bases.back().error.empty()) << bases.back().error;
    }
    bases.push_back(csgen({"--video", media("t.mjpeg"), "--vcodec", "mjpeg", "--audio", media("t.alaw"), "--acodec",
                           "g711a", "--sample-rate", "8000", "--encryption", "2", "--nopad", "--max-frames", "6"}));
    ASSERT_TRUE(bases.back().error.empty()) << bases.back().error;

    const char* soak = std::getenv("HALVO_CS_MUTATION_SECONDS");
    // Unset or not a number, the variable counts as 0, and the loop below then runs its fixed 120
    // rounds.
    const double seconds = soak ? std::atof(soak) : 0;
    const auto start = std::chrono::steady_clock::now();
    std::mt19937 rng(seed);
    int64_t rounds = 0;
    for (;; ++rounds) {
        if (seconds > 0) {
            if (std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() >= seconds) break;
        } else if (rounds >= 120) {
            break;
        }
        const CsStream& base = bases[rng() % bases.size()];
        std::string bytes = mutate(base.bytes, rng);
        // About one round in four is damaged twice, for up to 16 edits in one stream.
        if (rng() % 4 == 0) bytes = mutate(bytes, rng);
        // Gives one of nine sizes, from 256 << 0 = 256 to 256 << 8 = 65536.
        const size_t fragment = 256u << (rng() % 9);
        SCOPED_TRACE("round " + std::to_string(rounds) + ", fragment " + std::to_string(fragment));
        // The allowance grows with the input: a stream of 160000 bytes gets 10000 + 10000 = 20000
        // calls. A parser that stops making progress then shows up as not drained.
        const int64_t bound = static_cast<int64_t>(bytes.size() / 16 + 10000);
        // The extra byte keeps the fragment size above zero when the damage has removed the whole
        // stream.
        const CsRun whole = runCsDemux(bytes, bytes.size() + 1, keyed(), bound);
        const CsRun split = runCsDemux(bytes, fragment, keyed(), bound);
        ASSERT_TRUE(whole.drained);
        ASSERT_TRUE(split.drained);
        // There is no manifest for a damaged stream, so the undivided run serves as the reference
        // for the divided one. Sizes are asserted before the loops because these index both lists.
        ASSERT_EQ(split.statuses, whole.statuses);
        ASSERT_EQ(split.video.size(), whole.video.size());
        ASSERT_EQ(split.audio.size(), whole.audio.size());
        for (size_t i = 0; i < whole.video.size(); ++i) ASSERT_EQ(split.video[i].data, whole.video[i].data);
        for (size_t i = 0; i < whole.audio.size(); ++i) ASSERT_EQ(split.audio[i].data, whole.audio[i].data);
    }
    std::printf("mutation rounds %lld, seed %u\n", static_cast<long long>(rounds), seed);
}

}  // namespace
