#include "app/custom_layout/custom_layout_manager.h"

#include <vector>

namespace {

constexpr const char kCreatePages[] =
    "CREATE TABLE IF NOT EXISTS CustomLayout (PageID INTEGER PRIMARY KEY, RowNum INTEGER, ColumnNum INTEGER, "
    "CellNum INTEGER)";
constexpr const char kCreateCells[] =
    "CREATE TABLE IF NOT EXISTS CellList (BeginCell INTEGER, EndCell INTEGER, PageIndex INTEGER, FOREIGN KEY "
    "(PageIndex) REFERENCES CustomLayout (PageID) ON DELETE CASCADE ON UPDATE CASCADE)";

// A column by name, 0 when absent or NULL; values past int32 read as 0.
int32_t intColumn(const kutil::sql::Statement& row, const char* name) {
    const int column = row.columnIndex(name);
    if (column < 0 || row.isNull(column)) return 0;
    const int64_t v = row.columnInt64(column);
    return (v < INT32_MIN || v > INT32_MAX) ? 0 : static_cast<int32_t>(v);
}

}  // namespace

CustomLayoutManager::CustomLayoutManager(const std::string& folder, QObject* parent) : QObject(parent) {
    if (openDatabase(folder) != -1) loadPages();
}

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
    return createTables();
}

int CustomLayoutManager::createTables() { return db.execDb(kCreatePages, nullptr, nullptr) | db.execDb(kCreateCells, nullptr, nullptr); }

int CustomLayoutManager::loadPages() {
    constexpr int kAborted = 4;  // SQLITE_ABORT: a row handler stopped the read at its bound
    pageList.clear();
    int rc = db.execBound("SELECT * FROM CustomLayout ORDER BY PageID ASC", std::vector<kutil::sql::SqlValue>{},
                          [this](const kutil::sql::Statement& row) {
                              LayoutPage page;
                              page.rowNum = intColumn(row, "RowNum");
                              page.columnNum = intColumn(row, "ColumnNum");
                              page.cellNum = intColumn(row, "CellNum");
                              pageList.append(page);
                              return pageList.size() < kMaxPages;
                          });
    if (rc == kAborted) rc = 0;
    // A page holds at most one window per position; a longer list is a
    // damaged file, read one past the bound so that the page's check refuses it.
    constexpr int kMaxCells = kLayoutPageMaxSide * kLayoutPageMaxSide + 1;
    for (int i = 0; i < pageList.size(); ++i) {
        LayoutPage& page = pageList[i];
        int cellsRc = db.execBound("SELECT * FROM CellList WHERE PageIndex = ?1 ORDER BY PageIndex ASC, BeginCell ASC",
                                   {i}, [&page](const kutil::sql::Statement& row) {
                                       page.cellList.append({intColumn(row, "BeginCell"), intColumn(row, "EndCell")});
                                       return page.cellList.size() < kMaxCells;
                                   });
        rc |= cellsRc == kAborted ? 0 : cellsRc;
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
        rc |= tx.exec("DELETE FROM CustomLayout");
        rc |= tx.exec("DELETE FROM CellList");
        for (int i = 0; i < pageList.size(); ++i) {
            const LayoutPage& page = pageList[i];
            rc |= tx.execBound("INSERT OR REPLACE INTO CustomLayout (PageID, RowNum, ColumnNum, CellNum) VALUES (?1, ?2, ?3, ?4)",
                               {i, page.rowNum, page.columnNum, page.cellList.size()});
            for (const LayoutCell& cell : page.cellList)
                rc |= tx.execBound("INSERT INTO CellList (BeginCell, EndCell, PageIndex) VALUES (?1, ?2, ?3)",
                                   {cell.beginCell, cell.endCell, i});
        }
        return rc == 0;
    });
    return rc | txRc;
}
