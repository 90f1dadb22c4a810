#pragma once

#include <string>

#include "app/play/play_extended_info.h"
#include "util/sql/sqlite_encrypted.h"

// Per-device play settings of the current user: the keyed file
// "playExtendedInfo.db" in the user's data folder, one row per device id
// holding the settings as a compact JSON object.
//
// Reads never fail: a missing row, a Data text that is not JSON, or a member
// of the wrong type gives the defaults, and the next write replaces the row.
// A failed write leaves the old row (the wrapper logs the statement error).
//
// Threads: the GUI thread; the wrapper serialises statements on its own lock.
class PlayExtendedInfoSqlite {
public:
    static constexpr const char* kFileName = "playExtendedInfo.db";
    // open with an empty folder.
    static constexpr int kNoFolder = -1;

    PlayExtendedInfoSqlite() = default;
    ~PlayExtendedInfoSqlite() { db_.close(); }
    PlayExtendedInfoSqlite(const PlayExtendedInfoSqlite&) = delete;
    PlayExtendedInfoSqlite& operator=(const PlayExtendedInfoSqlite&) = delete;

    // Closes what was open and opens folder + "/playExtendedInfo.db" under
    // the key registered for it (a plain file is migrated to the key), then
    // creates the table. An empty folder returns kNoFolder and leaves the
    // connection as it was; a file that cannot be opened returns the
    // wrapper's code and the store stays closed.
    int open(const std::string& folder);
    int close() { return db_.close(); }
    bool isOpen() const { return db_.isOpen(); }

    int previewScaleMode(const std::string& deviceId);
    int setPreviewScaleMode(const std::string& deviceId, int mode);

    // The whole record of a device, defaults for what is missing or unreadable.
    PlayExtendedInfo read(const std::string& deviceId);
    int write(const std::string& deviceId, const PlayExtendedInfo& info);

    // The stored form of a record, and the record a Data text reads as.
    static std::string toData(const PlayExtendedInfo& info);
    static PlayExtendedInfo fromData(const std::string& data);

private:
    kutil::sql::SQLiteEncrypted db_;
};
