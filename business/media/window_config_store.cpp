#include "business/media/window_config_store.h"

#include <sqlite3.h>

#include <charconv>
#include <cstdint>
#include <optional>

#include "util/log/log.h"

namespace kbusiness::media {

namespace {

using kutil::sql::SqlValue;
using kutil::sql::Statement;

constexpr const char* kTag = "WindowConfigStore";
constexpr int32_t kMaxWindows = WindowConfigRecord::kMaxWindows;

bool isPlainName(const std::string& text) {
    for (const char c : text) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        if (!ok) return false;
    }
    return true;
}

// The leading decimal integer of a stored value (optional blanks and sign,
// then digits), as the C library's atoi reads it but locale-free and
// refusing a value that does not fit 32 bits. Integers are taken as stored.
bool leadingInt(const Statement& row, int column, int32_t* out) {
    if (row.columnType(column) == SQLITE_INTEGER) {
        const int64_t value = row.columnInt64(column);
        if (value < INT32_MIN || value > INT32_MAX) return false;
        *out = static_cast<int32_t>(value);
        return true;
    }
    const char* p = static_cast<const char*>(row.columnBlob(column));
    if (!p) return false;
    const char* end = p + row.columnBytes(column);
    while (p < end && (*p == ' ' || (*p >= '\t' && *p <= '\r'))) ++p;
    if (p < end && *p == '+') ++p;
    int32_t value = 0;
    const auto result = std::from_chars(p, end, value);
    if (result.ec != std::errc()) return false;
    *out = value;
    return true;
}

void readInt(const Statement& row, int column, int32_t* field) {
    int32_t value;
    if (column >= 0 && !row.isNull(column) && leadingInt(row, column, &value)) *field = value;
}

// A window index read from the file: one of -1..63, else `resetValue`.
void readIndex(const Statement& row, int column, int32_t resetValue, int32_t* field) {
    int32_t value;
    if (column < 0 || row.isNull(column) || !leadingInt(row, column, &value)) return;
    *field = value >= -1 && value < kMaxWindows ? value : resetValue;
}

void readText(const Statement& row, int column, std::string* field) {
    if (column >= 0 && !row.isNull(column)) field->assign(row.columnText(column));
}

// Where the columns of a result lie (-1 when absent), found once per query:
// every row of one statement has the same columns.
struct HeaderColumns {
    int foreNum, foreIndex, selected, pageLayout, tourRate;
    explicit HeaderColumns(const Statement& row)
        : foreNum(row.columnIndex("ForeNum")),
          foreIndex(row.columnIndex("ForeIndex")),
          selected(row.columnIndex("SelectedWindowIndex")),
          pageLayout(row.columnIndex("PageLayoutIndex")),
          tourRate(row.columnIndex("TourRoundRate")) {}
};

struct WindowColumns {
    int type, index, device, channel, group, local, quality, displayMode, voice;
    explicit WindowColumns(const Statement& row)
        : type(row.columnIndex("WindowType")),
          index(row.columnIndex("WindowIndex")),
          device(row.columnIndex("DeviceID")),
          channel(row.columnIndex("ChannelID")),
          group(row.columnIndex("GroupID")),
          local(row.columnIndex("IsLocal")),
          quality(row.columnIndex("Quality")),
          displayMode(row.columnIndex("DisplayMode")),
          voice(row.columnIndex("VoiceEnable")) {}
};

void readHeaderRow(const Statement& row, const HeaderColumns& c, WindowConfigRecord& record) {
    readInt(row, c.foreNum, &record.ForeNum);
    readIndex(row, c.foreIndex, 0, &record.ForeIndex);
    readIndex(row, c.selected, -1, &record.SelectedWindowIndex);
    readInt(row, c.pageLayout, &record.PageLayoutIndex);
    readInt(row, c.tourRate, &record.TourRoundRate);
}

void readWindowRow(const Statement& row, const WindowColumns& c, WindowConfigRecord& record) {
    int32_t index = -1;
    if (c.index < 0 || row.isNull(c.index) || !leadingInt(row, c.index, &index) ||
        !WindowConfigRecord::isWindowIndex(index))
        return;
    WindowConfigEntry& window = record.windows[static_cast<size_t>(index)];
    if (c.type >= 0 && !row.isNull(c.type)) {
        const std::string type = row.columnText(c.type);
        if (type == WindowConfigStore::kPreviewVipType) window.IsVIP = 1;
        else if (type == WindowConfigStore::kPreviewType) window.IsVIP = 0;
    }
    readText(row, c.device, &window.DeviceID);
    readText(row, c.group, &window.GroupID);
    readInt(row, c.channel, &window.ChannelID);
    readInt(row, c.quality, &window.Quality);
    readInt(row, c.displayMode, &window.DisplayMode);
    readInt(row, c.voice, &window.VoiceEnable);
    if (c.local >= 0 && !row.isNull(c.local)) {
        int32_t local = 0;
        window.IsLocal = leadingInt(row, c.local, &local) && local != 0;
    }
}

}  // namespace

