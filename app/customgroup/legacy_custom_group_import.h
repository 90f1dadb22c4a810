#pragma once

#include <string>
#include <vector>

#include "app/customgroup/custom_group.h"

// The one-time import of an older version's custom groups: one
// "customgroup.db" per account under the data root's "database" folder,
// read-only and never changed, into the new keyed customGroup.db of a user
// folder. GUI thread (inside the manager's open).

// The older file's path: root + "database/" [+ server + "/"] + user +
// "/customgroup.db", the server only for a management-server login. The
// server address and the user name become one path component each ("/",
// "\" and NUL turn into "_"); an empty or dot-only component gives an empty
// path (nothing to import).
std::string legacyCustomGroupPath(const std::string& dataRoot, bool cloudLogin, const std::string& server,
                                  const std::string& userName);

// True when `path` names an existing file whose real location (symbolic
// links resolved) lies inside root + "database".
bool legacyPathInsideRoot(const std::string& dataRoot, const std::string& path);

// Reads the older file (read-only; a file that cannot be read gives no
// rows) and writes its groups and members, numbered in the order read, into
// userFolder's customGroup.db in one transaction. The new store is created
// even when nothing was read, so the import is not tried again. Returns the
// store's result (0, or the codes of the failing statements).
int importLegacyCustomGroups(const std::string& legacyPath, const std::string& userFolder);

// The older tables as read; exposed for the import's tests. 0, or the
// SQLite code of the failing open or statement.
int readLegacyCustomGroups(const std::string& legacyPath, std::vector<CustomGroup>& groups,
                           std::vector<CustomGroupDevice>& devices);
