/*
 * Checks that averages BandShrinker makes band by band, while a picture is being decoded, are byte
 * for byte what a display would average from the finished picture, and that a lookup fails where
 * they can't stand for it. A test feeds a noise picture's bands to onBand, takes a cropped
 * reference as the decoder would give it out, attaches the result to that reference and asks for
 * it with the static lookUp. Requests travel the other way: a lookUp that misses leaves its
 * request, by way of the attached opaque_ref, for pictures decoded later. So a picture has to be
 * attached and looked up once before a hit can be expected.
 */
#include "platform/video_out/band_shrinker.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixdesc.h>
}

#include "platform/video_out/picture_scaler.h"
#include "tests/platform/video_out/band_pictures.h"
#include "tests/support/fixed_seed.h"

namespace {

using platform::video_out::BandShrinker;
using platform::video_out::PictureScaler;
using platform::video_out::ShrinkRequest;
using platform::video_out::ShrunkPlanes;
using halvo::test::averagedByDisplay;
using halvo::test::decoding;
using halvo::test::FramePtr;
using halvo::test::givenOut;
using halvo::test::macroblockBands;
using halvo::test::planesOf;

// Every band a row, or all rows at once.
std::vector<std::pair<int, int>> evenBands(int height, int rows) {
    // The last band is cut to the rows that remain. A height of 288 gives 288 bands with rows at 1
    // and a single band with rows at 288. The loop steps by rows, so rows must be above zero; the
    // caller takes macroblockBands instead when a case has 0.
    std::vector<std::pair<int, int>> bands;
    for (int y = 0; y < height; y += rows) bands.emplace_back(y, std::min(rows, height - y));
    return bands;
}

// Reports the cuts in the order given and without checking them, so a test can leave out, swap or
// cut short bands just by editing the list. With wholeFrame false the same rows are reported as
// belonging to a field.
void feed(BandShrinker& bands, const AVFrame* picture, const std::vector<std::pair<int, int>>& cuts,
          bool wholeFrame = true) {
    for (const auto& [y, rows] : cuts) bands.onBand(picture, y, rows, wholeFrame);
}

// Size and format are taken from the picture as given out, after cropping, and left and top count
// from its cropped corner. A picture coded 1920x1088 with 8 rows cropped at the bottom makes a
// request for 1920x1080.
ShrinkRequest requestFor(const AVFrame* out, int left, int top, int width, int height, int blockWidth,
                         int blockHeight) {
    return {out->width, out->height, out->format, left, top, width, height, blockWidth, blockHeight};
}

// The first picture carries the way for the display to ask; what it asks
// for is averaged from the next picture on.
class BandShrinkerTest : public ::testing::Test {
protected:
    // Leaves the request standing in bands_ so that the next picture fed is averaged by it. Width
    // and height are the coded size, while the request has to carry the cropped one: 640x368 with
    // a bottom crop of 8 goes with a request for 640x360.
    void ask(const ShrinkRequest& request, int width, int height, int cropTop = 0, int cropBottom = 0,
             int cropLeft = 0) {
        FramePtr first = decoding(width, height, cropTop, cropBottom, cropLeft, random_);
        ASSERT_TRUE(first);
        feed(bands_, first.get(), macroblockBands(height));
        FramePtr out = givenOut(first.get());
        ASSERT_TRUE(out);
        // Attaching comes before the lookup because opaque_ref is the only link from the frame
        // back to the shrinker; lookUp is static and is handed no shrinker.
        bands_.attach(out.get());
        ASSERT_NE(out->opaque_ref, nullptr);
        EXPECT_FALSE(BandShrinker::lookUp(out.get(), request, nullptr)) << "nothing was asked before";
    }
    // One generator runs through the whole test, so successive pictures hold different noise and
    // averages left over from an earlier picture would not pass for the current one's.
    std::mt19937 random_{halvo::test::testSeed()};
    BandShrinker bands_;
};

// One row of the area test. The width, height and crops describe the coded picture, the area is
// counted within the cropped one, and bandRows cuts the coded height.
struct AreaCase {
    const char* name;
    int width, height, cropTop, cropBottom, cropLeft;
    int left, top, areaWidth, areaHeight;  // 0 for the rest of the picture
    int blockWidth, blockHeight;
    int bandRows;  // 0 for the decoder's bands
};

TEST_F(BandShrinkerTest, AveragesEveryAreaAsTheDisplayWould) {
    const AreaCase cases[] = {
        {"1080p coded 1088, 7x7", 1920, 1088, 0, 8, 0, 0, 0, 0, 0, 7, 7, 0},
        {"360p 4x4", 640, 368, 0, 8, 0, 0, 0, 0, 0, 4, 4, 0},
        {"odd area, 5x3", 640, 368, 0, 8, 0, 10, 6, 333, 201, 5, 3, 0},
        {"area ending at the bottom, 2x1", 320, 240, 0, 0, 0, 2, 100, 300, 140, 2, 1, 0},
        {"rows only, 1x2", 320, 240, 0, 0, 0, 0, 0, 0, 0, 1, 2, 0},
        {"crop at the top and left", 704, 384, 8, 16, 64, 0, 0, 0, 0, 4, 4, 0},
        {"bands of one row", 352, 288, 0, 0, 0, 0, 0, 0, 0, 3, 5, 1},
        {"one band", 352, 288, 0, 0, 0, 4, 4, 200, 200, 8, 8, 288},
        {"block taller than the bands", 640, 480, 0, 0, 0, 0, 0, 0, 0, 40, 40, 0},
    };
    for (const AreaCase& c : cases) {
        SCOPED_TRACE(c.name);
        BandShrinker bands;
        // The decoded frame is a temporary that goes at the end of this statement. The probe stays
        // usable because av_frame_ref gave it its own references to the buffers.
        FramePtr probe = givenOut(decoding(c.width, c.height, c.cropTop, c.cropBottom, c.cropLeft, random_).get());
        ASSERT_TRUE(probe);
        // An area of 0 runs to the edge of the cropped picture. Coded 704x384 with crops of 8, 16
        // and 64 is given out as 640x360, so blocks of 4x4 make 160x90 averages.
        const int areaWidth = c.areaWidth ? c.areaWidth : probe->width - c.left;
        const int areaHeight = c.areaHeight ? c.areaHeight : probe->height - c.top;
        const ShrinkRequest request =
            requestFor(probe.get(), c.left, c.top, areaWidth, areaHeight, c.blockWidth, c.blockHeight);
        // No bands were fed for the probe, so it carries no averages; it serves only to bring the
        // request to the shrinker before the first picture that counts.
        bands.attach(probe.get());
        BandShrinker::lookUp(probe.get(), request, nullptr);
        // Asking once is enough for the pictures that follow. Each round also lets its picture go
        // before the next is decoded, so later rounds run after earlier averages were released.
        for (int picture = 0; picture < 3; ++picture) {
            FramePtr decoded = decoding(c.width, c.height, c.cropTop, c.cropBottom, c.cropLeft, random_);
            // Bands cover the coded height, cropped rows included, as a decoder reports them: 1088
            // rows for a picture shown with 1080.
            feed(bands, decoded.get(), c.bandRows ? evenBands(c.height, c.bandRows) : macroblockBands(c.height));
            FramePtr out = givenOut(decoded.get());
            bands.attach(out.get());
            ShrunkPlanes planes;
            ASSERT_TRUE(BandShrinker::lookUp(out.get(), request, &planes)) << "picture " << picture;
            // Sizes round up, so a partial block at the right or bottom edge still gives a sample:
            // 1920 wide in blocks of 7 is (1920 + 6) / 7 = 275, though only 274 blocks are full.
            EXPECT_EQ(planes.width, (areaWidth + c.blockWidth - 1) / c.blockWidth);
            EXPECT_EQ(planes.height, (areaHeight + c.blockHeight - 1) / c.blockHeight);
            EXPECT_EQ(planesOf(planes), averagedByDisplay(out.get(), request)) << "picture " << picture;
        }
    }
}

TEST_F(BandShrinkerTest, PicturesWhoseBandsCannotBeTrustedGiveNothing) {
    // The decode step feeds the bands, and giveOut, where there is one, alters the reference after
    // cropping and before attach. A nullptr makes an empty std::function, which is tested before
    // the call.
    struct Case {
        const char* name;
        std::function<void(BandShrinker&, AVFrame* decoded)> decode;
        std::function<void(AVFrame* out)> giveOut;
    };
    const int kHeight = 288;
    const Case cases[] = {
        {"a band missing", [&](BandShrinker& b, AVFrame* d) {
             // For 288 rows the bands are 0 to 11, then 16 rows each up to 251, then the last 36.
             // Erasing index 3 leaves rows 44 to 59 unreported.
             auto cuts = macroblockBands(kHeight);
             cuts.erase(cuts.begin() + 3);
             feed(b, d, cuts);
         }, nullptr},
        {"bands out of order", [&](BandShrinker& b, AVFrame* d) {
             auto cuts = macroblockBands(kHeight);
             // Row 44 is now reported before row 28. Together the bands still cover the whole
             // picture, so only their order is wrong.
             std::swap(cuts[2], cuts[3]);
             feed(b, d, cuts);
         }, nullptr},
        {"the last rows never reported", [&](BandShrinker& b, AVFrame* d) {
             auto cuts = macroblockBands(kHeight);
             // Rows 252 to 287 go unreported, so the averages are unfinished when the picture is
             // attached.
             cuts.pop_back();
             feed(b, d, cuts);
         }, nullptr},
        {"bands of a field", [&](BandShrinker& b, AVFrame* d) { feed(b, d, macroblockBands(kHeight), false); },
         nullptr},
        {"its first band missed", [&](BandShrinker& b, AVFrame* d) {
             auto cuts = macroblockBands(kHeight);
             // The first report for this picture starts at row 12 instead of 0.
             cuts.erase(cuts.begin());
             feed(b, d, cuts);
         }, nullptr},
        {"concealed damage", [&](BandShrinker& b, AVFrame* d) { feed(b, d, macroblockBands(kHeight)); },
         [](AVFrame* out) { out->decode_error_flags = FF_DECODE_ERROR_CONCEALMENT_ACTIVE; }},
        {"marked corrupt", [&](BandShrinker& b, AVFrame* d) { feed(b, d, macroblockBands(kHeight)); },
         [](AVFrame* out) { out->flags |= AV_FRAME_FLAG_CORRUPT; }},
        {"bands after a stop", [&](BandShrinker& b, AVFrame* d) {
             b.stop();
             feed(b, d, macroblockBands(kHeight));
         }, nullptr},
        {"reset in the middle", [&](BandShrinker& b, AVFrame* d) {
             auto cuts = macroblockBands(kHeight);
             // The first four bands reach row 60. The bands after the reset carry on from there,
             // in order, but what came before them has been forgotten.
             feed(b, d, {cuts.begin(), cuts.begin() + 4});
             b.reset();
             feed(b, d, {cuts.begin() + 4, cuts.end()});
         }, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BandShrinker bands;
        FramePtr probe = givenOut(decoding(352, kHeight, 0, 0, 0, random_).get());
        const ShrinkRequest request = requestFor(probe.get(), 0, 0, 352, kHeight, 4, 4);
        bands.attach(probe.get());
        // The request is placed before the damaged picture is decoded; without it the lookup below
        // would miss for want of a request and prove nothing about the bands.
        BandShrinker::lookUp(probe.get(), request, nullptr);

        FramePtr decoded = decoding(352, kHeight, 0, 0, 0, random_);
        c.decode(bands, decoded.get());
        FramePtr out = givenOut(decoded.get());
        if (c.giveOut) c.giveOut(out.get());
        bands.attach(out.get());
        EXPECT_FALSE(BandShrinker::lookUp(out.get(), request, nullptr));
        EXPECT_EQ(out->opaque_ref != nullptr, !bands.stopped()) << "the way back goes with every picture until a stop";

        // A stop is lasting, so the check that the shrinker recovers with the next picture applies
        // only to the other cases.
        if (bands.stopped()) continue;
        // The next picture, reported whole, is averaged again.
        FramePtr next = decoding(352, kHeight, 0, 0, 0, random_);
        feed(bands, next.get(), macroblockBands(kHeight));
        FramePtr nextOut = givenOut(next.get());
        bands.attach(nextOut.get());
        EXPECT_TRUE(BandShrinker::lookUp(nextOut.get(), request, nullptr));
    }
}

TEST_F(BandShrinkerTest, AnotherRequestOrAnotherPictureGivesNothing) {
    const ShrinkRequest asked = {640, 360, AV_PIX_FMT_YUV420P, 0, 0, 640, 360, 4, 4};
    ask(asked, 640, 368, 0, 8);

    FramePtr decoded = decoding(640, 368, 0, 8, 0, random_);
    feed(bands_, decoded.get(), macroblockBands(368));
    FramePtr out = givenOut(decoded.get());
    bands_.attach(out.get());

    // A copy with the picture's properties (opaque_ref among them) but other planes.
    FramePtr copy(av_frame_alloc());
    // av_frame_get_buffer needs the format and size set first. It gives the copy memory of its
    // own, so the bytes and opaque_ref match the original and only the plane addresses tell the
    // two apart.
    copy->format = out->format;
    copy->width = out->width;
    copy->height = out->height;
    ASSERT_GE(av_frame_get_buffer(copy.get(), 32), 0);
    ASSERT_GE(av_frame_copy(copy.get(), out.get()), 0);
    ASSERT_GE(av_frame_copy_props(copy.get(), out.get()), 0);
    EXPECT_FALSE(BandShrinker::lookUp(copy.get(), asked, nullptr));
    // Nor does a display drawing the copy ask the decoder for anything.
    ShrinkRequest forCopy = asked;
    forCopy.blockWidth = 2;
    EXPECT_FALSE(BandShrinker::lookUp(copy.get(), forCopy, nullptr));
    {
        // A picture decoded after the copy's lookup is still averaged in 4x4 blocks, which shows
        // that the copy's request for a block width of 2 did not replace the standing one.
        FramePtr between = decoding(640, 368, 0, 8, 0, random_);
        feed(bands_, between.get(), macroblockBands(368));
        FramePtr betweenOut = givenOut(between.get());
        bands_.attach(betweenOut.get());
        EXPECT_TRUE(BandShrinker::lookUp(betweenOut.get(), asked, nullptr));
    }

    // A window of another size asks for other blocks: nothing for this
    // picture, and the next one is averaged by them.
    ShrinkRequest smaller = asked;
    smaller.blockWidth = smaller.blockHeight = 5;
    EXPECT_FALSE(BandShrinker::lookUp(out.get(), smaller, nullptr));
    // A hit must not disturb the standing request either: after this lookup for 4x4 blocks, the
    // next picture still comes averaged by 5x5.
    EXPECT_TRUE(BandShrinker::lookUp(out.get(), asked, nullptr)) << "the picture keeps what it was averaged by";
    FramePtr next = decoding(640, 368, 0, 8, 0, random_);
    feed(bands_, next.get(), macroblockBands(368));
    FramePtr nextOut = givenOut(next.get());
    bands_.attach(nextOut.get());
    ShrunkPlanes planes;
    ASSERT_TRUE(BandShrinker::lookUp(nextOut.get(), smaller, &planes));
    EXPECT_EQ(planesOf(planes), averagedByDisplay(nextOut.get(), smaller));

    // A request the picture cannot meet (an area past its edge, a picture
    // of another size) averages nothing.
    for (ShrinkRequest bad : {ShrinkRequest{640, 360, AV_PIX_FMT_YUV420P, 0, 0, 641, 360, 4, 4},
                              ShrinkRequest{640, 368, AV_PIX_FMT_YUV420P, 0, 0, 640, 368, 4, 4},
                              ShrinkRequest{640, 360, AV_PIX_FMT_YUV420P, 1, 0, 600, 360, 4, 4},
                              ShrinkRequest{640, 360, AV_PIX_FMT_NV12, 0, 0, 640, 360, 4, 4}}) {
        // The four requests are one column too wide, sized by the coded 368 rows instead of the
        // 360 shown, started at an odd column, which falls between chroma samples in 4:2:0, and in
        // another pixel format. This first lookup places the request, and the one after the next
        // picture shows that it was not met.
        EXPECT_FALSE(BandShrinker::lookUp(nextOut.get(), bad, nullptr));
        FramePtr more = decoding(640, 368, 0, 8, 0, random_);
        feed(bands_, more.get(), macroblockBands(368));
        FramePtr moreOut = givenOut(more.get());
        bands_.attach(moreOut.get());
        EXPECT_FALSE(BandShrinker::lookUp(moreOut.get(), bad, nullptr));
        // The newest picture carries the next request, as it would with a display that moves on
        // from picture to picture.
        nextOut = std::move(moreOut);
    }
}

TEST_F(BandShrinkerTest, PicturesHeldBackForReorderingKeepTheirAverages) {
    const ShrinkRequest asked = {352, 288, AV_PIX_FMT_YUV420P, 0, 0, 352, 288, 4, 4};
    ask(asked, 352, 288);
    // Decoded in the order I P B B, given out I B B P, as with B pictures.
    std::vector<FramePtr> decoded;
    // All four pictures are decoded before the first is given out, and the vector keeps their
    // buffers alive, so no two of them share memory and each must be matched to its own averages.
    for (int i = 0; i < 4; ++i) {
        decoded.push_back(decoding(352, 288, 0, 0, 0, random_));
        feed(bands_, decoded.back().get(), macroblockBands(288));
    }
    // With I, P, B, B at indices 0 to 3, this is display order: P, decoded second, is attached
    // last.
    for (int i : {0, 2, 3, 1}) {
        FramePtr out = givenOut(decoded[static_cast<size_t>(i)].get());
        bands_.attach(out.get());
        ShrunkPlanes planes;
        ASSERT_TRUE(BandShrinker::lookUp(out.get(), asked, &planes)) << i;
        EXPECT_EQ(planesOf(planes), averagedByDisplay(out.get(), asked)) << i;
    }
    // More pictures than are kept, never given out, then one that is.
    std::vector<FramePtr> dropped;
    // Four pictures beyond kKept push out the oldest. The newest must still be found, while the
    // first has kKept + 3 decoded after it and must have lost its averages.
    for (int i = 0; i < BandShrinker::kKept + 4; ++i) {
        dropped.push_back(decoding(352, 288, 0, 0, 0, random_));
        feed(bands_, dropped.back().get(), macroblockBands(288));
    }
    FramePtr out = givenOut(dropped.back().get());
    bands_.attach(out.get());
    EXPECT_TRUE(BandShrinker::lookUp(out.get(), asked, nullptr));
    FramePtr oldest = givenOut(dropped.front().get());
    bands_.attach(oldest.get());
    EXPECT_FALSE(BandShrinker::lookUp(oldest.get(), asked, nullptr));
}

TEST_F(BandShrinkerTest, AveragesOutliveTheirDecoder) {
    const ShrinkRequest asked = {352, 288, AV_PIX_FMT_YUV420P, 0, 0, 352, 288, 2, 2};
    FramePtr out;
    {
        // The shrinker lives only in this block, while out is declared outside it and so carries
        // its averages past the shrinker's end.
        BandShrinker bands;
        FramePtr first = decoding(352, 288, 0, 0, 0, random_);
        feed(bands, first.get(), macroblockBands(288));
        FramePtr firstOut = givenOut(first.get());
        bands.attach(firstOut.get());
        BandShrinker::lookUp(firstOut.get(), asked, nullptr);
        FramePtr decoded = decoding(352, 288, 0, 0, 0, random_);
        feed(bands, decoded.get(), macroblockBands(288));
        out = givenOut(decoded.get());
        bands.attach(out.get());
    }
    ShrunkPlanes planes;
    ASSERT_TRUE(BandShrinker::lookUp(out.get(), asked, &planes));
    EXPECT_EQ(planesOf(planes), averagedByDisplay(out.get(), asked));
    // A display still asking after the decoder is gone.
    ShrinkRequest other = asked;
    other.blockWidth = 4;
    // Different blocks make this a miss, which would normally pass a request on. With the shrinker
    // destroyed it must simply return false.
    EXPECT_FALSE(BandShrinker::lookUp(out.get(), other, nullptr));
}

TEST_F(BandShrinkerTest, ForeignOpaqueReferencesAreLeftAlone) {
    FramePtr decoded = decoding(64, 64, 0, 0, 0, random_);
    FramePtr out = givenOut(decoded.get());
    // The frame owns this buffer and frees it with itself; the pointer kept below is only for
    // comparison. It has to be set before attach, which must neither replace it nor, in the
    // lookup, have it taken for the shrinker's own data.
    out->opaque_ref = av_buffer_alloc(64);
    ASSERT_NE(out->opaque_ref, nullptr);
    AVBufferRef* theirs = out->opaque_ref;
    bands_.attach(out.get());
    EXPECT_EQ(out->opaque_ref, theirs);
    EXPECT_FALSE(BandShrinker::lookUp(out.get(), {64, 64, AV_PIX_FMT_YUV420P, 0, 0, 64, 64, 2, 2}, nullptr));
}

}  // namespace
