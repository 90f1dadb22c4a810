#pragma once

#include <string>

// Registers the user's database key (the secret store's 32 bytes) for the
// database at `path`, so that it is opened keyed whatever the process's
// default entry holds. False, with nothing registered, when no key can be
// had: the caller then leaves the database closed rather than plain.
bool registerUserDatabaseKey(const std::string& path);
