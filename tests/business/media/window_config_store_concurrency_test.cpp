// The preview and the playback page each hold a context over the same
// windowConfig.db and save from their own thread: every write waits for the
// other's lock instead of failing, and the file ends with the last record of
// each type. A third store reads meanwhile and never fails. Run under
// ThreadSanitizer.

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "business/media/window_config_context.h"
#include "business/media/window_config_store.h"
#include "tests/business/media/window_notation.h"
#include "tests/support/log_capture.h"
#include "tests/support/sqlcipher_cli.h"
#include "tests/support/temp_dir.h"
#include "util/sql/sqlite_encrypted.h"

namespace {

using kbusiness::media::WindowConfigContext;
using kbusiness::media::WindowConfigRecord;
using kbusiness::media::WindowConfigStore;
using namespace halvo::test::windows;

constexpr int kSaves = 1000;

// Saves the record `kSaves` times, each time with another header and the
// windows moved on by one swap; counts the saves that failed.
int saveRepeatedly(WindowConfigContext& context, bool playback) {
    WindowConfigRecord& record = playback ? *context.GetPlaybackConfig() : *context.GetPreviewConfig(0);
    int failed = 0;
    for (int i = 0; i < kSaves; ++i) {
        record.TourRoundRate = i;
        const int a = i % 64;
        const int b = (i * 7 + 3) % 64;
        const bool saved = playback ? context.SwapPlaybackWindows(a, b) : context.SwapPreviewWindows(a, b, 0);
        if (!saved) ++failed;
    }
    return failed;
}

TEST(WindowConfigFileConcurrency, TwoContextsSaveFromTwoThreads) {
    halvo::test::TempDir dir;
    const std::string path = dir.file("windowConfig.db");
    kutil::sql::SQLiteEncrypted::setKey(path, halvo::test::makeDatabaseKey(77));
    halvo::test::LogCapture log;

    WindowConfigContext preview(path, "");
    WindowConfigContext playback(path, "");
    ASSERT_TRUE(preview.IsPersistent());
    ASSERT_TRUE(playback.IsPersistent());
    setWindows(*preview.GetPreviewConfig(0), "0:A 1:B/1 2:C 9:D@2");
    setWindows(*playback.GetPlaybackConfig(), "0:P 5:Q/3");

    WindowConfigStore reader;
    ASSERT_TRUE(reader.open(path, ""));
    std::atomic<int> writing{2};
    int previewFailed = -1;
    int playbackFailed = -1;
    int loads = 0;
    int loadsFailed = 0;
    std::thread previewThread([&] {
        previewFailed = saveRepeatedly(preview, false);
        writing.fetch_sub(1);
    });
    std::thread playbackThread([&] {
        playbackFailed = saveRepeatedly(playback, true);
        writing.fetch_sub(1);
    });
    std::thread readerThread([&] {
        while (writing.load() > 0) {
            WindowConfigRecord record;
            if (!reader.load("Preview", record)) ++loadsFailed;
            ++loads;
        }
    });
    previewThread.join();
    playbackThread.join();
    readerThread.join();
    EXPECT_EQ(previewFailed, 0);
    EXPECT_EQ(playbackFailed, 0);
    EXPECT_EQ(loadsFailed, 0) << "of " << loads << " loads";
    const std::string lines = log.take();
    EXPECT_EQ(lines.find("database error"), std::string::npos) << lines;

    WindowConfigStore store;
    ASSERT_TRUE(store.open(path, ""));
    struct Row {
        const char* type;
        const WindowConfigRecord& last;
    };
    const Row rows[] = {{"Preview", *preview.GetPreviewConfig(0)}, {"Playback", *playback.GetPlaybackConfig()}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.type);
        WindowConfigRecord loaded;
        ASSERT_TRUE(store.load(row.type, loaded));
        WindowConfigRecord expected = row.last;
        // The load marks windows by their type; the records in memory were never marked.
        for (auto& w : expected.windows)
            if (w.isOccupied() && std::string(row.type) == "Preview") w.IsVIP = 0;
        EXPECT_EQ(describeWindows(loaded), describeWindows(expected));
        EXPECT_EQ(loaded.TourRoundRate, kSaves - 1);
        EXPECT_EQ(loaded.SelectedWindowIndex, expected.SelectedWindowIndex);
    }
}

}  // namespace
