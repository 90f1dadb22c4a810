/*
 * Checks the CPU mapping between view points and fisheye picture points in four ways: against a
 * Python reference, by a round trip, bit for bit against its separate steps, and on points that
 * have no image. One grid of cases feeds the first three. The mapping calls return true even for a
 * point with no image, so the tests preset the outputs to a marker value and read a miss from its
 * survival. The last test covers the disc and strip conversion, which does report a miss by
 * returning false.
 */
#include "media/avprocess/panorama/fisheye_mapping.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_paths.h"

namespace {

using namespace kmedia::avprocess::panorama;
using halvo::test::TempDir;

constexpr float kHalfPi = 1.5707963f;
const float kAngles[] = {0, 0.7f, -0.7f, kHalfPi, -kHalfPi};

// One set of mapping arguments, in the order fishEyeViewToImage takes them, except that the two
// output pointers go before coefficient in the call.
struct Case {
    float x, y;
    int32_t mode;
    float alpha, beta;
    bool wall;
    float S, V, hv;
    int32_t boxing;
    float hs;
    float coefficient;
};

// Builds 64800 cases: 6 lens modes, 25 pairs of turns, 2 mounts, 3 boxings, 2 values of V and 36
// view points. The points run from 0.04 to 0.96 in steps of 0.184, so they stay off the view's
// edges and straddle its centre at 0.408 and 0.592.
std::vector<Case> grid() {
    std::vector<Case> cases;
    for (int32_t mode = 0; mode <= 5; ++mode) {
        for (float alpha : kAngles) {
            for (float beta : kAngles) {
                for (bool wall : {false, true}) {
                    for (int32_t boxing = 0; boxing <= 2; ++boxing) {
                        for (float V : {1.0f, 1.4f}) {
                            for (int i = 0; i < 6; ++i) {
                                for (int j = 0; j < 6; ++j) {
                                    cases.push_back({0.04f + 0.184f * i, 0.04f + 0.184f * j, mode, alpha, beta, wall,
                                                     2.0f, V, 1.0f, boxing, 0.5625f, 0.3f});
                                }
                            }
                        }
                    }
                }
            }
        }
    }
    return cases;
}

// Preset for outputs. View points lie in 0 to 1 and picture points in -1 to 1, so a real result
// cannot be mistaken for it.
constexpr float kUntouched = 9;

TEST(FishEyeMappingTest, MatchesIndependentReferences) {
    TempDir dir;
    const std::vector<Case> cases = grid();
    {
        // The inner scope closes the stream, so the whole file is written before the script reads
        // it. Nine significant digits bring a float back exactly, which keeps both sides working
        // on the same input.
        std::ofstream in(dir.file("in.txt"));
        in.precision(9);
        for (const Case& c : cases) {
            in << c.x << ' ' << c.y << ' ' << c.mode << ' ' << c.alpha << ' ' << c.beta << ' ' << c.wall << ' ' << c.S
               << ' ' << c.V << ' ' << c.hv << ' ' << c.boxing << ' ' << c.hs << ' ' << c.coefficient << '\n';
        }
    }
    const auto r = halvo::test::runCommand({"/usr/bin/python3",
                                            halvo::test::sourceDir() + "/tests/media/avprocess/panorama/fisheye_reference.py",
                                            dir.file("in.txt"), dir.file("out.txt")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::ifstream out(dir.file("out.txt"));
    size_t hits = 0, misses = 0, bad = 0;
    for (const Case& c : cases) {
        double hit = 0, u = 0, v = 0;
        // The script answers with one line per case in the input's order; too few lines stop the
        // test here.
        ASSERT_TRUE(out >> hit >> u >> v);
        float gu = kUntouched, gv = kUntouched;
        EXPECT_TRUE(fishEyeViewToImage(c.x, c.y, c.mode, c.alpha, c.beta, c.wall, c.S, c.V, c.hv, c.boxing, c.hs, &gu,
                                       &gv, c.coefficient));
        // On a miss neither output may be written, so a change to just one of them counts as bad
        // too.
        if (hit == 0) {
            ++misses;
            if (gu != kUntouched || gv != kUntouched) ++bad;
            continue;
        }
        ++hits;
        // Written as a negated "within tolerance" so that a NaN, for which every comparison is
        // false, counts as bad.
        if (!(std::fabs(gu - u) <= 1e-4 && std::fabs(gv - v) <= 1e-4)) {
            // Details are printed for the first ten bad cases at most; the check of the total
            // after the loop still fails for the rest.
            if (++bad <= 10) {
                ADD_FAILURE() << "mode " << c.mode << " x " << c.x << " y " << c.y << " a " << c.alpha << " b "
                              << c.beta << " wall " << c.wall << " box " << c.boxing << " V " << c.V << ": " << gu
                              << "," << gv << " want " << u << "," << v;
            }
        }
    }
    EXPECT_EQ(bad, 0u);
    // Keeps the comparison from passing on misses alone: more than 21600 of the 64800 cases must
    // hit.
    EXPECT_GT(hits, cases.size() / 3);
    EXPECT_GT(misses, 0u);
}

TEST(FishEyeMappingTest, RoundTripReturnsTheViewPoint) {
    size_t checked = 0;
    for (const Case& c : grid()) {
        float u = kUntouched, v = kUntouched;
        fishEyeViewToImage(c.x, c.y, c.mode, c.alpha, c.beta, c.wall, c.S, c.V, c.hv, c.boxing, c.hs, &u, &v,
                           c.coefficient);
        // A view point without an image has nothing to map back.
        if (u == kUntouched) continue;
        float x = kUntouched, y = kUntouched;
        EXPECT_TRUE(fishEyeImageToView(u, v, c.mode, c.alpha, c.beta, c.wall, c.S, c.V, c.hv, c.boxing, c.hs, &x, &y,
                                       c.coefficient));
        ASSERT_NEAR(x, c.x, 1e-4) << "mode " << c.mode << " a " << c.alpha << " b " << c.beta << " wall " << c.wall;
        ASSERT_NEAR(y, c.y, 1e-4) << "mode " << c.mode << " a " << c.alpha << " b " << c.beta << " wall " << c.wall;
        ++checked;
    }
    EXPECT_GT(checked, 1000u);
}

// The mapping of a whole view point is its steps one after another, to the
// bit, whatever the lens, turns, mount, boxing and sphere.
TEST(FishEyeMappingTest, ViewToImageIsItsSteps) {
    size_t hits = 0;
    for (const Case& base : grid()) {
        // The grid holds hv at 1, so a second value is added here to exercise a picture that is
        // not square.
        for (float hv : {1.0f, 0.4f}) {
            Case c = base;
            c.hv = hv;
            FishEyeView view;
            view.projMode = c.mode;
            view.alpha = c.alpha;
            view.beta = c.beta;
            view.wallMount = c.wall;
            view.sizeOverPointZ = c.S;
            view.viewPointZ = c.V;
            view.heightOverWidthOfVideo = c.hv;
            view.boxingMode = c.boxing;
            view.heightOverWidthOfScreen = c.hs;
            view.coefficient = c.coefficient;
            float wantU = kUntouched, wantV = kUntouched;
            SpherePoint p;
            // Without a sphere point the wanted values keep the marker, so a miss must agree
            // between the two ways as well.
            if (fishEyeViewToSphere(view, c.x, c.y, &p)) fishEyeProject(view, fishEyeRotate(view, p), &wantU, &wantV);
            float u = kUntouched, v = kUntouched;
            fishEyeViewToImage(c.x, c.y, c.mode, c.alpha, c.beta, c.wall, c.S, c.V, c.hv, c.boxing, c.hs, &u, &v,
                               c.coefficient);
            // Compares bytes because == would let 0 and -0 pass as the same and would reject two
            // identical NaNs.
            ASSERT_EQ(std::memcmp(&u, &wantU, sizeof u), 0) << "mode " << c.mode << " x " << c.x << " y " << c.y;
            ASSERT_EQ(std::memcmp(&v, &wantV, sizeof v), 0) << "mode " << c.mode << " x " << c.x << " y " << c.y;
            if (u != kUntouched) ++hits;
        }
    }
    EXPECT_GT(hits, 1000u);
}

TEST(FishEyeMappingTest, MissesLeaveTheOutputs) {
    struct Row {
        const char* name;
        bool toImage;
        float a, b;  // view point or fisheye point
        int32_t mode;
        float alpha, V;
    };
    // The rim row lies inside the unit square but outside the circle: 0.9, 0.9 has a radius of
    // about 1.27.
    const Row rows[] = {
        {"ray passes the sphere", true, 0.0f, 0.0f, 0, 0, 3.0f},
        {"the half the lens does not see", true, 0.5f, 0.95f, 0, kHalfPi, 1.0f},
        {"unknown lens", true, 0.5f, 0.5f, 7, 0, 1.0f},
        {"outside the picture circle", false, 1.2f, 0.0f, 1, 0, 1.0f},
        {"beyond an equidistant rim", false, 0.9f, 0.9f, 0, 0, 1.0f},
        {"unknown lens back", false, 0.1f, 0.1f, 9, 0, 1.0f},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        float p = kUntouched, q = kUntouched;
        const bool rc = row.toImage
                            ? fishEyeViewToImage(row.a, row.b, row.mode, row.alpha, 0, false, 2, row.V, 1, 0, 1, &p, &q)
                            : fishEyeImageToView(row.a, row.b, row.mode, row.alpha, 0, false, 2, row.V, 1, 0, 1, &p, &q);
        EXPECT_TRUE(rc);
        EXPECT_EQ(p, kUntouched);
        EXPECT_EQ(q, kUntouched);
    }
    // The counterpart to the rows above: the view's centre with no turns must write exactly 0, 0.
    // A mapping that never wrote its outputs would pass the rows but fail here.
    float u = kUntouched, v = kUntouched;
    fishEyeViewToImage(0.5f, 0.5f, 0, 0, 0, false, 2, 1, 1, 0, 1, &u, &v);
    EXPECT_EQ(u, 0);
    EXPECT_EQ(v, 0);
}

TEST(FishEyeMappingTest, DiscAndStrip) {
    struct Row {
        int32_t mode;
        float scale, x, y;
        bool ok;
        float wantX;
    };
    // Mode 4 stretches each row of the disc to the full width. At y 0.9 the half chord is
    // sqrt(0.25 - 0.16) = 0.3, so x 0.6 moves to 0.5 + 0.1 / 0.6, about 0.667. At y 1.0 the chord
    // has no width and the call fails, while mode 3 takes the same point and keeps its x.
    const Row rows[] = {
        {4, 1, 0.75f, 0.5f, true, 0.75f},
        {4, 1, 0.6f, 0.9f, true, 0.5f + 0.1f / (2 * std::sqrt(0.25f - 0.16f))},
        {4, 1, 0.95f, 0.95f, true, 1.0f},  // clamped
        {4, 1, 0.6f, 1.0f, false, 0},
        {3, 1, 0.6f, 1.0f, true, 0.6f},
    };
    for (const Row& row : rows) {
        float x = kUntouched, y = kUntouched;
        EXPECT_EQ(fishEyeDiscToStrip(row.mode, row.scale, row.x, row.y, &x, &y), row.ok);
        if (!row.ok) {
            EXPECT_EQ(x, kUntouched);
            continue;
        }
        EXPECT_NEAR(x, row.wantX, 1e-6);
        EXPECT_EQ(y, row.y);
        float back = kUntouched, backY = kUntouched;
        EXPECT_TRUE(fishEyeStripToDisc(row.mode, row.scale, x, y, &back, &backY));
        // A clamped x has lost its original place, so the way back is compared just for results
        // strictly between 0 and 1.
        if (row.wantX > 0 && row.wantX < 1) { EXPECT_NEAR(back, row.x, 1e-6); }
    }
}

}  // namespace