WindowConfigStore::Statements::Statements(const std::string& prefix) {
    const std::string header = prefix + "WindowConfig";
    const std::string windows = prefix + "WindowInfo";
    createHeader = "CREATE TABLE IF NOT EXISTS " + header +
                   " (WindowType TEXT PRIMARY KEY, ForeNum INTEGER, ForeIndex INTEGER, SelectedWindowIndex INTEGER,"
                   " PageLayoutIndex INTEGER, TourRoundRate INTEGER)";
    createWindows = "CREATE TABLE IF NOT EXISTS " + windows +
                    " (WindowType TEXT, WindowIndex INTEGER, DeviceID TEXT, ChannelID INTEGER, GroupID TEXT,"
                    " IsLocal INTEGER, Quality INTEGER, DisplayMode INTEGER, VoiceEnable INTEGER,"
                    " PRIMARY KEY(WindowType, WindowIndex))";
    selectHeader = "SELECT * FROM " + header + " WHERE WindowType = ?1";
    selectWindows = "SELECT * FROM " + windows + " WHERE WindowType = ?1";
    // A header the file holds already, value for value, is not written
    // again: the page sets its stored selection, layout and shown page back
    // as it restores them, and each write is a synced transaction. A
    // statement that changes no row leaves the file untouched.
    replaceHeader = "REPLACE INTO " + header +
                    " (WindowType, ForeNum, ForeIndex, SelectedWindowIndex, PageLayoutIndex, TourRoundRate)"
                    " SELECT ?1, ?2, ?3, ?4, ?5, ?6 WHERE NOT EXISTS (SELECT 1 FROM " + header +
                    " WHERE WindowType = ?1 AND ForeNum IS ?2 AND ForeIndex IS ?3 AND SelectedWindowIndex IS ?4"
                    " AND PageLayoutIndex IS ?5 AND TourRoundRate IS ?6)";
    replaceWindow = "REPLACE INTO " + windows +
                    " (WindowType, WindowIndex, DeviceID, ChannelID, GroupID, IsLocal, Quality, DisplayMode,"
                    " VoiceEnable) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)";
    deleteWindow = "DELETE FROM " + windows + " WHERE WindowType = ?1 AND WindowIndex = ?2";
    updateQuality = "UPDATE " + windows + " SET Quality = ?3 WHERE WindowType = ?1 AND WindowIndex = ?2";
    updateVoice = "UPDATE " + windows + " SET VoiceEnable = ?3 WHERE WindowType = ?1 AND WindowIndex = ?2";
}

bool WindowConfigStore::open(const std::string& path, const std::string& prefix) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (open_ || path.empty()) return false;
    if (!isPlainName(prefix)) {
        kutil::Log::print(kutil::Log::Error, kTag, "refused table prefix\n");
        return false;
    }
    if (db_.open(path) != 0) {
        db_.close();
        return false;
    }
    Statements sql(prefix);
    std::shared_ptr<WindowConfigFileLock> fileLock = WindowConfigFileLock::forPath(path);
    WindowConfigFileLock::Turn turn(*fileLock);
    const std::string busy = "PRAGMA busy_timeout = " + std::to_string(kBusyTimeoutMs);
    if (db_.exec(busy, nullptr, nullptr) != 0 || db_.exec(sql.createHeader, nullptr, nullptr) != 0 ||
        db_.exec(sql.createWindows, nullptr, nullptr) != 0) {
        db_.close();
        return false;
    }
    sql_ = std::move(sql);
    fileLock_ = std::move(fileLock);
    open_ = true;
    return true;
}

bool WindowConfigStore::close() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = false;
    const bool closed = db_.close() == 0;
    fileLock_.reset();
    return closed;
}

bool WindowConfigStore::isOpen() {
    std::lock_guard<std::mutex> lock(mutex_);
    return open_;
}

