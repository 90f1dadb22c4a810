/*
 * Replaces what surrounds a player engine with fakes that write down each interesting call as a
 * line of text, so that a test can drive the engine and compare string vectors. TestEngine
 * supplies a hand-set clock, notes the render stage calls it overrides and hands out a FakeSource
 * for file addresses. ReportLog collects what the engine reports to its listener, and
 * NotingRenderManager what a render manager is told. Each object keeps its own list, so order is
 * known within one list but not between two. The take methods hand over a list and empty it, which
 * lets a test check one step at a time.
 */
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "media/player/engine.h"
#include "media/render/render_manager.h"

namespace halvo::test::media {

using kmedia::player::DataSource;
using kmedia::player::Engine;
using kmedia::player::MediaID;

// Gives the three parts in fixed order, so data 1, program 2 and handle 3 read as {1,2,3}.
// Expected lines in tests depend on this exact form, without spaces.
inline std::string idText(const MediaID& id) {
    std::ostringstream out;
    out << "{" << id.dataID << "," << id.programID << "," << id.pRenderHandle << "}";
    return out.str();
}

// Every report as one line of text, in arrival order.
struct ReportLog : kmedia::player::EngineStatusListener {
    // Grows until take() is called.
    std::vector<std::string> lines;
    void add(const std::string& what, const MediaID& id) { lines.push_back(what + " " + idText(id)); }
    // The exchange leaves an empty vector behind, so the next call returns just the reports that
    // came in between.
    std::vector<std::string> take() { return std::exchange(lines, {}); }

    // Status comes before reason: status 1 with reason 2 for {1,2,3} gives "media 1/2 {1,2,3}".
    void onMediaStatus(const kmedia::player::StatusReport& r, const MediaID& id) override {
        add("media " + std::to_string(r.status) + "/" + std::to_string(r.reason), id);
    }
    void onProgramStatus(const kmedia::player::StatusReport& r, const MediaID& id) override {
        add("program " + std::to_string(r.status) + "/" + std::to_string(r.reason), id);
    }
    void onRecordStatus(const kmedia::player::RecordReport& r, const MediaID& id) override {
        add("record " + std::to_string(r.recording) + "/" + std::to_string(r.error) + "/" + r.path, id);
    }
    void onSnapshotStatus(const kmedia::player::SnapshotStatus& s, const MediaID& id) override {
        add("snapshot " + std::to_string(s.status) + "/" + std::to_string(s.error), id);
    }
    // The times are left out of the line, so a test can count these reports and check their ids
    // without depending on exact values. The progress report below does the same.
    void onPlayTime(int64_t, int64_t, const MediaID& id) override { add("playtime", id); }
    void onRecordProgress(int64_t, const MediaID& id) override { add("progress", id); }
    // The volume is written in hundredths and cut, not rounded: 0.5 gives 50 and 0.999 gives 99.
    void onVolume(float v, const MediaID& id) override { add("volume " + std::to_string(int(v * 100)), id); }
    void onEncodeVolume(float, const MediaID& id) override { add("encodevolume", id); }
    void onSourceState(int32_t s, const MediaID& id) override { add("sourcestate " + std::to_string(s), id); }
    // The rate loses its fraction, so 1536.7 is written as 1536. Total and delta are written
    // exactly.
    void onSourceTraffic(int64_t total, int64_t delta, double rate, const MediaID& id) override {
        add("traffic " + std::to_string(total) + "/" + std::to_string(delta) + "/" +
                std::to_string(static_cast<int64_t>(rate)),
            id);
    }
    // The result code is not part of the line; a test sees that a result arrived and for which id.
    void onRenderResult(int32_t, const MediaID& id) override { add("render", id); }
    void onCaptureResult(const kmedia::player::CaptureStatus& s, const MediaID& id) override {
        add("capture " + std::to_string(s.error), id);
    }
    void onAudioFormat(const kmedia::player::AudioFormat&, const MediaID& id) override { add("audioformat", id); }
    void onRecordFile(const std::string&, const MediaID& id) override { add("recordfile", id); }
    void onProgramNotice(const MediaID& id) override { add("notice", id); }
    void onSnapshotSequence(const kmedia::player::SequenceReport& r, const MediaID& id) override {
        add("sequence " + std::to_string(r.active), id);
    }
};

// A source that records the commands it gets; stop answers `stopResult`.
struct FakeSource : DataSource {
    // There is no take() here, so the list holds every recorded command since the source was made.
    std::vector<std::string> calls;
    int32_t stopResult = 0;
    int32_t optionsResult = 0;
    // The test sets this by hand; nothing in the fake raises it. receivedBytes() returns it as it
    // stands.
    int64_t bytes = 0;
    // The queues are neither kept nor recorded, so no frames ever come from this source.
    void setProgramQueues(int32_t, std::shared_ptr<kutil::container::ESBufferQueue>,
                          std::shared_ptr<kutil::container::ESBufferQueue>) override {}
    // Reads p without a check, so the caller must pass parameters. Playing starts at once: the
    // state has changed before the call returns.
    int32_t play(const kmedia::player::PlayParams* p) override {
        calls.push_back("play " + std::to_string(p->flag));
        state = kPlaying;
        return 0;
    }
    int32_t pause() override { calls.push_back("pause"); return 0; }
    int32_t resume() override { calls.push_back("resume"); return 0; }
    int32_t setRepeat(int32_t r) override { calls.push_back("repeat " + std::to_string(r)); return 0; }
    int32_t setSpliceMode(int32_t m) override { calls.push_back("splice " + std::to_string(m)); return 0; }
    // Notes that options came, not what they were. The answer is optionsResult, which a test sets
    // to let the change be refused.
    int32_t changePlayOptions(const kmedia::player::PlayOptions*) override {
        calls.push_back("options");
        return optionsResult;
    }
    int32_t changeResolution(int32_t r) override { calls.push_back("resolution " + std::to_string(r)); return 0; }
    // Records just the sizes of the two lists: two entries and none give "channels 2,0".
    int32_t changeChannels(const std::vector<int32_t>& a, const std::vector<int32_t>& b) override {
        calls.push_back("channels " + std::to_string(a.size()) + "," + std::to_string(b.size()));
        return 0;
    }
    int32_t switchToRelay() override { calls.push_back("relay"); return 0; }
    int32_t updateLifeTime() override { calls.push_back("lifetime"); return 0; }
    int32_t stop() override {
        calls.push_back("stop");
        // Zero means stopped at once. Any other stopResult leaves the source in kStopping and is
        // returned to the caller; the fake does not finish the stop later by itself, so a test has
        // to set the state or call stop() again with stopResult 0.
        if (stopResult == 0) state = kStopped; else state = kStopping;
        return stopResult;
    }
    int64_t receivedBytes() override { return bytes; }
    bool queryMediaInfo(int32_t, kmedia::player::MediaInfo*) override { return false; }
    bool takesSpeed = false;  // plays faster itself, as a recorder's playback does
    // One flag answers for every speed, whatever the two numbers are.
    bool supportsSpeed(int32_t, int32_t) override { return takesSpeed; }
};

// Makes `queue` hold `frames` empty frames, whatever it held before; false
// when they do not fit.
inline bool holdFrames(kmedia::FrameQueue& queue, int frames) {
    // Emptying first makes the final count exact: a queue holding 4 frames ends with 2 after a
    // call with 2. A count of zero just empties the queue and returns true.
    queue.dropQueued();
    for (int i = 0; i < frames; ++i) {
        // On failure the frames pushed so far stay queued. With room for 3 and a request for 5,
        // the queue holds 3 and the result is false.
        if (!queue.writeSlot()) return false;
        queue.push();
    }
    return true;
}

// A render manager that renders nothing and notes, as lines of text, the
// programs it is handed again (with the frames their audio queue already
// holds), the speeds, the buffer states and the stream ends it is told.
struct NotingRenderManager : kmedia::player::RenderManager {
    std::vector<std::string> calls;
    std::vector<std::string> take() { return std::exchange(calls, {}); }

