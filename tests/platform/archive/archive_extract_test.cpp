#include "platform/archive/archive_extract.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace {

// Writes a zip made by Python's zipfile: `entries` is a Python list of
// (name, text) pairs, where symlink(name) makes the entry a link to the
// text, and `damage` a statement run on the bytes `d` before they are saved.
bool writeZip(const std::string& path, const std::string& entries, const std::string& damage) {
    const std::string script =
        "import io, sys, zipfile\n"
        "def symlink(name):\n"
        "    info = zipfile.ZipInfo(name)\n"
        "    info.external_attr = 0o120777 << 16\n"
        "    return info\n"
        "b = io.BytesIO()\n"
        "with zipfile.ZipFile(b, 'w', zipfile.ZIP_STORED) as z:\n"
        "    for name, text in " + entries + ":\n"
        "        z.writestr(name, text)\n"
        "d = bytearray(b.getvalue())\n" + damage + "\n"
        "open(sys.argv[1], 'wb').write(d)\n";
    return halvo::test::runCommand({"/usr/bin/python3", "-c", script, path}).exitCode == 0;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

TEST(ExtractArchiveTest, OnlyWholeAndSafeArchivesSucceed) {
    struct Case {
        std::string what;
        std::string entries;
        std::string damage;
        bool result;
        std::vector<std::pair<std::string, std::string>> files;
        bool linkedSub = false;  // the folder already holds "sub", a link to a folder beside it
    } cases[] = {
        {"two entries", "[('a.txt', 'hello world'), ('sub/b.txt', 'more')]", "", true,
         {{"a.txt", "hello world"}, {"sub/b.txt", "more"}}},
        {"a name with a .. step", "[('ok.txt', 'x'), ('../out.txt', 'y')]", "", false, {{"ok.txt", "x"}}},
        {"an absolute name", "[('/abs.txt', 'y')]", "", false, {}},
        {"a stored entry whose bytes do not match its CRC", "[('a.txt', 'hello world')]",
         "d[d.find(b'hello')] = ord('J')", false, {}},
        {"an entry under a link the folder already holds", "[('sub/out.txt', 'y')]", "", false, {}, true},
        // A name made of "." steps is the folder itself: written, it would
        // replace the (empty) folder.
        {"a file named as the folder", "[('.', 'x')]", "", false, {}},
        {"a file named as the folder, with a slash", "[('./.', 'x'), ('a.txt', 'y')]", "", false,
         {{"a.txt", "y"}}},
        {"a link named as the folder, to its parent", "[(symlink('.'), '.')]", "", false, {}},
        {"a link named as the folder, to a folder beside it", "[(symlink('.'), 'elsewhere')]", "", false, {}},
        {"a folder entry for the folder itself", "[('./', ''), ('./a.txt', 'z')]", "", true, {{"a.txt", "z"}}},
    };
    int n = 0;
    for (const Case& c : cases) {
        halvo::test::TempDir dir;
        const std::string zip = dir.file("in" + std::to_string(n++) + ".zip");
        ASSERT_TRUE(writeZip(zip, c.entries, c.damage)) << c.what;
        const std::string folder = dir.file("out");
        ASSERT_EQ(halvo::test::runCommand({"mkdir", folder}).exitCode, 0);
        if (c.linkedSub) {
            ASSERT_EQ(halvo::test::runCommand({"mkdir", dir.file("elsewhere")}).exitCode, 0);
            ASSERT_EQ(halvo::test::runCommand({"ln", "-s", dir.file("elsewhere"), folder + "/sub"}).exitCode, 0);
        }
        EXPECT_EQ(platform::extractArchive(zip, folder), c.result) << c.what;
        struct stat st;
        EXPECT_TRUE(lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) << c.what << ": the folder was replaced";
        for (const auto& [name, text] : c.files) EXPECT_EQ(readFile(folder + "/" + name), text) << c.what;
        EXPECT_TRUE(halvo::test::runCommand({"find", dir.path(), "-name", "out.txt"}).out.empty()) << c.what;
    }
}

}  // namespace
