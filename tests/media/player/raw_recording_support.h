#pragma once

// A raw-frame recording (format 7) driven through an engine on the test's
// thread: pictures handed over as a source outside the decode path would,
// the engine putting each into the recording's frame queue and the file
// writer's thread storing their bytes.

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "media/common/frame_queue.h"
#include "media/player/data_out_file.h"
#include "tests/media/player/codec_task_support.h"
#include "tests/media/player/engine_test_support.h"

namespace halvo::test::media {

// An engine whose output drain the test calls.
class RawEngine : public TestEngine {
public:
    using TestEngine::TestEngine;
    using Engine::drainDataOut;
};

struct RawReports : ReportLog {
    std::vector<int64_t> progress;
    void onRecordProgress(int64_t ms, const MediaID& id) override {
        progress.push_back(ms);
        ReportLog::onRecordProgress(ms, id);
    }
    bool saw(const std::string& text) const {
        return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(text) == 0; });
    }
};

// Picture i: 1000 + 13 i bytes, byte j of it (37 i + j) mod 251, one every
// 40 ms on a 1000 Hz clock.
inline void rawPicture(int i, kmedia::Frame* picture) {
    // A new buffer: the one before may still be queued for the writer.
    picture->release(true);
    const int32_t size = 1000 + 13 * i;
    picture->resizeBuffer(size);
    for (int32_t j = 0; j < size; ++j) picture->avFrame()->data[0][j] = static_cast<uint8_t>((i * 37 + j) % 251);
    picture->clockRate = 1000;
    picture->avFrame()->pts = 40 * i;
}

// A decode-only instance whose program 1 carries raw pictures, with a raw
// frame recording into `path`.
inline void setUpRawRecording(RawEngine& engine, int32_t dataId, const std::string& path) {
    kmedia::player::MediaInstance* instance = engine.getInstance(dataId);
    instance->mode = kmedia::player::kModeDecodeOnly;
    kmedia::player::MediaProgram* program = instance->getProgram(1, true);
    program->mediaInfo.videoCodec = kmedia::player::codec::kRawVideo;
    auto out = std::make_shared<kmedia::player::DataOutFile>("file://" + path,
                                                             kmedia::player::DataOut::kFormatRawFrames);
    engine.handleSetDataOut(out, 1, {dataId, 1, 0});
}

// Hands `count` pictures to the engine, each once the writer has room,
// then drains the recording until the instance ends. False at a deadline.
inline bool recordRawPictures(RawEngine& engine, RawReports& reports,
                              const std::shared_ptr<kutil::threads::Semaphore>& wake, int32_t dataId, int count) {
    kmedia::player::MediaInstance* instance = engine.getInstance(dataId);
    kmedia::player::DataOutProgram* output = engine.findDataOutProgram({dataId, 1});
    if (!output || !output->videoFrameQueue) return false;
    // Held here: a failed recording takes its queue with it.
    const std::shared_ptr<kmedia::FrameQueue> queue = output->videoFrameQueue;
    auto gone = [&] { return engine.findDataOutProgram({dataId, 1}) == nullptr; };
    kmedia::Frame picture;
    for (int i = 0; i < count && !gone(); ++i) {
        // A failed recording has gone and takes nothing more.
        if (!pumpUntil(wake, [&] {
                engine.runOnce();
                return gone() || queue->size() + 2 < queue->capacity();
            })) {
            return false;
        }
        if (gone()) break;
        rawPicture(i, &picture);
        engine.onRawFrame(dataId, 1, 0, &picture);
    }
    if (!gone()) engine.drainDataOut(*instance);
    return pumpUntil(wake, [&] {
        engine.runOnce();
        return reports.saw("media 0/");
    });
}

}  // namespace halvo::test::media
