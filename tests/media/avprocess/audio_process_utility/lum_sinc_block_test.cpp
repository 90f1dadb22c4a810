/*
 * Compares a block resampler with the general one sample by sample, then checks that output
 * fetched in pieces matches whole blocks and that unsupported settings are refused. A block object
 * is made for one input length, output length and quality. Take accepts a block and moves the
 * history on, Outputs then gives a range of that block's results as often as asked, and Process
 * gives the whole block in one call. The suite runs once with the portable kernels forced and once
 * without.
 */
#include "media/avprocess/audio_process_utility/lum_sinc_block.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <utility>

#include "media/avprocess/audio_process_utility/lum_sinc_resampler.h"
#include "tests/media/avprocess/audio_process_utility/random_blocks.h"

namespace {

// Lets unique_ptr free the object even when a failed ASSERT returns from the middle of a test.
struct BlockDeleter {
    void operator()(LumSincBlock* b) const { LumSincBlock_Free(b); }
};
struct SincDeleter {
    void operator()(LumSincResampler* r) const { LumSinc_Destroy(r); }
};

// The kernel choice is process-wide: each test puts it back.
class LumSincBlockTest : public halvo::test::SeededRandomTest, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override {
        // This override replaces the base SetUp, so it has to call it. The kernels are set here,
        // before the test body creates its objects.
        SeededRandomTest::SetUp();
        LumSincBlock_UsePortableKernels(GetParam());
    }
    // GoogleTest also runs this after a failed assertion in the test body, so a forced portable
    // choice does not reach later tests.
    void TearDown() override { LumSincBlock_UsePortableKernels(false); }
};

// Block after block, every sample equals the general resampler's (the
// library's own) for the same blocks: downward and upward, ratios whose
// filter is one row per phase and ratios whose filter is interpolated, short
// and long filters, with the extremes of the sample range.
TEST_P(LumSincBlockTest, GivesTheGeneralResamplersSamples) {
    SCOPED_TRACE("seed " + std::to_string(seed_));
    struct Row {
        int in, out, quality;
    };
    // The block lengths serve as the ratio too: 288 to 192 reduces to 3 to 2, while 575 to 384 has
    // no common factor.
    const Row rows[] = {
        {575, 384, 1}, {384, 384, 1}, {272, 384, 1}, {288, 192, 1}, {136, 192, 1}, {129, 163, 1}, {129, 108, 1},
        {65, 82, 1},   {768, 384, 1}, {192, 384, 1}, {996, 192, 1}, {1, 8, 1},     {3, 1, 1},     {7, 100, 1},
        {404, 384, 1}, {540, 384, 0}, {129, 163, 0}, {575, 384, 2}, {129, 163, 2}, {50, 200, 2},  {160, 16, 1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::to_string(r.in) + " to " + std::to_string(r.out) + ", quality " + std::to_string(r.quality));
        std::unique_ptr<LumSincBlock, BlockDeleter> block(LumSincBlock_Create(r.in, r.out, r.quality));
        ASSERT_NE(block, nullptr);
        int err = 0;
        std::unique_ptr<LumSincResampler, SincDeleter> general(LumSinc_Create(
            1, static_cast<uint32_t>(r.in), static_cast<uint32_t>(r.out), r.in, r.out, r.quality, &err));
        ASSERT_NE(general, nullptr);
        // The same two objects run through 40 blocks, so an error in the history kept between
        // blocks can show up from the second one on.
        for (int call = 0; call < 40; ++call) {
            const std::vector<int16_t> in = halvo::test::hostileBlock(rng_, static_cast<size_t>(r.in));
            std::vector<int16_t> want(static_cast<size_t>(r.out)), got(static_cast<size_t>(r.out));
            // These hold the samples offered and the room on entry, and the samples used and
            // written on return. Both must be complete, or the two resamplers would no longer be
            // at the same place in the stream.
            uint32_t inCount = static_cast<uint32_t>(r.in), outCount = static_cast<uint32_t>(r.out);
            ASSERT_EQ(LumSinc_Process(general.get(), 0, in.data(), &inCount, want.data(), &outCount), 0);
            ASSERT_EQ(inCount, static_cast<uint32_t>(r.in));
            ASSERT_EQ(outCount, static_cast<uint32_t>(r.out));
            ASSERT_EQ(LumSincBlock_Process(block.get(), in.data(), got.data()), 0);
            ASSERT_EQ(got, want) << "call " << call;
        }
    }
}

