#include "app/account/user_data_folder_manager.h"

#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>

#include <openssl/sha.h>

#include "app/account/user_database_key.h"
#include "util/log/log.h"

namespace {

constexpr const char* kTag = "UserDataFolderManager";

const char kCreateSql[] = "CREATE TABLE IF NOT EXISTS UserDataFolderInfo (FolderName TEXT PRIMARY KEY, LoginTime INTEGER)";

// Creates `path` and every missing parent with mode 0700; true when it is a
// folder afterwards.
bool makeFolders(const std::string& path) {
    for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        const std::string part = path.substr(0, slash);
        if (!part.empty() && mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
        if (slash == std::string::npos) break;
    }
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    chmod(path.c_str(), 0700);
    return true;
}

int removeEntry(const char* path, const struct stat*, int flag, struct FTW*) {
    // Depth first and physical: a symbolic link is removed as a link, its
    // target is never entered.
    const int rc = (flag == FTW_DP) ? rmdir(path) : unlink(path);
    return rc == 0 || errno == ENOENT ? 0 : -1;
}

// Removes `path` with everything in it; true also when it did not exist.
bool removeTree(const std::string& path) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) return errno == ENOENT;
    if (!S_ISDIR(st.st_mode)) return unlink(path.c_str()) == 0;
    return nftw(path.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS | FTW_MOUNT) == 0;
}

// A name that stays one entry directly inside the root.
bool isSafeName(const std::string& name) {
    if (name.empty() || name.find('/') != std::string::npos || name.find('\0') != std::string::npos) return false;
    return name.find_first_not_of('.') != std::string::npos;
}

std::string shortened(const std::string& name) {
    if (name.size() <= UserDataFolderManager::kMaxNameBytes) return name;
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(name.data()), name.size(), digest);
    std::string out = name.substr(0, UserDataFolderManager::kCutNameBytes) + "~";
    static const char kHex[] = "0123456789abcdef";
    for (size_t i = 0; i < UserDataFolderManager::kHashHexDigits / 2; ++i) {
        out += kHex[digest[i] >> 4];
        out += kHex[digest[i] & 15];
    }
    return out;
}

}  // namespace

UserDataFolderManager& UserDataFolderManager::instance() {
    static UserDataFolderManager manager;
    return manager;
}

UserDataFolderManager::~UserDataFolderManager() { close(); }

int UserDataFolderManager::open(const std::string& dataRoot) {
    dataRoot_ = dataRoot;
    while (dataRoot_.size() > 1 && dataRoot_.back() == '/') dataRoot_.pop_back();
    if (dataRoot_.empty()) return kFailed;
    if (!makeFolders(dataRoot_)) {
        kutil::Log::print(kutil::Log::Error, kTag, "data root cannot be made: %d", errno);
        return kFailed;
    }
    const std::string path = dataRoot_ + "/" + kDatabaseName;
    if (!registerUserDatabaseKey(path)) return kutil::sql::SQLite::kKeyMissing;
    int rc = db_.open(path);
    if (rc != 0 && rc != kutil::sql::SQLite::kAlreadyOpen) {
        db_.closeDb();
        kutil::Log::print(kutil::Log::Error, kTag, "folder list cannot be opened: %d", rc);
        return rc;
    }
    chmod(path.c_str(), 0600);
    return db_.execBound(kCreateSql, {});
}

void UserDataFolderManager::close() { db_.closeDb(); }

std::string UserDataFolderManager::encodeFolderName(const std::string& key, bool escapeUpperCase) {
    std::string out;
    out.reserve(key.size() + 8);
    for (const char c : key) {
        switch (c) {
            case '\\': out += "%b"; break;
            case '/': out += "%f"; break;
            case ':': out += "%c"; break;
            case '*': out += "%s"; break;
            case '?': out += "%q"; break;
            case '"': out += "%d"; break;
            case '<': out += "%l"; break;
            case '>': out += "%g"; break;
            case '|': out += "%v"; break;
            case '%': out += "%p"; break;
            case '+': out += "%a"; break;
            default:
                if (escapeUpperCase && c >= 'A' && c <= 'Z') {
                    out += '+';
                    out += static_cast<char>(c - 'A' + 'a');
                } else {
                    out += c;
                }
        }
    }
    return shortened(out);
}

int UserDataFolderManager::registerFolder(const std::string& userKey, int64_t loginTime, bool escapeUpperCase) {
    const UserDataFolderRecord record{encodeFolderName(userKey, escapeUpperCase), loginTime};
    if (hasFolder(record.folderName)) {
        updateLoginTime(record);
    } else {
        insertFolder(record);
    }
    currentFolder_ = dataRoot_ + "/" + record.folderName;
    // A dot-only name (a user key of dots) would be the root or its parent.
    if (!isSafeName(record.folderName) || !makeFolders(currentFolder_)) {
        kutil::Log::print(kutil::Log::Error, kTag, "user folder cannot be made");
        return kFailed;
    }
    return 0;
}

int UserDataFolderManager::removeOldFolders() {
    // No login this run (or its list could not be opened): nothing was
    // recorded, and a statement on the closed store only fails.
    if (!db_.isOpen()) return 0;
    int64_t count = 0;
    if (const int rc = folderCount(&count); rc != 0) return rc > 0 ? -rc : rc;
    if (count < kCleanThreshold) return 0;
    std::list<UserDataFolderRecord> oldest;
    if (const int rc = oldestFolders(kCleanBatch, oldest); rc != 0) return rc > 0 ? -rc : rc;
    int removed = 0;
    for (const UserDataFolderRecord& record : oldest) {
        if (!isSafeName(record.folderName)) continue;
        if (removeTree(dataRoot_ + "/" + record.folderName) && deleteFolderRow(record.folderName) == 0) ++removed;
    }
    return removed;
}

bool UserDataFolderManager::hasFolder(const std::string& name) {
    bool found = false;
    const int rc = db_.execBound("SELECT * FROM UserDataFolderInfo WHERE FolderName = ?1;", {name},
                                 [&](const kutil::sql::Statement&) {
                                     found = true;
                                     return true;
                                 });
    return rc == 0 && found;
}

int UserDataFolderManager::insertFolder(const UserDataFolderRecord& record) {
    return db_.execBound("INSERT OR REPLACE INTO UserDataFolderInfo (FolderName, LoginTime) VALUES (?1, ?2);",
                         {record.folderName, record.loginTime});
}

int UserDataFolderManager::updateLoginTime(const UserDataFolderRecord& record) {
    return db_.execBound("UPDATE UserDataFolderInfo SET LoginTime = ?1 WHERE FolderName = ?2;",
                         {record.loginTime, record.folderName});
}

int UserDataFolderManager::deleteFolderRow(const std::string& name) {
    return db_.execBound("DELETE FROM UserDataFolderInfo WHERE FolderName = ?1;", {name});
}

int UserDataFolderManager::oldestFolders(int limit, std::list<UserDataFolderRecord>& out) {
    out.clear();
    return db_.execBound("SELECT FolderName, LoginTime FROM UserDataFolderInfo ORDER BY LoginTime ASC LIMIT ?1;",
                         {limit < 0 ? 0 : limit}, [&](const kutil::sql::Statement& row) {
                             out.push_back({row.columnText(0), row.columnInt64(1)});
                             return true;
                         });
}

int UserDataFolderManager::folderCount(int64_t* count) {
    return db_.execBound("SELECT COUNT(*) FROM UserDataFolderInfo;", {}, [&](const kutil::sql::Statement& row) {
        *count = row.columnInt64(0);
        return true;
    });
}
