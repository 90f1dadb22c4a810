#include "util/sql/plaintext_migration.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <string>

#include "util/log/log.h"
#include "util/sql/sqlite.h"

namespace kutil::sql {

namespace {

const char kTag[] = "SQLite";
constexpr int kFileError = -1;

bool removeIfPresent(const std::string& file) {
    return ::unlink(file.c_str()) == 0 || errno == ENOENT;
}

bool syncPath(const std::string& file, int flags) {
    int fd = ::open(file.c_str(), flags | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    return ok;
}

std::string folderOf(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Makes `plain` the only connection to the store before anything is copied;
// 0, SQLite::kStoreInUse, or the failing code. A store in WAL mode goes back
// to rollback mode first, which SQLite allows only while no other connection
// has it open, and which checkpoints the log into the store and removes it
// with its index: plaintext pages left there would sit beside the encrypted
// copy, and an open in WAL mode would read them as its own. The exclusive
// lock taken next is kept until `plain` closes (exclusive locking mode), so
// a connection inside a transaction makes the migration wait, and nobody
// reads or writes the store between the copy and the rename.
int holdAlone(SQLite& plain) {
    std::string mode;
    const auto readMode = [&](const Statement& row) {
        mode = row.columnText(0);
        return true;
    };
    int rc = plain.execBound("PRAGMA main.journal_mode;", {}, readMode);
    if (rc == 0 && mode == "wal") {
        rc = plain.execBound("PRAGMA main.journal_mode = DELETE;", {}, readMode);
        if (rc == 0 && mode == "wal") return SQLite::kStoreInUse;
    }
    if (rc == 0) {
        rc = plain.execDb("PRAGMA main.locking_mode = EXCLUSIVE; BEGIN EXCLUSIVE; COMMIT;",
                          nullptr, nullptr);
    }
    return rc == SQLITE_BUSY || rc == SQLITE_LOCKED ? int{SQLite::kStoreInUse} : rc;
}

// Steps that run on the plaintext connection; 0 or the failing code.
int exportEncrypted(SQLite& plain, const std::string& tempPath, const std::string& keySpec) {
    int rc = plain.execBound("ATTACH DATABASE ?1 AS encrypted KEY ?2;", {tempPath, keySpec});
    if (rc != 0) return rc;
    rc = plain.execBound("SELECT sqlcipher_export('encrypted');", {});
    int64_t userVersion = 0;
    if (rc == 0) {
        rc = plain.execBound("PRAGMA main.user_version;", {}, [&](const Statement& row) {
            userVersion = row.columnInt64(0);
            return true;
        });
    }
    if (rc == 0 && userVersion != 0) {
        // A pragma takes no parameters; the number is our own, written locale-free.
        char digits[24];
        auto end = std::to_chars(digits, digits + sizeof digits, userVersion).ptr;
        rc = plain.execDb("PRAGMA encrypted.user_version = " + std::string(digits, end) + ";",
                          nullptr, nullptr);
    }
    int detach = plain.execDb("DETACH DATABASE encrypted;", nullptr, nullptr);
    return rc != 0 ? rc : detach;
}

}  // namespace

std::string migrationTempPath(const std::string& path) { return path + "tmp"; }

int migratePlaintextToEncrypted(const std::string& path, const std::string& keySpec) {
    const std::string tempPath = migrationTempPath(path);
    const std::string tempJournal = tempPath + "-journal";

    SQLite plain;
    int rc = plain.open(path.c_str());
    // A file that does not read as plaintext (encrypted with another key, or
    // not a database) has nothing to migrate; stop before touching anything.
    if (rc == 0) rc = plain.execDb("SELECT count(*) FROM sqlite_master;", nullptr, nullptr);
    if (rc == 0) rc = holdAlone(plain);
    if (rc == SQLite::kStoreInUse) {
        Log::print(Log::Error, kTag, "migration: the store is held by another connection\n");
    }
    if (rc != 0) return rc;

    // A stale temporary file (or its journal) from an interrupted attempt
    // would be attached and rolled into the copy: start from nothing.
    if (!removeIfPresent(tempJournal) || !removeIfPresent(tempPath)) {
        Log::print(Log::Error, kTag,
                   "migration: cannot remove the stale temporary file (errno %d)\n", errno);
        return kFileError;
    }
    int fd = ::open(tempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        Log::print(Log::Error, kTag, "migration: cannot create the temporary file (errno %d)\n",
                   errno);
        return kFileError;
    }
    ::close(fd);

    rc = exportEncrypted(plain, tempPath, keySpec);
    if (rc == 0 && !syncPath(tempPath, O_RDONLY)) rc = kFileError;
    // While `plain` holds the lock no connection can start a log; should one
    // lie here anyway, the next open would take its pages into the
    // encrypted store, so stop.
    if (rc == 0 && ::access((path + "-wal").c_str(), F_OK) == 0) {
        Log::print(Log::Error, kTag, "migration: a write-ahead log lies beside the store\n");
        rc = SQLite::kStoreInUse;
    }
    // Renamed while `plain` still holds the store, then closed: closing
    // touches only the replaced file, which it has open.
    if (rc == 0 && ::rename(tempPath.c_str(), path.c_str()) != 0) rc = kFileError;
    if (rc == kFileError) {
        Log::print(Log::Error, kTag, "migration: file step failed (errno %d)\n", errno);
    }
    plain.closeDb();
    if (rc != 0) {
        removeIfPresent(tempJournal);
        removeIfPresent(tempPath);
        return rc;
    }
    // The rename itself is durable once the folder is flushed.
    syncPath(folderOf(path), O_RDONLY | O_DIRECTORY);
    return 0;
}

}  // namespace kutil::sql
