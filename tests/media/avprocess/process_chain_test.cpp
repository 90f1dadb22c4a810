/*
 * Checks how a ProcessChain orders, links, runs, drains and removes its processors. Scripted audio
 * processors stand in for real ones: they answer given codes or pass on 80-sample blocks, and note
 * resets, finished inputs and scripted answers in a shared Journal. Frames enter at the chain's
 * first input, go through one link queue between each two neighbours and leave at the output. Each
 * test sets the inputs and output first, then adds processors, and afterwards reads the wiring,
 * the queues, the result codes and the journal.
 */
#include "media/avprocess/process_chain.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/media/avprocess/processing_support.h"
#include "tests/support/log_capture.h"

namespace {

using halvo::test::avprocess::Journal;
using halvo::test::avprocess::pcmQueue;
using halvo::test::avprocess::pushPcm;
using halvo::test::avprocess::ScriptedAudio;
using kmedia::FrameQueue;
using kmedia::avprocess::ProcessChain;
using kmedia::avprocess::Processor;
using Strings = std::vector<std::string>;

std::vector<int32_t> typesOf(const ProcessChain& chain) {
    std::vector<int32_t> t;
    for (const auto& p : chain.processors) t.push_back(p->type());
    return t;
}

// Gives the processor at position i, which must be below the count. The unchecked cast holds
// because these tests put nothing but ScriptedAudio into a chain.
std::shared_ptr<ScriptedAudio> nth(const ProcessChain& chain, size_t i) {
    auto it = chain.processors.begin();
    std::advance(it, static_cast<long>(i));
    return std::static_pointer_cast<ScriptedAudio>(*it);
}

class ProcessChainTest : public ::testing::Test {
protected:
    void SetUp() override {
        chain.inputs = {pcmQueue()};
        chain.output = pcmQueue();
    }
    // AEC, NS, HS added as HS, AEC, NS.
    void addThree(std::vector<int32_t> hsScript = {}) {
        // Added out of order on purpose, so the order 0, 1, 6 found later is the chain's own work.
        // Only type 6 gets the script. A failed ASSERT leaves just this helper, not the calling
        // test.
        for (int32_t t : {6, 0, 1}) ASSERT_EQ(chain.add(std::make_shared<ScriptedAudio>(t, &journal, t == 6 ? hsScript
                                                                                                   : std::vector<int32_t>{})), 0);
    }
    // Five 100-sample frames of ramp values from `from`, pts = first sample index.
    static void fill(FrameQueue& q, int16_t from) {
        for (int k = 0; k < 5; ++k) {
            std::vector<int16_t> s(100);
            // With from = 0 a sample's value equals its index in the stream: frame 2, sample 5
            // holds 205 and the frame's pts is 200. A test can thus tell from a value where
            // reading resumed.
            for (int i = 0; i < 100; ++i) s[static_cast<size_t>(i)] = static_cast<int16_t>(from + k * 100 + i);
            pushPcm(q, s.data(), 100, 8000, k * 100);
        }
    }
    // Declared before the chain, so it is destroyed after the processors, which keep a plain
    // pointer to it.
    Journal journal;
    ProcessChain chain;
};

TEST_F(ProcessChainTest, ProcessorsKeepIdentifierOrderAndOneEach) {
    addThree();
    EXPECT_EQ(typesOf(chain), (std::vector<int32_t>{0, 1, 6}));
    EXPECT_EQ(nth(chain, 0)->inputs(), chain.inputs) << "the chain's inputs feed AEC";
    EXPECT_EQ(nth(chain, 2)->output(), chain.output) << "HS writes the chain's output";
    // Comparing the shared pointers shows that neighbours use the very same queue, not two equal
    // ones.
    EXPECT_EQ(nth(chain, 0)->output(), nth(chain, 1)->inputs()[0]);
    EXPECT_EQ(nth(chain, 1)->output(), nth(chain, 2)->inputs()[0]);
    EXPECT_EQ(nth(chain, 1)->output()->capacity(), ProcessChain::kLinkFrames);
    EXPECT_EQ(nth(chain, 1)->output()->ringSize(), ProcessChain::kAudioLinkBytes);
    halvo::test::LogCapture log;
    EXPECT_EQ(chain.add(std::make_shared<ScriptedAudio>(1, &journal)), -1);
    EXPECT_NE(log.take().find("already add processor:1"), std::string::npos);
    EXPECT_EQ(chain.add(nullptr), -1);
    // Neither the duplicate type nor the null pointer may have changed the chain.
    EXPECT_EQ(typesOf(chain), (std::vector<int32_t>{0, 1, 6}));
}

// The frames waiting in the removed processor's link keep flowing: into the
// next link, or out of the chain, from the reader's offset on.
TEST_F(ProcessChainTest, RemovalMovesTheWaitingFrames) {
    struct Row {
        const char* name;
        int32_t type;
        size_t waitingLink;  // index of the processor whose first input holds the frames
        std::vector<int32_t> left;
    };
    // Positions count before the removal. Removing type 0 or 1 empties the link between them into
    // the one that leads to 6; removing 6 empties its input link into the chain's output.
    const Row rows[] = {{"middle", 1, 1, {0, 6}}, {"first", 0, 1, {1, 6}}, {"last", 6, 2, {0, 1}}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ProcessChain c;
        c.inputs = {pcmQueue()};
        c.output = pcmQueue();
        for (int32_t t : {0, 1, 6}) ASSERT_EQ(c.add(std::make_shared<ScriptedAudio>(t, nullptr)), 0);
        auto reader = nth(c, row.waitingLink);
        auto waiting = reader->inputs()[0];
        fill(*waiting, 0);
        // The offset is in bytes and a sample takes two, so 40 bytes are 20 samples. The head
        // frame must arrive cut to 100 - 20 = 80 samples with pts 0 + 20, while the frames behind
        // it stay whole.
        reader->readOffset = 40;  // 20 samples of the head frame already read
        // A different offset for the first processor, 3 samples into the chain's own input, so
        // that the two cannot be confused in the last check of the loop.
        nth(c, 0)->readOffset = 6;
        // Looked up before the removal, because positions shift afterwards. The shared pointers
        // held here also keep the queues alive once the chain lets go of them.
        auto next = row.type == 6 ? c.output : nth(c, row.waitingLink)->output();
        auto formerFirstInputs = nth(c, 0)->inputs();
        c.remove(row.type);
        EXPECT_EQ(typesOf(c), row.left);
        ASSERT_EQ(next->size(), 5);
        EXPECT_EQ(waiting->size(), 0);
        EXPECT_EQ(next->front()->avFrame()->nb_samples, 80);
        EXPECT_EQ(next->front()->avFrame()->pts, 20);
        EXPECT_EQ(halvo::test::avprocess::samplesOf(*next->front())[0], 20);
        next->pop();
        EXPECT_EQ(next->front()->avFrame()->nb_samples, 100);
        EXPECT_EQ(next->front()->avFrame()->pts, 100);
        // Rewired around the gap.
        EXPECT_EQ(nth(c, 0)->inputs(), formerFirstInputs);
        EXPECT_EQ(nth(c, 0)->output(), nth(c, 1)->inputs()[0]);
        EXPECT_EQ(nth(c, 1)->output(), c.output);
        // The new first processor now reads the chain's input, so it has to take over the offset
        // 6; its own 40 belonged to the link that is gone.
        if (row.type == 0) { EXPECT_EQ(nth(c, 0)->readOffset, 6) << "NS reads on where AEC was"; }
    }
}

// The waiting frames move only as far as the next link has room: the move
// stops there, and what did not fit goes with the removed link.
TEST_F(ProcessChainTest, RemovalMovesOnlyWhatFitsTheNextLink) {
    ProcessChain c;
    c.inputs = {pcmQueue()};
    c.output = pcmQueue(4);  // room for three frames
    for (int32_t t : {0, 1, 6}) ASSERT_EQ(c.add(std::make_shared<ScriptedAudio>(t, nullptr)), 0);
    auto waiting = nth(c, 2)->inputs()[0];
    fill(*waiting, 0);
    c.remove(6);
    EXPECT_EQ(typesOf(c), (std::vector<int32_t>{0, 1}));
    EXPECT_EQ(nth(c, 1)->output(), c.output);
    ASSERT_EQ(c.output->size(), 3);
    // Five frames were waiting and three fit, so pts 0, 100 and 200 arrive in order and those at
    // 300 and 400 are dropped.
    for (int64_t pts : {0, 100, 200}) {
        EXPECT_EQ(c.output->front()->avFrame()->pts, pts);
        c.output->pop();
    }
}

TEST_F(ProcessChainTest, RemovingTheOnlyProcessorLeavesFramesInTheInputs) {
    ASSERT_EQ(chain.add(std::make_shared<ScriptedAudio>(1, &journal)), 0);
    fill(*chain.inputs[0], 0);
    chain.remove(4);  // not there: nothing changes
    EXPECT_EQ(typesOf(chain), (std::vector<int32_t>{1}));
    chain.remove(1);
    EXPECT_TRUE(chain.processors.empty());
    // A chain without processors answers -2 and takes nothing from its inputs.
    EXPECT_EQ(chain.runOnce(), -2);
    EXPECT_EQ(chain.inputs[0]->size(), 5);
}

TEST_F(ProcessChainTest, APassMovesEveryFrameThroughAndOnlyTheLastCallsBack) {
    addThree();
    int calls = 0;
    chain.frameCallback = [&calls](kmedia::Frame*) { ++calls; };
    // Setting the chain's callback does not reach the processors by itself; this call hands it to
    // the last one, so each frame is reported once, on leaving the chain.
    chain.propagateFrameCallback();
    EXPECT_FALSE(nth(chain, 0)->frameCallback());
    EXPECT_FALSE(nth(chain, 1)->frameCallback());
    EXPECT_TRUE(nth(chain, 2)->frameCallback());
    fill(*chain.inputs[0], 0);
    // Here -2 does not mean that nothing moved: six blocks reached the output in this pass. 6 * 80
    // = 480, and the 20 samples left over do not fill another block.
    EXPECT_EQ(chain.runOnce(), -2);
    EXPECT_EQ(chain.output->size(), 6) << "500 samples in 80-sample blocks";
    EXPECT_EQ(calls, 6);
    EXPECT_EQ(nth(chain, 0)->produced, 6);
}

TEST_F(ProcessChainTest, ResultCodesOfAPass) {
    struct Row {
        const char* name;
        std::vector<int32_t> script;  // of HS, the last processor
        bool draining;
        int32_t result;
        std::vector<int32_t> left;
        Strings journal;
    };
    // Types 0 and 1 have no script and empty inputs, so they run dry, and the journal shows no
    // process line for them. In the last row the chain is draining: type 0 is dry and leaves, 1 is
    // told its input is finished and leaves too, then 6 is told, and its -1 counts as finished, so
    // the result is 2 and the chain is empty.
    const Row rows[] = {
        {"3 calls reset and again", {3, -2}, false, -2, {0, 1, 6}, {"6 process 3", "6 reset", "6 process -2"}},
        {"progress outlives a later -2", {1, -2}, false, 1, {0, 1, 6}, {"6 process 1", "6 process -2"}},
        {"2 leaves the chain", {2}, false, 2, {0, 1}, {"6 process 2"}},
        {"-1 ends the pass", {-1}, false, -1, {0, 1, 6}, {"6 process -1"}},
        {"dry or failed while draining finish", {-1}, true, 2, {},
         {"1 finishInput", "6 finishInput", "6 process -1"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ProcessChain c;
        c.inputs = {pcmQueue()};
        c.output = pcmQueue();
        Journal j;
        for (int32_t t : {0, 1}) c.add(std::make_shared<ScriptedAudio>(t, &j));
        c.add(std::make_shared<ScriptedAudio>(6, &j, row.script));
        c.draining = row.draining;
        EXPECT_EQ(c.runOnce(), row.result);
        EXPECT_EQ(typesOf(c), row.left);
        EXPECT_EQ(j.take(), row.journal);
    }
}

// While draining, a processor that ran dry leaves and tells the next one.
TEST_F(ProcessChainTest, ADrainEmptiesTheChainProcessorByProcessor) {
    addThree();
    fill(*chain.inputs[0], 0);
    chain.draining = true;
    // The test itself ends the first processor's input; the chain passes the news on to the
    // others. Emptying the journal next drops this call's own line, so only the chain's calls are
    // compared.
    nth(chain, 0)->finishInput();
    journal.take();
    EXPECT_EQ(chain.runOnce(), 2);
    EXPECT_TRUE(chain.processors.empty());
    EXPECT_EQ(journal.take(), (Strings{"1 finishInput", "6 finishInput"}));
    EXPECT_EQ(chain.output->size(), 6) << "every block got out first";
    EXPECT_EQ(chain.runOnce(), -2);
}

TEST_F(ProcessChainTest, EchoCancellerFlagFollowsTheCanceller) {
    for (int32_t t : {1, 6, 3}) chain.add(std::make_shared<ScriptedAudio>(t, &journal));
    auto flags = [this] {
        std::vector<bool> f;
        for (const auto& p : chain.processors) f.push_back(std::static_pointer_cast<ScriptedAudio>(p)->echoCancellerPresent());
        return f;
    };
    // The flags are brought up to date by linkPeers, so it follows each round of adding or
    // removing.
    chain.linkPeers();
    EXPECT_EQ(flags(), (std::vector<bool>{false, false, false}));
    chain.add(std::make_shared<ScriptedAudio>(0, &journal));
    chain.linkPeers();
    // Sorted by type the chain is 0, 1, 3, 6. The canceller does not flag itself, and type 3 stays
    // unflagged even with a canceller present.
    EXPECT_EQ(flags(), (std::vector<bool>{false, true, false, true})) << "AEC, NS, EQ, HS";
    chain.remove(0);
    chain.linkPeers();
    // These are the same objects that were flagged before, so linkPeers must also clear the flag,
    // not just set it.
    EXPECT_EQ(flags(), (std::vector<bool>{false, false, false}));
}

}  // namespace
