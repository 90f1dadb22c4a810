#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "business/halvo/alert_message.h"
#include "business/halvo/message_filter.h"
#include "util/sql/sqlite_encrypted.h"

namespace kbusiness::HalvoBusiness::message {

// The per-user store of alarm messages, "message.db" in the user's folder:
// one AlertMessage table keyed by LogID, where a message once stored is never
// overwritten and nothing is ever deleted. The file is opened with the key
// the key registry holds for it; a plain file of an earlier run is encrypted
// on open.
//
// Results are SQLite codes (0 success) unless said otherwise; every failing
// statement is logged by the wrapper.
//
// Threads: any. Every operation, open included, runs under the object's
// mutex, so a batch is never interleaved with another statement. The count
// and the page of one search are two runs under one hold, so they agree.
class MessageDatabase {
public:
    static constexpr const char* kFileName = "message.db";
    // The table statement, run on every open.
    static const char kCreateTableSql[];

    // A search with neither project nor devices, or an open without a folder.
    static constexpr int kNoScope = -1;

    MessageDatabase() = default;
    // Commits the pages of a synchronisation still open.
    ~MessageDatabase();
    MessageDatabase(const MessageDatabase&) = delete;
    MessageDatabase& operator=(const MessageDatabase&) = delete;

    // Closes any open file, opens userFolder + "/message.db" and creates the
    // table. kNoScope for an empty folder (nothing touched); the wrapper's
    // open code (logged, nothing left open) when the file cannot be opened
    // with its key; else the table statement's code.
    int open(const std::string& userFolder);
    int createTable();
    bool isOpen();

    // Stores each row whose LogID is not stored yet, in one transaction: the
    // rows before a failing statement are kept and its code returned.
    int insertMessages(const std::vector<AlertMessage>& rows);

    // A synchronisation's pages share one transaction, so a sync of many
    // pages costs one commit to disk instead of one per page. Between
    // beginSync and endSync each insertSyncPage stores its page whole or
    // not at all (a savepoint per page), and the pages stored so far stay.
    // They are committed by the last endSync, and earlier by any other write
    // (a pushed row or a read mark is on disk when its call returns), by
    // open and by the destructor, so no stored page is ever rolled back.
    // Calls nest; a page outside a sync is one transaction of its own.
    // insertSyncPage gives 0, or the failing code with nothing of the page
    // kept; endSync 0 or the failing COMMIT's code.
    void beginSync();
    int insertSyncPage(const std::vector<AlertMessage>& rows);
    int endSync();

    // One page of the project's (and devices') rows matching `filter`,
    // appended to `rows`, and the number of all matching rows, for a device
    // list of any length. kNoScope with both outputs untouched when
    // projectId and deviceIds are empty; else the OR of the two statements'
    // codes, or with both untouched the code of a failing statement that
    // set a long device list aside for the search.
    int queryMessages(const std::string& projectId, const std::vector<std::string>& deviceIds,
                      const MessageFilter& filter, std::vector<AlertMessage>& rows, int64_t& filterCount);
    bool getMessageByLogId(int64_t logId, AlertMessage& row);
    // An empty deviceId means the whole project; an empty projectId matches
    // the rows whose ProjectID is empty.
    bool getLatestMessage(const std::string& projectId, const std::string& deviceId, AlertMessage& row);
    // -1 when there is no row.
    int64_t getLatestLogTime(const std::string& projectId, const std::string& deviceId);
    // Rows with ReadMark 0 of the enterprise (of all when empty); 0 on failure.
    int64_t getTotalUnreadCount(const std::string& enterpriseId);
    int64_t getUnreadCount(const std::string& projectId, const std::string& deviceId);

    // One transaction per call, as insertMessages. None checks that a row exists.
    int setReadMarkByLogIds(const std::vector<int64_t>& logIds, uint8_t mark);
    // Every row of the project, of the listed devices when the list is not
    // empty (of any length): all those rows or, on a failure, none.
    int setReadMarkForDevices(const std::string& projectId, const std::vector<std::string>& deviceIds,
                              uint8_t mark);
    int setReadMarkForProject(const std::string& projectId, uint8_t mark);

private:
    // Runs a statement selecting whole rows and appends each row read.
    int selectRows(const std::string& sql, const std::vector<kutil::sql::SqlValue>& params,
                   std::vector<AlertMessage>& rows);
    // The count and the page of a search whose scope and conditions are
    // `where` with `params`. The caller holds mutex_.
    int pageLocked(const std::string& where, std::vector<kutil::sql::SqlValue> params, const MessageFilter& filter,
                   std::vector<AlertMessage>& rows, int64_t& filterCount);
    int64_t countOf(const std::string& sql, const std::vector<kutil::sql::SqlValue>& params,
                    const char* column, int64_t initial);
    // Commits the open sync transaction, if any, so that another statement
    // may begin its own. The caller holds mutex_.
    int commitSyncLocked();

    std::mutex mutex_;
    kutil::sql::SQLiteEncrypted db_;  // guarded by mutex_
    // Guarded by mutex_: the open beginSync calls, and whether their
    // transaction has begun on db_ (it begins with the first page).
    int syncUsers_ = 0;
    bool syncTransactionOpen_ = false;
};

}  // namespace kbusiness::HalvoBusiness::message
