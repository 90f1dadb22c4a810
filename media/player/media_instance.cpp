#include "media/player/media_instance.h"

#include "util/log/log.h"

namespace kmedia::player {

MediaInstance::MediaInstance(int32_t id)
    : dataId(id), renderBindings(8), auxBindings(8), programs(8) {}

MediaInstance::~MediaInstance() {
    // Tasks still queued in the pool are not run for an instance that is gone.
    snapshotSequence.reset();
    for (auto& task : tasks) {
        if (task) task->cancelled = true;
    }
    // Programs go first: their stages hold the source's queues.
    programs.clear();
    source.reset();
    buffer.reset();
}

MediaProgram* MediaInstance::getProgram(int32_t programId, bool create) {
    if (programId == -1 && !programs.empty()) return programs.begin()->second.get();
    if (programId != -1) {
        auto it = programs.find(programId);
        if (it != programs.end()) return it->second.get();
        auto placeholder = programs.find(-1);
        if (placeholder != programs.end()) {
            std::unique_ptr<MediaProgram> program = std::move(placeholder->second);
            programs.erase(placeholder);
            program->programId = programId;
            auto binding = renderBindings.find(-1);
            if (binding != renderBindings.end()) {
                program->renderHandle = binding->second;
                renderBindings.erase(binding);
                renderBindings[programId] = program->renderHandle;
                auto pending = pendingVolumes.find(program->renderHandle);
                if (pending != pendingVolumes.end()) {
                    program->volume = pending->second;
                    pendingVolumes.erase(pending);
                }
            }
            MediaProgram* raw = program.get();
            programs[programId] = std::move(program);
            return raw;
        }
    }
    if (!create) return nullptr;
    const bool locking = source ? source->usesExternalPool() : false;
    auto program =
        std::make_unique<MediaProgram>(programId, playMode == 1, videoQueueSize, handleOfProgram(programId), locking);
    MediaProgram* raw = program.get();
    auto pending = pendingVolumes.find(raw->renderHandle);
    if (pending != pendingVolumes.end()) {
        raw->volume = pending->second;
        pendingVolumes.erase(pending);
    }
    programs[programId] = std::move(program);
    return raw;
}

int64_t MediaInstance::peekIn(const Bindings& bindings, int32_t programId) {
    auto it = bindings.find(programId);
    if (it != bindings.end()) return it->second;
    if (programId == -1) return 0;
    auto placeholder = bindings.find(-1);
    return placeholder == bindings.end() ? 0 : placeholder->second;
}

int64_t MediaInstance::handleIn(Bindings& bindings, int32_t programId) {
    const int64_t handle = peekIn(bindings, programId);
    if (programId != -1 && bindings.count(programId) == 0 && bindings.erase(-1) != 0) bindings[programId] = handle;
    return handle;
}

int64_t MediaInstance::handleOfProgram(int32_t programId) { return handleIn(renderBindings, programId); }

int64_t MediaInstance::auxHandleOfProgram(int32_t programId) { return handleIn(auxBindings, programId); }

int64_t MediaInstance::peekHandleOfProgram(int32_t programId) const { return peekIn(renderBindings, programId); }

int32_t MediaInstance::programIdOfHandle(int64_t renderHandle) const {
    if (renderHandle == 0) return -1;
    for (const auto& [programId, handle] : renderBindings) {
        if (handle == renderHandle) return programId;
    }
    return -2;
}

MediaProgram* MediaInstance::programByHandle(int64_t renderHandle) {
    if (renderHandle == 0) return getProgram(-1, false);
    const int32_t programId = programIdOfHandle(renderHandle);
    if (programId == -2) {
        kutil::Log::print(kutil::Log::Error, "Engine", "[%p] Can't find program id by handle:%lld",
                          static_cast<void*>(this), static_cast<long long>(renderHandle));
        return nullptr;
    }
    return getProgram(programId, false);
}

}  // namespace kmedia::player
