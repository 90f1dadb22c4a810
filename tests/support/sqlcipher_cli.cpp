/*
 * Drives the sqlcipher and sha256sum tools and makes repeatable keys for encrypted databases.
 */
#include "tests/support/sqlcipher_cli.h"

#include <random>

#include "tests/support/fixed_seed.h"
#include "util/string/hex.h"

namespace halvo::test {

std::string makeDatabaseKey(uint32_t salt) {
    std::mt19937 rng(testSeed() * 31u + salt);
    std::string key(32, '\0');
    // Keeps the low byte of each draw, so the key may contain zero bytes and must be handled by
    // length.
    for (char& c : key) c = static_cast<char>(rng());
    return key;
}

CommandResult sqlcipher(const std::string& db, const std::string& sql, const std::string& key) {
    std::string input;
    if (!key.empty()) {
        std::string hex;
        kutil::string::toHex(key.data(), static_cast<int>(key.size()), &hex);
        input = "PRAGMA key=\"x'" + hex + "'\";\n";
    }
    return runCommand({"sqlcipher", db}, input + sql + "\n");
}

std::string fileSha256(const std::string& path) {
    CommandResult r = runCommand({"sha256sum", path});
    // sha256sum prints the 64 hex digits first, then the file name.
    return r.exitCode == 0 ? r.out.substr(0, 64) : "failed: " + r.err;
}

}  // namespace halvo::test
