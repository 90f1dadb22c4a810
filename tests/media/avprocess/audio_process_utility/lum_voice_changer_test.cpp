#include "media/avprocess/audio_process_utility/lum_voice_changer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <sstream>

#include "tests/media/avprocess/audio_process_utility/random_blocks.h"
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

// A periodic block from integers alone: a sawtooth whose period glides
// between 40 and 120 samples, so the alignment has a pitch to follow.
std::vector<int16_t> sawBlock(std::mt19937& rng, size_t n, uint32_t* phase) {
    const uint32_t step = 0xffffffffu / (40 + rng() % 80);
    std::vector<int16_t> v(n);
    for (auto& x : v) {
        *phase += step;
        x = static_cast<int16_t>(static_cast<int32_t>(*phase >> 18) - 8192 + static_cast<int32_t>(rng() % 64) - 32);
    }
    return v;
}

// Over seeded blocks of free length (noise of every kind, silence, full
// scale, a gliding sawtooth), each rate and shift gives the very samples
// recorded from the changer's first form, whole calls and single hops alike,
// with the processor's kernels and with the portable ones.
TEST(LumVoiceChangerTest, GivesItsRecordedResults) {
    struct Row {
        int rate;
        float semitones;
        uint64_t process, hops;
    };
    const Row rows[] = {
        {8000, -6, 0x781738d1aeca2993ull, 0xecb9aa4dbba4f4e6ull},
        {8000, 7, 0xfb88af4dfdbde4b8ull, 0xe664a30be4598dc6ull},
        {8000, 0, 0x7cdca066d0ff948cull, 0x736da5d91ef4c257ull},
        {8000, 12, 0x4ee323edafb624cfull, 0x524fb1e7c70eaa10ull},
        {8000, 3.5f, 0xd62eb354eebb0ebeull, 0x454b99533b3a5821ull},
        {16000, -6, 0xf9acd3eb3b3a295full, 0x1136207eb0e94f1dull},
        {16000, 7, 0xb7b64971bed18629ull, 0x1e0caa7cb5ba4f0eull},
        {16000, 0, 0x538af12de23a347dull, 0x95d1dd9188d22c5bull},
        {16000, -12, 0xc3bdd0e72ad5def0ull, 0x87e3c875e398c1bull},
        {16000, 12, 0x9582cdab7e5113f7ull, 0xd8e46c226594e42bull},
        {16000, 3.5f, 0xd50299fb495ff70bull, 0x133fd9ccf3d74376ull},
        {16000, -2.25f, 0xba680a0ff31aa312ull, 0x563009a2fff5c2cfull},
    };
    for (const bool portable : {false, true})
    for (const Row& r : rows) {
        SCOPED_TRACE(std::to_string(r.rate) + " Hz, " + std::to_string(r.semitones) + (portable ? ", portable" : ""));
        LumVoiceChanger_UsePortableKernels(portable);
        Vc whole(LumVoiceChanger_Create(r.rate, r.semitones)), hops(LumVoiceChanger_Create(r.rate, r.semitones));
        ASSERT_NE(whole, nullptr);
        ASSERT_NE(hops, nullptr);
        std::mt19937 rng(20261229u);
        uint32_t phase = 0;
        halvo::test::ResultDigest processDigest, hopDigest;
        std::vector<int16_t> pending;
        for (int block = 0; block < 300; ++block) {
            const size_t n = 1 + rng() % 400;
            const std::vector<int16_t> in = rng() % 3 == 0 ? sawBlock(rng, n, &phase) : halvo::test::recordedBlock(rng, n);
            std::vector<int16_t> out(n);
            ASSERT_EQ(LumVoiceChanger_Process(whole.get(), in.data(), out.data(), static_cast<int>(n)), 0);
            processDigest.add(out);
            pending.insert(pending.end(), in.begin(), in.end());
            const size_t h = static_cast<size_t>(LumVoiceChanger_Hop(hops.get()));
            for (; pending.size() >= h; pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(h))) {
                std::vector<int16_t> hopOut(h);
                ASSERT_EQ(LumVoiceChanger_ProcessHop(hops.get(), pending.data(), hopOut.data()), 0);
                hopDigest.add(hopOut);
            }
        }
        EXPECT_EQ(processDigest.value(), r.process) << "whole calls: 0x" << std::hex << processDigest.value();
        EXPECT_EQ(hopDigest.value(), r.hops) << "single hops: 0x" << std::hex << hopDigest.value();
    }
    LumVoiceChanger_UsePortableKernels(false);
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
