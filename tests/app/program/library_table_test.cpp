#include "app/program/library_table.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The C library's and the maths library's own calls stand for a group's.
enum Library { kC, kMaths };

// A table that loads finds each call in the library it names, and hands out
// the library's function itself.
TEST(LibraryTable, LoadsTheLibrariesInOrderAndFindsEachCallInItsLibrary) {
    const LibraryTable table("LibraryTableTest", {"libc.so.6", "libm.so.6"},
                             {{kC, "strlen"}, {kMaths, "hypot"}, {kC, "strcmp"}});
    std::string why = "unchanged";
    ASSERT_EQ(table.result(&why), 0);
    EXPECT_EQ(why, "unchanged");
    EXPECT_EQ(table.forwarded(0, &::strlen)("four"), 4u);
    EXPECT_EQ(table.forwarded(1, &::hypot)(3.0, 4.0), 5.0);
    EXPECT_LT(table.forwarded(2, &::strcmp)("a", "b"), 0);
}

// What can go wrong, each with the reason a person reads in the log.
TEST(LibraryTable, AFailedLoadSaysWhichLibraryOrCallWasMissing) {
    struct Case {
        const char* what;
        std::vector<const char*> files;
        std::vector<LibraryTable::Call> calls;
        const char* reason;
    };
    const Case cases[] = {
        {"a library that is not there", {"libc.so.6", "libhalvo-none.so.0"}, {{kC, "strlen"}},
         "cannot load libhalvo-none.so.0: "},
        {"a call the library lacks", {"libc.so.6", "libm.so.6"}, {{kC, "strlen"}, {kC, "hypot_none"}},
         "libc.so.6 has no hypot_none"},
        {"a call of no library in the list", {"libc.so.6"}, {{kMaths, "strlen"}}, "no library for strlen"},
    };
    for (const Case& c : cases) {
        const LibraryTable table("LibraryTableTest", c.files, c.calls);
        std::string why;
        EXPECT_EQ(table.result(&why), -1) << c.what;
        EXPECT_EQ(why.rfind(c.reason, 0), 0u) << c.what << ": " << why;
    }
}

// The program cannot go on without a library it was built with: its first
// call ends it, the reason on stderr, as the loader would have before main.
TEST(LibraryTableDeathTest, ACallOfAFailedTableEndsTheProcessWithTheReason) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const LibraryTable table("LibraryTableTest", {"libhalvo-none.so.0"}, {{0, "strlen"}});
    EXPECT_DEATH(table.forwarded(0, &::strlen)("four"), "HalvoClient: cannot load libhalvo-none.so.0");
}

}  // namespace
