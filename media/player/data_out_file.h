#pragma once

#include <atomic>
#include <cstdio>
#include <memory>
#include <string>

#include "media/player/data_out.h"
#include "media/player/raw_file_process.h"
#include "util/file/async_file.h"

namespace kmedia::player {

// Records a stream into files on the local disk ("file://" URIs), in one of
// three ways: streamed (the multiplexer packs into the output buffer and an
// AsyncFile writes the buffer to the file on its own thread), direct MP4
// (the MP4 writer writes a file opened here and can resume it after an
// interruption), or raw frames (a RawFileProcess writes them). Long
// recordings continue in numbered files when the writer asks for a split.
//
// Threads: every operation runs on the engine's thread. The file writer's
// thread and the raw processor's thread only post messages; both workers
// are joined before the output goes.
class DataOutFile : public DataOut {
public:
    static constexpr int32_t kErrorRawStart = -600801;   // the raw processor refused to start
    static constexpr int32_t kErrorOpen = -600820;       // opening the file at start failed
    static constexpr int32_t kErrorRawWrite = -600821;   // the raw processor failed to write
    static constexpr int32_t kErrorTooShort = -600864;   // nothing worth keeping was written (file removed)
    static constexpr int32_t kErrorDiskFull = -600865;   // the disk is full
    static constexpr int32_t kErrorRawDiskFull = -600866;  // the raw processor found the disk full
    static constexpr int32_t kErrorFinalize = -600868;   // completing the file failed
    static constexpr int32_t kErrorSplit = -6000816;     // a split failed to continue

    DataOutFile(const std::string& uri, int32_t format);
    ~DataOutFile() override;

    // Direct MP4 recording, before the output goes to the engine.
    bool openDirect(int64_t valueA, int64_t valueB, bool resume);

    void applyMediaInfo(const MediaInfo& info) override;
    void setRawSource(int32_t stream, std::shared_ptr<FrameQueue> source) override;
    int32_t start() override;
    int32_t stop(bool graceful) override;
    void process() override;
    int32_t fillInputCodecs(MediaInfo* info) override;
    // A direct MP4 file is written by its multiplexer alone.
    bool takesSourceBytes() const override { return !directMode_; }
    void onMuxSplitRequest() override { splitPending_ = true; }

    static std::string pathOf(const std::string& uri);
    // The URI of split file number `splitCount` after `uri`.
    static std::string nextSplitUri(const std::string& uri, int32_t splitCount);
    // The code a failed write of the file ends the recording with.
    static int32_t writeErrorCode(int error);
    // Deletes the file a "file://" URI names; any other URI is left alone.
    static void removeFile(const std::string& uri);
    int32_t splitCount() const { return splitCount_; }
    bool directMode() const { return directMode_; }

protected:
    OutputLock lockOutput() override;
    bool outputHoldsBytes() override;

private:
    int32_t startOutput();
    int32_t startRaw();
    void split();
    // -3 when the finished file could not be completed and was kept for a
    // resume (keepForResume), -2 on any other failure.
    int32_t switchFile(const std::string& nextUri);
    // Closes a file whose completion failed, keeping it and its information
    // file; the status becomes the write error. Answers -2.
    int32_t keepForResume();
    void closeFile();
    // Runs `body` inside process() on the engine's thread.
    void postBody(std::function<void()> body);
    void onWriterError(int32_t code);

    std::unique_ptr<kutil::AsyncFile> asyncFile_;
    FILE* file_ = nullptr;  // owned in direct mode
    std::shared_ptr<RawFileProcess> rawProcessor_;
    std::shared_ptr<FrameQueue> rawSource_;
    int32_t splitCount_ = 0;
    bool directMode_ = false;
    bool splitPending_ = false;
    bool started_ = false;
    // The code the file writer stopped on, 0 while it has not failed. Set on
    // the writer's thread: a failure while a stop waits for the writer to
    // store the last bytes arrives after the stop has looked at its messages.
    std::atomic<int32_t> writerError_{0};
};

}  // namespace kmedia::player