    // Whether the audio render that read the program's queue is still held.
    bool audioHeld = false;
    // The handle is ignored, so the flag holds for all programs at once.
    bool holdsAudioRender(int64_t) const override { return audioHeld; }

    void addProgram(const kmedia::render::RenderProgram&) override {}
    void updateProgram(const kmedia::render::RenderProgram& program) override {
        // A missing audio queue is written as "none", which keeps it apart from an empty one,
        // written as 0. Handle 7 with three frames waiting gives "update 7 audio 3". The size is
        // read at the time of the call, so later pushes do not alter the line.
        calls.push_back("update " + std::to_string(program.handle) + " audio " +
                        (program.audioInput ? std::to_string(program.audioInput->size()) : "none"));
    }
    void removeProgram(int64_t) override {}
    int32_t setRenderMode(int64_t, int32_t) override { return 0; }
    void setSyncMode(int64_t, int32_t, int64_t) override {}
    void setFirstPlayPTS(int64_t, int64_t) override {}
    void setSpeed(int64_t handle, float speed) override {
        // std::to_string writes a float with six decimals, so speed 2 on handle 7 reads "speed 7
        // 2.000000".
        calls.push_back("speed " + std::to_string(handle) + " " + std::to_string(speed));
    }
    void reserved8(int64_t, bool) override {}
    void reserved9(int64_t, bool, bool) override {}
    void reserved10(int64_t, bool) override {}
    void reserved11(int64_t, int64_t) override {}
    void setCruise(int64_t, int32_t) override {}
    int32_t zoom(int64_t, const kmedia::render::ZoomRect&) override { return -1; }
    void cancelZoom(int64_t) override {}
    int32_t getRenderState(int64_t, int32_t) override { return -1; }
    int32_t mouseEvent(int64_t, const kmedia::render::MouseEventInfo&) override { return -1; }
    void setScaleMode(int64_t, int32_t, double) override {}
    void setTransformType(int64_t, int32_t) override {}
    void setDisplayType(int64_t, int32_t) override {}
    void onPaint(int64_t) override {}
    void onSize(int64_t) override {}
    // There is no display, so callers get a null pointer for every handle.
    std::shared_ptr<kmedia::render::Display> getDisplay(int64_t) override { return nullptr; }
    void setPlayRateRule(int64_t, const kmedia::player::PlayRateRule&) override {}
    void enableStatistics(int64_t, bool) override {}
    void reportStatistics(int64_t) override {}
    void setDisplayInfo(int64_t, std::shared_ptr<kmedia::render::DisplayInfo>) override {}
    void setDisplayParam(int64_t, std::shared_ptr<kmedia::render::DisplayParam>) override {}
    void reserved28(int64_t) override {}
    void setVolume(int64_t, float) override {}
    int32_t flush(int64_t) override { return -2; }
    void snapshot(int64_t, const std::string&, int32_t) override {}
    void resetBufferState(int64_t) override {}
    void setPendingPTS(int64_t, bool, int64_t) override {}
    void setStreamEnd(int64_t handle, bool audio) override {
        calls.push_back("streamEnd " + std::to_string(handle) + (audio ? " audio" : " video"));
    }
    // Video comes before audio in the line, as in the parameters.
    void setBufferState(int64_t handle, int32_t video, int32_t audio) override {
        calls.push_back("bufferState " + std::to_string(handle) + " " + std::to_string(video) + " " +
                        std::to_string(audio));
    }
    // The caller's structure is left untouched, so it keeps whatever it held before the call.
    // getRenderPosition below behaves the same way.
    void getDisplayParam(int64_t, kmedia::render::DisplayParam&) override {}
    int32_t getAudioLatency(int64_t) override { return 0; }
    int64_t getAudioStartTime(int64_t) override { return -1; }
    void getRenderPosition(int64_t, kmedia::player::RenderPosition&) override {}
};

// An engine whose clock and stage calls the test controls and sees.
class TestEngine : public Engine {
public:
    using Engine::Engine;
    // Time stands still until a test changes this value. Adding 500 makes half a second pass for
    // code that asks nowMs(), with no real waiting.
    int64_t clockMs = 1000000;
    std::vector<std::string> stageCalls;
    std::vector<std::string> madeSources;

