#include "app/custom_layout/custom_layout_manager.h"

#include <vector>

#include "app/account/user_data_folder_manager.h"

namespace {

constexpr const char kCreatePages[] =
    "CREATE TABLE IF NOT EXISTS CustomLayout (PageID INTEGER PRIMARY KEY, RowNum INTEGER, ColumnNum INTEGER, "
    "CellNum INTEGER)";
constexpr const char kCreateCells[] =
    "CREATE TABLE IF NOT EXISTS CellList (BeginCell INTEGER, EndCell INTEGER, PageIndex INTEGER, FOREIGN KEY "
    "(PageIndex) REFERENCES CustomLayout (PageID) ON DELETE CASCADE ON UPDATE CASCADE)";

constexpr int kCorrupt = 11;  // SQLITE_CORRUPT: the file or its schema does not hold together

// A column by name, 0 when absent or NULL; values past int32 read as 0.
int32_t intColumn(const kutil::sql::Statement& row, const char* name) {
    const int column = row.columnIndex(name);
    if (column < 0 || row.isNull(column)) return 0;
    const int64_t v = row.columnInt64(column);
    return (v < INT32_MIN || v > INT32_MAX) ? 0 : static_cast<int32_t>(v);
}

// The tables the file's schema lists, -1 when it cannot be read.
int64_t tableCount(kutil::sql::SQLite::Transaction& tx) {
    int64_t count = -1;
    tx.execBound("SELECT count(*) FROM sqlite_master WHERE type = 'table'", {},
                 [&count](const kutil::sql::Statement& row) {
                     count = row.columnInt64(0);
                     return true;
                 });
    return count;
}

// Whether SQLite's integrity check finds the open file whole.
bool isWhole(kutil::sql::SQLite& db) {
    bool whole = false;
    db.execBound("PRAGMA integrity_check", std::vector<kutil::sql::SqlValue>{},
                 [&whole](const kutil::sql::Statement& row) {
                     whole = row.columnText(0) == "ok";
                     return false;
                 });
    return whole;
}

}  // namespace

CustomLayoutManager::CustomLayoutManager(const std::string& folder, QObject* parent) : QObject(parent) {
    if (openDatabase(folder) != -1) loadPages();
}

CustomLayoutManager::CustomLayoutManager(QObject* parent)
    : CustomLayoutManager(UserDataFolderManager::instance().currentFolder(), parent) {}

CustomLayoutManager::~CustomLayoutManager() { db.closeDb(); }

int CustomLayoutManager::openDatabase(const std::string& folder) {
    if (folder.empty()) return -1;
    const int rc = db.open(folder + "/" + kFileName);
    if (rc != 0 && rc != kutil::sql::SQLite::kAlreadyOpen) {
        // The wrapper keeps the handle of a failed open; closed, the next
        // folder's open opens that folder's file instead of meeting
        // "already open" on a connection that reads and writes nothing.
        db.closeDb();
        return rc;
    }
    if (!isWhole(db)) {
        // SQLite writing into a damaged file can overrun its own buffers
        // (its checks on the write path do not cover every damaged page), and
        // what it reads from one is not the user's: such a file is neither
        // read nor written, and the store stays closed.
        db.closeDb();
        return kCorrupt;
    }
    return hasOldSchema() ? migrateOldSchema() : createTables();
}

bool CustomLayoutManager::hasOldSchema() {
    int64_t count = 0;
    db.execBound("SELECT count(*) FROM sqlite_master WHERE sql LIKE '%LayoutID%'", std::vector<kutil::sql::SqlValue>{},
                 [&count](const kutil::sql::Statement& row) {
                     count = row.columnInt64(0);
                     return true;
                 });
    return count > 0;
}

int CustomLayoutManager::createTables() { return db.execDb(kCreatePages, nullptr, nullptr) | db.execDb(kCreateCells, nullptr, nullptr); }

