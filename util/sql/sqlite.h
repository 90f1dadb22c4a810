#pragma once

#include <functional>
#include <initializer_list>
#include <string>
#include <unordered_map>
#include <vector>

#include "util/sql/sql_value.h"
#include "util/sql/statement.h"

struct sqlite3;
struct sqlite3_mutex;

namespace kutil::sql {

// One SQLite (SQLCipher) connection with one lock. Statements on one object
// run one at a time on any number of threads; open, close and rekey belong
// to the owner while no other thread uses the object.
//
// Results: 0 success, a positive SQLite code passed through, or one of the
// negative codes below.
class SQLite {
public:
    enum Result : int {
        kAlreadyOpen = -6,  // open while a connection is held
        kNotOpen = -8,      // rekey without an open connection
        kKeyRefused = -9,   // a key was given, no cipher was attached, and the key was not accepted
        kKeyMissing = -10,  // a cipher is attached and no key was given
        // Migration refused, the plaintext store left as it was: another
        // connection holds the store (in a transaction, or open in WAL mode),
        // or a write-ahead log lies beside it. Try again once it is released.
        kStoreInUse = -11,
    };

    // The standard sqlite3_exec row callback: every value as text, null for NULL.
    using RowCallback = int (*)(void* arg, int columnCount, char** values, char** columnNames);
    // Called once per result row of execBound; returning false stops the
    // statement (the result is then SQLITE_ABORT).
    using RowHandler = std::function<bool(const Statement& row)>;

    SQLite() = default;
    ~SQLite();
    SQLite(const SQLite&) = delete;
    SQLite& operator=(const SQLite&) = delete;

    int open(const char* path);
    // Opens (creating a missing file with mode 0600) and applies the key. The
    // key goes to SQLCipher as given: a passphrase, or x'<64 hex digits>' for a
    // raw 256-bit key. A null key or a length <= 0 means no key. The path is
    // taken as the file system's bytes (UTF-8).
    int openWithKey(const char* path, const char* key, int keyLength);
    // Closes the connection and frees the lock; the object is closed afterwards
    // even when SQLite reports an error. 0 when nothing was open.
    int closeDb();

    // Runs one or more statements; callback may be null.
    int execDb(const std::string& sql, RowCallback callback, void* arg);
    // Runs one statement whose single parameter takes `length` bytes as a blob.
    // 0 when it completed, 100 (SQLITE_ROW) when it produced a row, else the
    // first failing code (nothing runs when the bind fails).
    int execBlob(const std::string& sql, const void* data, int length);

    // Prepares one statement, binds `params` to ?1, ?2, ..., steps it through
    // every row and hands each row to `onRow`. 0 when it completed.
    int execBound(const std::string& sql, std::initializer_list<SqlValue> params,
                  const RowHandler& onRow = {});
    int execBound(const std::string& sql, const std::vector<SqlValue>& params,
                  const RowHandler& onRow = {});
    // Runs one statement once per row of parameters inside one transaction:
    // all rows are stored, or none. An empty batch does nothing and returns 0.
    int execBatch(const std::string& sql, const std::vector<std::vector<SqlValue>>& rows);
    // The whole content of a table replaced: `clearSql` (a DELETE), then
    // `sql` once per row, in one transaction under the connection's lock, so
    // no other statement runs between them. A failing statement rolls back:
    // the table keeps the rows it had. No rows leaves the table empty.
    int replaceAll(const std::string& clearSql, const std::string& sql,
                   const std::vector<std::vector<SqlValue>>& rows);

    // The statements of one transaction(), valid only inside its body; they
    // run under the lock that transaction() holds.
    class Transaction {
    public:
        Transaction(const Transaction&) = delete;
        Transaction& operator=(const Transaction&) = delete;
        // As SQLite::execBound.
        int execBound(const std::string& sql, std::initializer_list<SqlValue> params,
                      const RowHandler& onRow = {});
        int execBound(const std::string& sql, const std::vector<SqlValue>& params,
                      const RowHandler& onRow = {});
        // Statements without parameters (savepoints); 0 or the failing code.
        int exec(const std::string& sql);

    private:
        friend class SQLite;
        explicit Transaction(SQLite& db) : db_(db) {}
        SQLite& db_;
    };
    // Runs `body` between BEGIN IMMEDIATE and COMMIT under the connection's
    // lock, so no statement of another thread runs inside the transaction.
    // A body that returns false, or a failing COMMIT, rolls everything back.
    // 0 when committed; SQLITE_ABORT when the body gave false; else the code
    // of the failing BEGIN or COMMIT. The body uses only the Transaction's
    // statements: the other calls of this object would wait for the lock.
    int transaction(const std::function<bool(Transaction&)>& body);

    // Re-encrypts the main database with the new key (same form as
    // openWithKey). kNotOpen when closed.
    int rekey(const void* key, int keyLength);

    bool isOpen() const { return db_ != nullptr; }
    // How many parameters one statement of this connection may bind (999 on
    // the engines Debian ships); 1 while closed. A longer list bound into
    // "IN (...)" runs in parts of at most this many.
    size_t variableLimit() const;
    // "?, ?, ..." with `count` parameters, for a list bound into "IN (...)".
    static std::string placeholders(size_t count);
    // The connection, for callers that need SQLite calls of their own; they
    // take no lock of this object.
    sqlite3* handle() const { return db_; }

private:
    // execBatch and replaceAll: `clearSql` (when not null) and the rows in
    // one transaction; the caller holds the lock.
    int batchLocked(const std::string* clearSql, const std::string& sql,
                    const std::vector<std::vector<SqlValue>>& rows);
    int execBoundLocked(const std::string& sql, const SqlValue* params, size_t count,
                        const RowHandler& onRow);
    // The prepared statement of `sql`, from the cache or prepared now; null
    // with the code in *rc when it cannot be prepared.
    Statement* cachedStatement(const std::string& sql, int* rc);
    void logError(int rc) const;

    // Statements kept prepared beyond this many are all dropped at once.
    static constexpr size_t kMaxCachedStatements = 64;

    sqlite3* db_ = nullptr;           // owned; null while closed
    sqlite3_mutex* mutex_ = nullptr;  // owned; serialises the exec calls on db_
    // Prepared statements by their SQL text, reset after every use; guarded
    // by mutex_ and finalised before the connection closes.
    std::unordered_map<std::string, Statement> statements_;
};

}  // namespace kutil::sql
