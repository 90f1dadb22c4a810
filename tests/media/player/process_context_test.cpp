#include "media/player/process_context.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "media/player/engine.h"
#include "tests/media/player/engine_test_support.h"
#include "tests/support/log_capture.h"

namespace {

using kmedia::FrameQueue;
using kmedia::player::Engine;
using kmedia::player::MediaInstance;
using kmedia::player::ProcessContext;
using Strings = std::vector<std::string>;

struct Listener : ProcessContext::StatusListener {
    Strings calls;
    void onProcessFinished(int32_t d, int32_t p, int32_t r) override {
        calls.push_back("finished " + std::to_string(d) + "/" + std::to_string(p) + "/" + std::to_string(r));
    }
    void onProcessStreamEnd(int32_t d, int32_t p, int32_t t) override {
        calls.push_back("streamEnd " + std::to_string(d) + "/" + std::to_string(p) + "/" + std::to_string(t));
    }
    void onProcessFlushed(int32_t d, int32_t p) override {
        calls.push_back("flushed " + std::to_string(d) + "/" + std::to_string(p));
    }
};

struct TypedProcessor : kmedia::avprocess::Processor {
    explicit TypedProcessor(int32_t t) : t_(t) {}
    int32_t type() const override { return t_; }
    int32_t t_;
};

class ProcessContextTest : public ::testing::Test {
protected:
    Listener listener;
    ProcessContext context{&listener};
};

TEST_F(ProcessContextTest, ProcessorsJoinTheSideTheirTypeNames) {
    halvo::test::LogCapture log;
    EXPECT_EQ(context.addProcessor(nullptr), -1);
    EXPECT_NE(log.take().find("empty processor"), std::string::npos);
    EXPECT_EQ(kmedia::player::createAudioProcessor(1), nullptr) << "no processing library yet";
    struct Row {
        int32_t type;
        int32_t answer;
        int32_t side;
    };
    const Row rows[] = {{0, 0, ProcessContext::kAudio}, {6, 0, ProcessContext::kAudio},
                        {7, -1, -1}, {8, 0, ProcessContext::kVideo}, {11, 0, ProcessContext::kVideo}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.type);
        EXPECT_EQ(context.addProcessor(std::make_shared<TypedProcessor>(row.type)), row.answer);
    }
    EXPECT_EQ(context.waiting(ProcessContext::kAudio).size(), 2u);
    EXPECT_EQ(context.waiting(ProcessContext::kVideo).size(), 2u);
    context.removeProcessor(6);
    context.removeProcessor(8);
    ASSERT_EQ(context.waiting(ProcessContext::kAudio).size(), 1u);
    EXPECT_EQ(context.waiting(ProcessContext::kAudio)[0]->type(), 0);
    ASSERT_EQ(context.waiting(ProcessContext::kVideo).size(), 1u);
    EXPECT_EQ(context.waiting(ProcessContext::kVideo)[0]->type(), 11);
    // Without a chain nothing runs, even once started.
    context.start(ProcessContext::kVideo);
    EXPECT_FALSE(context.isRunning(ProcessContext::kVideo));
    EXPECT_FALSE(context.isRunning(ProcessContext::kAudio));
}

TEST_F(ProcessContextTest, InputsUpToTheNumberTheSideWaitsFor) {
    auto q = [] { return std::make_shared<FrameQueue>(4); };
    EXPECT_EQ(context.addInput(ProcessContext::kAudio, q()), 0);
    EXPECT_EQ(context.addInput(ProcessContext::kAudio, q()), -1);
    EXPECT_EQ(context.addInput(ProcessContext::kVideo, q()), 0);
    EXPECT_EQ(context.addInput(ProcessContext::kVideo, q()), -1);
    context.videoInputsWanted = 2;  // the split-picture context
    EXPECT_EQ(context.addInput(ProcessContext::kVideo, q()), 0);
    EXPECT_EQ(context.inputs(ProcessContext::kVideo).size(), 2u);
    EXPECT_FALSE(context.canAddInput(ProcessContext::kVideo)) << "no chain to connect";
    context.setInputs(ProcessContext::kVideo, {q()});
    EXPECT_EQ(context.inputs(ProcessContext::kVideo).size(), 1u);
    auto direct = q();
    context.setInputQueue(ProcessContext::kAudio, direct);
    EXPECT_EQ(context.inputs(ProcessContext::kAudio), (std::vector<std::shared_ptr<FrameQueue>>{direct}));
}

