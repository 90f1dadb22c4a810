/*
 * Checks the layout store from two sides: what it returns in memory, and what an independent
 * reader finds in the file, so an error shared by its own writing and reading would still show.
 * Pages and cells are tied by position: a cell's PageIndex is the place of its page in ID order,
 * not the PageID itself. Where a file must be left alone, its SHA-256 is taken before the store
 * touches it and compared afterwards. Stores are often confined to an inner scope, so that they
 * are destroyed before the file is read or opened again. The page check at the end needs no
 * database.
 */
#include "app/custom_layout/custom_layout_manager.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "tests/app/account/current_user_folder.h"
#include "tests/support/child_process.h"
#include "tests/support/keyed_database_file.h"

// customLayout.db written by the store and read back with the sqlcipher
// command line under the test's key, and the checks a page passes before
// a grid takes it.

namespace {

// Builds a page whose cellNum matches its list unless a count is given: page(1, 2, {{0, 1}}) gets
// 1. A given 0 is kept, which is how a loaded NULL count is expressed; a negative value means
// "count the cells", so this helper cannot make a page with a negative count.
LayoutPage page(int rows, int columns, std::initializer_list<LayoutCell> cells, int cellNum = -1) {
    LayoutPage p;
    p.rowNum = rows;
    p.columnNum = columns;
    for (const LayoutCell& c : cells) p.cellList.append(c);
    p.cellNum = cellNum < 0 ? p.cellList.size() : cellNum;
    return p;
}

// Skipping in SetUp keeps the test body from running at all, so tests of this fixture can call the
// command line without checking for it again.
class CustomLayoutFile : public testing::Test {
protected:
    void SetUp() override {
        if (!halvo::test::haveProgram("sqlcipher")) GTEST_SKIP() << "sqlcipher command line not installed";
    }

