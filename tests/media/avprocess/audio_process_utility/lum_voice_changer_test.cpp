#include "media/avprocess/audio_process_utility/lum_voice_changer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <sstream>

#include "tests/media/avprocess/audio_process_utility/voice_media.h"

namespace {

namespace voice = halvo::test::voice;

struct VcDeleter {
    void operator()(LumVoiceChangerInst* v) const { LumVoiceChanger_Free(v); }
};
using Vc = std::unique_ptr<LumVoiceChangerInst, VcDeleter>;

std::vector<int16_t> run(LumVoiceChangerInst* vc, const std::vector<int16_t>& in, int block = 160) {
    std::vector<int16_t> out(in.size() / block * block);
    for (size_t i = 0; i + block <= in.size(); i += block)
        EXPECT_EQ(LumVoiceChanger_Process(vc, in.data() + i, out.data() + i, block), 0);
    return out;
}

TEST(LumVoiceChangerTest, CreationAndResampledLengths) {
    struct Row {
        int rate;
        float semitones;
        int g;  // 0: no instance
    };
    const Row rows[] = {
        {8000, -6, 136},  {8000, 7, 288},  {8000, 0, 192},   {16000, -6, 272}, {16000, 7, 575},
        {16000, 0, 384},  {44100, 0, 0},   {32000, -6, 0},   {0, 0, 0},        {8000, 28.5f, 996},
        {16000, 30, 0},   {8000, 28, 968},   {8000, 29.5f, 0},
    };
    for (const Row& r : rows) {
        Vc vc(LumVoiceChanger_Create(r.rate, r.semitones));
        if (r.g == 0) {
            EXPECT_EQ(vc, nullptr) << r.rate << " " << r.semitones;
        } else {
            ASSERT_NE(vc, nullptr) << r.rate << " " << r.semitones;
            EXPECT_EQ(LumVoiceChanger_ResampledLength(vc.get()), r.g) << r.rate << " " << r.semitones;
            EXPECT_EQ(LumVoiceChanger_Hop(vc.get()), r.rate == 8000 ? 64 : 128);
        }
    }
    EXPECT_EQ(LumVoiceChanger_Create(8000, std::nanf("")), nullptr);
    EXPECT_EQ(LumVoiceChanger_Create(16000, -INFINITY), nullptr);
    EXPECT_EQ(LumVoiceChanger_Create(8000, -200), nullptr) << "nothing left to resample";
    LumVoiceChanger_Free(nullptr);
    Vc vc(LumVoiceChanger_Create(8000, 7));
    int16_t b[160] = {};
    EXPECT_EQ(LumVoiceChanger_Process(nullptr, b, b, 160), -1);
    EXPECT_EQ(LumVoiceChanger_Process(vc.get(), nullptr, b, 160), -1);
    EXPECT_EQ(LumVoiceChanger_Process(vc.get(), b, nullptr, 160), -1);
    EXPECT_EQ(LumVoiceChanger_ProcessHop(vc.get(), nullptr, b), -1);
}

// Blocks of 160: four silent calls, then every call finds 160 processed
// samples; digital silence stays silent.
TEST(LumVoiceChangerTest, StartupSilenceThenEveryBlock) {
    for (int rate : {8000, 16000}) {
        for (float s : {-6.0f, 7.0f, 0.0f}) {
            SCOPED_TRACE(std::to_string(rate) + " Hz, " + std::to_string(s));
            Vc vc(LumVoiceChanger_Create(rate, s));
            ASSERT_NE(vc, nullptr);
            std::vector<int16_t> in(160 * 60);
            for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 200 * i / rate));
            for (int call = 0; call < 60; ++call) {
                std::vector<int16_t> out(160, 1);
                ASSERT_EQ(LumVoiceChanger_Process(vc.get(), in.data() + 160 * call, out.data(), 160), 0);
                const double level = voice::rms(out, 0, out.size());
                if (call < 4) {
                    EXPECT_EQ(level, 0) << "call " << call;
                } else if (call >= 20) {  // past the delay line
                    EXPECT_GT(level, 100) << "call " << call;
                }
            }
            Vc quiet(LumVoiceChanger_Create(rate, s));
            const std::vector<int16_t> zeros(160 * 40, 0);
            for (int16_t v : run(quiet.get(), zeros)) ASSERT_EQ(v, 0);
        }
    }
}