// Outputs asked for in pieces, in any order and some twice, or not at all,
// are those of whole blocks: the next block still follows on.
TEST_P(LumSincBlockTest, OutputsInPiecesAreThoseOfWholeBlocks) {
    SCOPED_TRACE("seed " + std::to_string(seed_));
    for (const auto& [in, out] : {std::pair{575, 384}, std::pair{129, 163}, std::pair{288, 192}, std::pair{129, 108}}) {
        SCOPED_TRACE(std::to_string(in) + " to " + std::to_string(out));
        std::unique_ptr<LumSincBlock, BlockDeleter> whole(LumSincBlock_Create(in, out, 1)), pieces(LumSincBlock_Create(in, out, 1));
        ASSERT_NE(whole, nullptr);
        ASSERT_NE(pieces, nullptr);
        for (int call = 0; call < 30; ++call) {
            const std::vector<int16_t> x = halvo::test::hostileBlock(rng_, static_cast<size_t>(in));
            std::vector<int16_t> want(static_cast<size_t>(out)), got(static_cast<size_t>(out), 0x5555);
            ASSERT_EQ(LumSincBlock_Process(whole.get(), x.data(), want.data()), 0);
            ASSERT_EQ(LumSincBlock_Take(pieces.get(), x.data()), 0);
            // The other object has processed this block too, so both histories stay level. The
            // next comparison shows that Take alone carries the history forward.
            if (call % 5 == 4) continue;  // a block whose outputs nobody reads
            // The modulus out + 1 lets cut be 0 or out, so an empty head or tail may be requested
            // and must succeed, while again stays a valid index.
            const int cut = static_cast<int>(rng_() % static_cast<uint32_t>(out + 1));
            const int again = static_cast<int>(rng_() % static_cast<uint32_t>(out));
            // An output is written at its own index in the block, not at the start of the array:
            // with cut 200, output 200 goes to got[200].
            ASSERT_EQ(LumSincBlock_Outputs(pieces.get(), cut, out - cut, got.data()), 0);
            // Nothing before the range asked for is written.
            ASSERT_EQ(std::count(got.begin(), got.begin() + cut, int16_t{0x5555}), cut) << "call " << call << ", cut at " << cut;
            std::vector<int16_t> single(static_cast<size_t>(out), 0x5555), onlyThatOne = single;
            onlyThatOne[static_cast<size_t>(again)] = want[static_cast<size_t>(again)];
            ASSERT_EQ(LumSincBlock_Outputs(pieces.get(), again, 1, single.data()), 0);
            ASSERT_EQ(single, onlyThatOne) << "call " << call << ", output " << again << " alone";
            ASSERT_EQ(LumSincBlock_Outputs(pieces.get(), again, 1, got.data()), 0);
            ASSERT_EQ(LumSincBlock_Outputs(pieces.get(), 0, cut, got.data()), 0);
            ASSERT_EQ(got, want) << "call " << call << ", cut at " << cut;
        }
    }
}

TEST_P(LumSincBlockTest, RefusesWhatItCannotDoExactly) {
    struct Row {
        const char* name;
        int in, out, quality;
    };
    const Row rows[] = {{"no input", 0, 10, 1},       {"no output", 10, -1, 1},  {"quality 3", 10, 20, 3},
                        {"quality -1", 10, 20, -1},   {"phases not in steps of the table", 65, 55, 1},
                        {"filter too long", 5000, 1, 1}};
    for (const Row& r : rows) EXPECT_EQ(LumSincBlock_Create(r.in, r.out, r.quality), nullptr) << r.name;
    std::unique_ptr<LumSincBlock, BlockDeleter> block(LumSincBlock_Create(4, 3, 1));
    ASSERT_NE(block, nullptr);
    int16_t s[4] = {};
    EXPECT_EQ(LumSincBlock_Process(nullptr, s, s), -1);
    EXPECT_EQ(LumSincBlock_Process(block.get(), nullptr, s), -1);
    EXPECT_EQ(LumSincBlock_Process(block.get(), s, nullptr), -1);
    // The order matters: this call is refused before the first Take, and the same call succeeds
    // once a block has been taken.
    EXPECT_EQ(LumSincBlock_Outputs(block.get(), 0, 3, s), -1) << "no block taken";
    EXPECT_EQ(LumSincBlock_Take(block.get(), nullptr), -1);
    EXPECT_EQ(LumSincBlock_Take(block.get(), s), 0);
    EXPECT_EQ(LumSincBlock_Outputs(block.get(), 0, 3, s), 0);
    EXPECT_EQ(LumSincBlock_Outputs(block.get(), 1, 3, s), -1) << "past the last output";
    EXPECT_EQ(LumSincBlock_Outputs(block.get(), -1, 1, s), -1);
    EXPECT_EQ(LumSincBlock_Outputs(block.get(), 0, -1, s), -1);
    EXPECT_EQ(LumSincBlock_Outputs(nullptr, 0, 1, s), -1);
    LumSincBlock_Free(nullptr);
}

// Runs the tests above for both parameter values; the lambda names them Chosen for false and
// Portable for true.
INSTANTIATE_TEST_SUITE_P(Kernels, LumSincBlockTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "Portable" : "Chosen"; });

}  // namespace
