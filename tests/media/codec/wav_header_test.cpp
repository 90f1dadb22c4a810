/*
 * Checks WAV headers in both directions between the codec code and the FFmpeg tools. Headers built
 * by makeWavHeader go in front of filler samples, and ffprobe must name the expected codec, rate,
 * channels and depth. Headers written by ffmpeg go through parseWavHeader, and wavCodecOf must
 * turn the parsed tag and depth back into a codec code. In-memory cases cover the exact field
 * values, the codecs that get no header, and input one byte too short. The ffprobe and ffmpeg
 * programs must be runnable for these tests to pass.
 */
#include "media/codec/wav_header.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "media/codec/media_codec_type.h"
#include "tests/media/codec/media_tools.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace kmedia::codec;
using kmedia::demux::CSAudioInfo;

// Asks ffprobe for bare key=value lines and gathers them in a map. If the probe prints nothing the
// map is empty, and a lookup with [] then gives an empty string, so the caller's comparison fails
// instead of throwing.
std::map<std::string, std::string> probeAudio(const std::string& path) {
    auto r = halvo::test::runCommand({"ffprobe", "-v", "error", "-show_entries",
                                      "stream=codec_name,sample_rate,channels,bits_per_sample,block_align", "-of",
                                      "default=nw=1", path});
    std::map<std::string, std::string> out;
    for (auto& kv : halvo::test::keyValues(r.out)) out[kv.first] = kv.second;
    return out;
}

TEST(WavHeaderTest, HeadersWeWriteAreReadByFfprobe) {
    struct Row {
        int32_t codec;
        int32_t rate, channels;
        const char* ffmpegName;
        int bits;
    };
    const Row rows[] = {
        {kmedia::kCodecG711U, 8000, 2, "pcm_mulaw", 8},   {kmedia::kCodecG711A, 8000, 1, "pcm_alaw", 8},
        {kmedia::kCodecPcmU8, 16000, 1, "pcm_u8", 8},     {kmedia::kCodecPcmS16Le, 44100, 2, "pcm_s16le", 16},
        {kmedia::kCodecPcmS32Le, 48000, 2, "pcm_s32le", 32},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.ffmpegName);
        uint8_t header[kWavHeaderBytes];
        ASSERT_TRUE(makeWavHeader(CSAudioInfo{row.codec, row.rate, row.channels, row.bits}, header));
        // The largest row gives 48000 * 2 * 32 / 8 = 384000 bytes, or 0x05DC00. That fits in three
        // bytes, which is why the fourth byte of the size field below is a plain 0. A row above
        // 0xFFFFFF bytes would need it filled too.
        const int32_t dataBytes = row.rate * row.channels * row.bits / 8;  // one second
        // Bytes 40 to 43 hold the data chunk's length, lowest byte first, as RIFF stores numbers.
        // For 384000 they become 00 DC 05 00.
        header[40] = static_cast<uint8_t>(dataBytes);
        header[41] = static_cast<uint8_t>(dataBytes >> 8);
        header[42] = static_cast<uint8_t>(dataBytes >> 16);
        header[43] = 0;
        std::string file(reinterpret_cast<char*>(header), kWavHeaderBytes);
        file.append(static_cast<size_t>(dataBytes), '\x55');
        halvo::test::TempDir dir;
        ASSERT_TRUE(halvo::test::writeWholeFile(dir.file("a.wav"), file));
        auto probed = probeAudio(dir.file("a.wav"));
        EXPECT_EQ(probed["codec_name"], row.ffmpegName);
        EXPECT_EQ(probed["sample_rate"], std::to_string(row.rate));
        EXPECT_EQ(probed["channels"], std::to_string(row.channels));
        EXPECT_EQ(probed["bits_per_sample"], std::to_string(row.bits));
    }
    // G.711 mu-law stereo at 8000 Hz.
    uint8_t h[kWavHeaderBytes];
    ASSERT_TRUE(makeWavHeader(CSAudioInfo{kmedia::kCodecG711U, 8000, 2, 8}, h));
    WavHeaderInfo info;
    ASSERT_TRUE(parseWavHeader(h, kWavHeaderBytes, &info));
    EXPECT_EQ(info.format, 7);
    // The expected figure counts bits: 8000 samples * 2 channels * 8 bits = 128000.
    EXPECT_EQ(info.bitRate, 16000u * 8);
    EXPECT_EQ(info.blockAlign, 2);
    EXPECT_EQ(info.bitsPerSample, 8);
    // The RIFF size leaves out its own first 8 bytes, so a 44-byte header with no samples counted
    // yet gives 44 - 8 = 36.
    EXPECT_EQ(info.riffSize, 36u);
    // Codecs without a tag, and signed 8-bit PCM, which WAV cannot hold.
    for (int32_t codec : {kmedia::kCodecAac, kmedia::kCodecPcmS8, kmedia::kCodecH264}) {
        EXPECT_FALSE(makeWavHeader(CSAudioInfo{codec, 8000, 1, 8}, h)) << codec;
    }
    uint8_t g726[kWavHeaderBytes], adpcm[kWavHeaderBytes];
    // Four bits in one channel are half a byte, so the PCM rule of channels * bits / 8 gives no
    // usable block size. The two codecs differ here: G.726 is expected to report 1 and IMA ADPCM
    // 1024.
    ASSERT_TRUE(makeWavHeader(CSAudioInfo{kmedia::kCodecG726, 8000, 1, 4}, g726));
    ASSERT_TRUE(makeWavHeader(CSAudioInfo{kmedia::kCodecImaAdpcm, 8000, 1, 4}, adpcm));
    ASSERT_TRUE(parseWavHeader(g726, kWavHeaderBytes, &info));
    EXPECT_EQ(info.format, 0x45);
    EXPECT_EQ(info.blockAlign, 1);
    EXPECT_EQ(wavCodecOf(info), kmedia::kCodecG726);
    ASSERT_TRUE(parseWavHeader(adpcm, kWavHeaderBytes, &info));
    EXPECT_EQ(info.blockAlign, 1024);
    EXPECT_EQ(wavCodecOf(info), kmedia::kCodecImaAdpcm);
}

