// Snapshots, local recordings and last-frame pictures, and their results
// for the finish callback.

#include <cstdio>
#include <string>

#include "business/media/biz_media_player.h"
#include "business/media/media_file_paths.h"
#include "util/file/file_functions.h"
#include "util/log/log.h"

namespace kbusiness::media {

namespace {
constexpr const char* kTag = "BizMediaPlayer";
constexpr const char* kFileScheme = "file://";
constexpr size_t kFileSchemeLength = 7;

std::string WithoutScheme(const std::string& path) {
    return path.compare(0, kFileSchemeLength, kFileScheme) == 0 ? path.substr(kFileSchemeLength) : path;
}

// The path with the extension of its file name replaced by ".jpg"; empty
// when the file name has no dot (a dot in a folder name is no extension).
std::string JpegName(const std::string& path) {
    const size_t slash = path.rfind('/');
    const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos || dot < nameStart) return "";
    return path.substr(0, dot) + ".jpg";
}

// rename(2) replaces a file of the new name in one step; only when it
// fails is that file removed and the rename tried once more.
void RenameLastFrame(const std::string& path) {
    const std::string target = JpegName(path);
    if (target.empty() || target == path) return;
    if (std::rename(path.c_str(), target.c_str()) == 0) return;
    kutil::file::removeFile(target);
    if (std::rename(path.c_str(), target.c_str()) != 0) {
        kutil::Log::print(kutil::Log::Warning, kTag, "rename last frame failed: %s\n", path.c_str());
    }
}
}  // namespace

using kmedia::player::MediaID;

bool BizMediaPlayer::Snapshot(const DeviceMediaID& id, const SnapshotArgs& args) {
    const int32_t dataID = FindDataId(id);
    if (dataID == -1 || !GetInstance(dataID)) {
        kutil::Log::print(kutil::Log::Error, kTag, "[%p], Snapshot: unknown data id, mediaID.deviceID: %s\n",
                          static_cast<void*>(this), id.deviceID.c_str());
        return false;
    }
    auto request = std::make_shared<kmedia::player::SnapshotRequest>();
    request->type = args.kind;
    request->imageFormat = args.option;
    request->quality = args.mode;
    request->path = args.path.empty() ? BuildSnapshotPath(id.deviceID, id.channelID, args.kind) : args.path;
    return snapshot(std::move(request), id.renderHandle, dataID);
}

bool BizMediaPlayer::StartRecord(const DeviceMediaID& id, int32_t recordType) {
    const int32_t dataID = FindDataId(id);
    if (dataID == -1 || !GetInstance(dataID)) {
        kutil::Log::print(kutil::Log::Error, kTag, "[%p], startRecord: unknown data id, mediaID.deviceID: %s\n",
                          static_cast<void*>(this), id.deviceID.c_str());
        return false;
    }
    lastRecordType_.store(recordType);
    const std::string target = kFileScheme + BuildRecordFilePath(id.deviceID, id.channelID, recordType);
    return setDataOutUri(target, recordType, id.renderHandle, dataID);
}

bool BizMediaPlayer::StopRecord(const DeviceMediaID& id) {
    const int32_t dataID = FindDataId(id);
    if (dataID == -1 || !GetInstance(dataID)) {
        kutil::Log::print(kutil::Log::Error, kTag, "[%p], stopRecord: unknown data id, mediaID.deviceID: %s\n",
                          static_cast<void*>(this), id.deviceID.c_str());
        return false;
    }
    return stopRecord(id.renderHandle, dataID);
}

bool BizMediaPlayer::StopProgramRecords(int32_t dataID) {
    std::shared_ptr<DeviceMediaInstance> instance = GetInstance(dataID);
    if (!instance) return false;
    std::vector<int64_t> handles;
    {
        std::shared_lock<std::shared_mutex> lock(instance->bindingsLock);
        for (const auto& [handle, binding] : instance->bindings) handles.push_back(handle);
    }
    for (int64_t handle : handles) {
        if (getRecordStatus(dataID, handle).recording) stopRecord(handle, dataID);
    }
    return true;
}