bool WindowConfigStore::load(const std::string& type, WindowConfigRecord& record) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!open_) return false;
    WindowConfigFileLock::Turn turn(*fileLock_);
    // One read transaction, so the header and the windows come from the same
    // state of the file.
    if (db_.exec("BEGIN", nullptr, nullptr) != 0) return false;
    std::optional<HeaderColumns> headerColumns;
    const int headerRc = db_.execBound(sql_.selectHeader, {SqlValue(type)}, [&](const Statement& row) {
        if (!headerColumns) headerColumns.emplace(row);
        readHeaderRow(row, *headerColumns, record);
        return true;
    });
    std::optional<WindowColumns> windowColumns;
    const int windowsRc = headerRc != 0 ? headerRc
                                        : db_.execBound(sql_.selectWindows, {SqlValue(type)}, [&](const Statement& row) {
                                              if (!windowColumns) windowColumns.emplace(row);
                                              readWindowRow(row, *windowColumns, record);
                                              return true;
                                          });
    const int endRc = db_.exec("COMMIT", nullptr, nullptr);
    return headerRc == 0 && windowsRc == 0 && endRc == 0;
}

bool WindowConfigStore::saveAll(const std::string& type, const WindowConfigRecord& record) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!open_) return false;
    WindowConfigFileLock::Turn turn(*fileLock_);
    if (runSaveAll(type, record)) return true;
    db_.exec("ROLLBACK", nullptr, nullptr);
    kutil::Log::print(kutil::Log::Error, kTag, "windows of %s not saved\n", type.c_str());
    return false;
}

bool WindowConfigStore::runSaveAll(const std::string& type, const WindowConfigRecord& record) {
    // IMMEDIATE takes the write lock at once: a deferred transaction that
    // meets the other connection's write could only fail, not wait.
    if (db_.exec("BEGIN IMMEDIATE", nullptr, nullptr) != 0) return false;
    if (db_.execBound(sql_.replaceHeader, {SqlValue(type), record.ForeNum, record.ForeIndex,
                                           record.SelectedWindowIndex, record.PageLayoutIndex,
                                           record.TourRoundRate}) != 0)
        return false;
    for (int32_t i = 0; i < kMaxWindows; ++i) {
        const WindowConfigEntry& w = record.windows[static_cast<size_t>(i)];
        const int rc = w.isOccupied()
                           ? db_.execBound(sql_.replaceWindow,
                                           {SqlValue(type), i, SqlValue(w.DeviceID), w.ChannelID, SqlValue(w.GroupID),
                                            w.IsLocal ? 1 : 0, w.Quality, w.DisplayMode, w.VoiceEnable})
                           : db_.execBound(sql_.deleteWindow, {SqlValue(type), i});
        if (rc != 0) return false;
    }
    return db_.exec("COMMIT", nullptr, nullptr) == 0;
}

bool WindowConfigStore::saveWindowConfig(const std::string& type, const WindowConfigRecord& record) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!open_) return false;
    WindowConfigFileLock::Turn turn(*fileLock_);
    return db_.execBound(sql_.replaceHeader, {SqlValue(type), record.ForeNum, record.ForeIndex,
                                              record.SelectedWindowIndex, record.PageLayoutIndex,
                                              record.TourRoundRate}) == 0;
}

bool WindowConfigStore::deleteWindowInfo(const std::string& type, int32_t windowIndex) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!open_) return false;
    WindowConfigFileLock::Turn turn(*fileLock_);
    return db_.execBound(sql_.deleteWindow, {SqlValue(type), windowIndex}) == 0;
}

bool WindowConfigStore::updateWindowInfoColumn(const std::string& type, int32_t windowIndex, Column column,
                                               int32_t value) {
    if (!WindowConfigRecord::isWindowIndex(windowIndex)) return false;
    std::lock_guard<std::mutex> lock(mutex_);
    if (!open_) return false;
    WindowConfigFileLock::Turn turn(*fileLock_);
    const std::string& sql = column == Column::Quality ? sql_.updateQuality : sql_.updateVoice;
    return db_.execBound(sql, {SqlValue(type), windowIndex, value}) == 0;
}

bool WindowConfigStore::updateWindowInfoColumn(const std::string& type, int32_t windowIndex,
                                               const std::string& column, int32_t value) {
    if (column == "Quality") return updateWindowInfoColumn(type, windowIndex, Column::Quality, value);
    if (column == "VoiceEnable") return updateWindowInfoColumn(type, windowIndex, Column::VoiceEnable, value);
    return false;
}

}  // namespace kbusiness::media
