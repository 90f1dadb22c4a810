#include "media/player/data_out_file.h"

#include <unistd.h>

#include <cerrno>
#include <ios>

#include "media/codec/disk_full_error.h"
#include "media/player/mp4_info_file.h"
#include "media/player/mp4_stream_mux.h"
#include "util/log/log.h"

namespace kmedia::player {

namespace {
constexpr const char* kTag = "DataOutFile";
constexpr const char kScheme[] = "file://";
constexpr size_t kSchemeBytes = sizeof kScheme - 1;
// The placeholder that becomes the time-information head of a TS file.
constexpr uint8_t kTsPlaceholderStart[] = {0x47, 0x1F, 0xFF};
constexpr int32_t kTsPacketBytes = 188;

void* self(const void* p) { return const_cast<void*>(p); }

// What a recording ends with when its file writer stopped on `code`.
int32_t writerFailure(int32_t code) {
    return code == kutil::AsyncFile::DiskFull ? DataOutFile::kErrorDiskFull : code;
}
}  // namespace

DataOutFile::DataOutFile(const std::string& uri, int32_t format) : DataOut(uri, format) {}

DataOutFile::~DataOutFile() {
    closeFile();
    rawSource_.reset();
}

std::string DataOutFile::pathOf(const std::string& uri) {
    const size_t at = uri.find(kScheme);
    return at == std::string::npos ? uri : uri.substr(at + kSchemeBytes);
}

std::string DataOutFile::nextSplitUri(const std::string& uri, int32_t splitCount) {
    // "." and "-" count only inside the file name, so a dotted or dashed
    // folder never takes the number.
    const size_t slash = uri.find_last_of('/');
    const size_t nameAt = slash == std::string::npos ? 0 : slash + 1;
    const size_t dot = uri.find_last_of('.');
    const bool hasExtension = dot != std::string::npos && dot >= nameAt;
    const size_t stemEnd = hasExtension ? dot : uri.size();
    std::string base = uri.substr(0, stemEnd);
    const std::string extension = hasExtension ? uri.substr(dot) : std::string();
    if (splitCount >= 2) {
        // Drop the previous number.
        const size_t dash = base.find_last_of('-');
        if (dash != std::string::npos && dash >= nameAt) base.resize(dash);
    }
    return base + "-" + std::to_string(splitCount) + extension;
}

void DataOutFile::applyMediaInfo(const MediaInfo& info) {
    if (mux_) mux_->applyMediaInfo(info);
}

void DataOutFile::setRawSource(int32_t stream, std::shared_ptr<FrameQueue> source) {
    (void)stream;
    rawSource_ = std::move(source);
}

int32_t DataOutFile::fillInputCodecs(MediaInfo* info) {
    info->videoCodec = videoQueue_ ? videoQueue_->frontExtra32() : codec::kNone;
    info->audioCodec = audioQueue_ ? audioQueue_->frontExtra32() : codec::kNone;
    return 0;
}

DataOut::OutputLock DataOutFile::lockOutput() {
    if (!asyncFile_) return {};
    return std::unique_lock<std::mutex>(asyncFile_->bufferMutex());
}

bool DataOutFile::outputHoldsBytes() {
    // Raw frames the writer has not taken yet are part of the recording.
    if (rawProcessor_ && rawSource_ && rawSource_->size() > 0) return true;
    return DataOut::outputHoldsBytes();
}

bool DataOutFile::openDirect(int64_t valueA, int64_t valueB, bool resume) {
    directMode_ = true;
    auto* mp4 = dynamic_cast<MP4StreamMux*>(mux_.get());
    if (format_ != kFormatMP4 || !mp4) return false;
    const std::string firstPath = pathOf(uri_);
    std::string mediaPath = firstPath;
    if (resume) {
        int32_t index = 0;
        if (!readInfoUri(firstPath, &mediaPath, &index)) return false;
        // The writer stores only the first path or one of its split names;
        // anything else in the file is refused. Each split name is made
        // from the one before, as the splits make them.
        bool known = mediaPath == firstPath;
        std::string splitUri = uri_;
        for (int32_t i = 1; !known && i <= index; ++i) {
            splitUri = nextSplitUri(splitUri, i);
            known = pathOf(splitUri) == mediaPath;
        }
        if (!known || index < 0) return false;
        splitCount_ = index;
    }
    file_ = std::fopen(mediaPath.c_str(), resume ? "rb+" : "wb");
    if (!file_) return false;
    mp4->setFile(file_);
    if (!mp4->startFileRecording(resume, firstPath, valueA, valueB)) {
        kutil::Log::print(kutil::Log::Error, kTag, "[%p], config mux %s failed", self(this), uri_.c_str());
        return false;
    }
    if (resume) uri_ = std::string(kScheme) + mediaPath;
    return true;
}

void DataOutFile::postBody(std::function<void()> body) {
    auto message = kutil::container::CallbackMessage::create();
    message->callback = [body = std::move(body)](const std::shared_ptr<kutil::container::Message>&) { body(); };
    post(std::move(message));
}

void DataOutFile::onWriterError(int32_t code) {
    if (ended_) return;
    ended_ = true;
    stop(false);
    reportFinished(writerFailure(code));
}

int32_t DataOutFile::start() {
    const int32_t r = startOutput();
    started_ = r == 0;
    return r;
}

int32_t DataOutFile::startOutput() {
    if (directMode_) return 0;
    writerError_.store(0);
    if (format_ == kFormatRawFrames) return startRaw();
    if (!asyncFile_) {
        auto file = std::make_unique<kutil::AsyncFile>();
        kutil::AsyncFile::Callbacks callbacks;
        // The writer's thread: only post; the body runs inside process().
        callbacks.onError = [this](kutil::AsyncFile::Error code) {
            writerError_.store(code);
            postBody([this, code] { onWriterError(code); });
        };
        file->setCallback(callbacks);
        const std::string path = pathOf(uri_);
        const int mode = static_cast<int>(std::ios_base::out | std::ios_base::trunc | std::ios_base::binary);
        if (file->open(path, mode) != 0) {
            kutil::Log::print(kutil::Log::Error, kTag, "[%p], Init file %s failed", self(this), path.c_str());
            reportFinished(kErrorOpen);
            return -2;
        }
        asyncFile_ = std::move(file);
    }
    if (format_ == kFormatTS && outputBuffer_ && muxEnabled_) {
        uint8_t placeholder[kTsPacketBytes] = {};
        std::copy(std::begin(kTsPlaceholderStart), std::end(kTsPlaceholderStart), placeholder);
        auto lock = lockOutput();
        outputBuffer_->write(placeholder, kTsPacketBytes);
    }
    return asyncFile_->startAsyncWrite(outputBuffer_) == 0 ? 0 : -2;
}

int32_t DataOutFile::startRaw() {
    rawProcessor_ = std::make_shared<RawFileProcess>();
    RawFileProcess::Param param;
    param.source = rawSource_;
    param.path = pathOf(uri_);
    // The processor's thread: only post. Its destructor joins that thread,
    // and it goes before this output does.
    param.onError = [this](RawFileProcess::Error error) {
        postBody([this, error] {
            if (ended_) return;
            ended_ = true;
            stop(false);
            reportFinished(error == RawFileProcess::kDiskFull ? kErrorRawDiskFull : kErrorRawWrite);
        });
    };
    param.onProgress = [this](int64_t ms, int) { postBody([this, ms] { reportProgress(ms); }); };
    // Each frame the writer takes wakes the engine, so a drained recording
    // ends once the last one is in the file.
    if (rawSource_) rawSource_->setWriteEvent(wakeEvent_);
    if (rawProcessor_->start(param) != 0) {
        reportFinished(kErrorRawStart);
        return -2;
    }
    return 0;
}

void DataOutFile::closeFile() {
    if (directMode_) {
        if (file_) {
            std::fflush(file_);
            std::fclose(file_);
            file_ = nullptr;
        }
    } else {
        // Stops the writer once it has stored the buffer, and closes the file.
        asyncFile_.reset();
    }
    rawProcessor_.reset();
}

int32_t DataOutFile::writeErrorCode(int error) {
    return kmedia::codec::isDiskFullError(error) ? kErrorDiskFull : kErrorFinalize;
}

int32_t DataOutFile::keepForResume() {
    // The movie box could not be written: the file and its information
    // file stay, so the recording can be resumed.
    muxStatus_ = writeErrorCode(errno);
    closeFile();
    return -2;
}

void DataOutFile::removeFile(const std::string& uri) {
    if (uri.find(kScheme) == std::string::npos) return;
    ::unlink(pathOf(uri).c_str());
}

int32_t DataOutFile::stop(bool graceful) {
    if (mux_) {
        const int32_t r = mux_->finish(!graceful);
        if (r == -3) return keepForResume();
        if (r != 0) {
            kutil::Log::print(kutil::Log::Error, kTag, "[%p], too short remove file uri %s", self(this), uri_.c_str());
            muxStatus_ = kErrorTooShort;
            closeFile();
            if (!(directMode_ && splitCount_ >= 1)) removeFile(uri_);
            return -2;
        }
    }
    closeFile();
    if (mux_ && !mux_->finalizeFile(pathOf(uri_)) && (format_ == kFormatMP4 || format_ == kFormatAVI)) {
        const int err = errno;
        removeFile(uri_);
        kutil::Log::print(kutil::Log::Error, kTag, "[%p], mp4 insert extra info to file failed remove file uri %s",
                          self(this), pathOf(uri_).c_str());
        muxStatus_ = writeErrorCode(err);
        return -2;
    }
    // What the writer could not store is missing from the file, which stays
    // with what it holds.
    const int32_t writer = writerError_.load();
    if (writer != 0) {
        kutil::Log::print(kutil::Log::Error, kTag, "[%p], writing %s failed: %d", self(this), uri_.c_str(), writer);
        muxStatus_ = writerFailure(writer);
        return -2;
    }
    return 0;
}

void DataOutFile::process() {
    if (ended_) return;
    if (!(started_ || directMode_)) {
        // Nothing is packed before the file is open. A drain before then
        // (the source ended before its streams were known) has nothing to
        // wait for: the output ends at once with nothing kept. The file at
        // the path was never opened by this output, so it is left alone.
        if (draining_) {
            kutil::Log::print(kutil::Log::Error, kTag, "[%p], drained before start, nothing recorded into %s",
                              self(this), uri_.c_str());
            ended_ = true;
            reportFinished(mux_ ? kErrorTooShort : 1);
        }
        return;
    }
    DataOut::process();
    // The split runs here, outside the lock on the output buffer that the
    // multiplexer step held.
    if (splitPending_ && !ended_) {
        splitPending_ = false;
        split();
    }
}

int32_t DataOutFile::switchFile(const std::string& nextUri) {
    const int32_t finished = mux_ ? mux_->finish(false) : 0;
    if (finished == -3) {
        keepForResume();
        return -3;
    }
    if (finished != 0) {
        kutil::Log::print(kutil::Log::Error, kTag, "[%p], too short remove file uri %s", self(this), uri_.c_str());
        muxStatus_ = kErrorTooShort;
        return -2;
    }
    closeFile();
    if (mux_ && !mux_->finalizeFile(pathOf(uri_)) && (format_ == kFormatMP4 || format_ == kFormatAVI)) {
        kutil::Log::print(kutil::Log::Error, kTag, "[%p], insert extra info to file failed remove file uri %s",
                          self(this), pathOf(uri_).c_str());
        muxStatus_ = kErrorFinalize;
        return -2;
    }
    const std::string completed = uri_;
    uri_ = nextUri;
    if (listener_) listener_->onFileCompleted(dataId_, programId_, completed, nextUri);
    if (directMode_) {
        file_ = std::fopen(pathOf(uri_).c_str(), "wb");
        if (!file_) return -2;
        static_cast<MP4StreamMux*>(mux_.get())->setFile(file_);
        return 0;
    }
    return startOutput() == 0 ? 0 : -2;
}

void DataOutFile::split() {
    if (!mux_) return;
    splitCount_ += 1;
    const std::string next = nextSplitUri(uri_, splitCount_);
    const int32_t switched = switchFile(next);
    if (switched == -3) {
        kutil::Log::print(kutil::Log::Error, kTag, "[%p], completing %s failed, kept for a resume", self(this),
                          uri_.c_str());
        ended_ = true;
        reportFinished(muxStatus_);
        return;
    }
    if (switched != 0) {
        closeFile();
        removeFile(uri_);
        kutil::Log::print(kutil::Log::Error, kTag, "[%p], split restart fail! ", self(this));
        ended_ = true;
        reportFinished(kErrorSplit);
        return;
    }
    if (format_ != kFormatMP4 && format_ != kFormatAVI) return;
    bool restarted = false;
    {
        // The new file's header goes into the output buffer, which the
        // writer thread that switchFile started is draining already.
        auto lock = lockOutput();
        restarted = mux_->restart();
    }
    if (!restarted) {
        stop(false);
        kutil::Log::print(kutil::Log::Error, kTag, "[%p], restart fail! filepath=%s", self(this), uri_.c_str());
        ended_ = true;
        reportFinished(kErrorSplit);
        return;
    }
    if (format_ == kFormatMP4) static_cast<MP4StreamMux*>(mux_.get())->setUri(pathOf(uri_), splitCount_);
}

}  // namespace kmedia::player
