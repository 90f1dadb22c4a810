#include "app/account/user_database_key.h"

#include "platform/secret_store/secret_store.h"
#include "util/sql/key_registry.h"
#include "util/sql/sqlite_encrypted.h"

bool registerUserDatabaseKey(const std::string& path) {
    std::string key = platform::SecretStore::secret(platform::SecretStore::kDatabaseKey);
    const bool ok = key.size() == kutil::sql::KeyRegistry::kRawKeyBytes;
    if (ok) kutil::sql::SQLiteEncrypted::setKey(path, key);
    kutil::sql::KeyRegistry::wipe(key);
    return ok;
}
