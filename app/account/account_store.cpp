#include "app/account/account_store.h"

#include <sys/stat.h>

#include <charconv>
#include <cstring>
#include <memory>

#include "app/account/user_database_key.h"
#include "platform/data_protection/data_protection.h"
#include "util/log/log.h"

namespace {

constexpr const char* kTag = "AccountStore";
constexpr const char* kServerTable = "HalvoUserAccount";
constexpr const char* kCloudTable = "HalvoCloudUserAccount";

const char kCreateCloudSql[] =
    "CREATE TABLE IF NOT EXISTS HalvoCloudUserAccount (Account TEXT PRIMARY KEY, EnterpriseCode TEXT, "
    "Password TEXT, Token TEXT, State INTEGER, LastLoginTime INTEGER, AccountIndex INTEGER, AccountAlias TEXT, "
    "SavePassword INTEGER, AutoLogin INTEGER);";
const char kCreateServerSql[] =
    "CREATE TABLE IF NOT EXISTS HalvoUserAccount (Server TEXT NOT NULL, Account TEXT NOT NULL, Password TEXT, "
    "Token TEXT, State INTEGER, LastLoginTime INTEGER, AccountIndex INTEGER, AccountAlias TEXT, "
    "SavePassword INTEGER, AutoLogin INTEGER, AuthorityUpdateTime BIGINT, PRIMARY KEY (Server, Account));";

const char kSaveServerSql[] =
    "INSERT OR REPLACE INTO HalvoUserAccount (Server, Account, Password, Token, State, LastLoginTime, "
    "AccountIndex, AccountAlias, SavePassword, AutoLogin, AuthorityUpdateTime) VALUES "
    "(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11);";
const char kSaveCloudSql[] =
    "INSERT OR REPLACE INTO HalvoCloudUserAccount (Account, EnterpriseCode, Password, Token, State, "
    "LastLoginTime, AccountIndex, AccountAlias, SavePassword, AutoLogin) VALUES "
    "(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10);";

// The columns of a server table without Server whose values keep their
// meaning once the row has no server; the rest start fresh.
constexpr const char* kKeptOlderServerColumns[] = {"Account",      "State",        "LastLoginTime",
                                                   "AccountIndex", "AccountAlias", "AuthorityUpdateTime"};

// A server table keyed by name alone (the older form, without Server) is
// rebuilt in the current form in one transaction; 0 also when there is
// nothing to convert. Nothing in such a row names its server, so it comes
// over with an empty one, which no login asks for or is offered, and
// without its password, token and the two remember flags: an old cell is not
// sealed to its row, so it never opens here, and keeping it would only keep
// at rest a secret that no login can use.
int convertOlderServerTable(kutil::sql::SQLite& db) {
    int failed = 0;
    const int rc = db.transaction([&](kutil::sql::SQLite::Transaction& tx) {
        bool hasServer = false;
        std::string kept;
        // The table's columns, one row each with the name second.
        failed = tx.execBound("PRAGMA table_info(HalvoUserAccount);", {},
                              [&](const kutil::sql::Statement& row) {
                                  const std::string name = row.columnText(1);
                                  hasServer = hasServer || name == "Server";
                                  for (const char* column : kKeptOlderServerColumns) {
                                      if (name == column) kept += std::string(", ") + column;
                                  }
                                  return true;
                              });
        if (failed != 0 || hasServer) return failed == 0;
        kutil::Log::print(kutil::Log::Info, kTag, "converting the server accounts to be keyed by server");
        const std::string steps[] = {
            "ALTER TABLE HalvoUserAccount RENAME TO HalvoUserAccountOlder;",
            kCreateServerSql,
            "INSERT INTO HalvoUserAccount (Server, Password, Token, SavePassword, AutoLogin" + kept +
                ") SELECT '', '', '', 0, 0" + kept + " FROM HalvoUserAccountOlder WHERE Account IS NOT NULL;",
            "DROP TABLE HalvoUserAccountOlder;",
        };
        for (const std::string& sql : steps) {
            failed = tx.exec(sql);
            if (failed != 0) return false;
        }
        return true;
    });
    return failed != 0 ? failed : rc;
}

template <typename T>
T decimal(const std::string& text) {
    T value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

std::string sealContext(const std::string& table, const std::string& column, const std::string& server,
                        const std::string& account);

// Fills `record` from one row, column by column name; other columns are
// passed over and missing ones keep the fresh value. `key` opens the
// password (fetched once per statement, not per row).
void readRow(const kutil::sql::Statement& row, const std::string& table, const platform::DataProtectionKey* key,
             AccountRecord& record) {
    const bool cloud = table == kCloudTable;
    std::string password;
    for (int i = 0; i < row.columnCount(); ++i) {
        const char* name = row.columnName(i);
        if (!name) continue;
        const std::string text = row.columnText(i);
        if (!std::strcmp(name, "Server") && !cloud) record.server = text;
        else if (!std::strcmp(name, "Account")) record.account = text;
        else if (!std::strcmp(name, "EnterpriseCode")) record.enterpriseCode = text;
        else if (!std::strcmp(name, "AccountAlias")) record.accountAlias = text;
        else if (!std::strcmp(name, "Password")) password = text;
        else if (!std::strcmp(name, "State")) record.state = decimal<int32_t>(text);
        else if (!std::strcmp(name, "AccountIndex")) record.accountIndex = decimal<int32_t>(text);
        else if (!std::strcmp(name, "LastLoginTime")) record.lastLoginTime = decimal<int64_t>(text);
        else if (!std::strcmp(name, "AuthorityUpdateTime") && !cloud)
            record.authorityUpdateTime = decimal<int64_t>(text);
        else if (!std::strcmp(name, "SavePassword")) record.savePassword = text == "1";
        else if (!std::strcmp(name, "AutoLogin")) record.autoLogin = text == "1";
    }
    // The seal names the row, so it is opened once the row's key is known.
    std::string plain;
    if (key && !password.empty() &&
        key->unprotect(password, sealContext(table, "Password", record.server, record.account), &plain)) {
        record.password = std::move(plain);
    }
}

std::string passwordCell(const std::string& table, const platform::DataProtectionKey* key,
                         const AccountRecord& record) {
    if (!key || !record.savePassword || record.password.empty()) return {};
    return key->protect(record.password, sealContext(table, "Password", record.server, record.account));
}

// The names bound into a seal, each with its length so no two differ only
// in where one ends.
std::string sealContext(const std::string& table, const std::string& column, const std::string& server,
                        const std::string& account) {
    std::string context;
    for (const std::string* part : {&table, &column, &server, &account}) {
        context += std::to_string(part->size());
        context += ':';
        context += *part;
    }
    return context;
}

}  // namespace

AccountStore::AccountStore() = default;

AccountStore::~AccountStore() { close(); }

int AccountStore::open(const std::string& folder) {
    if (folder.empty()) return kNoFolder;
    path_ = folder.back() == '/' ? folder + kFileName : folder + "/" + kFileName;
    // The store is never plain: without the user's key it stays closed.
    if (!registerUserDatabaseKey(path_)) {
        kutil::Log::print(kutil::Log::Error, kTag, "account store has no key");
        return kutil::sql::SQLite::kKeyMissing;
    }
    int rc = db_.open(path_);
    if (rc != 0 && rc != kutil::sql::SQLite::kAlreadyOpen) {
        // Closed, so that no statement can write over a file that needs
        // another key or is not a database at all.
        db_.closeDb();
        kutil::Log::print(kutil::Log::Error, kTag, "account store cannot be opened: %d", rc);
        return rc;
    }
    chmod(path_.c_str(), 0600);
    rc = db_.execBound(kCreateCloudSql, {}) | db_.execBound(kCreateServerSql, {});
    if (rc == 0) rc = convertOlderServerTable(db_);
    if (rc != 0) {
        kutil::Log::print(kutil::Log::Error, kTag, "account store tables cannot be made: %d", rc);
        db_.closeDb();
        return rc;
    }
    key_ = std::make_unique<platform::DataProtectionKey>();
    return 0;
}

void AccountStore::close() {
    db_.closeDb();
    key_.reset();
}

int AccountStore::saveServerAccount(const AccountRecord& record) {
    const std::string password = passwordCell(kServerTable, key_.get(), record);
    return db_.execBound(kSaveServerSql,
                         {record.server, record.account, password, "", record.state, record.lastLoginTime,
                          record.accountIndex, record.accountAlias, record.savePassword ? 1 : 0,
                          record.autoLogin ? 1 : 0, record.authorityUpdateTime});
}

int AccountStore::saveCloudAccount(const AccountRecord& record) {
    const std::string password = passwordCell(kCloudTable, key_.get(), record);
    return db_.execBound(kSaveCloudSql,
                         {record.account, record.enterpriseCode, password, "", record.state, record.lastLoginTime,
                          record.accountIndex, record.accountAlias, record.savePassword ? 1 : 0,
                          record.autoLogin ? 1 : 0});
}

int AccountStore::findServerAccount(const std::string& server, const std::string& account, AccountRecord& out) {
    out = AccountRecord();
    bool found = false;
    const platform::DataProtectionKey* key = key_.get();
    return db_.execBound("SELECT * FROM HalvoUserAccount WHERE Server = ?1 AND Account = ?2;", {server, account},
                         [&](const kutil::sql::Statement& row) {
                             if (!found) readRow(row, kServerTable, key, out);
                             found = true;
                             return true;
                         });
}

int AccountStore::findCloudAccount(const std::string& account, AccountRecord& out) {
    out = AccountRecord();
    bool found = false;
    const platform::DataProtectionKey* key = key_.get();
    return db_.execBound("SELECT * FROM HalvoCloudUserAccount WHERE Account = ?1;", {account},
                         [&](const kutil::sql::Statement& row) {
                             if (!found) readRow(row, kCloudTable, key, out);
                             found = true;
                             return true;
                         });
}

int AccountStore::query(const std::string& sql, const std::string& table, std::list<AccountRecord>& out,
                        int limit) {
    out.clear();
    const platform::DataProtectionKey* key = key_.get();
    return db_.execBound(sql, {limit < 0 ? 0 : limit}, [&](const kutil::sql::Statement& row) {
        AccountRecord record;
        readRow(row, table, key, record);
        out.push_back(std::move(record));
        return true;
    });
}

int AccountStore::recentServerAccounts(std::list<AccountRecord>& out, int limit) {
    return query("SELECT * FROM HalvoUserAccount ORDER BY LastLoginTime DESC LIMIT ?1;", kServerTable, out, limit);
}

int AccountStore::recentCloudAccounts(std::list<AccountRecord>& out, int limit) {
    return query("SELECT * FROM HalvoCloudUserAccount ORDER BY LastLoginTime DESC LIMIT ?1;", kCloudTable, out,
                 limit);
}

int AccountStore::recentPersonalCloudAccounts(std::list<AccountRecord>& out, int limit) {
    return query("SELECT * FROM HalvoCloudUserAccount WHERE EnterpriseCode = '' ORDER BY LastLoginTime DESC LIMIT ?1;",
                 kCloudTable, out, limit);
}

int AccountStore::recentEnterpriseCloudAccounts(std::list<AccountRecord>& out, int limit) {
    return query(
        "SELECT * FROM HalvoCloudUserAccount WHERE EnterpriseCode != '' ORDER BY LastLoginTime DESC LIMIT ?1;",
        kCloudTable, out, limit);
}

int AccountStore::deleteServerAccount(const std::string& server, const std::string& account) {
    return db_.execBound("DELETE FROM HalvoUserAccount WHERE Server = ?1 AND Account = ?2;", {server, account});
}

int AccountStore::deleteCloudAccount(const std::string& account) {
    return db_.execBound("DELETE FROM HalvoCloudUserAccount WHERE Account = ?1;", {account});
}

int AccountStore::setAuthorityUpdateTime(const std::string& server, const std::string& account, int64_t time) {
    return db_.execBound("UPDATE HalvoUserAccount SET AuthorityUpdateTime = ?1 WHERE Server = ?2 AND Account = ?3;",
                         {time, server, account});
}

int AccountStore::serverAccountCount(const std::string& server) {
    int64_t count = -1;
    const int rc = db_.execBound("SELECT COUNT(*) FROM HalvoUserAccount WHERE Server = ?1;", {server},
                                 [&](const kutil::sql::Statement& row) {
                                     count = row.columnInt64(0);
                                     return true;
                                 });
    return rc == 0 ? static_cast<int>(count) : -1;
}

std::string AccountStore::sealCell(const std::string& table, const std::string& column, const std::string& server,
                                   const std::string& account, const std::string& plain) {
    return platform::protectData(plain, sealContext(table, column, server, account));
}

std::string AccountStore::openCell(const std::string& table, const std::string& column, const std::string& server,
                                   const std::string& account, const std::string& cell) {
    std::string plain;
    if (cell.empty() || !platform::unprotectData(cell, sealContext(table, column, server, account), &plain)) return {};
    return plain;
}
