#include "util/sql/sqlite.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "util/log/log.h"
#include "util/sql/cipher_functions.h"

namespace kutil::sql {

namespace {

const char kTag[] = "SQLite";

// Names SQLite treats as something other than a file path.
bool isSpecialName(const char* path) {
    return path[0] == '\0' || std::strcmp(path, ":memory:") == 0 ||
           std::strncmp(path, "file:", 5) == 0;
}

// SQLite creates files with 0644 less the umask; a store must not be
// readable by other users, so a missing file is created 0600 first. The
// journal files SQLite makes later take the database file's mode.
void createPrivateFile(const char* path) {
    if (isSpecialName(path)) return;
    int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) ::close(fd);
}

class MutexHold {
public:
    explicit MutexHold(sqlite3_mutex* m) : m_(m) { sqlite3_mutex_enter(m_); }
    ~MutexHold() { sqlite3_mutex_leave(m_); }
    MutexHold(const MutexHold&) = delete;
    MutexHold& operator=(const MutexHold&) = delete;

private:
    sqlite3_mutex* m_;
};

}  // namespace

SQLite::~SQLite() { closeDb(); }

size_t SQLite::variableLimit() const {
    const int limit = db_ ? sqlite3_limit(db_, SQLITE_LIMIT_VARIABLE_NUMBER, -1) : 0;
    return limit > 0 ? static_cast<size_t>(limit) : 1;
}

std::string SQLite::placeholders(size_t count) {
    std::string text;
    text.reserve(count * 3);
    for (size_t i = 0; i < count; ++i) text += i == 0 ? "?" : ", ?";
    return text;
}

int SQLite::open(const char* path) { return openWithKey(path, nullptr, 0); }

int SQLite::openWithKey(const char* path, const char* key, int keyLength) {
    if (!mutex_) mutex_ = sqlite3_mutex_alloc(SQLITE_MUTEX_FAST);
    if (db_) return kAlreadyOpen;
    if (!path) return SQLITE_MISUSE;

    createPrivateFile(path);
    int rc = sqlite3_open(path, &db_);
    if (rc != SQLITE_OK) {
        Log::print(Log::Error, kTag, "Can't open database: %s\n",
                   db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc));
        return rc;
    }

    const bool haveKey = key && keyLength > 0;
    switch (lum_sqlite3_isEncrypted(db_)) {
        case kCipherAttached:
            return haveKey ? lum_sqlite3_key(db_, key, keyLength) : kKeyMissing;
        case kNoCipher:
            if (!haveKey) return 0;
            return lum_sqlite3_key(db_, key, keyLength) != 0 ? kKeyRefused : 0;
        default:
            return 1;
    }
}

int SQLite::closeDb() {
    int rc = 0;
    // A statement left prepared would keep the connection from closing.
    statements_.clear();
    if (db_) {
        rc = sqlite3_close(db_);
        if (rc != SQLITE_OK) {
            Log::print(Log::Error, kTag, "Close database error: %s\n", sqlite3_errmsg(db_));
            // The handle is dropped all the same; SQLite frees it once its
            // last statement is finalised.
            sqlite3_close_v2(db_);
        }
        db_ = nullptr;
    }
    if (mutex_) {
        sqlite3_mutex_free(mutex_);
        mutex_ = nullptr;
    }
    return rc;
}

int SQLite::execDb(const std::string& sql, RowCallback callback, void* arg) {
    if (!db_) {
        logError(SQLITE_MISUSE);
        return SQLITE_MISUSE;
    }
    char* message = nullptr;
    int rc;
    {
        MutexHold hold(mutex_);
        rc = sqlite3_exec(db_, sql.c_str(), callback, arg, &message);
    }
    if (rc != SQLITE_OK) {
        Log::print(Log::Error, kTag, "database error: %s\n",
                   message ? message : sqlite3_errstr(rc));
        sqlite3_free(message);
        return rc;
    }
    sqlite3_free(message);
    return 0;
}

int SQLite::execBlob(const std::string& sql, const void* data, int length) {
    MutexHold hold(mutex_);
    int rc = SQLITE_MISUSE;
    Statement* stmt = db_ ? cachedStatement(sql, &rc) : nullptr;
    if (!stmt) return rc;
    rc = stmt->bind(1, length > 0 ? SqlValue::blob(data, static_cast<size_t>(length))
                                  : SqlValue::blob(nullptr, 0));
    if (rc == SQLITE_OK) rc = stmt->step();
    stmt->reset();
    return rc == SQLITE_DONE ? 0 : rc;
}

Statement* SQLite::cachedStatement(const std::string& sql, int* rc) {
    auto it = statements_.find(sql);
    if (it != statements_.end()) {
        *rc = SQLITE_OK;
        return &it->second;
    }
    Statement stmt;
    *rc = Statement::prepare(db_, sql, &stmt);
    if (*rc != SQLITE_OK) return nullptr;
    if (statements_.size() >= kMaxCachedStatements) statements_.clear();
    return &statements_.emplace(sql, std::move(stmt)).first->second;
}