void BizMediaPlayer::AfterStart(int32_t playType, const std::vector<DeviceMediaID>& items) {
    if (playType != kPreview && playType != kDevicePlayback) return;
    for (const DeviceMediaID& item : items) {
        const std::string path = BuildLastFramePath(item.deviceID, item.channelID, playType);
        if (path.empty()) continue;
        SnapshotArgs lastFrame;
        lastFrame.kind = SnapshotArgs::kLastFrame;
        lastFrame.option = 0;
        lastFrame.mode = 3;
        lastFrame.path = path;
        Snapshot(item, lastFrame);
    }
    if (playType != kPreview || !AudioPermission() || items.empty()) return;
    const int32_t dataID = FindDataId(items.front());
    for (const DeviceMediaID& item : items) {
        const MediaID key{dataID, ProgramIDForChannel(item.channelID, playType), item.renderHandle};
        enableHowlingSuppression(true, key);
        enableNoiseSuppression(true, key);
    }
}

void BizMediaPlayer::OnSnapshotEvent(const MediaID& key) {
    const kmedia::player::SnapshotStatus status = getSnapshotStatus(key.dataID, key.pRenderHandle);
    if (status.status != 0) {
        // Still under way: the owner hears of it, the word stays.
        PostProgramEvent(key.dataID, key.pRenderHandle, 0);
        return;
    }
    if (status.kind == SnapshotArgs::kOrdinary) {
        DeliverFileResult(2, key.dataID, key.pRenderHandle, status.error, status.path);
        return;
    }
    if ((status.kind == SnapshotArgs::kLastFrame || status.kind == SnapshotArgs::kLastFrameAlt) && status.error == 0) {
        RenameLastFrame(status.path);
        return;
    }
    PostProgramEvent(key.dataID, key.pRenderHandle, kBitSnapshot);
}

void BizMediaPlayer::OnRecordEvent(const MediaID& key) {
    if (key.dataID <= kLastOrdinaryDataId) {
        const kmedia::player::RecordReport report = getRecordStatus(key.dataID, key.pRenderHandle);
        if (!report.recording) DeliverFileResult(1, key.dataID, key.pRenderHandle, report.error, report.path);
    }
    PostProgramEvent(key.dataID, key.pRenderHandle, kBitRecord);
}

void BizMediaPlayer::DeliverFileResult(int32_t type, int32_t dataID, int64_t renderHandle, int32_t engineCode,
                                       const std::string& path) {
    std::lock_guard<std::mutex> lock(finishCallbackMutex_);
    if (!finishCallback_) return;
    const DeviceMediaID owner = MakeDeviceMediaID(dataID, renderHandle);
    DevMediaFileInfo info;
    info.type = type;
    info.deviceID = owner.deviceID;
    info.errorCode = type == 1 ? recordStatusFromError(engineCode) : snapshotStatusFromError(engineCode);
    void* self = static_cast<void*>(this);
    if (Flags() & kFlagSynchronised) {
        std::lock_guard<std::mutex> instancesLock(instanceMutex_);
        for (const auto& [id, instance] : instances_) {
            std::shared_lock<std::shared_mutex> bindingsLock(instance->bindingsLock);
            for (const auto& [handle, binding] : instance->bindings) {
                const std::string file = type == 1 ? WithoutScheme(getRecordStatus(id, handle).path)
                                                   : getSnapshotStatus(id, handle).path;
                info.files.push_back({binding.channelID, handle, file});
                kutil::Log::print(kutil::Log::Debug, kTag,
                                  type == 1 ? "[%p], playsync record finish:ec:%d, uri:%s, dev:%s, channel:%d, handle:%lld\n"
                                            : "[%p], playsync snapshot finish: ec:%d, uri:%s, dev:%s, channel:%d, handle:%lld\n",
                                  self, engineCode, file.c_str(), instance->deviceID.c_str(), binding.channelID,
                                  static_cast<long long>(handle));
            }
        }
    } else {
        const std::string file = type == 1 ? WithoutScheme(path) : path;
        info.files.push_back({owner.channelID, renderHandle, file});
        const char* format = type == 1   ? "[%p], record finish: ec:%d, uri:%s, dev:%s, channel:%d, handle:%lld\n"
                             : type == 2 ? "[%p], snapshot finish: ec:%d, uri:%s, dev:%s, channel:%d, handle:%lld\n"
                                         : "[%p], lastframe finish: ec:%d, uri:%s, dev:%s, channel:%d, handle:%lld\n";
        kutil::Log::print(kutil::Log::Debug, kTag, format, self, engineCode, file.c_str(), owner.deviceID.c_str(),
                          owner.channelID, static_cast<long long>(renderHandle));
    }
    finishCallback_(info);
}

}  // namespace kbusiness::media
