// libFuzzer entry for the reader of stored custom layouts (built by
// run_fuzzers.sh with clang, ASan and UBSan). The input is customLayout.db
// as it may be found after an edit or a write cut short: a plaintext file
// (no key registered), of the current or the older layout. The store reads
// at most kMaxPages pages of at most one window per grid position and one
// more; a page is checked before use. Of a file SQLite finds sound,
// saving what was read and opening again gives it back, and a save that
// fails leaves the file as it was.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

#include "app/custom_layout/custom_layout_manager.h"
#include "tests/support/fuzz/fuzz_check.h"

namespace {

// A folder of its own under TMPDIR, which the run script removes.
const std::string& folder() {
    static const std::string name = [] {
        std::string f = halvo::fuzz::processTempPath("custom_layout_fuzz") + ".XXXXXX";
        if (!mkdtemp(f.data())) std::abort();
        return f;
    }();
    return name;
}

void removeFiles() {
    const std::string file = folder() + "/" + CustomLayoutManager::kFileName;
    for (const char* suffix : {"", "-journal", "-wal", "-shm"}) unlink((file + suffix).c_str());
}

int64_t pragmaNumber(kutil::sql::SQLite& db, const char* sql) {
    int64_t value = -1;
    db.execBound(sql, std::vector<kutil::sql::SqlValue>{}, [&value](const kutil::sql::Statement& row) {
        value = row.columnInt64(0);
        return false;
    });
    return value;
}

// Whether SQLite's own check finds the file whole (the store's test too),
// and its header's free-page count within the file: SQLite's check passes
// a count past the end, and its writes then go astray, which the store
// cannot tell.
bool sound(const std::string& file) {
    kutil::sql::SQLite db;
    bool ok = false;
    if (db.open(file.c_str()) == 0) {
        db.execBound("PRAGMA integrity_check", std::vector<kutil::sql::SqlValue>{},
                     [&ok](const kutil::sql::Statement& row) {
                         ok = row.columnText(0) == "ok";
                         return false;
                     });
        const int64_t freePages = pragmaNumber(db, "PRAGMA freelist_count");
        ok = ok && freePages >= 0 && freePages <= pragmaNumber(db, "PRAGMA page_count");
    }
    db.closeDb();
    return ok;
}

void checkBounds(const QList<LayoutPage>& pages) {
    FUZZ_CHECK(pages.size() <= CustomLayoutManager::kMaxPages);
    for (const LayoutPage& page : pages) {
        FUZZ_CHECK(page.cellList.size() <= kLayoutPageMaxSide * kLayoutPageMaxSide + 1);
        (void)isUsableLayoutPage(page);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    halvo::fuzz::quietLog();
    if (size > (1 << 20)) return 0;
    removeFiles();
    const std::string file = folder() + "/" + CustomLayoutManager::kFileName;
    halvo::fuzz::writeWholeFile(file, data, size);
    const bool whole = sound(file);

    QList<LayoutPage> first;
    int saved = -1;
    {
        CustomLayoutManager store(folder());
        first = store.pages();
        checkBounds(first);
        saved = store.savePages(first);
    }
    CustomLayoutManager again(folder());
    checkBounds(again.pages());
    if (!whole) return 0;
    if (saved == 0) {
        // Written back, each page counts the windows it holds.
        QList<LayoutPage> expected = first;
        for (LayoutPage& page : expected) page.cellNum = page.cellList.size();
        FUZZ_CHECK(again.pages() == expected);
    } else {
        FUZZ_CHECK(again.pages() == first);
    }
    return 0;
}
