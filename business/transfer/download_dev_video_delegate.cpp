#include "business/transfer/download_dev_video_delegate.h"

#include <unistd.h>

#include <cerrno>
#include <vector>

#include "business/media/device_session_param.h"
#include "business/transfer/media_download_functions.h"
#include "business/transfer/temp_file_functions.h"
#include "business/transfer/transfer_error.h"
#include "media/player/data_out.h"
#include "media/player/media_info.h"
#include "media/player/mp4_info_file.h"
#include "util/file/directory_iterator.h"

namespace kbusiness::transfer {

namespace {

constexpr char kTmpSuffix[] = ".tmp";
constexpr size_t kTmpSuffixBytes = sizeof(kTmpSuffix) - 1;
constexpr char kFileScheme[] = "file://";

bool endsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// The length of "-N" before a final ".tmp", or 0 when there is none.
size_t segmentSuffixBytes(const std::string& path) {
    if (!endsWith(path, kTmpSuffix)) return 0;
    size_t at = path.size() - kTmpSuffixBytes;
    size_t digits = 0;
    while (at > 0 && path[at - 1] >= '0' && path[at - 1] <= '9') {
        --at;
        ++digits;
    }
    if (digits == 0 || at == 0 || path[at - 1] != '-') return 0;
    return digits + 1;
}

// Deletes the information files of the target's temporary files that are
// gone: with its media file deleted, a download starts over and the old
// information file would otherwise stay beside the target for good. Names
// are compared as bytes, never as a pattern, since the target's own name may
// hold wildcard characters.
void removeOrphanInfoFiles(const std::string& targetPath) {
    const size_t slash = targetPath.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string("./") : targetPath.substr(0, slash + 1);
    const std::string prefix = (slash == std::string::npos ? targetPath : targetPath.substr(slash + 1)) + "_";
    const std::string infoTail = std::string(kTmpSuffix) + "info.bin";
    std::vector<std::string> orphans;
    kutil::file::DirectoryIterator it;
    for (bool more = it.first(folder + "*"); more; more = it.next()) {
        const kutil::file::FileEntry entry = it.currentEntry();
        if (entry.type == kutil::file::FileEntry::kDirectory || entry.name.size() <= prefix.size() + infoTail.size() ||
            entry.name.compare(0, prefix.size(), prefix) != 0 || !endsWith(entry.name, infoTail)) {
            continue;
        }
        const std::string media = folder + entry.name.substr(0, entry.name.size() - (infoTail.size() - kTmpSuffixBytes));
        if (::access(media.c_str(), F_OK) != 0 && errno == ENOENT) orphans.push_back(folder + entry.name);
    }
    it.close();
    for (const std::string& path : orphans) ::unlink(path.c_str());
}

// The split segments of the download whose first temporary file is
// `first`: the files beside it named as it is with "-N" before ".tmp"
// (N decimal digits). Names are compared as bytes, so another download's
// files, or a target whose name holds wildcard characters, never match.
std::vector<std::string> segmentFilesOf(const std::string& first) {
    std::vector<std::string> segments;
    const size_t slash = first.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : first.substr(0, slash + 1);
    kutil::file::DirectoryIterator it;
    for (bool more = it.first((folder.empty() ? std::string("./") : folder) + "*"); more; more = it.next()) {
        const kutil::file::FileEntry entry = it.currentEntry();
        if (entry.type == kutil::file::FileEntry::kDirectory) continue;
        const std::string path = folder + entry.name;
        if (segmentSuffixBytes(path) != 0 && firstSegmentPath(path) == first) segments.push_back(path);
    }
    it.close();
    return segments;
}

// Deletes an interrupted download whose info file is there but cannot be
// trusted: it is never continued, and every later download of the target
// would otherwise find it again, so the files would stay for good. That is
// the info file (and the copy it is written through), the first temporary
// file and every segment it was split into, wherever the download stopped.
// A temporary file without an info file is left alone: a recording that has
// just started has written none yet. `found` is the file the search gave,
// `first` its first temporary file, which names the info file.
void removeUntrustedDownload(const std::string& found, const std::string& first) {
    const std::string info = kmedia::player::infoFilePath(first);
    if (::access(info.c_str(), F_OK) != 0) return;
    ::unlink(info.c_str());
    ::unlink((info + kTmpSuffix).c_str());
    ::unlink(first.c_str());
    if (found != first) ::unlink(found.c_str());
    for (const std::string& segment : segmentFilesOf(first)) ::unlink(segment.c_str());
}

}  // namespace

std::string firstSegmentPath(const std::string& path) {
    const size_t cut = segmentSuffixBytes(path);
    if (cut == 0) return path;
    std::string first = path.substr(0, path.size() - kTmpSuffixBytes - cut);
    first += kTmpSuffix;
    return first;
}

bool infoNamesTempFile(const std::string& storedPath, const std::string& tempFile) {
    if (tempFile.empty()) return false;
    std::string stored = storedPath;
    stripFileScheme(stored);
    return stored == tempFile || (segmentSuffixBytes(stored) != 0 && firstSegmentPath(stored) == tempFile);
}

DownloadDevVideoDelegate::~DownloadDevVideoDelegate() { removeUnusedTempFile(unusedTemp_); }

std::shared_ptr<DownloadDevVideoRequest> DownloadDevVideoDelegate::videoRequest() const {
    return std::dynamic_pointer_cast<DownloadDevVideoRequest>(request);
}

std::shared_ptr<GetDownloadParamsDelegate> DownloadDevVideoDelegate::paramsDelegate() const {
    auto video = videoRequest();
    return video ? video->paramsDelegate : nullptr;
}

std::shared_ptr<GetDownloadUrlDelegate> DownloadDevVideoDelegate::urlDelegate() const {
    auto video = videoRequest();
    return video ? video->urlDelegate : nullptr;
}

int DownloadDevVideoDelegate::copyParams() {
    auto delegate = paramsDelegate();
    if (!delegate) return error::kWrongRequest;
    params = delegate->params();
    videoDevId = params.deviceId;
    startMs = params.startTime;
    return 0;
}

void DownloadDevVideoDelegate::prepareTarget() {
    auto video = videoRequest();
    if (video) endMs = video->endTime;
    // Looked for before the new temporary file exists, which would
    // otherwise be the newest candidate.
    if (video && video->recordMode == 1) {
        resumable = findResumable();
        if (resumable) return;
        removeOrphanInfoFiles(params.targetPath);
    }
    const std::string tmp = makeTempFilePathWithDirs(params.targetPath);
    tempPath = tmp.empty() ? std::string() : kFileScheme + tmp;
    std::lock_guard<std::mutex> lock(playerMutex_);
    unusedTemp_ = tmp;
}

bool DownloadDevVideoDelegate::findResumable() {
    // The interrupted download of this target, named after its first
    // temporary file even when it stopped in a later segment. Only names
    // this target's own downloads are written under: another target's
    // files beside it must be neither continued nor deleted as untrusted.
    const std::string candidate = findUnfinishedDownload(params.targetPath, true);
    const std::string found = firstSegmentPath(candidate);
    if (found.empty()) return false;
    std::string stored;
    int32_t splitIndex = 0;
    int64_t unused = 0;
    int64_t taskEnd = 0;
    int64_t stoppedAt = 0;
    // The info file must speak of this very file (one copied or left from
    // another download would continue the wrong recording), and the file it
    // names must still hold what it says was stored, or the recorder would
    // refuse to continue it.
    if (!kmedia::player::checkInfoFile(found) || !kmedia::player::infoFileFitsMedia(found) ||
        !kmedia::player::readInfoUri(found, &stored, &splitIndex) || !infoNamesTempFile(stored, found) ||
        !kmedia::player::readInfoTimes(found, &unused, &taskEnd, &stoppedAt) || stoppedAt < 0 ||
        taskEnd < stoppedAt) {
        removeUntrustedDownload(candidate, found);
        return false;
    }
    startMs = stoppedAt;
    endMs = taskEnd;
    tempPath = found;
    return true;
}

int DownloadDevVideoDelegate::openDeviceSource(const std::string& clientId) {
    if (!videoRequest()) return error::kWrongRequest;
    auto args = std::make_shared<knet::npm::NetworkStartDetectArgs>();
    kbusiness::media::addDetectChannel(params.channel, sessionType(), args);
    args->startTime = startMs;
    args->mediaType = params.mediaType;
    args->clientId = clientId;
    args->endTime = endMs;
    args->fileId = params.fileId;
    args->eventTypes = params.eventTypes;
    attachSource(createDataSource(params.useStreamUrl, videoDevId, params.channel, args, params.bizDelegate));
    return 0;
}

void DownloadDevVideoDelegate::attachSource(std::shared_ptr<kmedia::player::DataSource> source) {
    ensureDownloadPlayer();
    std::lock_guard<std::mutex> lock(playerMutex_);
    player->setSource(std::move(source));
}

int DownloadDevVideoDelegate::ensureDownloadPlayer() {
    std::lock_guard<std::mutex> lock(playerMutex_);
    if (!player) player = std::make_shared<DownloadVideoPlayer>(sharedPlayer());
    auto video = videoRequest();
    if (!video) return error::kWrongRequest;
    player->setMode(video->playMode);
    // The output codecs: video, three further video values, the value 3,
    // audio, three further audio values. Both -1 leave the player's own.
    if (video->videoCodec != output_codec::kUnchanged || video->audioCodec != output_codec::kUnchanged) {
        kmedia::player::SpliceConfig codecs;
        codecs.values[0] = video->videoCodec;
        codecs.values[4] = 3;
        codecs.values[5] = video->audioCodec;
        player->player()->setSpliceConfig(codecs, DownloadVideoPlayer::kDataId);
    }
    return 0;
}

void DownloadDevVideoDelegate::postStep(std::function<int(DownloadDevVideoDelegate&)> work) {
    std::weak_ptr<DownloadDevMediaDelegate> weak = weakSelf();
    post([weak, work] {
        auto self = std::static_pointer_cast<DownloadDevVideoDelegate>(weak.lock());
        if (!self) return;
        const int result = work(*self);
        if (result != 0) self->notifyFinish(error::kCannotStart, result);
    });
}

int DownloadDevVideoDelegate::startWithUserId() {
    auto video = videoRequest();
    if (!video || !video->userIdDelegate) return error::kWrongRequest;
    std::weak_ptr<DownloadDevMediaDelegate> weak = weakSelf();
    video->userIdDelegate->getUserId([weak](int code, const std::string& userId) {
        auto self = std::static_pointer_cast<DownloadDevVideoDelegate>(weak.lock());
        if (!self) return;
        if (code != 0) {
            self->notifyFinish(code, code);
            return;
        }
        self->postStep([userId](DownloadDevVideoDelegate& delegate) {
            const int opened = delegate.openDeviceSource(userId);
            return opened != 0 ? opened : delegate.startRecording();
        });
    });
    return 0;
}

int DownloadDevVideoDelegate::startRecording() {
    auto video = videoRequest();
    std::unique_lock<std::mutex> lock(playerMutex_);
    // Checked under the player's lock, so a stop either comes first and is
    // seen here, or comes after the launch and stops the player.
    if (stopped) {
        lock.unlock();
        notifyFinish(error::kCannotStart, error::kCannotStart);
        return 0;
    }
    if (!video) return error::kWrongRequest;
    if (!player || tempPath.empty()) return error::kCannotStart;

    int64_t offset = 0;
    bool queued = false;
    if (video->recordMode == 1) {
        if (resumable) {
            offset = startMs - params.startTime;
            queued = player->recordToFile(tempPath, true, offset, endMs);
        } else {
            queued = player->recordToFile(tempPath, false, startMs, endMs);
        }
    } else {
        // Every download lands as MP4, whatever the record mode.
        queued = player->recordToUri(tempPath, kmedia::player::DataOut::kFormatMP4, params.startTime, video->endTime);
    }
    if (!queued) return error::kCannotStart;
    player->bindListeners(params.targetPath, listeners, offset);
    unusedTemp_.clear();
    player->launch();
    return 0;
}

void DownloadDevVideoDelegate::stop() {
    std::lock_guard<std::mutex> lock(playerMutex_);
    stopped = true;
    stopDownloadPlayer(stopCode(), player.get());
}

}  // namespace kbusiness::transfer
