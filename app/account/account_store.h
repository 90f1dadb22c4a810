#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <string>

#include "app/account/account_record.h"
#include "platform/data_protection/data_protection.h"
#include "util/sql/sqlite_encrypted.h"

// The accounts the operator has logged in with, so the login dialog can offer
// them again: "account.db" in the data root, keyed with the user's database
// key (a plain file is migrated on open) and of mode 0600. One table for
// management-server accounts, keyed by (Server, Account) so that one name on
// two servers are two accounts, and one for public-cloud accounts.
//
// A password is kept only when the record asks to remember it, sealed by the
// data-protection layer with its table, column, server and account bound in,
// so a cell copied to another row reads as nothing. The Token cell is always
// written empty: the session token stays in memory.
//
// Threads: any. Every operation is one statement on the wrapper, which
// serialises them; open and close belong to the owner.
class AccountStore {
public:
    // Result of open with an empty folder (nothing opened).
    static constexpr int kNoFolder = -1;
    static constexpr const char* kFileName = "account.db";

    AccountStore();
    ~AccountStore();
    AccountStore(const AccountStore&) = delete;
    AccountStore& operator=(const AccountStore&) = delete;

    // Opens folder + "/account.db" and creates the two tables; 0 when usable,
    // else the wrapper's code (logged). A server table keyed by name alone
    // is converted to (Server, Account), its rows kept with an empty server
    // and no saved password. A store that fails to open stays closed, so
    // nothing is ever written over a file it could not read.
    int open(const std::string& folder);
    void close();
    bool isOpen() const { return db_.isOpen(); }
    const std::string& path() const { return path_; }

    int saveServerAccount(const AccountRecord& record);
    int saveCloudAccount(const AccountRecord& record);
    // A fresh record when there is no row.
    int findServerAccount(const std::string& server, const std::string& account, AccountRecord& out);
    int findCloudAccount(const std::string& account, AccountRecord& out);
    // Newest first (LastLoginTime descending), at most `limit` (below 0: 0).
    int recentServerAccounts(std::list<AccountRecord>& out, int limit);
    int recentCloudAccounts(std::list<AccountRecord>& out, int limit);
    int recentPersonalCloudAccounts(std::list<AccountRecord>& out, int limit);
    int recentEnterpriseCloudAccounts(std::list<AccountRecord>& out, int limit);
    int deleteServerAccount(const std::string& server, const std::string& account);
    int deleteCloudAccount(const std::string& account);
    // No row, no change.
    int setAuthorityUpdateTime(const std::string& server, const std::string& account, int64_t time);
    // How many accounts of `server` remain (-1 when the query fails).
    int serverAccountCount(const std::string& server);

    // The sealed form of a secret cell, and its reading (empty for an empty,
    // foreign or damaged cell).
    static std::string sealCell(const std::string& table, const std::string& column, const std::string& server,
                                const std::string& account, const std::string& plain);
    static std::string openCell(const std::string& table, const std::string& column, const std::string& server,
                                const std::string& account, const std::string& cell);

private:
    int query(const std::string& sql, const std::string& table, std::list<AccountRecord>& out, int limit);

    // The sealing key, fetched at open and wiped at close (null while
    // closed), so a list of passwords is not one secret-store lookup per row.
    std::unique_ptr<platform::DataProtectionKey> key_;
    kutil::sql::SQLiteEncrypted db_;
    std::string path_;
};
