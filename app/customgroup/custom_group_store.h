#pragma once

#include <functional>
#include <string>
#include <vector>

#include "app/customgroup/custom_group.h"
#include "util/sql/sqlite_encrypted.h"

// The operator's custom groups in the keyed "customGroup.db" of the user's
// data folder: two tables (groups, members), one migration (an older group
// table without ProjectID gains it), and reads, deletes and writes with
// every id and name bound as a parameter.
//
// Results: 0 when every statement succeeded, else the bitwise OR of the
// failing statements' SQLite codes (or a negative code of the wrapper for
// the open). Only zero versus non-zero carries meaning.
//
// Writes: every deleting or writing operation runs in one transaction. A row
// that breaks a constraint (a GroupID or a member held twice) is left out,
// its code ORed in, and the rest goes on; any other failure (I/O, a full
// disk, a lost connection) rolls the whole operation back, so the file keeps
// the rows it had.
//
// Threads: the GUI thread (the manager and the legacy import); the wrapper
// serialises statements on its own lock.
class CustomGroupStore {
public:
    static constexpr const char* kFileName = "customGroup.db";
    // open with an empty folder.
    static constexpr int kNoFolder = -1;

    CustomGroupStore() = default;
    CustomGroupStore(const CustomGroupStore&) = delete;
    CustomGroupStore& operator=(const CustomGroupStore&) = delete;

    // Closes what was open, registers the user's key for folder +
    // "/customGroup.db", opens it (a plain file is migrated, a new one is
    // made 0600) and creates the tables. A file that cannot be opened with
    // the key is left as it was and the store stays closed.
    int open(const std::string& folder);
    int close() { return db_.close(); }
    bool isOpen() const { return db_.isOpen(); }

    int createTables();
    // With a project id its groups, else every group; ordered by OrderNumber,
    // appended to `out` without members.
    int readGroups(const std::string& projectId, std::vector<CustomGroup>& out);
    // The members of one group, ordered by OrderNumber, appended to `out`.
    int readGroupDevices(const std::string& groupId, std::vector<CustomGroupDevice>& out);
    // A project's groups and their members; an empty id empties both tables.
    // Rows without a ProjectID go only with the empty id.
    int deleteGroups(const std::string& projectId);
    // One group row per record, numbered 1, 2, ... in list order.
    int writeGroups(const std::vector<CustomGroup>& groups);
    // One member row per member of every group, numbered 1, 2, ... within
    // its group; each member's own ParentGroupID is written.
    int writeGroupDevices(const std::vector<CustomGroup>& groups);
    // deleteGroups, writeGroups and writeGroupDevices in one transaction: a
    // crash or a failure in the middle leaves the previous rows.
    int save(const std::string& projectId, const std::vector<CustomGroup>& groups);
    // The group rows of `groups` and the member rows of `memberGroups`
    // (writeGroups, writeGroupDevices), both in one transaction.
    int writeAll(const std::vector<CustomGroup>& groups, const std::vector<CustomGroup>& memberGroups);

    // Tests: called inside a save's transaction between the delete and the
    // first insert.
    void setAfterDeleteHook(std::function<void()> hook) { afterDelete_ = std::move(hook); }

private:
    using Tx = kutil::sql::SQLite::Transaction;
    // Each returns false when the transaction must roll back; `rc` collects
    // the codes of the failing statements.
    static bool deleteIn(Tx& tx, const std::string& projectId, int& rc);
    static bool writeGroupsIn(Tx& tx, const std::vector<CustomGroup>& groups, int& rc);
    static bool writeDevicesIn(Tx& tx, const std::vector<CustomGroup>& groups, int& rc);
    int inTransaction(const std::function<bool(Tx&, int&)>& body);

    kutil::sql::SQLiteEncrypted db_;
    std::function<void()> afterDelete_;
};