TEST_F(ProcessContextTest, OutputsAreMadeOnRequestOnce) {
    EXPECT_EQ(context.getOutput(ProcessContext::kAudio, false), nullptr);
    auto audio = context.getOutput(ProcessContext::kAudio, true);
    ASSERT_NE(audio, nullptr);
    EXPECT_EQ(audio->capacity(), 10);
    ASSERT_NE(audio->writeSlot(), nullptr);
    EXPECT_GE(audio->writeSlot()->bufferSize, 20480);
    EXPECT_EQ(context.getOutput(ProcessContext::kAudio, true), audio);
    auto video = context.getOutput(ProcessContext::kVideo, true);
    ASSERT_NE(video, nullptr);
    EXPECT_EQ(video->capacity(), 5);
    EXPECT_NE(video, audio);
}

// Sides without a chain have nothing in flight: every stop, drain and flush
// is done at once and nothing is reported later.
TEST_F(ProcessContextTest, SidesWithoutAChainFinishAtOnce) {
    EXPECT_EQ(context.stopWhenFinished(), 0);
    EXPECT_TRUE(context.stopUntilFinished);
    EXPECT_TRUE(context.audioFinished);
    EXPECT_TRUE(context.videoFinished);
    EXPECT_EQ(context.flush(), 0);
    EXPECT_FALSE(context.flushing);
    ProcessContext other{&listener};
    other.stop();
    EXPECT_TRUE(other.audioFinished && other.videoFinished);
    context.process();
    EXPECT_TRUE(listener.calls.empty());
}

// A request that needs a processor ends the playing instance with the
// processing error while the processors are missing; turning one off, or
// playing without any, changes nothing.
TEST(EngineProcessing, RequestsThatNeedAProcessorEndThePlay) {
    struct Row {
        const char* name;
        std::function<void(Engine&)> request;
        int32_t errorCode;
    };
    const Row rows[] = {
        {"audio processor on", [](Engine& e) { e.handleSetAudioProcess(true, 1, nullptr, {1, -1, 0}); }, -600822},
        {"panorama", [](Engine& e) { e.handleSetPanorama({}, {1, -1, 0}); }, -600822},
        {"splice", [](Engine& e) { e.handleSetVideoSplice(1, {}); }, -600822},
        {"uncompressed pictures",
         [](Engine& e) {
             e.getInstance(1)->renderBindings = {{5, 55}};
             kmedia::player::MediaInfo info;
             info.videoCodec = 103;
             e.onMediaChanged(1, 5, 1, &info);
             EXPECT_EQ(e.findInstance(1)->getProgram(5, false)->decodeStage, nullptr);
         },
         -600822},
        {"audio processor off", [](Engine& e) { e.handleSetAudioProcess(false, 1, nullptr, {1, -1, 0}); }, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        halvo::test::media::ReportLog reports;
        auto engine = std::make_shared<halvo::test::media::TestEngine>(&reports);
        MediaInstance* instance = engine->getInstance(1);
        engine->handleSetDataSource(std::make_shared<halvo::test::media::FakeSource>(), kmedia::player::kModePlay, 1);
        halvo::test::LogCapture log;
        row.request(*engine);
        EXPECT_EQ(instance->errorCode, row.errorCode);
        EXPECT_EQ(instance->stopping, row.errorCode != 0);
        if (row.errorCode != 0) {
            EXPECT_NE(log.take().find("empty processor"), std::string::npos);
            reports.take();
            engine->runOnce();
            const Strings lines = reports.take();
            EXPECT_NE(std::find(lines.begin(), lines.end(), "media 0/-600822 {1,-1,0}"), lines.end());
        }
    }
}

}  // namespace
