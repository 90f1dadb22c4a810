#pragma once

// What the benchmarks of our keyed SQLite stores share: a folder for the
// databases and SQL files of the run, the key line the sqlcipher command
// line needs before it can read a keyed file, and the anchor itself, that
// command line running a SQL file against a database.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/support/quiet_tool.h"
#include "platform/secret_store/secret_store.h"
#include "util/string/hex.h"

namespace halvo::bench {

// A fresh folder /tmp/<stem>-XXXXXX; /tmp itself when none can be made.
inline std::string makeScratchFolder(const std::string& stem) {
    std::string pattern = "/tmp/" + stem + "-XXXXXX";
    const char* d = mkdtemp(pattern.data());
    return std::string(d ? d : "/tmp");
}

// Removes each file with the journals SQLite may leave beside it, then the
// folder, which is left alone when anything else is still in it.
inline void removeScratchFiles(const std::string& folder, const std::vector<std::string>& files) {
    for (const std::string& f : files) {
        std::remove(f.c_str());
        for (const char* journal : {"-journal", "-wal", "-shm"}) std::remove((f + journal).c_str());
    }
    ::rmdir(folder.c_str());
}

// The stores' database key, kept in a key file under `keyFolder` so that
// the run touches no keyring; empty when the key store gives no 32 bytes.
inline std::string keyFileDatabaseKey(const std::string& keyFolder) {
    platform::SecretStore::setBackend(platform::SecretStore::Backend::KeyFile);
    platform::SecretStore::setKeyFolder(keyFolder);
    std::string key = platform::SecretStore::secret(platform::SecretStore::kDatabaseKey);
    return key.size() == 32 ? key : std::string();
}

// `text` as a SQL string literal, quotes doubled.
inline std::string sqlQuoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("''") : std::string(1, c);
    return out + "'";
}

// The first line of a SQL file for sqlcipher: the raw key, in hex.
inline std::string sqlcipherKeyLine(const std::string& rawKey) {
    std::string hex;
    kutil::string::toHex(rawKey.data(), static_cast<int>(rawKey.size()), &hex);
    return "PRAGMA key=\"x'" + hex + "'\";\n";
}

// The anchor: `tool` (sqlcipher, or sqlite3 on a plaintext copy) reads
// `script` into `db` once per iteration, in a process of its own with its
// output on /dev/null; skips with "<tool> failed" when it does not exit 0.
inline void runSqlScript(benchmark::State& state, const std::string& tool, const std::string& db,
                         const std::string& script) {
    for (auto _ : state) {
        if (!runQuietly({tool, "-bail", db, ".read " + script})) {
            state.SkipWithError((tool + " failed").c_str());
            break;
        }
    }
}

}  // namespace halvo::bench
