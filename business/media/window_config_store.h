#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "business/media/window_config_file_lock.h"
#include "business/media/window_config_record.h"
#include "util/sql/sqlite_encrypted.h"

namespace kbusiness::media {

// The user's windowConfig.db: one "WindowConfig" row (the header) and one
// "WindowInfo" row per occupied window, per window type. The file is opened
// with the key registered for its path (the per-user key) and a plaintext
// file is migrated on open. Every value is a bound parameter; only the table
// prefix and the fixed column names stand in the statement text.
//
// Threads: any. Each operation holds the store's mutex, so saveAll's
// transaction is never joined by another statement of this store, and then
// takes its turn of the file (WindowConfigFileLock), so the other page's
// store over the same file is waited for in order instead of failing the
// write. A connection of another process is waited for up to kBusyTimeoutMs.
class WindowConfigStore {
public:
    static constexpr const char* kPreviewType = "Preview";
    static constexpr const char* kPreviewVipType = "PreviewVIP";
    static constexpr const char* kPlaybackType = "Playback";
    static constexpr int kBusyTimeoutMs = 5000;

    // The two columns updateWindowInfoColumn may set.
    enum class Column { Quality, VoiceEnable };

    WindowConfigStore() = default;
    WindowConfigStore(const WindowConfigStore&) = delete;
    WindowConfigStore& operator=(const WindowConfigStore&) = delete;

    // Opens `path` and creates both tables when missing. A prefix may hold
    // only ASCII letters, digits and '_'. False when the file cannot be
    // opened or keyed, or a table cannot be made (the store is then closed).
    bool open(const std::string& path, const std::string& prefix);
    bool close();
    bool isOpen();

    // Reads the header row and the window rows of `type` into `record`: a
    // column that is NULL, or that does not start with a decimal integer,
    // leaves its field as it was; a window row whose WindowIndex is not one
    // of 0..63 is skipped; ForeIndex and SelectedWindowIndex outside -1..63
    // read as their reset values (0 and -1). "PreviewVIP" rows mark their
    // windows VIP, "Preview" rows not VIP. True when both queries ran.
    bool load(const std::string& type, WindowConfigRecord& record);
    // The header and all 64 windows of `type` (a row per occupied window,
    // none for an empty one) in one transaction: on any failing statement it
    // is rolled back, the file keeps its earlier rows and the result is false.
    bool saveAll(const std::string& type, const WindowConfigRecord& record);
    // The header row only. A row the file holds with the same values is
    // left as it is (no write).
    bool saveWindowConfig(const std::string& type, const WindowConfigRecord& record);
    // Deleting a missing row succeeds.
    bool deleteWindowInfo(const std::string& type, int32_t windowIndex);
    // Sets one column of one window row; an index outside 0..63 is refused
    // with no statement, a missing row changes nothing and succeeds.
    bool updateWindowInfoColumn(const std::string& type, int32_t windowIndex, Column column, int32_t value);
    // The same by the column's name, "Quality" or "VoiceEnable"; any other
    // name is refused with no statement.
    bool updateWindowInfoColumn(const std::string& type, int32_t windowIndex, const std::string& column,
                                int32_t value);

private:
    // The statement texts of one table prefix.
    struct Statements {
        std::string createHeader, createWindows;
        std::string selectHeader, selectWindows;
        std::string replaceHeader, replaceWindow, deleteWindow;
        std::string updateQuality, updateVoice;
        explicit Statements(const std::string& prefix = {});
    };

    bool runSaveAll(const std::string& type, const WindowConfigRecord& record);

    std::mutex mutex_;
    // Guarded by mutex_.
    kutil::sql::SQLiteEncrypted db_;
    Statements sql_;
    bool open_ = false;
    // Shared with every other store of this process over the same file; set while open.
    std::shared_ptr<WindowConfigFileLock> fileLock_;
};

}  // namespace kbusiness::media
