#include "media/player/data_source_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "media/player/demux.h"
#include "tests/support/temp_dir.h"

namespace {

using kmedia::player::DataSourceFile;
using kmedia::player::PlayParams;

TEST(DataSourceFile, ChoosesTheContainerByTheFirstListedExtension) {
    struct Row {
        const char* url;
        int32_t format;
    };
    const Row rows[] = {
        {"file:///rec/CAM.TS", 0},       {"file:///rec/a.mpg", 0},  {"/rec/clip.mp4", 1},
        {"file:///rec/clip.alaw", 3},  // ".ALAW" before ".A"
        {"file:///rec/x.avi", 6},        // through ".A"
        {"/rec/stream.v", 6},            {"/rec/p.jpg", 4},         {"/rec/s.mp3", 5},
        {"/rec/s.wav", 9},               {"/rec/noextension", -1},
        {"/rec.ts/clip.mp4", 0},         // anywhere in the text; ".TS" is listed first
    };
    for (const Row& row : rows) {
        EXPECT_EQ(DataSourceFile::formatOfUrl(row.url), row.format) << row.url;
        EXPECT_EQ(DataSourceFile(row.url, -1).containerFormat, row.format) << row.url;
    }
    EXPECT_EQ(DataSourceFile("/rec/x.ts", 9).containerFormat, 9) << "a given format is kept";
}

TEST(DataSourceFile, TransportStreamTimeSeeksGoToTheirByteShare) {
    struct Row {
        int64_t positionMs, durationSeconds, fileSize;
        bool smartCodec;
        int64_t offset;
    };
    const Row rows[] = {
        {10000, 60, 6000000, true, 0},         // within the smart codec's lead: the start
        {12000, 60, 6000000, true, 0},
        {20000, 60, 6000000, true, 800000},   // 6000000 x 8000 / 60000
        {20000, 60, 6000000, false, 2000000},
        {20000, 0, 6000000, false, 0},        // no recorded length
        {20000, -1, 6000000, false, 0},
        {3600000, 7200, 8000000000LL, false, 4000000000LL},  // past 2^31 bytes
        // Lengths from a hostile file head: none may wrap the divisor to 0 or negative.
        {20000, int64_t(1) << 61, 6000000, false, 0},
        {20000, INT64_MAX, 6000000, false, 0},
        {20000, INT64_MAX / 1000 + 1, 6000000, false, 0},
        {INT64_MAX, 1, 8000000000LL, false, INT64_MAX},  // far past the end: saturates
    };
    for (const Row& r : rows) {
        EXPECT_EQ(DataSourceFile::tsSeekOffset(r.positionMs, r.durationSeconds, r.fileSize, r.smartCodec), r.offset)
            << r.positionMs << " ms of " << r.durationSeconds << " s";
    }
}

// The source's reports, as the engine would hear them.
struct Reports : kmedia::player::DataSource::StatusListener {
    std::vector<std::pair<int32_t, int32_t>> statuses;  // status, error
    void onSourceStopped(int32_t) override {}
    void onSourceStatus(int32_t, int32_t, int32_t status, int32_t error) override {
        statuses.emplace_back(status, error);
    }
    void onMediaChanged(int32_t, int32_t, int32_t, const kmedia::player::MediaInfo*) override {}
    void onSourceReservedA(int32_t, int32_t) override {}
    void onSourceNotify(int32_t, int64_t) override {}
};

// A file source with its listener and its own data buffer.
struct Source {
    Source(const std::string& url, int32_t bufferBytes, bool demux = true) : file(url, -1) {
        file.demuxEnabled = demux;
        file.setStatusListener(&reports);
        buffer->allocate(bufferBytes);
        file.setDataBuffer(buffer);
    }
    // The listener and the buffer outlive the source.
    Reports reports;
    std::shared_ptr<kutil::container::SystemBuffer> buffer = std::make_shared<kutil::container::SystemBuffer>();
    DataSourceFile file;
};

TEST(DataSourceFile, PlayFailsWithoutDemuxOrFile) {
    halvo::test::TempDir dir;
    const std::string present = dir.file("present.ts");
    std::ofstream(present) << std::string(188 * 4, '\0');
    struct Row {
        const char* name;
        std::string url;
        int32_t error;
    };
    const Row rows[] = {
        {"no demux for the extension", "file://" + dir.file("noextension"), DataSourceFile::kErrorNoDemux},
        {"missing file", "file://" + dir.file("missing.ts"), DataSourceFile::kErrorOpen},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Source source(row.url, 4096);
        PlayParams params;
        EXPECT_EQ(source.file.play(&params), -2);
        ASSERT_EQ(source.reports.statuses.size(), 1u);
        EXPECT_EQ(source.reports.statuses[0], std::make_pair(-1, row.error));
        EXPECT_EQ(source.file.state, kmedia::player::DataSource::kStopped);
    }
    // A readable file without the recorder's head packet: no length, no first PTS.
    Source source("file://" + present, 4096);
    PlayParams params;
    EXPECT_EQ(source.file.play(&params), 0);
    EXPECT_TRUE(source.reports.statuses.empty());
    EXPECT_EQ(source.file.durationSeconds(), 0);
    EXPECT_EQ(source.file.firstPts(), -1);
    EXPECT_EQ(source.file.fileSize(), 188 * 4);
    EXPECT_EQ(source.file.stop(), 0);
}

// At the end of a transport stream, repeat mode starts the file over behind
// a marker packet in the data buffer; without room for those 188 bytes it
// does not, and the stream ends as without repeat.
TEST(DataSourceFile, RepeatStartsOverOnlyWithRoomForTheMarkerPacket) {
    halvo::test::TempDir dir;
    const std::string path = dir.file("loop.ts");
    std::ofstream(path) << std::string(188 * 4, '\x47');
    const struct {
        const char* name;
        int32_t roomAfterTheFile;
        bool ends;
    } rows[] = {
        {"187 bytes left", 187, true},
        {"188 bytes left", 188, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // A ring keeps one byte free.
        Source source("file://" + path, 188 * 4 + row.roomAfterTheFile + 1, false);
        source.file.setRepeat(1);
        PlayParams params;
        ASSERT_EQ(source.file.play(&params), 0);
        for (int pass = 0; pass < 8; ++pass) source.file.process();
        EXPECT_EQ(source.file.inputEnded, row.ends);
        if (row.ends) {
            EXPECT_EQ(source.reports.statuses, (std::vector<std::pair<int32_t, int32_t>>{{2, 0}}));
            EXPECT_EQ(source.buffer->readableSize(), 188 * 4);
        } else {
            EXPECT_TRUE(source.reports.statuses.empty());
            EXPECT_EQ(source.buffer->readableSize(), 188 * 5);
        }
    }
}

// A time seek before the first byte is read, in a source whose bytes a
// recording takes as they are (no demux): only the demux knows where a time
// lies in an MP4, MP3 or WAV file, so those go on from their first byte;
// other formats take the time as the byte offset.
TEST(DataSourceFile, ATimeSeekWithoutItsDemuxKeepsTheFileWholeWhereOnlyTheDemuxCouldPlaceIt) {
    halvo::test::TempDir dir;
    std::string bytes(8000, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i % 251);
    struct Row {
        const char* name;
        int64_t firstByte;
    };
    const Row rows[] = {
        {"clip.mp4", 0},
        {"clip.mp3", 0},
        {"clip.wav", 0},
        {"clip.v", 3000},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string path = dir.file(row.name);
        std::ofstream(path, std::ios::binary) << bytes;
        Source source("file://" + path, 16384, false);
        PlayParams params;
        params.startTime = 3000;
        ASSERT_EQ(source.file.play(&params), 0);
        source.file.process();
        const auto& buffer = source.buffer;
        ASSERT_EQ(buffer->readableSize(), static_cast<int32_t>(bytes.size()) - row.firstByte);
        std::string read(static_cast<size_t>(buffer->readableSize()), '\0');
        ASSERT_EQ(buffer->peek(0, buffer->readableSize(), read.data()), nullptr);
        EXPECT_EQ(read, bytes.substr(static_cast<size_t>(row.firstByte)));
        EXPECT_EQ(source.file.stop(), 0);
    }
}

// Records the positions the source resets it to.
class SeekSpyDemux : public kmedia::player::Demux {
public:
    explicit SeekSpyDemux(std::vector<int64_t>* resets) : resets_(resets) {}
    void setInput(std::shared_ptr<kutil::container::SystemBuffer>) override {}
    void setOutput(int32_t, std::shared_ptr<kutil::container::ESBufferQueue>,
                   std::shared_ptr<kutil::container::ESBufferQueue>) override {}
    int process() override { return kIdle; }
    void reset(int64_t position) override { resets_->push_back(position); }
    void markInputEnd() override {}
    bool fillMediaInfo(int32_t, kmedia::player::MediaInfo*) override { return false; }

private:
    std::vector<int64_t>* resets_;
};

// The recorder's head packet: 60 s long, first PTS 9000, the smart-codec flag.
std::string headPacket(bool smartCodec) {
    std::string packet(188, '\0');
    packet[0] = 0x47;
    packet[1] = 0x1F;
    packet[2] = static_cast<char>(0xFF);
    packet[4] = static_cast<char>(0xF1);
    auto put = [&](size_t at, int bytes, uint64_t value) {
        for (int i = bytes - 1; i >= 0; --i, value >>= 8) packet[at + i] = static_cast<char>(value & 0xFF);
    };
    put(5, 8, 60);
    put(13, 8, 9000);
    put(21, 4, smartCodec ? 1 : 0);
    return packet;
}

// A smart-codec file's byte seek lands up to 12 s early to meet a key frame:
// the demux is told the wanted time, so the lead is decoded but not shown.
TEST(DataSourceFile, ASmartCodecSeekTellsTheDemuxTheWantedTime) {
    halvo::test::TempDir dir;
    struct Row {
        const char* name;
        bool smartCodec;
        bool atStart;  // the position given to play, else a later change
        int64_t reset;
    };
    const Row rows[] = {
        {"smart codec, a later seek", true, false, 20 * 90000 + 9000},
        {"smart codec, a start position", true, true, 20 * 90000 + 9000},
        {"plain file", false, false, -1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string path = dir.file(std::string(row.smartCodec ? "smart" : "plain") + ".ts");
        std::ofstream(path, std::ios::binary) << headPacket(row.smartCodec) << std::string(188 * 4000, '\0');
        std::vector<int64_t> resets;
        Reports reports;
        auto buffer = std::make_shared<kutil::container::SystemBuffer>();
        buffer->allocate(1 << 20);
        DataSourceFile file("file://" + path, -1, std::make_unique<SeekSpyDemux>(&resets));
        file.setStatusListener(&reports);
        file.setDataBuffer(buffer);
        PlayParams params;
        if (row.atStart) params.startTime = 20500;
        ASSERT_EQ(file.play(&params), 0);
        if (!row.atStart) {
            kmedia::player::PlayOptions options;
            options.startTime = 20500;
            EXPECT_EQ(file.changePlayOptions(&options), 0);
        }
        ASSERT_FALSE(resets.empty());
        EXPECT_EQ(resets.back(), row.reset);
        EXPECT_EQ(file.stop(), 0);
    }
}

// Records the splice switches the source hands it.
class SpliceSpyDemux : public SeekSpyDemux {
public:
    SpliceSpyDemux(std::vector<int64_t>* resets, std::vector<bool>* splices)
        : SeekSpyDemux(resets), splices_(splices) {}
    void setRepeat(bool on) override { splices_->push_back(on); }

private:
    std::vector<bool>* splices_;
};

// A joined picture needs the clips' times on one base, which the demux sets
// when told to splice: the source tells it at play and at every change.
TEST(DataSourceFile, TheSpliceModeReachesTheDemuxAtPlayAndWhenChanged) {
    halvo::test::TempDir dir;
    const std::string path = dir.file("clip.ts");
    std::ofstream(path, std::ios::binary) << std::string(188 * 16, '\0');
    struct Row {
        const char* name;
        int32_t beforePlay;  // -1: not set before play
        int32_t afterPlay;   // -1: not set after play
        std::vector<bool> splices;
    };
    const Row rows[] = {
        {"never set", -1, -1, {false}},
        {"set before play", 1, -1, {true, true}},
        {"set while playing", -1, 1, {false, true}},
        {"set and cleared", 1, 0, {true, true, false}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<int64_t> resets;
        std::vector<bool> splices;
        Reports reports;
        auto buffer = std::make_shared<kutil::container::SystemBuffer>();
        buffer->allocate(1 << 16);
        DataSourceFile file("file://" + path, -1, std::make_unique<SpliceSpyDemux>(&resets, &splices));
        file.setStatusListener(&reports);
        file.setDataBuffer(buffer);
        if (row.beforePlay >= 0) EXPECT_EQ(file.setSpliceMode(row.beforePlay), 0);
        PlayParams params;
        ASSERT_EQ(file.play(&params), 0);
        if (row.afterPlay >= 0) EXPECT_EQ(file.setSpliceMode(row.afterPlay), 0);
        EXPECT_EQ(splices, row.splices);
        EXPECT_EQ(file.stop(), 0);
    }
}

// A file that cannot be read (a bad sector, a share gone; here a folder of
// the file's name) ends the playback as a read error, not as a file played
// to its end, which an upload to a device would report as sent.
TEST(DataSourceFile, AFailingReadEndsAsAReadErrorNotAsTheEndOfTheFile) {
    halvo::test::TempDir dir;
    const std::string path = dir.file("clip.v");
    ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
    Source source("file://" + path, 16384, false);
    PlayParams params;
    ASSERT_EQ(source.file.play(&params), 0);
    source.file.process();
    EXPECT_EQ(source.reports.statuses,
              (std::vector<std::pair<int32_t, int32_t>>{{-1, DataSourceFile::kErrorRead}}));
    EXPECT_EQ(source.buffer->readableSize(), 0);
    EXPECT_EQ(source.file.stop(), 0);
}

}  // namespace
