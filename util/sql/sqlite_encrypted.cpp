#include "util/sql/sqlite_encrypted.h"

#include <sqlite3.h>

#include <charconv>
#include <cstring>

#include "util/sql/key_registry.h"
#include "util/sql/plaintext_migration.h"

namespace kutil::sql {

namespace {

const char kSelectSql[] =
    "SELECT Key, IntValue, StringValue, BlobValue FROM KeyValue WHERE Key = ?1;";

// Decimal text to an integer, locale-free; false leaves `out` unchanged.
template <typename T>
bool parseInteger(const std::string& text, T* out) {
    T value{};
    auto res = std::from_chars(text.data(), text.data() + text.size(), value);
    if (res.ec != std::errc() || res.ptr == text.data()) return false;
    *out = value;
    return true;
}

// An unsigned 64-bit value above INT64_MAX is stored by its bit pattern and
// reads back as a negative integer: take the bits back.
bool parseUnsigned64(const std::string& text, uint64_t* out) {
    if (!text.empty() && text[0] == '-') {
        int64_t value = 0;
        if (!parseInteger(text, &value)) return false;
        *out = static_cast<uint64_t>(value);
        return true;
    }
    return parseInteger(text, out);
}

}  // namespace

const char SQLiteEncrypted::kCreateKeyValueSql[] =
    "CREATE TABLE IF NOT EXISTS KeyValue (Key TEXT PRIMARY KEY,                  IntValue INTEGER, "
    "StringValue TEXT, BlobValue BLOB);";

int SQLiteEncrypted::open(const std::string& path) {
    std::string keySpec = KeyRegistry::instance().keySpecFor(path);
    const char* key = keySpec.empty() ? nullptr : keySpec.data();
    const int keyLength = static_cast<int>(keySpec.size());

    int result = openWithKey(path.c_str(), key, keyLength);
    if (result == kKeyRefused) {
        closeDb();
        // Failure leaves the file as it was; the keyed open below then
        // reports the refusal again, except while another connection holds
        // the store, which the caller learns as such (it may try later).
        if (migratePlaintextToEncrypted(path, keySpec) == kStoreInUse) {
            result = kStoreInUse;
        } else {
            result = openWithKey(path.c_str(), key, keyLength);
        }
    }
    KeyRegistry::wipe(keySpec);
    return result;
}

void SQLiteEncrypted::setDefaultKey(std::string key) {
    KeyRegistry::instance().setDefaultKey(std::move(key));
}

void SQLiteEncrypted::setKey(const std::string& path, std::string key) {
    KeyRegistry::instance().setKey(path, std::move(key));
}

int SQLiteEncrypted::openKeyValue(const char* path) {
    if (!path) return kKvFailed;
    if (open(path) != 0) {
        // A failed open must not leave a half-open connection behind.
        closeDb();
        return kKvFailed;
    }
    if (!createKeyValueTable()) {
        closeDb();
        return kKvFailed;
    }
    return 0;
}

bool SQLiteEncrypted::createKeyValueTable() {
    return exec(kCreateKeyValueSql, nullptr, nullptr) == 0;
}

int SQLiteEncrypted::closeKeyValue() { return close() == 0 ? 0 : kKvFailed; }

int SQLiteEncrypted::execSql(const std::string& sql, RowCallback callback, void* arg) {
    return exec(sql, callback, arg) == 0 ? 0 : kKvFailed;
}

int SQLiteEncrypted::readValue(const std::string& key, Kind kind, void* output, int length) {
    const char* column = kind == Kind::Text   ? "StringValue"
                         : kind == Kind::Blob ? "BlobValue"
                                              : "IntValue";
    int result = kKvNoRow;
    int rc = execBound(kSelectSql, {key}, [&](const Statement& row) {
        int index = row.columnIndex(column);
        if (index < 0) return true;
        if (row.isNull(index)) {
            result = kKvNull;
            return true;
        }
        switch (kind) {
            case Kind::Int:
                result = 0;
                parseInteger(row.columnText(index), static_cast<int*>(output));
                break;
            case Kind::Int64:
                result = 0;
                parseInteger(row.columnText(index), static_cast<int64_t*>(output));
                break;
            case Kind::UInt64:
                result = 0;
                parseUnsigned64(row.columnText(index), static_cast<uint64_t*>(output));
                break;
            case Kind::Text:
                if (!output) {
                    result = kKvFailed;
                    break;
                }
                *static_cast<std::string*>(output) = row.columnText(index);
                result = 0;
                break;
            case Kind::Blob: {
                const int stored = row.columnBytes(index);
                const void* bytes = row.columnBlob(index);
                const int copied = stored < length ? stored : length;
                if (copied > 0) std::memcpy(output, bytes, static_cast<size_t>(copied));
                if (copied < length)
                    std::memset(static_cast<char*>(output) + copied, 0,
                                static_cast<size_t>(length - copied));
                result = stored < length ? kKvShortBlob : 0;
                break;
            }
        }
        return true;
    });
    return rc != 0 ? kKvFailed : result;
}

int SQLiteEncrypted::getInt(const std::string& key, int* value) {
    return readValue(key, Kind::Int, value, 0);
}

int SQLiteEncrypted::getInt64(const std::string& key, int64_t* value) {
    return readValue(key, Kind::Int64, value, 0);
}

int SQLiteEncrypted::getUInt64(const std::string& key, uint64_t* value) {
    return readValue(key, Kind::UInt64, value, 0);
}

int SQLiteEncrypted::getString(const std::string& key, std::string* value) {
    return readValue(key, Kind::Text, value, 0);
}

int SQLiteEncrypted::getBlob(const std::string& key, int length, void* buffer) {
    if (!buffer) return kKvNullBuffer;
    if (length < 0) return kKvFailed;
    return readValue(key, Kind::Blob, buffer, length);
}

int SQLiteEncrypted::countKey(const std::string& key, int* count) {
    int rc = execBound(kSelectSql, {key}, [&](const Statement&) {
        if (count) ++*count;
        return true;
    });
    return rc != 0 ? kKvFailed : kKvNoRow;
}

int SQLiteEncrypted::userVersionCallback(void* arg, int columnCount, char** values, char** names) {
    if (!arg || !values || !names) return 0;
    for (int i = 0; i < columnCount; ++i) {
        if (names[i] && values[i] && std::strcmp(names[i], "user_version") == 0) {
            parseInteger(values[i], static_cast<int*>(arg));
        }
    }
    return 0;
}

int SQLiteEncrypted::write(const char* sql, const std::string& key, const SqlValue& value) {
    return execBound(sql, {key, value}) == 0 ? 0 : kKvFailed;
}

namespace {
const char kInsertIntSql[] = "INSERT INTO KeyValue (Key, IntValue) VALUES (?1, ?2);";
const char kInsertStringSql[] = "INSERT INTO KeyValue (Key, StringValue) VALUES (?1, ?2);";
const char kSetIntSql[] = "REPLACE INTO KeyValue (Key, IntValue) VALUES (?1, ?2);";
const char kSetStringSql[] = "REPLACE INTO KeyValue (Key, StringValue) VALUES (?1, ?2);";
const char kSetBlobSql[] = "REPLACE INTO KeyValue (Key, BlobValue) VALUES (?1, ?2);";
const char kUpdateIntSql[] = "UPDATE KeyValue SET IntValue = ?2 WHERE Key = ?1;";
const char kUpdateStringSql[] = "UPDATE KeyValue SET StringValue = ?2 WHERE Key = ?1;";
}  // namespace

int SQLiteEncrypted::insertInt(const std::string& key, int value) {
    return write(kInsertIntSql, key, value);
}
int SQLiteEncrypted::insertInt64(const std::string& key, int64_t value) {
    return write(kInsertIntSql, key, value);
}
int SQLiteEncrypted::insertUInt64(const std::string& key, uint64_t value) {
    return write(kInsertIntSql, key, value);
}
int SQLiteEncrypted::insertString(const std::string& key, const std::string& value) {
    return write(kInsertStringSql, key, value);
}

int SQLiteEncrypted::setInt(const std::string& key, int value) {
    return write(kSetIntSql, key, value);
}
int SQLiteEncrypted::setInt64(const std::string& key, int64_t value) {
    return write(kSetIntSql, key, value);
}
int SQLiteEncrypted::setUInt64(const std::string& key, uint64_t value) {
    return write(kSetIntSql, key, value);
}
int SQLiteEncrypted::setString(const std::string& key, const std::string& value) {
    return write(kSetStringSql, key, value);
}

int SQLiteEncrypted::setBlob(const std::string& key, const void* data, int length) {
    if (length < 0 || (!data && length > 0)) return kKvFailed;
    return write(kSetBlobSql, key, SqlValue::blob(data, static_cast<size_t>(length)));
}

int SQLiteEncrypted::updateInt(const std::string& key, int value) {
    return write(kUpdateIntSql, key, value);
}
int SQLiteEncrypted::updateInt64(const std::string& key, int64_t value) {
    return write(kUpdateIntSql, key, value);
}
int SQLiteEncrypted::updateUInt64(const std::string& key, uint64_t value) {
    return write(kUpdateIntSql, key, value);
}
int SQLiteEncrypted::updateString(const std::string& key, const std::string& value) {
    return write(kUpdateStringSql, key, value);
}

int SQLiteEncrypted::deleteAll() {
    return exec("DELETE FROM KeyValue;", nullptr, nullptr) == 0 ? 0 : kKvFailed;
}

int SQLiteEncrypted::deleteKeysLike(const std::string& prefix) {
    return execBound("DELETE FROM KeyValue WHERE substr(Key, 1, length(?1)) = ?1;", {prefix}) == 0
               ? 0
               : kKvFailed;
}

}  // namespace kutil::sql
