#include "business/transfer/transfer.h"

#include <gtest/gtest.h>

#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/business/transfer/fake_stage.h"

namespace {

using halvo::test::FakeRequest;
using halvo::test::FakeStageFactory;
using kbusiness::transfer::TransferDataParams;
using kbusiness::transfer::TransferTask;
using knet::gateway::Error;

// What the requesters heard, by request id.
struct Heard {
    std::map<uint32_t, std::vector<int64_t>> progress;
    std::map<uint32_t, std::vector<int32_t>> finishes;
    std::map<uint32_t, std::vector<std::string>> paths;
};

class TransferTest : public ::testing::Test {
protected:
    void makeTransfer(int limit) {
        transfer = std::make_shared<kbusiness::transfer::Transfer>(stages.factory(), limit);
        transfer->setSemaphore(kutil::threads::Semaphore::create());
    }
    TransferTask task(uint32_t id, const std::string& key, const std::string& group = {}) {
        TransferTask t;
        t.id = id;
        t.state = 2;
        t.request = std::make_shared<FakeRequest>(key, group);
        t.callbacks.progress = [this](uint32_t id, const TransferDataParams& p) {
            heard.progress[id].push_back(p.doneSize);
        };
        t.callbacks.destPathChange = [this](uint32_t id, const std::string& path) {
            heard.paths[id].push_back(path);
        };
        t.callbacks.finish = [this](uint32_t id, Error e1, Error, const std::string&) {
            heard.finishes[id].push_back(e1.code);
        };
        return t;
    }
    void add(uint32_t id, const std::string& key, const std::string& group = {}, int position = -1) {
        transfer->addTask(task(id, key, group), position);
    }
    void finishStage(size_t i, int code = 0) { stages.at(i)->finish(Error(code), Error(), "out"); }

