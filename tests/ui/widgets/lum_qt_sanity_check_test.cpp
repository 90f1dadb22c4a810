/*
 * Runs the input checks over tables of accepted and refused values. The address, port and domain
 * tests share expectRows, which compares both the result code and the message, and a fixture that
 * installs the Chinese translation those messages come from. File names and paths are checked by
 * code alone. The path tests also touch the disk, because checkPath creates the folder it accepts.
 */
#include "ui/widgets/lum_qt_sanity_check.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTranslator>

#include <string>

#include "tests/support/mount_namespace.h"
#include "tests/support/temp_dir.h"

namespace {

using Check = int (*)(const QString&, QString&);

// The input pointer is not owned, so whatever string it points into must live until expectRows
// returns.
struct Row {
    const char* input;
    int result;
};

// Result 1 goes with emptyText and 2 with invalidText. With any other result the error string must
// keep the value it had before the call.
void expectRows(Check check, const std::vector<Row>& rows, const char* emptyText, const char* invalidText) {
    for (const Row& row : rows) {
        SCOPED_TRACE(row.input);
        // A marker that no check would write shows that an accepted input leaves the caller's
        // string alone.
        QString error = QStringLiteral("untouched");
        EXPECT_EQ(check(QString::fromUtf8(row.input), error), row.result);
        const char* expected = row.result == 1 ? emptyText : row.result == 2 ? invalidText : "untouched";
        EXPECT_EQ(error, QString::fromUtf8(expected));
    }
}

class SanityCheck : public ::testing::Test {
protected:
    void SetUp() override {
        // The expected texts are the translated ones, so a catalogue that does not load stops the
        // test here instead of failing every row.
        ASSERT_TRUE(catalogue.load(QStringLiteral("VazEzezOR_zh.qm"), QStringLiteral(":/VazEzezOR")));
        QCoreApplication::installTranslator(&catalogue);
    }
    // The application keeps a pointer to the translator, so it is taken out before the member is
    // destroyed with the fixture.
    void TearDown() override { QCoreApplication::removeTranslator(&catalogue); }
    QTranslator catalogue;
};

TEST_F(SanityCheck, Addresses) {
    expectRows(&LumQtSanityCheck::checkIp,
               {{"192.168.1.10", 0}, {"1.0.0.1", 0}, {"223.255.255.254", 0}, {"", 1}, {"127.0.0.1", 2},
                {"10.0.0.255", 2}, {"10.0.0.0", 2}, {"0.1.1.1", 2}, {"224.1.1.1", 2}, {"192.168.01.1", 2},
                {"192.168.1", 2}, {"192.168.1.1.1", 2}, {"192.168.1.1 ", 2}, {"192.168.1.10\n", 2},
                {"192.256.1.1", 2}, {"+1.2.3.4", 2}, {"a.b.c.d", 2}, {"1..2.3", 2}},
               "IP地址不能为空", "IP地址格式错误");
}

TEST_F(SanityCheck, Ports) {
    // 4294967376 is 2^32 + 80: cut to 32 bits it would pass as port 80. The rows with a sign, a
    // leading zero or a trailing newline catch a check that leans on a lenient number parser.
    expectRows(&LumQtSanityCheck::checkPort,
               {{"1", 0}, {"8080", 0}, {"60000", 0}, {"65535", 0}, {"", 1}, {"0", 2}, {"080", 2}, {"65536", 2},
                {"+80", 2}, {"-1", 2}, {"80a", 2}, {"80\n", 2}, {"999999", 2}, {"4294967376", 2}},
               "端口不能为空", "端口格式错误");
}

TEST_F(SanityCheck, Domains) {
    const std::string label63(63, 'a');
    const std::string label64(64, 'a');
    // Four labels of 63 and three dots make 255, the longest name accepted.
    const std::string long255 = label63 + "." + label63 + "." + label63 + "." + label63;
    // Three times 63 + 1, then 61, then 3 for the ending make 256. Each label is within 63
    // characters, so the total length is the one reason to refuse it.
    const std::string long256 = label63 + "." + label63 + "." + label63 + "." + std::string(61, 'b') + ".cc";
    ASSERT_EQ(long255.size(), 255u);
    ASSERT_EQ(long256.size(), 256u);
    // The strings joined inside the rows are temporaries that live until the end of this whole
    // call, which is what keeps their c_str() pointers valid in expectRows.
    expectRows(&LumQtSanityCheck::checkDomain,
               {{"ab.cd", 0}, {"nvr.example.com", 0}, {"a-1.b2", 0}, {(label63 + ".com").c_str(), 0},
                {long255.c_str(), 0}, {"", 1}, {"nvr", 2}, {"1.2.3.4", 2}, {"-a.com", 2}, {"a..com", 2},
                {"a.com.", 2}, {"ab.cd\n", 2}, {(label64 + ".com").c_str(), 2}, {long256.c_str(), 2},
                {"a_b.com", 2}, {"例子.com", 2}},
               "域名不能为空", "域名格式错误");
}

TEST(FileNames, ForbiddenCharacters) {
    for (const char* bad : {"a:b", "", "a\\b", "a/b", "a*", "?", "a\"b", "<a", "a>", "a|b"})
        EXPECT_EQ(LumQtSanityCheck::checkFileName(QString::fromUtf8(bad)), 5) << bad;
    for (const char* good : {"clip 01.mp4", "录像.mp4", ".hidden"})
        EXPECT_EQ(LumQtSanityCheck::checkFileName(QString::fromUtf8(good)), 0) << good;
}

TEST(Paths, NormaliseAndCreate) {
    halvo::test::TempDir temp;
    const QString base = QString::fromStdString(temp.path());
    EXPECT_EQ(LumQtSanityCheck::toNativePath(base + "//x///clips"), base + "/x/clips");

    const QString doubled = base + "/x//clips";
    // Both missing levels, x and clips, are created by this call, and the doubled slash does not
    // get in the way.
    EXPECT_EQ(LumQtSanityCheck::checkPath(doubled, 3, 255), 0);
    EXPECT_TRUE(QFileInfo(base + "/x/clips").isDir());
    EXPECT_EQ(LumQtSanityCheck::checkPath(doubled, 3, 255), 0) << "an existing folder is fine";

    struct Row {
        QString path;
        int minimum, maximum;
        int result;
    };
    // Codes expected here: 1 for too short, 2 for too long, 3 for a path that does not start at
    // the root, 4 for a forbidden character. The two characters of the last folder name take six
    // bytes, so with a limit one below the byte size a count of characters would wrongly let the
    // path through.
    const std::vector<Row> rows = {
        {QStringLiteral("video"), 3, 255, 3},
        {QStringLiteral("./video"), 3, 255, 3},
        {QStringLiteral("D:/video"), 3, 255, 3},
        {QStringLiteral("/tmp/a*b"), 3, 255, 4},
        {QStringLiteral("/tmp/a:b"), 3, 255, 4},
        {QStringLiteral("/tmp/a|b"), 3, 255, 4},
        {QStringLiteral("/a"), 3, 255, 1},
        {base + "/录像", 3, int((base + "/录像").toUtf8().size()) - 1, 2},  // UTF-8 bytes, not characters
        {base + "/录像", 3, int((base + "/录像").toUtf8().size()), 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path.toStdString());
        EXPECT_EQ(LumQtSanityCheck::checkPath(row.path, row.minimum, row.maximum), row.result);
    }
    // A refused path must leave nothing behind on the disk.
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("/tmp/a*b")));
}

TEST(Paths, AFolderThatCannotBeMadeIsRefused) {
    halvo::test::TempDir temp;
    const std::string locked = temp.file("locked");
    // The folder is made while it can still be written to; the read-only bind then covers an
    // existing directory.
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(locked)));
    const auto run = halvo::test::runInMountNamespace([&] {
        // 10 is not a code the path tests expect, so a failed bind cannot pass for the refusal
        // under test.
        if (!halvo::test::bindReadOnly(locked)) return 10;
        return LumQtSanityCheck::checkPath(QString::fromStdString(locked + "/clips/day"), 3, 255);
    });
    if (!run.available) GTEST_SKIP() << run.why;
    // A folder that cannot be created gives the same code as a forbidden character.
    EXPECT_EQ(run.result, 4);
}

}  // namespace
