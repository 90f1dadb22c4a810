#pragma once

#include <cstdint>
#include <string>

// One saved account in memory, a plain value. A fresh record has empty
// texts, false flags and zero numbers; a lookup that finds no row yields one.
struct AccountRecord {
    // "host:port" of the management server the account belongs to; empty
    // for a public-cloud account.
    std::string server;
    // The user name (management server), the account id, or the account id,
    // "@" and the enterprise code (public-cloud sub-account).
    std::string account;
    std::string enterpriseCode;
    std::string accountAlias;
    // In clear in memory; kept at rest only when savePassword is set.
    std::string password;
    // The login cookie; kept in memory by the account manager, never stored.
    std::string token;
    bool savePassword = false;
    bool autoLogin = false;
    int32_t state = 0;
    int32_t accountIndex = 0;
    int64_t lastLoginTime = 0;
    // Rights version last seen for a management-server account; 0 when none.
    int64_t authorityUpdateTime = 0;

    bool operator==(const AccountRecord& o) const {
        return server == o.server && account == o.account && enterpriseCode == o.enterpriseCode &&
               accountAlias == o.accountAlias && password == o.password && token == o.token &&
               savePassword == o.savePassword && autoLogin == o.autoLogin && state == o.state &&
               accountIndex == o.accountIndex && lastLoginTime == o.lastLoginTime &&
               authorityUpdateTime == o.authorityUpdateTime;
    }
};