int SQLite::execBound(const std::string& sql, std::initializer_list<SqlValue> params,
                      const RowHandler& onRow) {
    MutexHold hold(mutex_);
    return execBoundLocked(sql, params.begin(), params.size(), onRow);
}

int SQLite::execBound(const std::string& sql, const std::vector<SqlValue>& params,
                      const RowHandler& onRow) {
    MutexHold hold(mutex_);
    return execBoundLocked(sql, params.data(), params.size(), onRow);
}

int SQLite::execBoundLocked(const std::string& sql, const SqlValue* params, size_t count,
                            const RowHandler& onRow) {
    // A closed store fails every statement as execDb does, log line included.
    if (!db_) {
        logError(SQLITE_MISUSE);
        return SQLITE_MISUSE;
    }
    int rc = SQLITE_OK;
    Statement* stmt = cachedStatement(sql, &rc);
    if (stmt) rc = stmt->bindAll(params, count);
    if (rc != SQLITE_OK) {
        logError(rc);
        if (stmt) stmt->reset();
        return rc;
    }
    bool stopped = false;
    while ((rc = stmt->step()) == SQLITE_ROW) {
        if (onRow && !onRow(*stmt)) {
            stopped = true;
            break;
        }
    }
    stmt->reset();
    if (stopped) return SQLITE_ABORT;
    if (rc != SQLITE_DONE) {
        logError(rc);
        return rc;
    }
    return 0;
}

int SQLite::execBatch(const std::string& sql, const std::vector<std::vector<SqlValue>>& rows) {
    if (rows.empty()) return 0;
    MutexHold hold(mutex_);
    return batchLocked(nullptr, sql, rows);
}

int SQLite::replaceAll(const std::string& clearSql, const std::string& sql,
                       const std::vector<std::vector<SqlValue>>& rows) {
    MutexHold hold(mutex_);
    return batchLocked(&clearSql, sql, rows);
}

int SQLite::Transaction::execBound(const std::string& sql, std::initializer_list<SqlValue> params,
                                   const RowHandler& onRow) {
    return db_.execBoundLocked(sql, params.begin(), params.size(), onRow);
}

int SQLite::Transaction::execBound(const std::string& sql, const std::vector<SqlValue>& params,
                                   const RowHandler& onRow) {
    return db_.execBoundLocked(sql, params.data(), params.size(), onRow);
}

int SQLite::Transaction::exec(const std::string& sql) {
    const int rc = sqlite3_exec(db_.db_, sql.c_str(), nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) db_.logError(rc);
    return rc;
}

int SQLite::transaction(const std::function<bool(Transaction&)>& body) {
    MutexHold hold(mutex_);
    if (!db_) {
        logError(SQLITE_MISUSE);
        return SQLITE_MISUSE;
    }
    int rc = sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) {
        logError(rc);
        return rc;
    }
    Transaction statements(*this);
    if (!body(statements)) {
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        return SQLITE_ABORT;
    }
    rc = sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK) return 0;
    logError(rc);
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    return rc;
}

int SQLite::batchLocked(const std::string* clearSql, const std::string& sql,
                        const std::vector<std::vector<SqlValue>>& rows) {
    if (!db_) {
        logError(SQLITE_MISUSE);
        return SQLITE_MISUSE;
    }
    int rc = sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) {
        logError(rc);
        return rc;
    }
    if (clearSql) rc = sqlite3_exec(db_, clearSql->c_str(), nullptr, nullptr, nullptr);
    Statement stmt;
    if (rc == SQLITE_OK && !rows.empty()) rc = Statement::prepare(db_, sql, &stmt);
    for (size_t i = 0; rc == SQLITE_OK && i < rows.size(); ++i) {
        rc = stmt.bindAll(rows[i].data(), rows[i].size());
        if (rc != SQLITE_OK) break;
        rc = stmt.step();
        if (rc == SQLITE_DONE || rc == SQLITE_ROW) rc = stmt.reset();
    }
    if (rc == SQLITE_OK) {
        stmt.finalize();
        rc = sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
        if (rc == SQLITE_OK) return 0;
    }
    logError(rc);
    stmt.finalize();
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    return rc;
}

int SQLite::rekey(const void* key, int keyLength) {
    if (!db_) return kNotOpen;
    return lum_sqlite3_rekey(db_, key, keyLength);
}

void SQLite::logError(int rc) const {
    // Bind and misuse failures do not set the connection's message: it still
    // says "not an error", or tells of an earlier failure. Only a message of
    // this very code is the reason.
    const bool ownMessage = db_ && (sqlite3_errcode(db_) & 0xFF) == (rc & 0xFF);
    const char* message = ownMessage ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
    Log::print(Log::Error, kTag, "database error: %s\n", message);
}

}  // namespace kutil::sql
