#pragma once

#include <string>

namespace kutil::sql {

// Converts the plaintext database at `path` into one encrypted with
// `keySpec` (the form SQLCipher takes, see KeyRegistry::keySpec). The caller
// holds no connection to the file.
//
// The migrating connection first takes the store for itself: a store in WAL
// mode is checkpointed and put back into rollback mode, and an exclusive
// lock is held until the rename. While another connection holds the store
// (inside a transaction, or open in WAL mode), or a write-ahead log lies
// beside it, nothing is migrated and the result is SQLite::kStoreInUse.
//
// The encrypted copy is built beside it in `path` + "tmp" (a stale file of
// that name is removed first) with every table, index, view, trigger and the
// user version, closed, flushed to disk and renamed over the original in one
// step. Returns 0 on success; on any failure the original keeps its rows as
// they were (a WAL-mode store may have been checkpointed into rollback mode),
// the temporary file is removed, and the result is kStoreInUse, the failing
// SQLite code or -1 for a failed file-system call.
int migratePlaintextToEncrypted(const std::string& path, const std::string& keySpec);

// The temporary file of a migration of `path`.
std::string migrationTempPath(const std::string& path);

}  // namespace kutil::sql