int CustomLayoutManager::readPages(const Reader& read, const char* pageOrder, const char* cellPage,
                                   QList<LayoutPage>& pages) {
    constexpr int kAborted = 4;  // SQLITE_ABORT: a row handler stopped the read at its bound
    pages.clear();
    int rc = read(std::string("SELECT * FROM CustomLayout ORDER BY ") + pageOrder + " ASC", {},
                  [&pages](const kutil::sql::Statement& row) {
                      LayoutPage page;
                      page.rowNum = intColumn(row, "RowNum");
                      page.columnNum = intColumn(row, "ColumnNum");
                      page.cellNum = intColumn(row, "CellNum");
                      pages.append(page);
                      return pages.size() < kMaxPages;
                  });
    if (rc == kAborted) rc = 0;
    // A page holds at most one window per position; a longer list is a
    // damaged file, read one past the bound so that the page's check refuses it.
    constexpr int kMaxCells = kLayoutPageMaxSide * kLayoutPageMaxSide + 1;
    const std::string cellsSql = std::string("SELECT * FROM CellList WHERE ") + cellPage + " = ?1 ORDER BY " +
                                 cellPage + " ASC, BeginCell ASC";
    for (int i = 0; i < pages.size(); ++i) {
        LayoutPage& page = pages[i];
        int cellsRc = read(cellsSql, {i}, [&page](const kutil::sql::Statement& row) {
            page.cellList.append({intColumn(row, "BeginCell"), intColumn(row, "EndCell")});
            return page.cellList.size() < kMaxCells;
        });
        rc |= cellsRc == kAborted ? 0 : cellsRc;
    }
    return rc;
}

int CustomLayoutManager::loadPages() {
    return readPages(
        [this](const std::string& sql, const std::vector<kutil::sql::SqlValue>& params,
               const kutil::sql::SQLite::RowHandler& onRow) { return db.execBound(sql, params, onRow); },
        "PageID", "PageIndex", pageList);
}

// A file of the older layout (pages keyed by LayoutID, cells by
// LayoutIndex) is read, its tables replaced by the current ones and its
// pages written back, all in one transaction: a conversion that fails
// leaves the old file as it was, to be tried again at the next login.
int CustomLayoutManager::migrateOldSchema() {
    int rc = 0;
    const int txRc = db.transaction([this, &rc](kutil::sql::SQLite::Transaction& tx) {
        const int64_t tablesBefore = tableCount(tx);
        QList<LayoutPage> pages;
        rc |= readPages(
            [&tx](const std::string& sql, const std::vector<kutil::sql::SqlValue>& params,
                  const kutil::sql::SQLite::RowHandler& onRow) { return tx.execBound(sql, params, onRow); },
            "LayoutID", "LayoutIndex", pages);
        for (LayoutPage& page : pages) page.cellNum = page.cellList.size();
        rc |= tx.exec("DROP TABLE CustomLayout");
        rc |= tx.exec("DROP TABLE CellList");
        rc |= tx.exec(kCreatePages);
        rc |= tx.exec(kCreateCells);
        // A schema row edited outside the program (its name or tbl_name no
        // longer that of the table its text creates) outlives the drop of
        // its table, and the file would then create two tables alike, which
        // no open reads again: the drops and creations must leave as many
        // tables as there were.
        if (tablesBefore < 0 || tableCount(tx) != tablesBefore) rc |= kCorrupt;
        rc |= writePages(tx, pages);
        return rc == 0;
    });
    return rc | txRc;
}

int CustomLayoutManager::writePages(kutil::sql::SQLite::Transaction& tx, const QList<LayoutPage>& pages) {
    int rc = tx.exec("DELETE FROM CustomLayout");
    rc |= tx.exec("DELETE FROM CellList");
    for (int i = 0; i < pages.size(); ++i) {
        const LayoutPage& page = pages[i];
        rc |= tx.execBound("INSERT OR REPLACE INTO CustomLayout (PageID, RowNum, ColumnNum, CellNum) VALUES (?1, ?2, ?3, ?4)",
                           {i, page.rowNum, page.columnNum, page.cellList.size()});
        for (const LayoutCell& cell : page.cellList)
            rc |= tx.execBound("INSERT INTO CellList (BeginCell, EndCell, PageIndex) VALUES (?1, ?2, ?3)",
                               {cell.beginCell, cell.endCell, i});
    }
    return rc;
}

int CustomLayoutManager::savePages(const QList<LayoutPage>& pages) {
    if (!pageList.isSharedWith(pages)) pageList = pages;
    // The emptying and the rows go in one transaction, rolled back when any
    // statement fails: a save cut short (a full disk, tables of another
    // layout, the process ending) must leave the pages the file held, not
    // empty tables or half a list.
    int rc = 0;
    const int txRc = db.transaction([this, &rc](kutil::sql::SQLite::Transaction& tx) {
        rc = writePages(tx, pageList);
        return rc == 0;
    });
    return rc | txRc;
}
