// The local-file reader: ranges of a clip on disk, and a missing clip.

#include "media/transport/cs_reader_file.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace {

using kmedia::transport::CSReaderFile;

struct Errors : kmedia::transport::CSReader::Callback {
    void OnReaderError(int32_t code) override {
        std::lock_guard<std::mutex> lock(mutex);
        codes.push_back(code);
    }
    void OnReaderFinished() override {
        {
            std::lock_guard<std::mutex> lock(mutex);
            ++finishes;
        }
        told.notify_all();
    }
    // Until the `count`th finish is told, or a guard against hanging runs out.
    bool waitForFinishes(size_t count) {
        std::unique_lock<std::mutex> lock(mutex);
        return told.wait_until(lock, std::chrono::steady_clock::now() + std::chrono::seconds(30),
                               [&] { return finishes >= count; });
    }
    std::mutex mutex;  // guards codes and finishes
    std::condition_variable told;
    std::vector<int32_t> codes;
    size_t finishes = 0;
};

TEST(CSReaderFile, RangesOfAClipAndAMissingClip) {
    halvo::test::LogCapture quiet;
    halvo::test::TempDir dir;
    std::string clip(100000, '\0');
    for (size_t i = 0; i < clip.size(); ++i) clip[i] = static_cast<char>(i * 13 + 1);
    std::ofstream(dir.file("clip.bin"), std::ios::binary) << clip;
    struct Row {
        const char* name;
        std::string file;
        int64_t start, size;
        int32_t readResult;
        std::string bytes;
    };
    const std::vector<Row> rows = {
        {"whole clip", "clip.bin", 0, -1, 0, clip},
        {"a range", "clip.bin", 500, 1000, 0, clip.substr(500, 1000)},
        {"to the end", "clip.bin", 99000, -1, 0, clip.substr(99000)},
        {"missing clip", "missing.bin", 0, -1, kmedia::transport::kCSReadFailed, ""},
    };
    CSReaderFile reader(nullptr);
    EXPECT_EQ(reader.Kind(), 1);
    Errors errors;
    size_t reads = 0;
    auto buffer = std::shared_ptr<kutil::container::SystemBuffer>(kutil::container::SystemBuffer::create());
    ASSERT_TRUE(buffer->allocate(1 << 20));
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        {
            auto hold = reader.LockBuffer();
            buffer->reset();
        }
        // A missing clip still opens; its read fails.
        ASSERT_TRUE(reader.Open(dir.file(r.file), r.start, r.size, &errors));
        ASSERT_EQ(reader.Read(buffer), r.readResult);
        if (r.readResult != 0) continue;
        // The end of a transfer is told, not left for a poll to find: the
        // wake of its last bytes may come before the reader is finished. It
        // is told once the reader says so.
        ASSERT_TRUE(errors.waitForFinishes(++reads)) << "the end of the transfer was not told";
        ASSERT_TRUE(reader.IsFinished());
        auto hold = reader.LockBuffer();
        std::string got(static_cast<size_t>(buffer->readableSize()), '\0');
        buffer->peek(0, buffer->readableSize(), got.data());
        EXPECT_EQ(got, r.bytes);
    }
    // The missing clip was reported to the callback held from the open before.
    EXPECT_EQ(errors.codes, std::vector<int32_t>{kmedia::transport::kCSReadFailed});
    EXPECT_EQ(errors.finishes, reads) << "one finish told per read";
    reader.Close();
    EXPECT_FALSE(reader.IsFinished());
    EXPECT_EQ(reader.Read(buffer), kmedia::transport::kCSReadFailed);
}

}  // namespace
