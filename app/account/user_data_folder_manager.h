#pragma once

#include <cstdint>
#include <list>
#include <string>

#include "util/sql/sqlite_encrypted.h"

// One row of the folder list: a folder's name under the data root and the
// time of the last login into it (seconds since 1970, UTC).
struct UserDataFolderRecord {
    std::string folderName;
    int64_t loginTime = 0;
};

// Every login gets a folder of its own under the data root, in which the
// per-user stores live. The list of folders with their last login time is
// kept in the keyed "userFolderInfo.db"; the shell removes the least
// recently used folders at shutdown once there are 200 or more.
//
// Folders and the root are made 0700. A folder name never leaves the root:
// the encoding escapes "/" and "\", and removal refuses names with "/" or
// made of dots only, follows no symbolic link and stays on the root's side.
//
// Threads: the GUI thread only (login flow, store construction, shutdown).
class UserDataFolderManager {
public:
    // Result of open with an empty root and of a folder that cannot be made.
    static constexpr int kFailed = -1;
    static constexpr const char* kDatabaseName = "userFolderInfo.db";
    // removeOldFolders: from this many rows on, this many of the oldest go.
    static constexpr int64_t kCleanThreshold = 200;
    static constexpr int kCleanBatch = 20;
    // Longer encoded names are cut to kCutNameBytes and given "~" and
    // kHashHexDigits hex digits of their SHA-256, so they stay distinct
    // and within the file system's name limit.
    static constexpr size_t kMaxNameBytes = 200;
    static constexpr size_t kCutNameBytes = 150;
    static constexpr size_t kHashHexDigits = 16;

    static UserDataFolderManager& instance();

    UserDataFolderManager() = default;
    ~UserDataFolderManager();
    UserDataFolderManager(const UserDataFolderManager&) = delete;
    UserDataFolderManager& operator=(const UserDataFolderManager&) = delete;

    // Keeps the root and opens its database; 0, kFailed for an empty root,
    // else the database's code.
    int open(const std::string& dataRoot);
    void close();

    // Records the login's folder, makes it current and creates it: 0, or
    // kFailed when the folder cannot be made (the session must not start).
    int registerFolder(const std::string& userKey, int64_t loginTime, bool escapeUpperCase);
    // The full path of the current folder ("/"-separated); empty before the
    // first registration.
    std::string currentFolder() const { return currentFolder_; }

    // Removes the kCleanBatch least recently used folders once there are
    // kCleanThreshold rows or more; a folder that cannot be removed, or
    // whose name is refused, keeps its row. The number removed (0 while
    // the list is not open), or a negative database code.
    int removeOldFolders();

    static std::string encodeFolderName(const std::string& key, bool escapeUpperCase);

    // Database operations, all with bound parameters; the wrapper's codes.
    bool hasFolder(const std::string& name);
    int insertFolder(const UserDataFolderRecord& record);
    int updateLoginTime(const UserDataFolderRecord& record);
    int deleteFolderRow(const std::string& name);
    int oldestFolders(int limit, std::list<UserDataFolderRecord>& out);
    int folderCount(int64_t* count);

private:
    kutil::sql::SQLiteEncrypted db_;
    std::string dataRoot_;
    std::string currentFolder_;
};