    // GoogleTest builds a new fixture object for each test, so rows left by one test do not pass
    // to the next through this member. Tests that loop over several cases make a local file per
    // case instead.
    halvo::test::KeyedDatabaseFile file_{CustomLayoutManager::kFileName, 3410};
};

TEST_F(CustomLayoutFile, SavedPagesReadBackWithTheKeyAndLoadAgain) {
    // Three shapes at once: one window merged over two positions, the default page, and a page
    // without cells. The last shows that a page survives saving and loading even when it
    // contributes no row to CellList.
    const QList<LayoutPage> pages = {page(1, 2, {{0, 1}}), LayoutPage::defaultPage(), page(2, 2, {})};
    {
        CustomLayoutManager store(file_.folder());
        EXPECT_TRUE(store.pages().isEmpty());
        EXPECT_EQ(store.savePages(pages), 0);
        EXPECT_EQ(store.pages(), pages);
    }
    // PageID is the page's place in the saved list. The first row reads as page 0, 1 row, 2
    // columns, 1 cell.
    EXPECT_EQ(file_.cli("SELECT PageID, RowNum, ColumnNum, CellNum FROM CustomLayout ORDER BY PageID;"),
              "0|1|2|1\n1|4|4|16\n2|2|2|0\n");
    // Seventeen rows are expected: the merged window 0 to 1 on page 0, then sixteen windows on
    // page 1 that each begin and end at the same position. Page 2 adds none.
    std::string cells = "0|1|0\n";
    for (int i = 0; i < 16; ++i) cells += std::to_string(i) + "|" + std::to_string(i) + "|1\n";
    EXPECT_EQ(file_.cli("SELECT BeginCell, EndCell, PageIndex FROM CellList ORDER BY PageIndex, BeginCell;"), cells);
    // The same query run with no key has to fail; a zero exit code would mean that the file was
    // written as plaintext.
    const auto plain = halvo::test::runCommand({"sqlcipher", file_.path(), "SELECT count(*) FROM sqlite_master;"});
    EXPECT_NE(plain.exitCode, 0) << "readable without the key: " << plain.out;

    CustomLayoutManager again(file_.folder());
    EXPECT_EQ(again.pages(), pages);
    // Saving an empty list is a valid save that empties both tables. The store is still open when
    // the command line counts the rows, so the deletion must be committed by the time savePages
    // returns.
    EXPECT_EQ(again.savePages({}), 0);
    EXPECT_EQ(file_.cli("SELECT count(*) FROM CustomLayout; SELECT count(*) FROM CellList;"), "0\n0\n");
}

// The first store is opened and closed just to create the tables, so the rows can be inserted from
// outside before a second store loads them.
TEST_F(CustomLayoutFile, RowsWrittenByOthersLoadByColumnNameAndPageOrder) {
    { CustomLayoutManager store(file_.folder()); }
    // Page IDs with gaps load in order; cells are found by the page's position.
    file_.cli("INSERT INTO CustomLayout (PageID, RowNum, ColumnNum, CellNum) VALUES (7, 1, 1, 1), (3, 1, 2, NULL);"
              "INSERT INTO CellList VALUES (1, 1, 0), (0, 0, 0), (0, 0, 1);");
    CustomLayoutManager store(file_.folder());
    ASSERT_EQ(store.pages().size(), 2);
    // PageID 3 sorts before 7, so it becomes position 0 and takes the cells with PageIndex 0.
    // Those were inserted as 1 then 0 and come back ordered by BeginCell. The NULL CellNum loads
    // as 0 and is not recounted from the two cells.
    EXPECT_EQ(store.pages()[0], page(1, 2, {{0, 0}, {1, 1}}, 0));
    EXPECT_EQ(store.pages()[1], page(1, 1, {{0, 0}}));
    // Saved back, the pages take their positions as IDs.
    EXPECT_EQ(store.savePages(store.pages()), 0);
    // Saving writes the length of the cell list, not the loaded count: the page that loaded with 0
    // is stored with 2. IDs 3 and 7 become 0 and 1.
    EXPECT_EQ(file_.cli("SELECT PageID, RowNum, ColumnNum, CellNum FROM CustomLayout ORDER BY PageID;"),
              "0|1|2|2\n1|1|1|1\n");
    EXPECT_EQ(file_.cli("SELECT BeginCell, EndCell, PageIndex FROM CellList ORDER BY PageIndex, BeginCell;"),
              "0|0|0\n1|1|0\n0|0|1\n");
}

// A save that fails part-way reports the failure and leaves every row the
// file held: here the tables are of a layout the store does not write, so
// its statements fail after the emptying ones have run.
TEST_F(CustomLayoutFile, SaveThatFailsPartWayKeepsTheRowsTheFileHeld) {
    struct Row {
        const char* name;
        const char* tables;
    };
    // Both page tables are keyed by PageID, so neither is the older LayoutID layout that the store
    // converts. Both cell tables have LayoutIndex where the store's own has PageIndex. The first
    // also refuses an EndCell of 8 or more, which the default page's windows 8 to 15 would need.
    const Row rows[] = {
        {"cell table refusing the later cells",
         "CREATE TABLE CustomLayout (PageID INTEGER PRIMARY KEY, RowNum INTEGER, ColumnNum INTEGER, CellNum INTEGER);"
         "CREATE TABLE CellList (BeginCell INTEGER, EndCell INTEGER CHECK (EndCell < 8), LayoutIndex INTEGER);"},
        {"cell table without a page column",
         "CREATE TABLE CustomLayout (PageID INTEGER PRIMARY KEY, RowNum INTEGER, ColumnNum INTEGER, CellNum INTEGER);"
         "CREATE TABLE CellList (BeginCell INTEGER, EndCell INTEGER, LayoutIndex INTEGER);"},
    };
    const std::string pagesSql = "SELECT RowNum, ColumnNum, CellNum FROM CustomLayout ORDER BY RowNum;";
    const std::string cellsSql = "SELECT BeginCell, EndCell, LayoutIndex FROM CellList ORDER BY BeginCell;";
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        halvo::test::KeyedDatabaseFile file(CustomLayoutManager::kFileName, 3411);
        file.cli(std::string(r.tables) +
                 "INSERT INTO CustomLayout (RowNum, ColumnNum, CellNum) VALUES (1, 2, 1), (2, 2, 0);"
                 "INSERT INTO CellList VALUES (0, 1, 0);");
        const std::string pagesBefore = file.cli(pagesSql);
        const std::string cellsBefore = file.cli(cellsSql);
        // These assertions guard the comparison further down: if the setup had inserted nothing,
        // empty results before and after would match and prove nothing.
        ASSERT_EQ(pagesBefore, "1|2|1\n2|2|0\n");
        ASSERT_EQ(cellsBefore, "0|1|0\n");

        CustomLayoutManager store(file.folder());
        const QList<LayoutPage> edited = {LayoutPage::defaultPage()};
        EXPECT_NE(store.savePages(edited), 0);
        // A failed save does not undo the edit in memory. The store goes on returning the new
        // pages while the file keeps the old ones, so the return code is what tells the caller
        // that they differ.
        EXPECT_EQ(store.pages(), edited);
        EXPECT_EQ(file.cli(pagesSql), pagesBefore);
        EXPECT_EQ(file.cli(cellsSql), cellsBefore);
    }
}

