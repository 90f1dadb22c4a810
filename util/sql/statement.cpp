#include "util/sql/statement.h"

#include <sqlite3.h>

#include <climits>
#include <utility>

namespace kutil::sql {

Statement::~Statement() { finalize(); }

Statement::Statement(Statement&& other) noexcept : stmt_(std::exchange(other.stmt_, nullptr)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
    if (this != &other) {
        finalize();
        stmt_ = std::exchange(other.stmt_, nullptr);
    }
    return *this;
}

int Statement::prepare(sqlite3* db, const std::string& sql, Statement* out) {
    if (!out) return SQLITE_MISUSE;
    out->finalize();
    if (!db || sql.size() > static_cast<size_t>(INT_MAX)) return SQLITE_MISUSE;
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &stmt, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_finalize(stmt);
        return rc;
    }
    if (!stmt) return SQLITE_MISUSE;
    out->stmt_ = stmt;
    return SQLITE_OK;
}

int Statement::bind(int index, const SqlValue& value) {
    if (!stmt_) return SQLITE_MISUSE;
    switch (value.type) {
        case SqlValue::Type::Null:
            return sqlite3_bind_null(stmt_, index);
        case SqlValue::Type::Integer:
            return sqlite3_bind_int64(stmt_, index, value.integer);
        case SqlValue::Type::Real:
            return sqlite3_bind_double(stmt_, index, value.real);
        case SqlValue::Type::Text:
            if (value.size > static_cast<size_t>(INT_MAX)) return SQLITE_TOOBIG;
            // SQLITE_STATIC: the caller keeps the bytes alive while the statement runs.
            return sqlite3_bind_text(stmt_, index, value.bytes ? value.bytes : "",
                                     static_cast<int>(value.size), SQLITE_STATIC);
        case SqlValue::Type::Blob:
            if (value.size > static_cast<size_t>(INT_MAX)) return SQLITE_TOOBIG;
            // A zero-length blob with a null pointer would bind NULL.
            if (!value.bytes || value.size == 0) return sqlite3_bind_zeroblob(stmt_, index, 0);
            return sqlite3_bind_blob(stmt_, index, value.bytes, static_cast<int>(value.size),
                                     SQLITE_STATIC);
    }
    return SQLITE_MISUSE;
}

int Statement::bindAll(const SqlValue* values, size_t count) {
    if (!stmt_) return SQLITE_MISUSE;
    if (count > static_cast<size_t>(sqlite3_bind_parameter_count(stmt_))) return SQLITE_RANGE;
    for (size_t i = 0; i < count; ++i) {
        int rc = bind(static_cast<int>(i + 1), values[i]);
        if (rc != SQLITE_OK) return rc;
    }
    return SQLITE_OK;
}

int Statement::step() { return stmt_ ? sqlite3_step(stmt_) : SQLITE_MISUSE; }

int Statement::reset() {
    if (!stmt_) return SQLITE_MISUSE;
    int rc = sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
    return rc;
}

void Statement::finalize() {
    if (stmt_) sqlite3_finalize(stmt_);
    stmt_ = nullptr;
}

int Statement::columnCount() const { return stmt_ ? sqlite3_column_count(stmt_) : 0; }

const char* Statement::columnName(int column) const {
    return stmt_ ? sqlite3_column_name(stmt_, column) : nullptr;
}

int Statement::columnIndex(const char* name) const {
    if (!stmt_ || !name) return -1;
    int n = sqlite3_column_count(stmt_);
    for (int i = 0; i < n; ++i) {
        const char* col = sqlite3_column_name(stmt_, i);
        if (col && std::string(col) == name) return i;
    }
    return -1;
}

int Statement::columnType(int column) const {
    return stmt_ ? sqlite3_column_type(stmt_, column) : SQLITE_NULL;
}

bool Statement::isNull(int column) const { return columnType(column) == SQLITE_NULL; }

int64_t Statement::columnInt64(int column) const {
    return stmt_ ? sqlite3_column_int64(stmt_, column) : 0;
}

double Statement::columnDouble(int column) const {
    return stmt_ ? sqlite3_column_double(stmt_, column) : 0;
}

std::string Statement::columnText(int column) const {
    if (!stmt_) return {};
    const unsigned char* text = sqlite3_column_text(stmt_, column);
    if (!text) return {};
    return std::string(reinterpret_cast<const char*>(text),
                       static_cast<size_t>(sqlite3_column_bytes(stmt_, column)));
}

const void* Statement::columnBlob(int column) const {
    return stmt_ ? sqlite3_column_blob(stmt_, column) : nullptr;
}

int Statement::columnBytes(int column) const {
    return stmt_ ? sqlite3_column_bytes(stmt_, column) : 0;
}

}  // namespace kutil::sql
