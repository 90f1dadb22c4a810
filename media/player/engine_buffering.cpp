// Buffering of played programs: how much media waits between the source and
// the render, the ready test that starts a program, and the live and
// playback flow control that the render manager is told about.

#include <cstdlib>

#include "media/player/engine.h"
#include "media/render/render_manager.h"
#include "util/log/log.h"
#include "util/time/stamp_arithmetic.h"

namespace kmedia::player {

namespace {
// Measures in milliseconds how much of a program's audio and video waits undelivered, and lets
// those figures drive its render. updateProgramBuffers is the entry: it takes the render's
// position, refreshes both durations, runs the ready test and then hands over to the flow control
// of the play mode. The steps share the buffered durations, the render statistics and the buffer
// states kept in the program, so the durations must be fresh before a test reads them. Flow
// control can clear the ready mark, which sends the program back through the ready test on a later
// call.
constexpr const char* kTag = "Engine";
constexpr int32_t kFallbackFrameMs = 30;
// Asked of the compressed-data queue in isStreamBufferReady: once this much no longer fits,
// waiting for a longer duration is pointless.
constexpr int32_t kVideoReserveBytes = 262144;  // a compressed video frame that may still come
constexpr int32_t kAudioReserveBytes = 4096;
// Replaces the 30 ms that handleSetPlayMode stores, from the first start of a playMode 2 program
// on.
constexpr int32_t kPlaybackThresholdMs = 1000;
constexpr int64_t kPlaybackBacklogMs = 30;

}  // namespace

// Clears the render's sync state before its mode is set, so that playing begins on fresh clocks.
// Called from the ready test when playing is allowed, and from handleSetAllowPlay for programs
// that became ready before the permission came.
void Engine::startProgramRender(MediaInstance& instance, MediaProgram& program) {
    renderResetAvSync(program.renderHandle);
    // An instance that drains with kStageProcess set keeps the render mode it has; setting 1 here
    // would replace the mode given for playing out the rest.
    if (!(instance.draining && (instance.stateFlags & kStageProcess))) renderSetMode(program.renderHandle, 1);
    // The first start needs only the small threshold. After it, a program that ran dry has to
    // gather 1000 ms before it starts again, which keeps it from stopping every few frames. The
    // value belongs to the instance, so its other programs are held to it too.
    if (instance.playMode == 2) instance.shortageMs = kPlaybackThresholdMs;
}

// handlePause stores 3 and handleResume puts back 2, so a resumed program passes this test again.
bool Engine::isPaused(const MediaProgram& program) { return program.state == 3 || program.state == 4; }

void Engine::updateProgramBuffers(MediaInstance& instance, MediaProgram& program) {
    RenderPosition position;
    // These values stand when there is no render handle. A time of -1 reads as "no position" in
    // updateBufferDuration, and a clock rate of 1 keeps the later divisions valid.
    position.lastVideoPTS = -1;
    position.audioPTS = -1;
    position.videoClockRate = 1;
    position.audioClockRate = 1;
    position.audioLatencyMs = 0;
    if (program.renderHandle != 0) renderManager().getRenderPosition(program.renderHandle, position);
    // Filled by position, so the order here has to follow the field order of the statistics type.
    program.renderStats = {position.lastVideoPTS, position.audioPTS, position.videoClockRate, position.audioClockRate,
                           position.audioLatencyMs};
    updateBufferDuration(program, true);
    updateBufferDuration(program, false);
    // While the program is not ready, the early returns below also keep flow control from running.
    // On the call that makes it ready, flow control follows at once.
    if (!program.ready) {
        // Taken again once it plays on, so that its render is started then.
        if (isPaused(program)) return;
        const bool hasVideo = program.mediaInfo.videoCodec != codec::kNone;
        const bool hasAudio = program.mediaInfo.audioCodec != codec::kNone;
        const bool normalSpeed = instance.speedNum == instance.speedDen;
        bool ready = instance.draining;  // what remains is played out
        if (!ready) {
            const bool videoReady = isStreamBufferReady(program, false, instance.shortageMs);
            // Audio counts only at normal speed; at another speed its buffer is left out of the
            // decision.
            const bool audioReady = normalSpeed && isStreamBufferReady(program, true, instance.shortageMs);
            if (instance.startRule == 1) {
                ready = videoReady;
            } else if (instance.startRule == 0) {
                ready = videoReady || audioReady;
            } else {
                // Every stream that is present must be ready. For an audio-only program at normal
                // speed this comes down to audioReady; at double speed both halves hold without a
                // buffer test and it starts at once.
                ready = (audioReady || !hasAudio || !normalSpeed) && (videoReady || !hasVideo);
            }
        }
        if (!ready) return;
        // The literal is split after the byte escapes because a hex escape takes in every hex
        // digit that follows, and the next word begins with "a".
        kutil::Log::print(kutil::Log::Debug, kTag, "[%p] duration ready:%d, %d\xEF\xBC\x8C" "allow play?%d",
                          static_cast<void*>(&instance), program.videoBufferedMs, program.audioBufferedMs,
                          instance.allowPlay);
        // Set even when playing is not allowed yet: handleSetAllowPlay looks for this mark and
        // then starts the render itself.
        program.ready = true;
        if (instance.allowPlay) startProgramRender(instance, program);
    }
    // Playback control is skipped while draining, since the queues are meant to run empty then and
    // it would take that for a shortage and pause the render. Live control goes on.
    if (instance.playMode == 1) {
        liveFlowControl(instance, program);
    } else if (instance.playMode == 2 && !instance.draining) {
        playbackFlowControl(instance, program);
    }
}

// Takes the distance between where the render is and the newest decoded stamp, adds one frame and
// stores the result in the program. With positions of 2000 ms and 3000 ms and a 40 ms frame it
// stores 1040.
void Engine::updateBufferDuration(MediaProgram& program, bool audio) {
    int32_t& out = audio ? program.audioBufferedMs : program.videoBufferedMs;
    // Cleared first, so that the early returns leave 0 and not the value of the previous call.
    out = 0;
    const auto& renderSide = audio ? program.audioRenderQueue : program.videoRenderQueue;
    const auto& decoderSide = audio ? program.audioFrameQueue : program.videoFrameQueue;
    if (!renderSide || !decoderSide) return;
    const RenderStatistics& stats = program.renderStats;
    const auto& es = audio ? program.audioEsQueue : program.videoEsQueue;
    const int64_t esBase = es && es->clockRate() > 0 ? es->clockRate() : 0;
    // The render pops its queue on its own thread, so no queued frame is
    // read here: before anything is rendered the oldest waiting frame is
    // the first the decoder put out since the start or the last flush.
    int64_t& firstDecoded = program.firstDecodedPts[audio ? 1 : 0];
    // Asked only while no start is known; a position once found is kept here and moved on by the
    // render's own position below.
    if (firstDecoded < 0 && program.decodeStage) firstDecoded = program.decodeStage->decodePosition(audio);
    int64_t current = audio ? stats.audioPts : stats.videoPts;
    int64_t base = audio ? stats.audioTimeBase : stats.videoTimeBase;
    if (current >= 0 && base > 0 && esBase > 0) {
        // What waits begins where the render is. It keeps that place while
        // the render tells none: after its clock is reset, or while a live
        // stream has run it dry; counting from the stream's start then
        // would take every second played for one buffered.
        // Stamps are the source's own, anywhere in the 64-bit range: the
        // change of clock is taken wider and stops at the range's end.
        firstDecoded = kutil::time::scale(current, esBase, base);
    } else if (current < 0) {
        // The remembered position is counted in the clock of the compressed stream, so the base
        // has to change along with it.
        current = firstDecoded;
        base = esBase;
    }
    int64_t newest = program.decodeStage ? program.decodeStage->latestPts(audio) : -1;
    int64_t newestBase = esBase;
    // Without a decoder stamp the render's own position serves as the newest one. Both ends are
    // then equal and the result is a single frame, 30 ms by the fallback.
    if (newest < 0) {
        newest = audio ? stats.audioPts : stats.videoPts;
        newestBase = audio ? stats.audioTimeBase : stats.videoTimeBase;
    }
    // Any negative time is none (FFmpeg's no-pts value may arrive shifted).
    if (current < 0 || newest < 0 || base < 1 || newestBase < 1) return;
    // Both in milliseconds, as the two may count in different clocks.
    const int64_t currentMs = kutil::time::scale(current, 1000, base);
    const int64_t newestMs = kutil::time::scale(newest, 1000, newestBase);
    // The distance is taken without its sign, so a newest stamp behind the render counts as
    // buffered time as well.
    int64_t ms = newestMs > currentMs ? newestMs - currentMs : currentMs - newestMs;
    const int32_t frameMs = program.decodeStage ? program.decodeStage->frameDuration(audio) : 0;
    // A stamp marks where a frame begins, so the newest frame's own length is added. The
    // difference is capped before the addition, which could otherwise overflow 64 bits, and the
    // sum is capped again to fit the 32-bit field.
    ms = std::min<int64_t>(ms, INT32_MAX) + (frameMs > 0 ? frameMs : kFallbackFrameMs);
    out = static_cast<int32_t>(std::min<int64_t>(ms, INT32_MAX));
}

// Relies on the durations that updateBufferDuration stored earlier in the same pass. A stream
// without a codec or with an empty render queue is not ready, however much compressed data waits.
bool Engine::isStreamBufferReady(MediaProgram& program, bool audio, int32_t thresholdMs) {
    if ((audio ? program.mediaInfo.audioCodec : program.mediaInfo.videoCodec) == codec::kNone) return false;
    const auto& renderSide = audio ? program.audioRenderQueue : program.videoRenderQueue;
    if (!renderSide || renderSide->size() < 1) return false;
    const int32_t duration = audio ? program.audioBufferedMs : program.videoBufferedMs;
    const auto& es = audio ? program.audioEsQueue : program.videoEsQueue;
    bool ready = duration >= thresholdMs;
    // Needed against a standstill: with a threshold of 1000 and 600 ms buffered, a queue that
    // takes no more data would never reach the threshold.
    if (!ready && es) {
        // A full compressed-data queue or pool will not give more: start.
        ready = !es->reserve(audio ? kAudioReserveBytes : kVideoReserveBytes, true);
    }
    if (ready) {
        kutil::Log::print(kutil::Log::Debug, kTag,
                          "[%p] %s stream buffer ready, buffer duration[%d], es num[%d], fq  num[%d]",
                          static_cast<void*>(&program), audio ? "audio" : "video", duration,
                          es ? static_cast<int>(es->size()) : -1, renderSide->size());
    }
    return ready;
}

// Moves each stream between the states 0 (shortage), 1 (normal) and 2 (overflow) and acts only
// when a state changes, so the render is not told the same thing on every pass.
void Engine::liveFlowControl(MediaInstance& instance, MediaProgram& program) {
    RenderManager& manager = renderManager();
    const int64_t handle = program.renderHandle;
    void* const me = static_cast<void*>(&instance);
    const bool hasVideo = program.mediaInfo.videoCodec != codec::kNone;
    const bool hasAudio = program.mediaInfo.audioCodec != codec::kNone;
    if (program.audioRenderQueue) {
        if (program.audioBufferState != 2 && program.audioBufferedMs > instance.overflowMs) {
            program.audioBufferState = 2;
            // The second argument is for video and the third for audio; -1 goes to the stream this
            // change is not about.
            manager.setBufferState(handle, -1, 2);
            kutil::Log::print(kutil::Log::Debug, kTag, "[%p] audio buffer overflow[a:%d][v:%d]", me,
                              program.audioBufferedMs, program.videoBufferedMs);
        } else if (program.audioBufferState != 0 && program.renderStats.audioBacklogMs < instance.shortageMs &&
                   program.audioRenderQueue->size() == 0) {
            program.audioBufferState = 0;
            manager.setBufferState(handle, -1, 0);
            kutil::Log::print(kutil::Log::Debug, kTag, "[%p] audio buffer shortage[a:%d][v:%d]", me,
                              program.audioBufferedMs, program.videoBufferedMs);
        } else if ((program.audioBufferedMs >= instance.normalMs && program.audioBufferState == 0) ||
                   (program.audioBufferedMs <= instance.normalMs && program.audioBufferState == 2)) {
            program.audioBufferState = 1;
            kutil::Log::print(kutil::Log::Debug, kTag, "audio buffer normal %d", program.audioBufferedMs);
            // Sync is reset only when both streams are normal. Whichever gets there last does it,
            // here or in the video part below.
            if (!hasVideo || program.videoBufferState == 1) {
                renderResetAvSync(handle);
                kutil::Log::print(kutil::Log::Debug, kTag, "[%p]buffer normal reset avsync [a:%d][v:%d]", me,
                                  program.audioBufferedMs, program.videoBufferedMs);
            }
        }
    }
    if (!hasVideo) return;
    if (program.videoBufferState != 2 && program.videoBufferedMs > instance.overflowMs) {
        program.videoBufferState = 2;
        kutil::Log::print(kutil::Log::Debug, kTag, "[%p] video buffer overflow[a:%d][v:%d]", me,
                          program.audioBufferedMs, program.videoBufferedMs);
        manager.setBufferState(handle, 2, -1);
    } else if (program.videoBufferedMs <= instance.normalMs && program.videoBufferState != 1) {
        kutil::Log::print(kutil::Log::Debug, kTag, "[%p]video buffer normal %d", me, program.videoBufferedMs);
        program.videoBufferState = 1;
        if (!hasAudio || program.audioBufferState == 1) {
            kutil::Log::print(kutil::Log::Debug, kTag, "[%p]buffer normal reset avsync [a:%d][v:%d]", me,
                              program.audioBufferedMs, program.videoBufferedMs);
            renderResetAvSync(handle);
        }
    }
}

// As long as one stream can go on, only the other is marked short; the render is paused when
// neither can.
void Engine::playbackFlowControl(MediaInstance& instance, MediaProgram& program) {
    RenderManager& manager = renderManager();
    const int64_t handle = program.renderHandle;
    void* const me = static_cast<void*>(&instance);
    const bool hasAudio = program.mediaInfo.audioCodec != codec::kNone;
    const bool audioActive = hasAudio && instance.speedNum == instance.speedDen;
    if (hasAudio) program.frameQueue(true, true);  // made when missing
    // An empty queue alone is no shortage: the render may still hold audio, so its backlog has to
    // fall below 30 ms too.
    const bool audioShort = audioActive && program.audioRenderQueue && program.audioRenderQueue->size() == 0 &&
                            program.renderStats.audioBacklogMs < kPlaybackBacklogMs;
    const bool videoShort = program.videoRenderQueue && program.videoRenderQueue->size() == 0 &&
                            program.videoBufferedMs < instance.shortageMs;
    if (audioActive && !audioShort) {
        if (videoShort && program.videoBufferState != 0) {
            kutil::Log::print(kutil::Log::Verbose, kTag, "[%p] video buffer shortage", me);
            program.videoBufferState = 0;
            manager.setBufferState(handle, 0, -1);
        }
    } else if (program.videoRenderQueue && !videoShort) {
        if (audioShort && program.audioBufferState != 0) {
            kutil::Log::print(kutil::Log::Verbose, kTag, "[%p] audio buffer shortage", me);
            program.audioBufferState = 0;
            manager.setBufferState(handle, -1, 0);
        }
    } else {
        kutil::Log::print(kutil::Log::Verbose, kTag, "[%p] AV shortage pause", me);
        // With the ready mark cleared, the next updateProgramBuffers runs the ready test again,
        // and startProgramRender sets the render going once enough has gathered.
        renderSetMode(handle, 2);
        program.ready = false;
    }
    // A state set to 0 above implies that the stream is short, so it is not undone in the same
    // pass. Sync is reset because the returning stream has to line up with the one that played on.
    if (program.audioBufferState == 0 && !audioShort) {
        kutil::Log::print(kutil::Log::Verbose, kTag, "[%p] audio buffer normal", me);
        program.audioBufferState = 1;
        renderResetAvSync(handle);
    }
    if (program.videoBufferState == 0 && !videoShort) {
        kutil::Log::print(kutil::Log::Verbose, kTag, "[%p] video buffer normal", me);
        program.videoBufferState = 1;
        renderResetAvSync(handle);
    }
}

}  // namespace kmedia::player
