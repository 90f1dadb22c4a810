#pragma once

#include <cstdint>
#include <string>

#include "tests/support/child_process.h"

namespace halvo::test {

// A raw 256-bit database key from the test seed; `salt` tells keys apart.
std::string makeDatabaseKey(uint32_t salt);

// The sqlcipher command line as the oracle of an encrypted database: the key
// pragma (x'<hex>' of a raw key; none when `key` is empty) and the SQL go on
// its standard input, so several statements and dot-commands may follow.
CommandResult sqlcipher(const std::string& db, const std::string& sql, const std::string& key = {});

// The SHA-256 of a file as hex, to show that a file was left as it was.
std::string fileSha256(const std::string& path);

}  // namespace halvo::test
