#pragma once

#include <cstdint>
#include <vector>

namespace kmedia::player {

// The play request as sources receive it. The default asks for nothing: no
// speed, no start, no end.
struct PlayParams {
    uint8_t flag = 0;  // kept by the engine as the instance's playFlag
    int32_t speedNum = 0;  // applied only when both parts are non-zero
    int32_t speedDen = 0;
    int64_t startTime = -1;  // ms; -1 none
    int64_t endTime = -1;    // ms; -1 none

    bool hasSpeed() const { return speedNum != 0 && speedDen != 0; }
};

// The time range a download plays when its play request names none (a
// record program started with default play parameters). `kind` is the
// range kind the download players give, 3; the engine keeps it with the
// range and reads only the times.
struct PlayRange {
    int64_t startTime = -1;  // ms; -1 from the beginning
    int64_t endTime = -1;    // ms; -1 to the end
    int32_t kind = 3;
};

// A change of a running playback. With startTime and endTime -1 it changes
// at most the speed.
struct PlayOptions {
    int32_t speedNum = 0;  // 0 here or in speedDen: no speed given
    int32_t speedDen = 0;
    int64_t startTime = -1;  // new position in ms; -1 no repositioning
    int64_t endTime = -1;    // new end of the range in ms; -1 keeps the old end
    uint64_t timestamp = 0;  // sent as "timestamp" with a changed playback; 0 none
    bool hasEventFilter = false;
    bool excludeEvents = false;     // the listed types are excluded, not selected
    bool eventTypesAsList = false;  // sent as a list instead of a mask
    std::vector<int32_t> eventTypes;  // counted from 1

    bool hasSpeed() const { return speedNum != 0 && speedDen != 0; }
};

// The render's frame-rate monitor: every intervalMs the render measures
// the frame rate, between beginSeconds and endSeconds of statistics time
// when those are not -1, and flags the play abnormal below percent of the
// expected rate.
struct PlayRateRule {
    int32_t intervalMs = 2000;
    int32_t beginSeconds = -1;
    int32_t endSeconds = -1;
    int32_t percent = 50;
};

}  // namespace kmedia::player
