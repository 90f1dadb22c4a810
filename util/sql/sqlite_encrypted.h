#pragma once

#include <cstdint>
#include <string>

#include "util/sql/sqlite.h"

namespace kutil::sql {

// The keyed form of SQLite: `open` takes the key registered for the path
// (KeyRegistry) and converts a plaintext database into an encrypted one when
// a key is set for a file written without one. It also carries the
// operations of the `KeyValue` table (one row per key with an integer, a text
// and a blob column).
//
// Threads: as SQLite. Every KeyValue operation is one statement and is
// serialised on the object's lock; a read followed by a write is not atomic.
class SQLiteEncrypted : public SQLite {
public:
    // Results of the KeyValue operations.
    enum KeyValueResult : int {
        kKvFailed = -1,      // the statement failed (logged), or a text was read into a null output
        kKvShortBlob = -2,   // getBlob: the stored blob is shorter than the length asked for
        kKvNoRow = -3,       // no row has this key
        kKvWrongKind = -4,   // a value kind that does not belong to the column read
        kKvNull = -5,        // the row exists but the wanted column is NULL
        kKvNullBuffer = -7,  // getBlob with a null buffer
    };

    // The keyed open with migration; the results of SQLite::openWithKey, or
    // kStoreInUse (closed) when a plaintext store could not be migrated
    // because another connection holds it.
    int open(const std::string& path);
    int close() { return closeDb(); }
    int exec(const std::string& sql, RowCallback callback, void* arg) {
        return execDb(sql, callback, arg);
    }

    // The default key of every database without an entry of its own; the
    // first registration (or the first open, with an empty key) wins.
    static void setDefaultKey(std::string key);
    // The key of the database at `path` (as it will be passed to open).
    static void setKey(const std::string& path, std::string key);

    // KeyValue table.
    int openKeyValue(const char* path);
    bool createKeyValueTable();
    int closeKeyValue();
    int execSql(const std::string& sql, RowCallback callback, void* arg);

    int getInt(const std::string& key, int* value);
    int getInt64(const std::string& key, int64_t* value);
    int getUInt64(const std::string& key, uint64_t* value);
    int getString(const std::string& key, std::string* value);
    // Copies `length` bytes of the stored blob to `buffer`; never reads past
    // the stored value (a shorter blob is copied, the rest of the buffer is
    // zeroed, and the result is kKvShortBlob).
    int getBlob(const std::string& key, int length, void* buffer);
    // Adds 1 to *count when the key exists. Returns kKvFailed when the
    // statement failed, otherwise kKvNoRow (as every read that leaves its
    // result untouched).
    int countKey(const std::string& key, int* count);
    // Row callback for "PRAGMA user_version" through execSql: stores the
    // value in the int at `arg`.
    static int userVersionCallback(void* arg, int columnCount, char** values, char** names);

    int insertInt(const std::string& key, int value);
    int insertInt64(const std::string& key, int64_t value);
    int insertUInt64(const std::string& key, uint64_t value);
    int insertString(const std::string& key, const std::string& value);
    // A set replaces the whole row: the key then holds this value only.
    int setInt(const std::string& key, int value);
    int setInt64(const std::string& key, int64_t value);
    int setUInt64(const std::string& key, uint64_t value);
    int setString(const std::string& key, const std::string& value);
    int setBlob(const std::string& key, const void* data, int length);
    // An update of a missing key changes nothing and succeeds.
    int updateInt(const std::string& key, int value);
    int updateInt64(const std::string& key, int64_t value);
    int updateUInt64(const std::string& key, uint64_t value);
    int updateString(const std::string& key, const std::string& value);

    int deleteAll();
    // Deletes every key that starts with `prefix`: an exact, case-sensitive
    // comparison; "%" and "_" are ordinary characters.
    int deleteKeysLike(const std::string& prefix);

    static const char kCreateKeyValueSql[];

private:
    enum class Kind { Int, Int64, UInt64, Text, Blob };
    int readValue(const std::string& key, Kind kind, void* output, int length);
    int write(const char* sql, const std::string& key, const SqlValue& value);
};

}  // namespace kutil::sql