    int64_t nowMs() const override { return clockMs; }
    // Clears the stage calls but not madeSources, which keeps growing.
    std::vector<std::string> takeStages() { return std::exchange(stageCalls, {}); }
    using Engine::linkWaitingDataOut;
    using Engine::liveFlowControl;
    using Engine::playbackFlowControl;
    using Engine::updateBufferDuration;

protected:
    // Cut to whole hundredths like the volume in ReportLog. The base method is not called, so the
    // volume goes no further than this line.
    void renderSetVolume(int64_t h, float v) override {
        stageCalls.push_back("setVolume " + std::to_string(h) + " " + std::to_string(int(v * 100)));
    }
    int32_t renderSetMode(int64_t h, int32_t m) override {
        stageCalls.push_back("setMode " + std::to_string(h) + " " + std::to_string(m));
        return 0;
    }
    void renderResetAvSync(int64_t h) override { stageCalls.push_back("resetAvSync " + std::to_string(h)); }
    // Of the whole rule, intervalMs alone reaches the line; a change in another field does not
    // show here.
    void renderSetAvSyncParams(int64_t h, const kmedia::player::PlayRateRule& r) override {
        stageCalls.push_back("avSyncParams " + std::to_string(h) + " " + std::to_string(r.intervalMs));
    }
    void renderEnableAvSyncParams(int64_t h, bool on) override {
        // The flag is written as 1 or 0, not as a word.
        stageCalls.push_back("enableAvSync " + std::to_string(h) + " " + std::to_string(on));
    }
    // Names the program by its programId, whereas the lines above use the handle. No render is
    // started.
    void startProgramRender(kmedia::player::MediaInstance&, kmedia::player::MediaProgram& p) override {
        stageCalls.push_back("startRender " + std::to_string(p.programId));
    }
    // Unlike the other stage calls noted here, this one goes on to the engine's own code. The line
    // is added first, so stage calls made from inside Engine::setSpeed come after it in the list.
    void setSpeed(kmedia::player::MediaInstance& i, int32_t n, int32_t d) override {
        stageCalls.push_back("speed " + std::to_string(n) + "/" + std::to_string(d));
        Engine::setSpeed(i, n, d);
    }
    void flushInstance(kmedia::player::MediaInstance&) override { stageCalls.push_back("flush"); }
    // Every call makes a new FakeSource with default answers, and the test has to reach it through
    // the engine to change them.
    std::shared_ptr<DataSource> makeFileSource(const std::string& uri, int32_t) override {
        madeSources.push_back("file " + uri);
        return std::make_shared<FakeSource>();
    }
    std::shared_ptr<DataSource> makeRtspSource(const std::string& uri) override {
        madeSources.push_back("rtsp " + uri);
        return nullptr;  // no RTSP source in this build
    }
};

}  // namespace halvo::test::media