// Canonical headers ffmpeg writes for PCM name the codec of their depth.
TEST(WavHeaderTest, ReadsFfmpegHeaders) {
    struct Row {
        const char* ffmpegName;
        int32_t codec;
        int rate, channels;
    };
    const Row rows[] = {
        // Deeper PCM gets ffmpeg's extensible format chunk, which is no
        // 44-byte header.
        {"pcm_u8", kmedia::kCodecPcmU8, 8000, 1},
        {"pcm_s16le", kmedia::kCodecPcmS16Le, 44100, 2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.ffmpegName);
        halvo::test::TempDir dir;
        // The bitexact flag and the dropped metadata keep ffmpeg from writing an information chunk
        // ahead of the samples, which would move the data chunk away from byte 36.
        auto made = halvo::test::ffmpeg({"-f", "lavfi", "-i", "sine=r=" + std::to_string(row.rate), "-t", "0.1",
                                         "-ac", std::to_string(row.channels), "-c:a", row.ffmpegName, "-bitexact",
                                         "-map_metadata", "-1", dir.file("a.wav")});
        ASSERT_EQ(made.exitCode, 0) << made.err;
        const std::string file = halvo::test::readWholeFile(dir.file("a.wav"));
        WavHeaderInfo info;
        ASSERT_TRUE(parseWavHeader(reinterpret_cast<const uint8_t*>(file.data()), 44, &info));
        ASSERT_EQ(std::string(info.data, 4), "data");
        EXPECT_EQ(wavCodecOf(info), row.codec);
        EXPECT_EQ(static_cast<int>(info.sampleRate), row.rate);
        EXPECT_EQ(info.channels, row.channels);
        // Everything after the header must be samples. The 8-bit row makes 0.1 s * 8000 = 800
        // bytes, so the file has 844.
        EXPECT_EQ(info.dataSize, file.size() - 44);
    }
    WavHeaderInfo info;
    uint8_t short43[43] = {};
    EXPECT_FALSE(parseWavHeader(short43, 43, &info));
    // The tag and the depth are set by hand from here on, to reach depths that the files above
    // don't contain. Tag 1 with 12 bits has no codec.
    info.format = 1;
    info.bitsPerSample = 24;
    EXPECT_EQ(wavCodecOf(info), kmedia::kCodecPcmS24Le);
    info.bitsPerSample = 32;
    EXPECT_EQ(wavCodecOf(info), kmedia::kCodecPcmS32Le);
    info.bitsPerSample = 12;
    EXPECT_EQ(wavCodecOf(info), -1);
    info.format = 0x55;
    EXPECT_EQ(wavCodecOf(info), -1);
}

}  // namespace
