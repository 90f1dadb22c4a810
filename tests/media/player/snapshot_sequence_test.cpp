/*
 * Checks how a snapshot sequence names its files, when it is finished, when it uses the decoded
 * frame and what its destruction does to its tasks. Sequences are built directly from parameters
 * and a start time given as a plain number, so the checks on the end time do not depend on a
 * clock. No image is written.
 */
#include "media/player/snapshot_sequence.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

namespace kmedia::player {
namespace {

TEST(SnapshotSequenceTest, FileNames) {
    SnapshotSequenceParams numbered;
    numbered.naming = 1;
    numbered.directory = "/snap/";
    numbered.imageFormat = 4;
    // Two players' sequences share one numbering.
    SnapshotSequence a(numbered, 0), b(numbered, 0);
    const std::regex shape("/snap/Image_([0-9]+)\\.tiff");
    std::smatch m;
    // Declarators are evaluated from left to right, so the numbers are drawn in the order a, b, a.
    const std::string first = a.nextFileName(), second = b.nextFileName(), third = a.nextFileName();
    ASSERT_TRUE(std::regex_match(first, m, shape)) << first;
    // The first number is read from the name, not assumed, since sequences created earlier in the
    // process may have used some up.
    const long n = std::stol(m[1]);
    EXPECT_EQ(second, "/snap/Image_" + std::to_string(n + 1) + ".tiff");
    EXPECT_EQ(third, "/snap/Image_" + std::to_string(n + 2) + ".tiff");

    // With the other parameters at their defaults, the name is the prefix, 16 digits and .jpg.
    SnapshotSequenceParams timed;
    timed.prefix = "cam";
    SnapshotSequence t(timed, 0);
    EXPECT_TRUE(std::regex_match(t.nextFileName(), std::regex("cam_[0-9]{16}\\.jpg"))) << t.nextFileName();

    SnapshotSequenceParams dated;
    dated.naming = 2;
    dated.imageFormat = 7;  // written as JPEG, named without extension
    SnapshotSequence d(dated, 0);
    EXPECT_TRUE(std::regex_match(d.nextFileName(),
                                 std::regex("Image_[0-9]{4}-[0-9]{2}-[0-9]{2}_[0-9]{2}-[0-9]{2}-[0-9]{2}_[0-9]{3}_[0-9]{3}")))
        << d.nextFileName();
    EXPECT_STREQ(snapshotExtension(1), ".raw");
    EXPECT_STREQ(snapshotExtension(-1), "");
}

TEST(SnapshotSequenceTest, EndAndFrameSide) {
    SnapshotSequenceParams p;
    p.limit = 1000;
    SnapshotSequence timed(p, 5000);
    // In this mode the limit is a duration: 5000 + 1000 = 6000. The end time itself is still
    // inside the sequence, which finishes from 6001 on.
    EXPECT_EQ(timed.endTime, 6000);
    EXPECT_FALSE(timed.isFinished(6000));
    EXPECT_TRUE(timed.isFinished(6001));
    p.limit = 0;
    SnapshotSequence endless(p, 5000);
    // A limit of 0 leaves the end time at -1, which stands for no end, so even a very late time
    // does not finish it.
    EXPECT_EQ(endless.endTime, -1);
    EXPECT_FALSE(endless.isFinished(1LL << 40));
    // In mode 1 the limit counts images: the end time stays -1, and the sequence finishes when
    // imageCount reaches 2, with the time still at 0.
    p.mode = 1;
    p.limit = 2;
    SnapshotSequence counted(p, 0);
    EXPECT_EQ(counted.endTime, -1);
    counted.imageCount = 1;
    EXPECT_FALSE(counted.isFinished(0));
    counted.imageCount = 2;
    EXPECT_TRUE(counted.isFinished(0));

    struct Row {
        int32_t imageFormat, lastFrameFormat;
        bool decoded;
    };
    // The answer depends on the pair, not on either value alone: 25 gives false with image format
    // 2 but true with 4. Image format 1 gives true even with a last frame format of -1.
    const Row rows[] = {{1, -1, true}, {2, 23, true}, {2, 25, false}, {4, 25, true},
                        {4, 28, true}, {4, 10, false}, {0, 23, false}, {3, 23, false}};
    for (const Row& row : rows) {
        SnapshotSequenceParams q;
        q.imageFormat = row.imageFormat;
        SnapshotSequence s(q, 0);
        s.lastFrameFormat = row.lastFrameFormat;
        EXPECT_EQ(s.usesDecodedFrame(), row.decoded) << row.imageFormat << "/" << row.lastFrameFormat;
    }
}

TEST(SnapshotSequenceTest, DeletingTheSequenceSilencesItsImages) {
    int reports = 0;
    auto task = std::make_shared<SnapshotTask>([&](const SnapshotStatus&, uint32_t) { ++reports; },
                                               SnapshotRequest{3, 0, 3, "unused.jpg"});
    {
        SnapshotSequence s(SnapshotSequenceParams{}, 0);
        // The test keeps its own reference, so the task outlives the sequence and can be examined
        // afterwards.
        s.tasks[7] = task;
    }
    EXPECT_TRUE(task->cancelled.load());
    // Called by hand to stand for a task that ends after its sequence has gone; the callback must
    // not run.
    task->onFinished();
    EXPECT_EQ(reports, 0);
}

}  // namespace
}  // namespace kmedia::player
