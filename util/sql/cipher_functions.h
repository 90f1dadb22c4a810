#pragma once

struct sqlite3;

namespace kutil::sql {

// The keyed-open calls of the wrapper, built on SQLCipher's public API.

// Answers of lum_sqlite3_isEncrypted.
constexpr int kCipherAttached = 1001;
constexpr int kNoCipher = 1002;

// 1 for a null connection; kCipherAttached when the main database has a
// cipher attached, kNoCipher when it has none.
int lum_sqlite3_isEncrypted(sqlite3* db);

// Attaches the cipher to the main database with this key and checks it at
// once by reading the schema. 1 for a null connection or key or a length of
// 0; SQLCipher's error when the key cannot be attached; 2 when no cipher is
// attached afterwards; then 0 when the file is empty or decrypts with the
// key, SQLITE_NOTADB (26) when it is plaintext or the key is wrong.
int lum_sqlite3_key(sqlite3* db, const void* key, int keyLength);

// Re-encrypts every page of the main database with the new key in one
// transaction. 1 without a connection or key; 0 and nothing done when the
// database has no cipher attached; else SQLCipher's result.
int lum_sqlite3_rekey(sqlite3* db, const void* key, int keyLength);

}  // namespace kutil::sql