// A file of the older layout (pages keyed by LayoutID, cells by
// LayoutIndex) is converted when the store first opens it: the pages keep
// their LayoutID order with their cell counts, the old tables go, and the
// converted file opens again without a second conversion.
TEST_F(CustomLayoutFile, AFileOfTheOlderLayoutIsConvertedOnce) {
    // SQLite matches column names without regard to letter case, so an older file has to be
    // recognised under either spelling.
    const struct {
        const char* name;
        const char* pageKey;
    } kRows[] = {{"as written", "LayoutID"}, {"other letter case", "layoutid"}};
    // LayoutID 4 comes before 9, so it becomes page 0 and owns the cells with LayoutIndex 0. The
    // counts come from the cells: the stored NULL becomes 2 and the stored 7 becomes 1.
    const QList<LayoutPage> expected = {page(1, 2, {{0, 0}, {1, 1}}), page(2, 2, {{0, 3}})};
    for (const auto& row : kRows) {
        SCOPED_TRACE(row.name);
        halvo::test::KeyedDatabaseFile file(CustomLayoutManager::kFileName, 3415);
        file.cli(std::string("CREATE TABLE CustomLayout (") + row.pageKey +
                 " INTEGER PRIMARY KEY, RowNum INTEGER, ColumnNum INTEGER, CellNum INTEGER);"
                 "CREATE TABLE CellList (BeginCell INTEGER, EndCell INTEGER, LayoutIndex INTEGER);"
                 "INSERT INTO CustomLayout VALUES (9, 2, 2, 7), (4, 1, 2, NULL);"
                 "INSERT INTO CellList VALUES (1, 1, 0), (0, 0, 0), (0, 3, 1);");
        {
            CustomLayoutManager store(file.folder());
            EXPECT_EQ(store.pages(), expected);
        }
        // LIKE ignores case for ASCII letters, so this also finds a leftover "layoutid". Zero rows
        // means that no table definition still mentions the old key.
        EXPECT_EQ(file.cli("SELECT count(*) FROM sqlite_master WHERE sql LIKE '%LayoutID%';"), "0\n");
        EXPECT_EQ(file.cli("SELECT PageID, RowNum, ColumnNum, CellNum FROM CustomLayout ORDER BY PageID;"),
                  "0|1|2|2\n1|2|2|1\n");
        EXPECT_EQ(file.cli("SELECT BeginCell, EndCell, PageIndex FROM CellList ORDER BY PageIndex, BeginCell;"),
                  "0|0|0\n1|1|0\n0|3|1\n");

        // An equal hash after the reopening shows that opening a converted file writes nothing.
        // The save that follows shows that it is still writable.
        const std::string converted = halvo::test::fileSha256(file.path());
        CustomLayoutManager again(file.folder());
        EXPECT_EQ(again.pages(), expected);
        EXPECT_EQ(halvo::test::fileSha256(file.path()), converted);
        const QList<LayoutPage> edited = {LayoutPage::defaultPage()};
        EXPECT_EQ(again.savePages(edited), 0);
        EXPECT_EQ(file.cli("SELECT PageID, RowNum, ColumnNum, CellNum FROM CustomLayout;"), "0|4|4|16\n");
    }
}