    FakeStageFactory stages{true};
    std::shared_ptr<kbusiness::transfer::Transfer> transfer;
    Heard heard;
};

TEST_F(TransferTest, SeventhTaskStartsInThePassThatRetiresOne) {
    makeTransfer(6);
    for (uint32_t id = 0; id < 7; ++id) add(id, "k" + std::to_string(id));
    EXPECT_EQ(stages.count(), 6u);
    EXPECT_EQ(transfer->pendingIds(), (std::list<uint32_t>{6}));
    for (size_t i = 0; i < 6; ++i) EXPECT_TRUE(stages.at(i)->started);

    transfer->runOnce();
    EXPECT_EQ(stages.count(), 6u) << "nothing finished, nothing may start";
    finishStage(2);
    EXPECT_EQ(stages.count(), 6u) << "the finished stage is retired only by the next pass";
    transfer->runOnce();
    EXPECT_EQ(stages.count(), 7u);
    EXPECT_TRUE(transfer->pendingIds().empty());
    EXPECT_EQ(heard.finishes[2], (std::vector<int32_t>{0}));
}

TEST_F(TransferTest, TaskBehindAFullGroupWaitsWhileANewFreeGroupStarts) {
    makeTransfer(1);
    add(0, "x", "g1");
    add(1, "y", "g2");
    add(2, "a", "g1");  // A: its group is full
    add(3, "b", "g2");  // B: full now, free after y ends
    finishStage(1);
    transfer->runOnce();
    EXPECT_EQ(stages.count(), 2u) << "B waits behind A even though g2 is free";
    EXPECT_EQ(transfer->pendingIds(), (std::list<uint32_t>{2, 3}));
    add(4, "c", "g3");
    EXPECT_EQ(stages.count(), 3u) << "C of a free group starts at once, ahead of both";
    EXPECT_EQ(transfer->pendingIds(), (std::list<uint32_t>{2, 3}));
}

TEST_F(TransferTest, DuplicateOfARunningJobJoinsItsStage) {
    makeTransfer(6);
    add(10, "same");
    add(11, "same");
    ASSERT_EQ(stages.count(), 1u);
    auto stage = stages.at(0);
    stage->progress(TransferDataParams{5, 10, -1});
    stage->notifyDestPathChange("p");
    transfer->cancel(11);
    EXPECT_FALSE(stage->stopped) << "the joined id is known nowhere, so its cancel does nothing";
    finishStage(0, -7);
    EXPECT_EQ(heard.progress[10], (std::vector<int64_t>{5}));
    EXPECT_EQ(heard.progress[11], (std::vector<int64_t>{5}));
    EXPECT_EQ(heard.paths[11], (std::vector<std::string>{"p"}));
    EXPECT_EQ(heard.finishes[10], (std::vector<int32_t>{-7}));
    EXPECT_EQ(heard.finishes[11], (std::vector<int32_t>{-7}));
}

// A stage that ended inside start stays in the table until the next reap;
// duplicates that arrive before it must still be answered, by a stage of
// their own (id 1's stage fails at once; later stages do as the row says).
TEST_F(TransferTest, DuplicateOfAStageThatEndedInStartIsNotLost) {
    struct Row {
        const char* name;
        int limit;
        bool laterStagesFailInStart;
        std::list<uint32_t> waiting;  // after the three adds
        size_t stageCount;
        std::vector<int32_t> second;
        std::vector<int32_t> third;
    };
    const Row rows[] = {
        {"each duplicate fails in a stage of its own", 6, true, {}, 3, {-600601}, {-600601}},
        {"the second runs and the third joins it", 6, false, {}, 2, {-7}, {-7}},
        {"a full group makes the second wait for the reap, the third merges", 1, false, {2}, 2, {-7}, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        heard = Heard{};
        stages.setFinishOnStart(true);
        makeTransfer(row.limit);
        const size_t before = stages.count();
        add(1, "same");
        stages.setFinishOnStart(row.laterStagesFailInStart);
        add(2, "same");
        add(3, "same");
        EXPECT_EQ(transfer->pendingIds(), row.waiting);
        transfer->runOnce();
        transfer->runOnce();
        for (size_t i = before; i < stages.count(); ++i) {
            if (!stages.at(i)->isFinished()) finishStage(i, -7);
        }
        transfer->runOnce();
        EXPECT_EQ(stages.count() - before, row.stageCount);
        EXPECT_EQ(heard.finishes[1], (std::vector<int32_t>{-600601}));
        EXPECT_EQ(heard.finishes[2], row.second);
        EXPECT_EQ(heard.finishes[3], row.third);
        EXPECT_EQ(transfer->runningCount(), 0u);
        EXPECT_TRUE(transfer->pendingIds().empty());
    }
}

// Positions of a new task, and of a duplicate of a waiting one, in the
// waiting list [1, 2, 3] (id 0 runs, limit 1).
TEST_F(TransferTest, PositionsInTheWaitingList) {
    struct Row {
        const char* name;
        const char* key;  // "a".."c" are the waiting tasks' keys
        int position;
        std::list<uint32_t> expected;
    };
    const Row rows[] = {
        {"minus one appends", "n", -1, {1, 2, 3, 9}},
        {"zero inserts at the front", "n", 0, {9, 1, 2, 3}},
        {"inside inserts there", "n", 2, {1, 2, 9, 3}},
        {"the length appends", "n", 3, {1, 2, 3, 9}},
        {"past the end appends", "n", 7, {1, 2, 3, 9}},
        {"twin at zero swaps to the front", "c", 0, {3, 2, 1}},
        {"twin past the end swaps with the last", "a", 5, {3, 2, 1}},
        {"twin at its own index stays", "b", 1, {1, 2, 3}},
        {"twin without a position stays", "a", -1, {1, 2, 3}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        heard = Heard{};
        makeTransfer(1);
        add(0, "running");
        add(1, "a");
        add(2, "b");
        add(3, "c");
        add(9, row.key, {}, row.position);
        EXPECT_EQ(transfer->pendingIds(), row.expected);
        // A dropped twin never hears anything, even when its twin runs.
        transfer->cancelAll();
        EXPECT_TRUE(heard.finishes.count(9) == 0 || std::string(row.key) == "n");
    }
}

TEST_F(TransferTest, CancelWaitingIsSilentCancelRunningFinishes) {
    makeTransfer(1);
    add(0, "run");
    add(1, "wait");
    transfer->cancel(1);
    EXPECT_TRUE(transfer->pendingIds().empty());
    transfer->cancel(0);
    EXPECT_TRUE(stages.at(0)->stopped);
    EXPECT_TRUE(stages.at(0)->request()->skip);
    EXPECT_EQ(heard.finishes[0], (std::vector<int32_t>{-1}));
    EXPECT_EQ(heard.finishes.count(1), 0u);
    transfer->cancel(12345);  // matches nothing
    transfer->runOnce();
    EXPECT_EQ(transfer->runningCount(), 0u);
    EXPECT_EQ(stages.count(), 1u);
}

TEST_F(TransferTest, KeyOfACancelledStillRunningStageWaitsForItsRetirement) {
    stages.setFinishOnStop(false);
    makeTransfer(6);
    add(0, "k");
    transfer->cancel(0);
    add(1, "k");
    EXPECT_EQ(stages.count(), 1u) << "neither joined nor started";
    EXPECT_EQ(transfer->pendingIds(), (std::list<uint32_t>{1}));
    transfer->runOnce();
    EXPECT_EQ(stages.count(), 1u);
    finishStage(0, -3);
    transfer->runOnce();
    EXPECT_EQ(stages.count(), 2u);
    EXPECT_EQ(heard.finishes[0], (std::vector<int32_t>{-3}));
    EXPECT_EQ(heard.finishes.count(1), 0u);
}

TEST_F(TransferTest, LimitZeroStillRunsOnePerGroup) {
    makeTransfer(0);
    add(0, "a");
    add(1, "b");
    add(2, "c", "other");
    EXPECT_EQ(stages.count(), 2u);
    EXPECT_EQ(transfer->pendingIds(), (std::list<uint32_t>{1}));
}

TEST_F(TransferTest, SkippedTaskIsDroppedWhenItsTurnComes) {
    makeTransfer(1);
    add(0, "a");
    TransferTask waiting = task(1, "b");
    transfer->addTask(waiting, -1);
    waiting.request->skip = true;
    finishStage(0);
    transfer->runOnce();
    EXPECT_EQ(stages.count(), 1u);
    EXPECT_TRUE(transfer->pendingIds().empty());
    EXPECT_EQ(heard.finishes.count(1), 0u);
}

TEST_F(TransferTest, IdleAndTimeoutFollowInboxAndStages) {
    makeTransfer(6);
    EXPECT_EQ(transfer->nextTimeoutMs(), 2147483647);
    EXPECT_TRUE(transfer->isIdle());
    bool ran = false;
    transfer->post([&](std::shared_ptr<kutil::container::Message>) { ran = true; });
    EXPECT_FALSE(transfer->isIdle());
    transfer->runOnce();
    EXPECT_TRUE(ran);
    EXPECT_TRUE(transfer->isIdle());
    add(0, "a");
    stages.at(0)->post([] {});
    EXPECT_FALSE(transfer->isIdle()) << "a stage's queued message keeps the transfer busy";
}

TEST_F(TransferTest, CancelAllStopsRunningAndDropsWaiting) {
    makeTransfer(1);
    add(0, "a");
    add(1, "b");
    transfer->cancelAll();
    EXPECT_TRUE(stages.at(0)->stopped);
    EXPECT_TRUE(transfer->pendingIds().empty());
    EXPECT_EQ(heard.finishes[0].size(), 1u);
    EXPECT_EQ(heard.finishes.count(1), 0u);
}

}  // namespace
