#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "tests/support/sqlcipher_cli.h"
#include "tests/support/temp_dir.h"
#include "util/sql/sqlite_encrypted.h"

namespace halvo::test {

// A database file `name` in a fresh folder, its key (made from `salt`)
// registered for the file before the code under test opens it, and the
// sqlcipher command line to read back what was stored.
class KeyedDatabaseFile {
public:
    KeyedDatabaseFile(const std::string& name, uint32_t salt)
        : path_(dir_.file(name)), key_(makeDatabaseKey(salt)) {
        kutil::sql::SQLiteEncrypted::setKey(path_, key_);
    }

    const std::string& folder() const { return dir_.path(); }
    const std::string& path() const { return path_; }
    const std::string& key() const { return key_; }

    // sqlcipher's output for `sql` under the key; a failed run fails the test.
    std::string cli(const std::string& sql) const {
        const CommandResult r = sqlcipher(path_, sql, key_);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        return r.out;
    }

private:
    TempDir dir_;
    std::string path_;
    std::string key_;
};

}  // namespace halvo::test