// An older file whose schema rows were edited outside the program: a
// table's row no longer carries the name its text creates, so dropping the
// table leaves the row behind. The conversion would then leave two tables
// of one name, which no open reads again; it is refused and the file stays
// as it was.
TEST_F(CustomLayoutFile, AnOlderFileWithAnEditedSchemaRowIsLeftAsItWas) {
    // Each edit is appended to an UPDATE of sqlite_master, which SQLite permits once
    // writable_schema is on. The edits change the name columns and leave the CREATE text alone.
    const struct {
        const char* name;
        const char* edit;
    } kRows[] = {
        {"cell table's tbl_name", "tbl_name = 'Edited' WHERE name = 'CellList'"},
        {"page table's tbl_name", "tbl_name = 'Edited' WHERE name = 'CustomLayout'"},
        {"page table's name and tbl_name", "name = 'CustomLayoYt', tbl_name = 'CustomLayo:t' WHERE name = 'CustomLayout'"},
    };
    for (const auto& row : kRows) {
        SCOPED_TRACE(row.name);
        halvo::test::KeyedDatabaseFile file(CustomLayoutManager::kFileName, 3416);
        file.cli(std::string("CREATE TABLE CustomLayout (LayoutID INTEGER PRIMARY KEY, RowNum INTEGER, "
                             "ColumnNum INTEGER, CellNum INTEGER);"
                             "CREATE TABLE CellList (BeginCell INTEGER, EndCell INTEGER, LayoutIndex INTEGER);"
                             "INSERT INTO CustomLayout VALUES (5, 1, 2, 2); INSERT INTO CellList VALUES (0, 0, 0);"
                             "PRAGMA writable_schema = ON; UPDATE sqlite_master SET ") +
                 row.edit + ";");
        // Taken after the schema edit, so the comparison covers what the store does and not the
        // setup.
        const std::string before = halvo::test::fileSha256(file.path());
        {
            CustomLayoutManager store(file.folder());
            EXPECT_TRUE(store.pages().isEmpty());
        }
        EXPECT_EQ(halvo::test::fileSha256(file.path()), before);
        // SQLite takes a table's name from its CREATE text when it loads the schema, so both
        // tables still answer to their old names, with their one row each.
        EXPECT_EQ(file.cli("SELECT count(*) FROM CustomLayout; SELECT count(*) FROM CellList;"), "1\n1\n");
    }
}

// A file the store cannot open leaves it closed: the next folder's open
// (another user's login) then opens that folder's file, instead of meeting
// "already open" on the broken connection and saving nowhere.
TEST_F(CustomLayoutFile, AFailedOpenLeavesTheStoreClosedForTheNextFolder) {
    // Two ways for an open to fail: bytes that are no database at all, and a proper encrypted
    // database made under a key other than the file's own.
    const struct {
        const char* name;
        bool garbage;
    } kRows[] = {{"not a database", true}, {"another key", false}};
    for (const auto& row : kRows) {
        SCOPED_TRACE(row.name);
        halvo::test::KeyedDatabaseFile broken(CustomLayoutManager::kFileName, 3412);
        if (row.garbage) {
            std::ofstream(broken.path(), std::ios::binary) << std::string(4096, '\x5a') << "not a database";
        } else {
            const auto made = halvo::test::sqlcipher(broken.path(), "CREATE TABLE CustomLayout (PageID INTEGER);",
                                                     halvo::test::makeDatabaseKey(3413));
            ASSERT_EQ(made.exitCode, 0) << made.err;
        }
        const std::string before = halvo::test::fileSha256(broken.path());
        CustomLayoutManager store(broken.folder());
        EXPECT_TRUE(store.pages().isEmpty());
        // Asking again for the same folder must fail again, not report success because an earlier
        // attempt left something open.
        EXPECT_NE(store.openDatabase(broken.folder()), 0);

        halvo::test::KeyedDatabaseFile next(CustomLayoutManager::kFileName, 3414);
        // The same store object is used on purpose: this open succeeds only if the failed ones
        // left no connection behind. Reading the rows through the next file then shows where the
        // save went.
        ASSERT_EQ(store.openDatabase(next.folder()), 0);
        EXPECT_EQ(store.savePages({LayoutPage::defaultPage()}), 0);
        EXPECT_EQ(next.cli("SELECT PageID, RowNum, ColumnNum, CellNum FROM CustomLayout;"), "0|4|4|16\n");
        EXPECT_EQ(halvo::test::fileSha256(broken.path()), before);
    }
}

