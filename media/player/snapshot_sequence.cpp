#include "media/player/snapshot_sequence.h"

#include <sys/time.h>

#include <cstdio>
#include <ctime>

#include "util/id_generator.h"

namespace kmedia::player {

namespace {

// One numbering for the sequences of every player in the process.
kutil::IdGenerator& sequenceNumbers() {
    static kutil::IdGenerator generator(0);
    return generator;
}

}  // namespace

const char* snapshotExtension(int32_t imageFormat) {
    static const char* const kExtensions[] = {".jpg", ".raw", ".bmp", ".png", ".tiff"};
    return imageFormat >= 0 && imageFormat <= 4 ? kExtensions[imageFormat] : "";
}

SnapshotSequence::SnapshotSequence(const SnapshotSequenceParams& p, int64_t nowMs) : params(p) {
    if (params.mode == 0 && params.limit > 0) endTime = nowMs + params.limit;
}

SnapshotSequence::~SnapshotSequence() {
    for (auto& [id, task] : tasks) {
        if (!task) continue;
        task->cancelled = true;
        task->clearCallback();
    }
}

bool SnapshotSequence::isFinished(int64_t nowMs) const {
    if (params.mode == 1) return params.limit > 0 && imageCount >= params.limit;
    return endTime > 0 && endTime < nowMs;
}

bool SnapshotSequence::usesDecodedFrame() const {
    switch (params.imageFormat) {
        case 1:
            return true;
        case 2:
            return lastFrameFormat == 23;
        case 4:
            return lastFrameFormat == 23 || lastFrameFormat == 24 || lastFrameFormat == 25 || lastFrameFormat == 28;
        default:
            return false;
    }
}

std::string SnapshotSequence::nextFileName() const {
    std::string suffix;
    if (params.naming == 0) {
        timeval now{};
        gettimeofday(&now, nullptr);
        suffix = std::to_string(static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_usec);
    } else if (params.naming == 1) {
        suffix = std::to_string(static_cast<uint64_t>(sequenceNumbers().next() & 0xFFFFFF) + 1);
    } else {
        timeval now{};
        gettimeofday(&now, nullptr);
        tm local{};
        const time_t seconds = now.tv_sec;
        localtime_r(&seconds, &local);
        // Room for any int the fields may hold, so the text is never cut.
        char text[96];
        std::snprintf(text, sizeof(text), "%d-%02d-%02d_%02d-%02d-%02d_%03d_%03d", local.tm_year + 1900,
                      local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                      static_cast<int>(now.tv_usec / 1000), static_cast<int>(now.tv_usec % 1000));
        suffix = text;
    }
    return params.directory + params.prefix + "_" + suffix + snapshotExtension(params.imageFormat);
}

}  // namespace kmedia::player
