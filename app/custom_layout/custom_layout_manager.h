#pragma once

#include <QList>
#include <QObject>

#include <string>

#include "app/custom_layout/layout_page.h"
#include "util/sql/sqlite_encrypted.h"

// The user's own preview layouts, kept in customLayout.db of the user's
// data folder: a "CustomLayout" row per page and a "CellList" row per
// window. The file is opened with the key registered for its path (the
// per-user key); a plaintext file is migrated on open. GUI thread only.
class CustomLayoutManager : public QObject {
    Q_OBJECT
public:
    static constexpr const char* kFileName = "customLayout.db";
    // A file holding more pages than this is read up to it.
    static constexpr int kMaxPages = 64;

    // Opens (or creates) customLayout.db in `folder` and loads its pages;
    // an empty folder opens nothing and leaves the list empty.
    explicit CustomLayoutManager(const std::string& folder, QObject* parent = nullptr);
    ~CustomLayoutManager() override;

    QList<LayoutPage> pages() const { return pageList; }
    // Makes `pages` the current list and rewrites the file in one
    // transaction, so a failed save leaves the file as it was; the OR of
    // every statement's result (0 when all succeeded).
    int savePages(const QList<LayoutPage>& pages);

    // Opens the file of `folder` and creates its tables: -1 for an empty
    // folder, else the open result or the tables' result.
    int openDatabase(const std::string& folder);

private:
    int createTables();
    int loadPages();

    kutil::sql::SQLiteEncrypted db;
    QList<LayoutPage> pageList;
};