// A plaintext file damaged outside the program: its page and cell trees
// claim each other's pages, which SQLite's reads pass over but its writes
// run past their buffers on. The store refuses the file as it opens: nothing
// is read from it, a save fails, and the file stays as it was.
TEST(CustomLayoutStore, ADamagedFileIsNeitherReadNorWritten) {
    // The file's bytes: runs of them at their offsets, zero between.
    const struct {
        size_t offset;
        const char* hex;
    } kRuns[] = {
        {0, "53514c69746520666f726d617420330002000101004020200b0000040000000701000013"},
        {43, "0200000001000001"},
        {59, "01"},
        {95, "04002e015a0d0000000200a300016e00a3"},
        {163, "81480207171d1d0182637461626c6543656c6c4c69737443656c6c4c69737403435245415445205441424c452043656c"
         "6c4c6973742028426567696e43656c6c20494e54454745522c20456e6443656c6c20494e54454745522c205061676549"
         "6e64657820494e54454745522c20464f524549474e204b4559202850616765496e64657829205245464552454e434553"
         "20437573746f6d4c61796f7574202850616765494429204f4e2044454c4554452043415343414445204f4e2055504441"
         "5445204341534341444529810f01071725250181617472696767437573746f6d4c61796f7574437573746f6d4c61796f"
         "757402435245415445205441424c4520437573746f6d4c61796f7574202850616765494420494e544547455220505249"
         "4d415259204b45592c20526f774e756d20494e54454745522c20436f6c756d6e4e756d20494e54454745522c2043656c"
         "6c4e756d20494e544547455229050000000101fb000000000501fb"},
        {732, "73716c6974655f7365717565"},
        {1022, "0436050000000101fb000000000701fb"},
        {1534, "06380d0000003800780001f901f201eb01e401dd01d601cf01c801c101ba01b301ac01a5019e0197019001890182017b"
         "0174016d0166015f01580151014a0143013c0135012e0127012001190112010b010400fd00f600ef00e800e100da00d3"
         "00cc00c500be00b700b000a900a2009b0094008d0086007f007805370500090909053605000909090535050009090905"
         "34050009090905330500090909053205000909090531050009090905300500090909052f0500090909052e0500090909"
         "052d0500090909052c0500090909052b0500090909052a05000909090529050009090905280500090909052705000909"
         "09fbd9fb0500090909051c0500090909051b050009090001f901"},
    };
    // The runs are copied in through operator[], which does not check bounds, so each offset plus
    // its run's length must stay within this size.
    std::string bytes(1800, '\0');
    for (const auto& run : kRuns) {
        const std::string hex = run.hex;
        // Two hex digits make one byte, so digit i lands at offset + i / 2. The run at offset 59
        // has two digits and sets byte 59 alone.
        for (size_t i = 0; i + 1 < hex.size(); i += 2)
            bytes[run.offset + i / 2] = static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    }
    // A plain temporary folder is used and no key is set for the path, because this file is
    // plaintext.
    halvo::test::TempDir dir;
    const std::string path = dir.file(CustomLayoutManager::kFileName);
    std::ofstream(path, std::ios::binary) << bytes;
    const std::string before = halvo::test::fileSha256(path);

    CustomLayoutManager store(dir.path());
    EXPECT_TRUE(store.pages().isEmpty());
    EXPECT_NE(store.savePages({LayoutPage::defaultPage()}), 0);
    // 11 is the value of SQLite's SQLITE_CORRUPT, so the refusal is told apart from the -1 that an
    // empty folder name gives.
    EXPECT_EQ(store.openDatabase(dir.path()), 11);
    EXPECT_EQ(halvo::test::fileSha256(path), before);
}

