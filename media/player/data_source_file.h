#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "media/player/data_source.h"
#include "util/file/async_file.h"

namespace kmedia::player {

// Plays a local file: transport streams of the client's own recorder, MP4,
// MP3 and WAV files, raw A-law audio, JPEG pictures and raw elementary
// streams. The container format comes from the extension unless given; the
// demux it selects turns the file's bytes into elementary-stream frames.
// Seeks are by time (deferred while a demux cannot seek yet), and in repeat
// mode the file starts again at its end.
//
// The file is read on the driving thread, in bounded steps, into the data
// buffer: the buffer has no lock of its own and the demux reads it on that
// thread, so a second thread writing into it would race with the demux.
//
// Threads: the engine's driving thread only.
class DataSourceFile : public DataSource {
public:
    static constexpr int32_t kErrorNoDemux = -600819;
    static constexpr int32_t kErrorOpen = -600820;
    static constexpr int32_t kErrorRead = -600821;
    static constexpr int32_t kPacketBytes = 188;
    // The most bytes one pass reads from the file.
    static constexpr int32_t kReadStepBytes = 65536;

    // `format` -1: chosen by the URL's extension.
    DataSourceFile(const std::string& url, int32_t format, std::unique_ptr<Demux> demux = nullptr);
    ~DataSourceFile() override;

    // The container format an URL's extension gives, -1 for none.
    static int32_t formatOfUrl(const std::string& url);
    // The byte offset a time seek goes to in a transport stream.
    static int64_t tsSeekOffset(int64_t positionMs, int64_t durationSeconds, int64_t fileSize, bool smartCodec);

    void onDemuxMediaInfo(int32_t programId, int32_t changeType, const MediaInfo* info) override;
    void onDemuxSeekRequest(int64_t byteOffset) override;
    void setProgramQueues(int32_t programId, std::shared_ptr<kutil::container::ESBufferQueue> video,
                          std::shared_ptr<kutil::container::ESBufferQueue> audio) override;
    int32_t setRepeat(int32_t repeat) override;
    int32_t setSpliceMode(int32_t mode) override;
    int32_t play(const PlayParams* params) override;
    int32_t pause() override;
    int32_t resume() override;
    int32_t changePlayOptions(const PlayOptions* options) override;
    int32_t stop() override;
    void process() override;
    bool isIdle() override;
    int64_t nextWakeTime() override;
    int64_t firstPts() override { return firstPts_; }
    bool queryMediaInfo(int32_t programId, MediaInfo* out) override;

    int64_t pendingSeek() const { return pendingSeek_; }
    int64_t durationSeconds() const { return duration_; }
    bool smartCodec() const { return smartCodec_; }
    int64_t fileSize() const { return fileSize_; }
    std::string path() const;

private:
    bool openFile();
    bool makeReader();
    void readHeadInfo();
    void seekTo(int64_t positionMs);
    void seekToOffset(int64_t offset);
    void readStep();
    void onEndOfFile();
    bool reopen();

    int64_t pendingSeek_ = -1;
    bool repeat_ = false;
    int32_t spliceMode_ = 0;
    bool smartCodec_ = false;
    std::unique_ptr<kutil::AsyncFile> reader_;
    int64_t duration_ = 0;  // seconds
    int64_t firstPts_ = -1;
    int64_t fileSize_ = 0;
    bool fileEnded_ = false;  // every byte of the file is in the buffer
    // Bytes put into the buffer since the reader was last repositioned.
    int64_t readSinceSeek_ = 0;
    // A seek waiting for the transport-stream packet being read to end, so a
    // recording that takes the bytes as they are holds no torn packet; -1 none.
    int64_t packetEndSeek_ = -1;
};

}  // namespace kmedia::player