// Any block length goes through the FIFOs: after their silent starts, calls
// of 64 and of 200 samples hand out the same processed stream, shifted by
// the samples that each one's start-up discarded.
TEST(LumVoiceChangerTest, BlockLengthIsFree) {
    std::vector<int16_t> in(16000);
    for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<int16_t>(6000 * std::sin(2 * M_PI * 180 * i / 8000.0));
    Vc a(LumVoiceChanger_Create(8000, 7)), b(LumVoiceChanger_Create(8000, 7));
    const std::vector<int16_t> x = run(a.get(), in, 64);
    const std::vector<int16_t> y = run(b.get(), in, 200);
    auto matches = [&](const std::vector<int16_t>& p, const std::vector<int16_t>& q, size_t shift) {
        for (size_t i = 4000; i < 12000; ++i)
            if (p[i] != q[i + shift]) return false;
        return true;
    };
    bool found = false;
    for (size_t shift = 0; shift <= 1024 && !found; shift += 8) found = matches(x, y, shift) || matches(y, x, shift);
    EXPECT_TRUE(found);
}

double pitchRatio(int rate, float semitones, const std::vector<int16_t>& in, bool references) {
    Vc vc(LumVoiceChanger_Create(rate, semitones));
    EXPECT_NE(vc, nullptr);
    if (!vc) return 0;
    const std::vector<int16_t> out = run(vc.get(), in);
    halvo::test::TempDir dir;
    voice::writeRaw(dir.file("in.raw"), std::vector<int16_t>(in.begin(), in.begin() + out.size()));
    voice::writeRaw(dir.file("out.raw"), out);
    std::vector<std::string> args = {std::to_string(rate), std::to_string(semitones), dir.file("in.raw"), dir.file("out.raw")};
    if (references) args.push_back("--references");
    const std::string text = voice::qualityScript("pitch_quality.py", args);
    std::istringstream is(text);
    std::string line, last;
    while (std::getline(is, line)) {
        if (line.rfind("ratio ", 0) == 0)
            last = line.substr(6);
        else
            std::printf("%s\n", line.c_str());
    }
    return last.empty() ? 0 : std::stod(last);
}

// F0 of espeak-ng speech and of a sox 150 Hz sawtooth: -6 semitones give
// 0.707, +7 give 1.498 (within 2 %), 0 keeps it (within 1 %).
TEST(LumVoiceChangerTest, PitchFollowsTheSemitones) {
    if (!voice::haveTools({"sox", "espeak-ng"})) return;
    const bool references = halvo::test::haveProgram("rubberband");
    for (int rate : {8000, 16000}) {
        const std::string text = "The van stopped at the gate and the driver waited for the guard.";
        const std::vector<int16_t> female = voice::speech(text, rate, "en+f3", -6);
        const std::vector<int16_t> male = voice::speech(text, rate, "en", -6);
        const std::vector<int16_t> saw = voice::sox({}, rate, {"synth", "3", "sawtooth", "150", "gain", "-8"});
        // The alignment searches one hop of lags. Shifting down, that holds a
        // whole period of the resampled voice only for voices above about
        // 140 Hz, so the downward and the unshifted rows take a voice near
        // 200 Hz (espeak-ng's en+f3) and the upward row its 100 Hz voice (en).
        struct Row {
            const char* name;
            const std::vector<int16_t>* in;
            float semitones;
            double tolerance;
        };
        const Row rows[] = {
            {"speech en+f3", &female, -6, 0.02}, {"speech en", &male, 7, 0.02},   {"speech en+f3", &female, 0, 0.01},
            {"sawtooth", &saw, -6, 0.02},        {"sawtooth", &saw, 7, 0.02},      {"sawtooth", &saw, 0, 0.01},
        };
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(row.name) + " at " + std::to_string(rate) + ", " + std::to_string(row.semitones));
            const double want = std::pow(2.0, row.semitones / 12.0);
            const double got = pitchRatio(rate, row.semitones, *row.in, references);
            EXPECT_NEAR(got / want, 1.0, row.tolerance) << "ratio " << got;
        }
    }
}

}  // namespace