// The second user must start empty although the first has just saved pages, which shows that the
// store follows the signed-in user and not a shared file.
TEST(CustomLayoutStore, WithoutAFolderTheStoreIsTheCurrentUsers) {
    if (!halvo::test::haveProgram("sqlcipher")) GTEST_SKIP() << "sqlcipher command line not installed";
    halvo::test::accounts::CurrentUserFolder session;
    const QList<LayoutPage> pages = {page(1, 2, {{0, 1}}), LayoutPage::defaultPage()};
    for (const char* user : {"first.user", "second.user"}) {
        SCOPED_TRACE(user);
        const std::string path = session.signIn(user) + "/" + CustomLayoutManager::kFileName;
        const std::string key = halvo::test::makeDatabaseKey(3420);
        // The key is set for this path before a store opens it, since the file is created by that
        // open and is later read back with the same key.
        kutil::sql::SQLiteEncrypted::setKey(path, key);
        {
            CustomLayoutManager store;
            EXPECT_TRUE(store.pages().isEmpty()) << "each user starts with a file of their own";
            EXPECT_EQ(store.savePages(pages), 0);
        }
        const halvo::test::CommandResult rows =
            halvo::test::sqlcipher(path, "SELECT PageID, RowNum, ColumnNum, CellNum FROM CustomLayout;", key);
        EXPECT_EQ(rows.out, "0|1|2|1\n1|4|4|16\n") << rows.err;
        // A null folder means the current user's folder, just as the default constructor does, so
        // the saved pages load again here.
        EXPECT_EQ(CustomLayoutManager(nullptr).pages(), pages);
    }
}

// An empty folder name is not the same as a null one: it does not fall back to the current user,
// and saving then fails instead of writing somewhere unexpected.
TEST(CustomLayoutStore, NoFolderOpensNothing) {
    CustomLayoutManager store("");
    EXPECT_TRUE(store.pages().isEmpty());
    EXPECT_NE(store.savePages({LayoutPage::defaultPage()}), 0);
    EXPECT_EQ(store.openDatabase(""), -1);
}

TEST(LayoutPageCheck, RefusesWhatAGridCannotHold) {
    // Covers a square grid with one window per position; side 8 gives windows 0 to 63. The count
    // is set again at the end because page() counted the list while it was still empty.
    const auto singles = [](int side) {
        LayoutPage p = page(side, side, {});
        for (int i = 0; i < side * side; ++i) p.cellList.append({i, i});
        p.cellNum = p.cellList.size();
        return p;
    };
    struct Row {
        const char* name;
        LayoutPage page;
        bool usable;
    };
    // Positions run row by row from 0, so a 2 x 2 grid is 0 1 over 2 3, and a window is named by
    // its top left and bottom right positions. {0, 2} and {1, 3} are therefore the two columns,
    // while {1, 2} ends to the left of its start. In the 8 x 8 case, {0, 62} fills columns 0 to 6
    // and {7, 55} fills column 7 down to row 6, leaving just position 63 uncovered.
    const Row rows[] = {
        {"default", LayoutPage::defaultPage(), true},
        {"one merged window", page(2, 2, {{0, 3}}), true},
        {"8 x 8", page(8, 8, {{0, 63}}), true},
        {"no rows", page(0, 2, {{0, 0}}), false},
        {"negative columns", page(2, -1, {{0, 0}}), false},
        {"too many rows", page(9, 1, {{0, 0}}), false},
        {"count differs", page(2, 2, {{0, 0}, {1, 1}}, 3), false},
        {"end outside", page(2, 2, {{0, 4}}), false},
        {"negative begin", page(2, 2, {{-1, 0}}), false},
        {"end left of begin", page(2, 2, {{1, 2}}), false},
        {"end above begin", page(2, 2, {{2, 1}}), false},
        {"windows side by side", page(2, 2, {{0, 2}, {1, 3}}), true},
        {"a window over part of another", page(2, 2, {{0, 3}, {1, 1}}), false},
        {"one window twice", page(2, 2, {{0, 0}, {0, 0}}), false},
        {"8 x 8 in single windows", singles(8), true},
        {"a position no window covers", page(2, 2, {{0, 0}, {1, 1}, {2, 2}}), false},
        {"last position of 8 x 8 left out", page(8, 8, {{0, 62}, {7, 55}}), false},
        {"no windows", page(2, 2, {}), false},
    };
    for (const Row& r : rows) EXPECT_EQ(isUsableLayoutPage(r.page), r.usable) << r.name;
}

}  // namespace
