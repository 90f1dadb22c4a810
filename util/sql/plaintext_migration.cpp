#include "util/sql/plaintext_migration.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdint>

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
    int closed = plain.closeDb();
    if (rc == 0) rc = closed;
    if (rc == 0 && !syncPath(tempPath, O_RDONLY)) rc = kFileError;
    if (rc == 0 && ::rename(tempPath.c_str(), path.c_str()) != 0) rc = kFileError;
    if (rc != 0) {
        if (rc == kFileError)
            Log::print(Log::Error, kTag, "migration: file step failed (errno %d)\n", errno);
        removeIfPresent(tempJournal);
        removeIfPresent(tempPath);
        return rc;
    }
    // The rename itself is durable once the folder is flushed.
    syncPath(folderOf(path), O_RDONLY | O_DIRECTORY);
    return 0;
}

}  // namespace kutil::sql
