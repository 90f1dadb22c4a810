#include "media/player/data_source_file.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <ios>

#include "media/player/mp3_stream_demux.h"
#include "media/player/mp4_stream_demux.h"
#include "media/player/stream_demux_factory.h"
#include "media/player/wav_stream_demux.h"
#include "util/log/log.h"

namespace kmedia::player {

namespace {
constexpr const char* kTag = "DataSourceFile";
constexpr uint8_t kHeadInfoTag = 0xF1;
constexpr uint8_t kRepeatTag = 0xF2;
constexpr int64_t kSmartCodecLeadMs = 12000;

int64_t readBigEndian(const uint8_t* p, int bytes) {
    uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v = (v << 8) | p[i];
    return static_cast<int64_t>(v);
}

bool seeksByDemux(int32_t format) { return format == kFormatMp4 || format == kFormatMp3 || format == kFormatWav; }
}  // namespace

int32_t DataSourceFile::formatOfUrl(const std::string& url) {
    std::string upper(url);
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    // The first listed text found anywhere decides (".ALAW" before ".A").
    static constexpr struct {
        const char* text;
        int32_t format;
    } kTable[] = {{".MPG", kFormatTs}, {".TS", kFormatTs},          {".MP4", kFormatMp4},
                  {".ALAW", kFormatG711}, {".A", kFormatElementary}, {".V", kFormatElementary},
                  {".JPG", kFormatJpeg}, {".MP3", kFormatMp3},       {".WAV", kFormatWav}};
    for (const auto& row : kTable) {
        if (upper.find(row.text) != std::string::npos) return row.format;
    }
    return -1;
}

int64_t DataSourceFile::tsSeekOffset(int64_t positionMs, int64_t durationSeconds, int64_t fileSize, bool smartCodec) {
    if (durationSeconds <= 0) return 0;
    int64_t p = positionMs;
    if (smartCodec) p = positionMs <= kSmartCodecLeadMs ? 0 : positionMs - kSmartCodecLeadMs;
    // The length comes from the file's own head: in 128 bits neither the
    // divisor nor the product can wrap (a length of 2^61 s would make the
    // divisor 0), and a quotient past 2^63 saturates; the seek clamps it to
    // the file's end.
    const __int128 offset = static_cast<__int128>(fileSize) * p / (static_cast<__int128>(durationSeconds) * 1000);
    return offset > INT64_MAX ? INT64_MAX : static_cast<int64_t>(offset);
}

DataSourceFile::DataSourceFile(const std::string& path, int32_t format, std::unique_ptr<Demux> demux) {
    url = path;
    containerFormat = format == -1 ? formatOfUrl(path) : format;
    if (demux) {
        demux_ = std::move(demux);
        demux_->setListener(this);
        demux_->setInput(dataBuffer_);
    }
}

DataSourceFile::~DataSourceFile() { reader_.reset(); }

std::string DataSourceFile::path() const {
    const size_t at = url.find("file://");
    return at == std::string::npos ? url : url.substr(at + 7);
}

void DataSourceFile::onDemuxMediaInfo(int32_t programId, int32_t changeType, const MediaInfo* info) {
    DataSource::onDemuxMediaInfo(programId, changeType, info);
    if (pendingSeek_ < 0) return;
    const int64_t position = pendingSeek_;
    pendingSeek_ = -1;
    seekTo(position);
}

void DataSourceFile::onDemuxSeekRequest(int64_t byteOffset) {
    if (!reader_ || byteOffset < 0) return;
    inputEnded = false;
    seekToOffset(byteOffset);
}

void DataSourceFile::setProgramQueues(int32_t programId, std::shared_ptr<kutil::container::ESBufferQueue> video,
                                      std::shared_ptr<kutil::container::ESBufferQueue> audio) {
    if (demux_) demux_->setOutput(programId, std::move(video), std::move(audio));
}

int32_t DataSourceFile::setRepeat(int32_t repeat) {
    repeat_ = repeat != 0;
    return 0;
}

int32_t DataSourceFile::setSpliceMode(int32_t mode) {
    spliceMode_ = mode;
    // Joined clips need their times on one base, which the demux sets.
    if (demux_) demux_->setRepeat(spliceMode_ != 0);
    return 0;
}

int32_t DataSourceFile::play(const PlayParams* params) {
    setupDemux();
    if (demuxEnabled && !demux_) {
        reportFinished(-1, -1, kErrorNoDemux);
        return -2;
    }
    if (demux_) demux_->setRepeat(spliceMode_ != 0);
    if (params) playParams = *params;
    if (!openFile()) return -2;
    if (playParams.startTime >= 0) seekTo(playParams.startTime);
    state = kPlaying;
    return 0;
}

int32_t DataSourceFile::pause() {
    state = kPaused;
    if (demux_) demux_->setPaused(true);
    return 0;
}

int32_t DataSourceFile::resume() {
    state = kPlaying;
    if (demux_) demux_->setPaused(false);
    return 0;
}

int32_t DataSourceFile::changePlayOptions(const PlayOptions* options) {
    if (!options || options->startTime < 0) return 0;
    if (state == kSeeking) {
        pendingSeek_ = options->startTime;
    } else {
        seekTo(options->startTime);
    }
    return 0;
}

int32_t DataSourceFile::stop() {
    reader_.reset();
    return 0;
}

bool DataSourceFile::openFile() {
    if (reader_) return true;
    if (containerFormat == kFormatTs) {
        readHeadInfo();
    } else if (seeksByDemux(containerFormat)) {
        firstPts_ = 0;
    }
    if (!makeReader()) return false;
    fileSize_ = reader_->size();
    if (auto* mp3 = dynamic_cast<MP3StreamDemux*>(demux_.get())) mp3->setFileSize(fileSize_);
    return true;
}

void DataSourceFile::readHeadInfo() {
    kutil::AsyncFile file;
    if (file.open(path(), static_cast<int>(std::ios_base::in | std::ios_base::binary)) != 0) return;
    uint8_t packet[kPacketBytes] = {};
    if (file.readFile(reinterpret_cast<char*>(packet), kPacketBytes) == kPacketBytes && packet[0] == 0x47 &&
        (packet[1] & 0x1F) == 0x1F && packet[2] == 0xFF && packet[4] == kHeadInfoTag) {
        duration_ = readBigEndian(packet + 5, 8);
        firstPts_ = readBigEndian(packet + 13, 8);
        smartCodec_ = readBigEndian(packet + 21, 4) != 0;
    }
    kutil::Log::print(kutil::Log::Debug, kTag, "[%p] get TS file info, duration:%lld, firstPTS:%lld, bIfSmartCodec:%d",
                      static_cast<void*>(this), static_cast<long long>(duration_), static_cast<long long>(firstPts_),
                      smartCodec_ ? 1 : 0);
}

bool DataSourceFile::makeReader() {
    auto reader = std::make_unique<kutil::AsyncFile>();
    if (reader->open(path(), static_cast<int>(std::ios_base::in | std::ios_base::binary)) != 0) {
        reportFinished(-1, -1, kErrorOpen);
        return false;
    }
    reader_ = std::move(reader);
    fileEnded_ = false;
    return true;
}

void DataSourceFile::seekTo(int64_t positionMs) {
    if (!reader_ || positionMs < 0) return;
    if (seeksByDemux(containerFormat) && !demux_) {
        // Only the demux knows where a time lies in these files. Without it
        // (a recording takes the file's bytes as they are) the bytes go on
        // from where they are: a cut at any other byte would leave the copy
        // without its header or index, unplayable.
        kutil::Log::print(kutil::Log::Warning, kTag, "[%p] no demux to seek %lld ms in, the bytes go on as they are",
                          static_cast<void*>(this), static_cast<long long>(positionMs));
        return;
    }
    inputEnded = false;
    int64_t offset = positionMs;
    if (seeksByDemux(containerFormat)) {
        if (auto* mp4 = dynamic_cast<MP4StreamDemux*>(demux_.get())) {
            offset = mp4->canSeek() ? mp4->seekTo(positionMs) : -2;
        } else if (auto* mp3 = dynamic_cast<MP3StreamDemux*>(demux_.get())) {
            offset = mp3->canSeek() ? mp3->seekTo(positionMs) : -2;
        } else if (auto* wav = dynamic_cast<WAVStreamDemux*>(demux_.get())) {
            offset = wav->canSeek() ? wav->seekTo(positionMs) : -2;
        }
        if (offset == -2) {
            // The demux has not read the index yet: the seek runs when it reports the media.
            pendingSeek_ = positionMs;
            return;
        }
    } else if (containerFormat == kFormatTs) {
        offset = tsSeekOffset(positionMs, duration_, fileSize_, smartCodec_);
        // Packets start at multiples of their size in the recorder's files.
        offset -= offset % kPacketBytes;
    }
    if (offset < 0) return;
    if (containerFormat == kFormatTs && demux_) {
        // A smart-codec seek lands up to 12 s early to meet a key frame: the
        // demux is told the wanted time (90 kHz, whole seconds past the
        // first PTS) and marks what comes before it for decoding only.
        const int64_t seconds = positionMs / 1000;
        const bool known = smartCodec_ && firstPts_ >= 0 && seconds <= (INT64_MAX - firstPts_) / 90000;
        demux_->reset(known ? seconds * 90000 + firstPts_ : -1);
    }
    seekToOffset(offset);
}

void DataSourceFile::seekToOffset(int64_t offset) {
    if (dataBuffer_ && dataBufferGuard_) {
        // A recording that takes the bytes as they are owns what was read
        // before the seek: its writer may be writing part of it this very
        // moment, and the file must hold it whole, so nothing is dropped. The
        // packet being read is finished first; the seek follows in readStep.
        const bool partial = containerFormat == kFormatTs && readSinceSeek_ % kPacketBytes != 0;
        if (partial && !fileEnded_) {
            packetEndSeek_ = offset;
            return;
        }
    } else if (dataBuffer_) {
        // What was read from the old position is dropped; reading goes on
        // from the new one in the next pass. The seek is done at once.
        auto hold = lockDataBuffer();
        dataBuffer_->consume(dataBuffer_->readableSize());
    }
    packetEndSeek_ = -1;
    readSinceSeek_ = 0;
    reader_->seek(0, std::min(offset, fileSize_));
    fileEnded_ = false;
    state = kSeeking;
    if (pendingSeek_ == -1) {
        state = kPlaying;
        return;
    }
    const int64_t next = pendingSeek_;
    pendingSeek_ = -1;
    state = kPlaying;
    seekTo(next);
}

void DataSourceFile::readStep() {
    if (!reader_ || fileEnded_ || !dataBuffer_ || state == kStopped) return;
    int32_t budget = kReadStepBytes;
    while (budget > 0) {
        int32_t room = 0;
        char* at = nullptr;
        {
            auto hold = lockDataBuffer();
            room = std::min(dataBuffer_->contiguousWritable(), budget);
            at = dataBuffer_->writePointer();
        }
        if (packetEndSeek_ >= 0) {
            room = std::min<int32_t>(room, kPacketBytes - static_cast<int32_t>(readSinceSeek_ % kPacketBytes));
        }
        if (room <= 0) return;
        // The room past the write index is this source's until it commits,
        // so the file is read into it without the lock.
        const int64_t got = reader_->readFile(at, room);
        // Only a read that met the end of the file ends it: a failing one
        // (a bad sector, a share gone, a folder of this name) is an error.
        const bool ended = reader_->atEnd();
        if (got == kutil::AsyncFile::ReadError && ended && packetEndSeek_ >= 0) {
            // The file ends inside the packet: nothing more to finish.
            fileEnded_ = true;
            seekToOffset(packetEndSeek_);
            return;
        }
        if (got == kutil::AsyncFile::ReadError && ended) {
            fileEnded_ = true;
            onEndOfFile();
            return;
        }
        if (got <= 0) {
            kutil::Log::print(kutil::Log::Error, kTag, "[%p] read file eror:%d", static_cast<void*>(this),
                              static_cast<int>(got));
            reader_.reset();
            reportFinished(-1, -1, kErrorRead);
            return;
        }
        {
            auto hold = lockDataBuffer();
            dataBuffer_->commitWrite(static_cast<int32_t>(got));
        }
        readSinceSeek_ += got;
        if (packetEndSeek_ >= 0 && readSinceSeek_ % kPacketBytes == 0) {
            seekToOffset(packetEndSeek_);
            return;
        }
        budget -= static_cast<int32_t>(got);
        if (got < room && ended) {
            fileEnded_ = true;
            if (packetEndSeek_ >= 0) {
                seekToOffset(packetEndSeek_);
            } else {
                onEndOfFile();
            }
            return;
        }
    }
}

void DataSourceFile::onEndOfFile() {
    if (repeat_) {
        if (reopen()) return;
        kutil::Log::print(kutil::Log::Error, kTag, "[%p] ropen file fail in repeat mode", static_cast<void*>(this));
    }
    inputEnded = true;
    if (demux_) {
        demux_->markInputEnd();
    } else {
        reportFinished(-1, 2, 0);
    }
}

bool DataSourceFile::reopen() {
    kutil::Log::print(kutil::Log::Debug, kTag, "[%p] Reopen file:%s", static_cast<void*>(this), url.c_str());
    if (containerFormat == kFormatTs) {
        if (!dataBuffer_) return false;
        auto hold = lockDataBuffer();
        if (dataBuffer_->writableSize() < kPacketBytes) return false;
        uint8_t marker[kPacketBytes] = {0x47, 0x1F, 0xFF, 0x10, kRepeatTag};
        dataBuffer_->write(marker, kPacketBytes);
    }
    reader_.reset();
    readSinceSeek_ = 0;
    return makeReader();
}

void DataSourceFile::process() {
    if (state == kPlaying) readStep();
    DataSource::process();
}

bool DataSourceFile::isIdle() {
    if (messages_->size() > 0) return false;
    const BufferFill fill = dataBufferFill();
    // More of the file can be read while the buffer has room.
    if (reader_ && !fileEnded_ && state == kPlaying && fill.contiguousWritable > 0) return false;
    // An ended input is busy until the demux has reported the end of what it holds.
    if (inputEnded && state != kStopped && fill.readable == 0) return false;
    // A full buffer waits for the demux, which waits for the decoders: their
    // progress wakes the driver.
    return true;
}

int64_t DataSourceFile::nextWakeTime() {
    return demux_ ? std::min<int64_t>(2147483647, demux_->nextWakeTime()) : 2147483647;
}

bool DataSourceFile::queryMediaInfo(int32_t programId, MediaInfo* out) {
    return demux_ ? demux_->fillMediaInfo(programId, out) : false;
}

}  // namespace kmedia::player
