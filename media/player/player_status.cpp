// The player's status cache: what the engine reported last, per instance
// and per program, the status callback that tells the owner, and the
// queries.

#include <vector>

#include "media/player/player.h"
#include "util/log/log.h"

namespace kmedia::player {

namespace {
constexpr const char* kTag = "Player";
// An entry stored under this id also answers for ids that have no entry of their own; see
// findEntry.
constexpr int32_t kWildcardDataId = -1;
}  // namespace

// Runs the owner's callback on the calling thread. The handlers here release statusMutex_ before
// calling it: the callback may well call a query such as getStatus, which locks the same
// non-recursive mutex and would deadlock.
void Player::emitStatus(StatusType type, const MediaID& key) {
    if (statusCallback_) statusCallback_(type, key, userData_);
}

// Lookups (statusMutex_ held).

MediaStatus* Player::findEntry(int32_t dataId) {
    // The id's own entry wins over the wildcard. With entries for 5 and -1, id 5 gets its own and
    // id 7 gets that of -1; without a -1 entry, id 7 gets null.
    auto it = statusCache_.find(dataId);
    if (it != statusCache_.end()) return &it->second;
    if (dataId == kWildcardDataId) return nullptr;
    it = statusCache_.find(kWildcardDataId);
    return it == statusCache_.end() ? nullptr : &it->second;
}

// Creates an entry only when findEntry has neither the id nor the wildcard. While a -1 entry
// exists, reports for an id without its own entry are therefore written into the shared one. The
// reference is good only while statusMutex_ stays held, since clearStatus destroys the entries.
MediaStatus& Player::entryOf(int32_t dataId) {
    if (MediaStatus* found = findEntry(dataId)) return *found;
    return statusCache_[dataId];
}

// Finds the program a key means and may re-key it on the way, so even a lookup can change the map.
// Iterators and references to the moved slot are invalid afterwards. Returns null when nothing
// matches, and leaves creation to programOf.
ProgramStatus* Player::findProgramIn(MediaStatus& entry, const MediaID& key) {
    if (entry.programs.empty()) return nullptr;
    const ProgramSlot wanted{key.programID, key.pRenderHandle};
    auto found = entry.programs.end();
    // A key with neither program nor handle names the whole instance, so whichever program the
    // unordered map lists first will do.
    if (key.programID == -1 && key.pRenderHandle == 0) {
        found = entry.programs.begin();
    } else {
        for (auto it = entry.programs.begin(); it != entry.programs.end(); ++it) {
            const ProgramSlot& slot = it->first;
            // A slot matches on any one of three grounds: it was stored without a program id, its
            // id equals the key's, or its non-zero handle does. A zero handle in the key is never
            // compared, as it means "not given".
            if (slot.programID == -1 || slot.programID == key.programID ||
                (key.pRenderHandle != 0 && slot.pRenderHandle == key.pRenderHandle)) {
                found = it;
                break;
            }
        }
    }
    if (found == entry.programs.end()) return nullptr;
    const ProgramSlot& slot = found->first;
    // Fields the key leaves open count as equal. Key {3, 0} against slot {3, 16} is exact and the
    // slot stays as it is; key {3, 7} against slot {3, 0} is not, because the handle differs, so
    // the program moves to {3, 7}.
    const bool exact = (key.pRenderHandle == 0 || slot.pRenderHandle == key.pRenderHandle) &&
                       (key.programID == -1 || slot.programID == key.programID);
    if (exact) return &found->second;
    // A program first reported for the whole instance becomes that of the
    // first exact key that reaches it.
    ProgramStatus moved = std::move(found->second);
    // The status was moved out first because erase destroys it together with its slot. A map key
    // can't be changed in place, hence the erase and the new insertion.
    entry.programs.erase(found);
    return &(entry.programs[wanted] = std::move(moved));
}

// The write path for program reports: it always yields a program, creating the instance entry and
// the slot with default values if need be. The caller must hold statusMutex_ for as long as it
// uses the reference.
ProgramStatus& Player::programOf(const MediaID& key) {
    MediaStatus& entry = entryOf(key.dataID);
    if (ProgramStatus* found = findProgramIn(entry, key)) return *found;
    return entry.programs[ProgramSlot{key.programID, key.pRenderHandle}];
}

// Read-only counterpart of findProgramIn that never re-keys a slot. A programId of -2 selects by
// handle, where handle 0 accepts the first program; -1 accepts the first program whatever its
// handle; other values must equal the slot's id.
const ProgramStatus* Player::programBy(int32_t dataId, int32_t programId, int64_t handle) {
    MediaStatus* entry = findEntry(dataId);
    if (!entry) return nullptr;
    for (const auto& [slot, program] : entry->programs) {
        if (programId != -2 && (programId == -1 || slot.programID == programId)) return &program;
        if (programId == -2 && (handle == 0 || slot.pRenderHandle == handle)) return &program;
    }
    return nullptr;
}

// Reads the cache without locking, so the caller must hold statusMutex_. Any non-zero status
// counts, which makes a paused instance (3) a running one.
bool Player::anyRunning() const {
    for (const auto& [dataId, entry] : statusCache_) {
        if (entry.status != 0) return true;
    }
    return false;
}

// Engine::StatusListener.

void Player::onMediaStatus(const StatusReport& report, const MediaID& key) {
    // Called before statusMutex_ is taken, and before the cache shows the finish.
    if (report.status == 0) onSourceFinished(key.dataID, report.reason);
    // Collects the programs this report ends, so that their callbacks can run after the lock is
    // released.
    std::vector<MediaID> ended;
    {
        std::lock_guard<std::mutex> lock(statusMutex_);
        MediaStatus& entry = entryOf(key.dataID);
        entry.status = report.status;
        entry.reason = report.reason;
        if (report.status == 0) {
            entry.sourceState = 0;
            for (auto& [slot, program] : entry.programs) {
                // Programs already stopped are skipped and get no second callback. With program
                // statuses 2, 0 and 3, a finish sends two kProgramStatus events and then one
                // kMediaStatus.
                if (program.status == 0) continue;
                program.status = report.status;
                program.reason = report.reason;
                ended.push_back({key.dataID, slot.programID, slot.pRenderHandle});
            }
        }
    }
    if (report.status == 0) {
        // The owner hears of the ended programs before the instance itself, and by then the cache
        // already shows all of them as stopped.
        for (const MediaID& id : ended) emitStatus(kProgramStatus, id);
        kutil::Log::print(kutil::Log::Debug, kTag, "[%p] player Finish reason:%d", static_cast<void*>(this),
                          report.reason);
    }
    emitStatus(kMediaStatus, key);
    bool stopped;
    {
        std::lock_guard<std::mutex> lock(statusMutex_);
        // Looked up again under a fresh lock, after the callbacks, so that an instance whose
        // status changed in the meantime is counted. The result is kept in a local because
        // stopThread is called without the lock.
        stopped = !anyRunning();
    }
    if (stopped && independentThread_) stopThread();
}

void Player::onProgramStatus(const StatusReport& report, const MediaID& key) {
    bool started;
    {
        std::lock_guard<std::mutex> lock(statusMutex_);
        ProgramStatus& program = programOf(key);
        // Must be worked out before the next line overwrites the old status. Only the step from 1
        // to 2 counts; going from paused (3) back to 2 does not.
        started = program.status == 1 && report.status == 2;
        program.status = report.status;
        program.reason = report.reason;
    }
    emitStatus(kProgramStatus, key);
    // A program's start also drives the instance's source state: status 1 sets state 1, and the
    // first move to playing sets state 4. onSourceState locks statusMutex_ itself, so it has to be
    // called after the block above has ended.
    if (report.status == 1) {
        onSourceState(1, key);
    } else if (started) {
        onSourceState(4, key);
    }
}

void Player::onRecordStatus(const RecordReport& report, const MediaID& key) {
    {
        std::lock_guard<std::mutex> lock(statusMutex_);
        ProgramStatus& program = programOf(key);
        program.recording = report.recording;
        program.recordError = report.error;
        // A start takes the reported path, even an empty one, and resets the progress to 0. A stop
        // replaces the path only if it brings one, so the last file name stays readable through
        // getRecordStatus.
        if (report.recording) {
            program.recordPath = report.path;
            program.recordProgress = 0;
        } else if (!report.path.empty()) {
            program.recordPath = report.path;
        }
    }
    emitStatus(kRecordStatus, key);
}

void Player::onSnapshotStatus(const SnapshotStatus& status, const MediaID& key) {
    {
        std::lock_guard<std::mutex> lock(statusMutex_);
        ProgramStatus& program = programOf(key);
        program.snapshotStatus = status.status;
        program.snapshotError = status.error;
        program.snapshotKind = status.kind;
        if (program.snapshotPath != status.path) program.snapshotPath = status.path;
    }
    emitStatus(kSnapshotStatus, key);
}

void Player::onPlayTime(int64_t timeMs, int64_t value, const MediaID& key) {
    // setPlayTime takes the lock itself and has released it when the callback runs.
    setPlayTime(key.dataID, timeMs, value);
    emitStatus(kPlayTime, key);
}

void Player::onRecordProgress(int64_t progress, const MediaID& key) {
    {
        std::lock_guard<std::mutex> lock(statusMutex_);
        programOf(key).recordProgress = progress;
    }
    emitStatus(kRecordProgress, key);
}

void Player::onVolume(float volume, const MediaID& key) {
    {
        std::lock_guard<std::mutex> lock(statusMutex_);
        programOf(key).volume = volume;
    }
    emitStatus(kVolume, key);
}

void Player::onEncodeVolume(float volume, const MediaID& key) {
    {
        std::lock_guard<std::mutex> lock(statusMutex_);
        // Kept apart from the volume that getVolume returns, yet announced with the same kVolume
        // event. An owner can't tell the two apart by event type; getAllStatus copies both values.
        programOf(key).encodeVolume = volume;
    }
    emitStatus(kVolume, key);
}

// Reached from the engine and also from onProgramStatus, so it must not be entered with
// statusMutex_ held.
void Player::onSourceState(int32_t state, const MediaID& key) {
    {
        std::lock_guard<std::mutex> lock(statusMutex_);
        entryOf(key.dataID).sourceState = state;
    }
    emitStatus(kSourceState, key);
}

void Player::onSourceTraffic(int64_t totalBytes, int64_t deltaBytes, double bytesPerSecond, const MediaID& key) {
    {
        std::lock_guard<std::mutex> lock(statusMutex_);
        MediaStatus& entry = entryOf(key.dataID);
        // The three figures replace the previous ones; nothing is added up here, so the total has
        // to arrive already summed.
        entry.receivedBytes = totalBytes;
        entry.receivedBytesDelta = deltaBytes;
        entry.receiveRate = bytesPerSecond;
    }
    emitStatus(kTraffic, key);
}

void Player::onRenderResult(int32_t value, const MediaID& key) {
    {
        std::lock_guard<std::mutex> lock(statusMutex_);
        programOf(key).renderResult = value;
    }
    emitStatus(kRenderResult, key);
}

void Player::onCaptureResult(const CaptureStatus& status, const MediaID& key) {
    {
        std::lock_guard<std::mutex> lock(statusMutex_);
        ProgramStatus& program = programOf(key);
        program.captureStatus = status.status;
        program.captureError = status.error;
        // The cache shares ownership of the frame, which keeps it alive until the next capture
        // result replaces it or the entry is cleared.
        program.capturedFrame = status.frame;
    }
    emitStatus(kCaptureResult, key);
}

// Sends no event; an owner learns the format by asking getAudioFormat.
void Player::onAudioFormat(const AudioFormat& format, const MediaID& key) {
    std::lock_guard<std::mutex> lock(statusMutex_);
    programOf(key).audioFormat = format;
}

void Player::onRecordFile(const std::string& path, const MediaID& key) {
    {
        std::lock_guard<std::mutex> lock(statusMutex_);
        ProgramStatus& program = programOf(key);
        // A file name that arrives while no recording is marked active leaves the stored path
        // alone, but the event below is sent all the same.
        if (program.recording) program.recordPath = path;
    }
    emitStatus(kRecordFile, key);
}

void Player::onProgramNotice(const MediaID& key) { emitStatus(kProgramNotice, key); }

void Player::onSnapshotSequence(const SequenceReport& report, const MediaID& key) {
    {
        std::lock_guard<std::mutex> lock(statusMutex_);
        MediaStatus& entry = entryOf(key.dataID);
        entry.sequenceActive = report.active;
        // An active report with a path stands for one more picture; one without a path only
        // updates the error. Three pictures give a count of 3, and the inactive report that
        // follows sets it to 0 while the last path stays.
        if (report.active && !report.path.empty()) {
            entry.sequenceLastPath = report.path;
            ++entry.sequenceCount;
        } else {
            entry.sequenceError = report.error;
            if (!report.active) entry.sequenceCount = 0;
        }
    }
    emitStatus(kSnapshotSequence, key);
}

// Owner operations.

void Player::setStatusCallback(StatusCallback callback, void* userData) {
    statusCallback_ = std::move(callback);
    userData_ = userData;
}

// Program -1 and handle 0 address the instance as a whole. A status of 0 takes the full finish
// path of onMediaStatus, including the program callbacks and the possible stop of the thread.
void Player::notifyFinished(int32_t status, int32_t dataId, int32_t reason) {
    onMediaStatus({status, reason}, {dataId, -1, 0});
}

void Player::notifyStatus(int32_t status, const MediaID& key, int32_t reason) { onProgramStatus({status, reason}, key); }

// Creates the entry if the id is unknown, so a time stored before any status report is kept.
void Player::setPlayTime(int32_t dataId, int64_t timeMs, int64_t value) {
    std::lock_guard<std::mutex> lock(statusMutex_);
    MediaStatus& entry = entryOf(dataId);
    entry.playTime = timeMs;
    entry.playTimeValue = value;
}

// Every entry and program goes, along with the cache's share in captured frames. No callback is
// sent. Afterwards isStopped answers true for every id until a non-zero status arrives.
void Player::clearStatus() {
    std::lock_guard<std::mutex> lock(statusMutex_);
    statusCache_.clear();
    statusCache_.rehash(8);
}

// Queries.

StatusReport Player::getStatus(int32_t dataId) {
    std::lock_guard<std::mutex> lock(statusMutex_);
    const MediaStatus* entry = findEntry(dataId);
    return entry ? StatusReport{entry->status, entry->reason} : StatusReport{};
}

int32_t Player::getSourceState(int32_t dataId) {
    std::lock_guard<std::mutex> lock(statusMutex_);
    const MediaStatus* entry = findEntry(dataId);
    return entry ? entry->sourceState : 0;
}

// Here -1 means there is no entry. An entry that has had no time report yet gives 0.
int64_t Player::getPlayTime(int32_t dataId) {
    std::lock_guard<std::mutex> lock(statusMutex_);
    const MediaStatus* entry = findEntry(dataId);
    return entry ? entry->playTime : -1;
}

int64_t Player::getPlayTimeValue(int32_t dataId) {
    std::lock_guard<std::mutex> lock(statusMutex_);
    const MediaStatus* entry = findEntry(dataId);
    return entry ? entry->playTimeValue : -1;
}

int64_t Player::getReceivedBytes(int32_t dataId) {
    std::lock_guard<std::mutex> lock(statusMutex_);
    const MediaStatus* entry = findEntry(dataId);
    return entry ? entry->receivedBytes : 0;
}

int64_t Player::getReceivedBytesDelta(int32_t dataId) {
    std::lock_guard<std::mutex> lock(statusMutex_);
    const MediaStatus* entry = findEntry(dataId);
    return entry ? entry->receivedBytesDelta : 0;
}

double Player::getReceiveRate(int32_t dataId) {
    std::lock_guard<std::mutex> lock(statusMutex_);
    const MediaStatus* entry = findEntry(dataId);
    return entry ? entry->receiveRate : 0.0;
}

// Adds the latest rate of every cached instance: 1000.0 and 500.0 give 1500.0, an empty cache 0.0.
double Player::getDataRate() {
    std::lock_guard<std::mutex> lock(statusMutex_);
    double rate = 0.0;
    for (const auto& entry : statusCache_) rate += entry.second.receiveRate;
    return rate;
}

SequenceStatus Player::getSequenceStatus(int32_t dataId) {
    std::lock_guard<std::mutex> lock(statusMutex_);
    const MediaStatus* entry = findEntry(dataId);
    if (!entry) return {};
    return {entry->sequenceActive, entry->sequenceError, entry->sequenceCount, entry->sequenceLastPath};
}

// Copies everything under a single lock, so the figures belong together, which separate queries
// can't promise. Without an entry the defaults remain, with both play times at -1.
AllStatus Player::getAllStatus(int32_t dataId, int64_t renderHandle) {
    std::lock_guard<std::mutex> lock(statusMutex_);
    AllStatus all;
    MediaStatus* entry = findEntry(dataId);
    if (!entry) return all;
    all.status = entry->status;
    all.reason = entry->reason;
    all.sourceState = entry->sourceState;
    all.playTime = entry->playTime;
    all.playTimeValue = entry->playTimeValue;
    all.receivedBytesDelta = entry->receivedBytesDelta;
    // The program id is left open, so the handle decides, and handle 0 takes the first program.
    // This goes through findProgramIn and can re-key a slot: {-1, 0} asked for with handle 7
    // becomes {-1, 7}.
    if (ProgramStatus* program = findProgramIn(*entry, {dataId, -1, renderHandle})) all.program = *program;
    return all;
}

// Uses the report handlers' matching rules, re-keying included, but never creates a program.
StatusReport Player::findProgram(const MediaID& key) {
    std::lock_guard<std::mutex> lock(statusMutex_);
    MediaStatus* entry = findEntry(key.dataID);
    ProgramStatus* program = entry ? findProgramIn(*entry, key) : nullptr;
    return program ? StatusReport{program->status, program->reason} : StatusReport{};
}

StatusReport Player::getProgramStatusById(int32_t dataId, int32_t programId) {
    std::lock_guard<std::mutex> lock(statusMutex_);
    const ProgramStatus* program = programBy(dataId, programId, 0);
    return program ? StatusReport{program->status, program->reason} : StatusReport{};
}

// Gives 0.0 when no program matches, whereas a program without a volume report yet has the default
// 1.0.
float Player::getVolume(int32_t dataId, int64_t renderHandle) {
    std::lock_guard<std::mutex> lock(statusMutex_);
    const ProgramStatus* program = programBy(dataId, -2, renderHandle);
    return program ? program->volume : 0.0f;
}

RecordReport Player::getRecordStatus(int32_t dataId, int64_t renderHandle) {
    std::lock_guard<std::mutex> lock(statusMutex_);
    const ProgramStatus* program = programBy(dataId, -2, renderHandle);
    return program ? RecordReport{program->recording, program->recordError, program->recordPath} : RecordReport{};
}

int64_t Player::getRecordProgress(int32_t dataId, int64_t renderHandle) {
    std::lock_guard<std::mutex> lock(statusMutex_);
    const ProgramStatus* program = programBy(dataId, -2, renderHandle);
    return program ? program->recordProgress : 0;
}

SnapshotStatus Player::getSnapshotStatus(int32_t dataId, int64_t renderHandle) {
    std::lock_guard<std::mutex> lock(statusMutex_);
    const ProgramStatus* program = programBy(dataId, -2, renderHandle);
    if (!program) return {};
    return {program->snapshotStatus, program->snapshotError, program->snapshotKind, program->snapshotPath};
}

// The returned status is built from the cached values, so a later capture report doesn't alter
// what the caller holds.
CaptureStatus Player::getCaptureResult(int32_t dataId, int64_t renderHandle) {
    std::lock_guard<std::mutex> lock(statusMutex_);
    const ProgramStatus* program = programBy(dataId, -2, renderHandle);
    if (!program) return {};
    return {program->captureStatus, program->captureError, program->capturedFrame};
}

AudioFormat Player::getAudioFormat(int32_t dataId, int64_t renderHandle) {
    std::lock_guard<std::mutex> lock(statusMutex_);
    const ProgramStatus* program = programBy(dataId, -2, renderHandle);
    return program ? program->audioFormat : AudioFormat{};
}

// Compares ids directly, without the wildcard fallback of findEntry. An id that has no entry
// counts as stopped, and kAllDataIds asks for every instance to be at status 0.
bool Player::isStopped(int32_t dataId) {
    std::lock_guard<std::mutex> lock(statusMutex_);
    for (const auto& [id, entry] : statusCache_) {
        if ((dataId == kAllDataIds || id == dataId) && entry.status != 0) return false;
    }
    return true;
}

}  // namespace kmedia::player
