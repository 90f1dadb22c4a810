#pragma once

#include <QList>
#include <QObject>

#include <functional>
#include <string>
#include <vector>

#include "app/custom_layout/layout_page.h"
#include "util/sql/sqlite_encrypted.h"

// The user's own preview layouts, kept in customLayout.db of the user's
// data folder: a "CustomLayout" row per page and a "CellList" row per
// window. The file is opened with the key registered for its path (the
// per-user key); a plaintext file is migrated on open, and a file of the
// older layout (LayoutID/LayoutIndex) is converted. GUI thread only.
class CustomLayoutManager : public QObject {
    Q_OBJECT
public:
    static constexpr const char* kFileName = "customLayout.db";
    // A file holding more pages than this is read up to it.
    static constexpr int kMaxPages = 64;

    // Opens (or creates) customLayout.db in `folder` and loads its pages;
    // an empty folder opens nothing and leaves the list empty.
    explicit CustomLayoutManager(const std::string& folder, QObject* parent = nullptr);
    // The same in the current user's data folder (UserDataFolderManager).
    explicit CustomLayoutManager(QObject* parent = nullptr);
    ~CustomLayoutManager() override;

    QList<LayoutPage> pages() const { return pageList; }
    // Makes `pages` the current list and rewrites the file in one
    // transaction, so a failed save leaves the file as it was; the OR of
    // every statement's result (0 when all succeeded).
    int savePages(const QList<LayoutPage>& pages);

    // Opens the file of `folder` and creates its tables, or converts the
    // older layout: -1 for an empty folder, else the open result, 11
    // (SQLITE_CORRUPT, left closed) for a file SQLite's check finds damaged,
    // or the result of the tables' creation or conversion.
    int openDatabase(const std::string& folder);

private:
    // One statement with bound parameters, through the connection or a transaction.
    using Reader = std::function<int(const std::string& sql, const std::vector<kutil::sql::SqlValue>& params,
                                     const kutil::sql::SQLite::RowHandler& onRow)>;

    bool hasOldSchema();
    int createTables();
    int loadPages();
    int migrateOldSchema();
    // The pages in `pageOrder` column order, each with the cells whose
    // `cellPage` column holds its position.
    static int readPages(const Reader& read, const char* pageOrder, const char* cellPage, QList<LayoutPage>& pages);
    // Empties both tables and writes `pages` with positions 0..n-1.
    static int writePages(kutil::sql::SQLite::Transaction& tx, const QList<LayoutPage>& pages);

    kutil::sql::SQLiteEncrypted db;
    QList<LayoutPage> pageList;
};
