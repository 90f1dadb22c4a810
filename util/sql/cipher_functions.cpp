#include "util/sql/cipher_functions.h"

#include <sqlite3.h>

namespace kutil::sql {

int lum_sqlite3_isEncrypted(sqlite3* db) {
    if (!db) return 1;
    // SQLCipher answers its cipher pragmas only for a schema with a cipher
    // attached; they read no page, so a wrong key does not disturb the probe.
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, "PRAGMA main.cipher_provider;", -1, &stmt, nullptr) != SQLITE_OK) {
        sqlite3_finalize(stmt);
        return kNoCipher;
    }
    int rc = sqlite3_step(stmt);
    sqlite3_finalize(stmt);
    return rc == SQLITE_ROW ? kCipherAttached : kNoCipher;
}

int lum_sqlite3_key(sqlite3* db, const void* key, int keyLength) {
    if (!db || !key || keyLength <= 0) return 1;
    int rc = sqlite3_key(db, key, keyLength);
    if (rc != SQLITE_OK) return rc;
    if (lum_sqlite3_isEncrypted(db) != kCipherAttached) return 2;
    // The first read of the schema decrypts page 1: it fails for a plaintext
    // file and for a wrong key, and succeeds for an empty file.
    return sqlite3_exec(db, "SELECT count(*) FROM sqlite_master;", nullptr, nullptr, nullptr);
}

int lum_sqlite3_rekey(sqlite3* db, const void* key, int keyLength) {
    if (!db || !key || keyLength <= 0) return 1;
    if (lum_sqlite3_isEncrypted(db) != kCipherAttached) return 0;
    return sqlite3_rekey(db, key, keyLength);
}

}  // namespace kutil::sql
