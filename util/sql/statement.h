#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

#include "util/sql/sql_value.h"

struct sqlite3;
struct sqlite3_stmt;

namespace kutil::sql {

// One prepared statement, finalised when the object goes away. Results are
// SQLite codes (0 SQLITE_OK, 100 SQLITE_ROW, 101 SQLITE_DONE, others errors).
//
// Threads: a statement belongs to its connection; use it only while holding
// whatever serialises that connection (SQLite::execBound does).
class Statement {
public:
    Statement() = default;
    ~Statement();
    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&& other) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    // Prepares the first statement of `sql`. Returns the SQLite code; `out`
    // holds no statement unless the result is 0. Text that holds no statement
    // (empty, only a comment) gives SQLITE_MISUSE.
    static int prepare(sqlite3* db, const std::string& sql, Statement* out);

    bool valid() const { return stmt_ != nullptr; }
    sqlite3_stmt* handle() const { return stmt_; }

    // Parameters count from 1.
    int bind(int index, const SqlValue& value);
    // Binds values to parameters 1, 2, ...; more values than parameters is
    // SQLITE_RANGE, fewer leaves the rest NULL.
    int bindAll(const SqlValue* values, size_t count);
    int bindAll(std::initializer_list<SqlValue> values) {
        return bindAll(values.begin(), values.size());
    }

    int step();
    // Rewinds for another run and clears every binding.
    int reset();
    void finalize();

    // The current row, valid after step() returned SQLITE_ROW.
    int columnCount() const;
    const char* columnName(int column) const;
    // -1 when no column has this name.
    int columnIndex(const char* name) const;
    // SQLITE_INTEGER, SQLITE_FLOAT, SQLITE_TEXT, SQLITE_BLOB or SQLITE_NULL.
    int columnType(int column) const;
    bool isNull(int column) const;
    int64_t columnInt64(int column) const;
    double columnDouble(int column) const;
    // The value as text (integers in decimal); empty for NULL.
    std::string columnText(int column) const;
    // The bytes of a blob or text value; null and 0 for NULL or an empty value.
    const void* columnBlob(int column) const;
    int columnBytes(int column) const;

private:
    explicit Statement(sqlite3_stmt* stmt) : stmt_(stmt) {}

    sqlite3_stmt* stmt_ = nullptr;  // owned
};

}  // namespace kutil::sql
