/*
 * Runs the tree-view column-width setters against a real QTreeView and the text copier against
 * real files. The width tests are tables: each row gets a fresh four-column view, one setter call
 * and a comparison of the whole width list. The copy tests build one text in two encodings inside
 * a temporary directory, copy it and compare the result with both iconv's output and the source
 * bytes. The iconv command must therefore be runnable, or the copy comparison fails at its
 * exit-code check.
 */
#include "ui/widgets/widget_utils.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QStandardItemModel>
#include <QHeaderView>
#include <QTreeView>

#include <random>
#include <string>

#include "tests/support/child_process.h"
#include "tests/support/fixed_seed.h"
#include "tests/support/temp_dir.h"

namespace {

// The model is declared before the tree, so it is built first and destroyed last; the tree never
// outlives the model it displays.
struct View {
    explicit View(int columns) : model(1, columns) {
        tree.setModel(&model);
        // A style's default minimum section width can exceed 10 pixels, the narrowest width a row
        // expects.
        tree.header()->setMinimumSectionSize(1);
        // The starting 50 marks an untouched column: a 50 in an expected list means the setter
        // left that column alone.
        for (int c = 0; c < columns; ++c) tree.setColumnWidth(c, 50);
    }
    std::vector<int> widths() const {
        std::vector<int> out;
        // Hidden columns become -1 because QTreeView reports their width as 0, which would look
        // like a visible column squeezed to nothing.
        for (int c = 0; c < model.columnCount(); ++c) out.push_back(tree.isColumnHidden(c) ? -1 : tree.columnWidth(c));
        return out;
    }
    QStandardItemModel model;
    QTreeView tree;
};

TEST(ColumnWidths, FixedAndStretchColumns) {
    struct Row {
        const char* name;
        QMap<int, int> fixed;
        QList<int> stretch;
        int total;
        std::vector<int> widths;
    };
    // The first row leaves 800 - 200 = 600 for three columns, 200 each. Key 7 lies outside columns
    // 0 to 3, so its 500 is not deducted either. In the row with nothing left, 500 + 400 already
    // exceeds 800.
    const Row rows[] = {
        {"the rest share", {{0, 200}}, {}, 800, {200, 200, 200, 200}},
        {"a stretch column takes the rest", {{0, 200}}, {2}, 800, {200, 50, 650, 50}},
        {"two stretch columns split it", {{0, 200}}, {1, 3}, 800, {200, 350, 50, 350}},
        {"out-of-range entries are ignored", {{0, 200}, {7, 500}}, {}, 800, {200, 200, 200, 200}},
        {"nothing left leaves the others", {{0, 500}, {1, 400}}, {}, 800, {500, 400, 50, 50}},
        {"all fixed", {{0, 10}, {1, 20}, {2, 30}, {3, 40}}, {}, 800, {10, 20, 30, 40}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        View view(4);
        EXPECT_TRUE(setTreeViewColumnWidths(&view.tree, 4, row.total, row.fixed, row.stretch));
        EXPECT_EQ(view.widths(), row.widths);
    }
}

TEST(ColumnWidths, VisibleColumnsWithMinimums) {
    struct Row {
        const char* name;
        QMap<int, int> fixed;
        QList<int> chosen;
        int hidden;
        int total;
        std::vector<int> widths;
    };
    // Mapped widths act as minimums here. The even share is 900 / 3 = 300: a minimum of 400 beats
    // it and leaves (900 - 400) / 2 = 250 each, while 100 is raised to 300. The unchosen row gives
    // (900 - 100) / 3, truncated to 266.
    const Row rows[] = {
        {"a minimum above the share", {{0, 400}}, {}, 3, 900, {400, 250, 250, -1}},
        {"a minimum below the share", {{0, 100}}, {}, 3, 900, {300, 300, 300, -1}},
        // Unchosen columns still count in the share, though they get none.
        {"an unchosen mapped column is exact", {{0, 100}}, {1, 2}, -1, 900, {100, 266, 266, 50}},
        {"a hidden mapped column is skipped", {{3, 300}}, {}, 3, 900, {300, 300, 300, -1}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        View view(4);
        if (row.hidden >= 0) view.tree.setColumnHidden(row.hidden, true);
        EXPECT_TRUE(setTreeViewVisibleColumnWidths(&view.tree, 4, row.total, row.fixed, row.chosen));
        EXPECT_EQ(view.widths(), row.widths);
    }
}

std::string readAll(const std::string& path) {
    QFile file(QString::fromStdString(path));
    // ASSERT_TRUE would not compile in a function that returns a value, so a failed open is
    // recorded and the caller goes on.
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return file.readAll().toStdString();
}

void writeAll(const std::string& path, const std::string& bytes) {
    QFile file(QString::fromStdString(path));
    // A failed assertion leaves only this helper, not the calling test. Without the Text flag,
    // "\r\n" reaches the disk unchanged.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes.data(), qint64(bytes.size()));
}

TEST(CopyTextFile, AFileInItsOwnCodecComesThroughAsIconvCopiesIt) {
    halvo::test::TempDir dir;
    // Chinese, Latin and line ends, sized so that characters straddle the
    // copier's 1 MiB blocks.
    const std::string lines[] = {"2026-12-19 设备上线 camera-7\r\n", "录像下载完成：前门 channel 2\n", "plain ascii line\n",
                                 "告警：移动侦测 ÷ ×\n"};
    std::mt19937 random(halvo::test::testSeed());
    std::string text;
    while (text.size() < (3u << 20)) text += lines[random() % 4];
    const std::string utf8Source = dir.file("log-utf8.txt");
    writeAll(utf8Source, text);
    const auto gbk = halvo::test::runCommand({"iconv", "-f", "UTF-8", "-t", "GBK", utf8Source});
    ASSERT_EQ(gbk.exitCode, 0) << gbk.err;
    const std::string gbkSource = dir.file("log-gbk.txt");
    writeAll(gbkSource, gbk.out);

    struct Case {
        const char* codec;
        std::string source;
    };
    for (const Case& c : {Case{"GBK", gbkSource}, Case{"UTF-8", utf8Source}}) {
        SCOPED_TRACE(c.codec);
        const std::string ours = dir.file(std::string("ours-") + c.codec);
        ASSERT_TRUE(copyTextFile(QString::fromStdString(c.source), QString::fromStdString(ours),
                                 QString::fromLatin1(c.codec)));
        const auto anchor = halvo::test::runCommand({"iconv", "-f", c.codec, "-t", c.codec, c.source});
        ASSERT_EQ(anchor.exitCode, 0) << anchor.err;
        const std::string copied = readAll(ours);
        // Sizes are compared first, and the contents through a bool, so a mismatch does not print
        // two strings of over 3 MiB.
        ASSERT_EQ(copied.size(), anchor.out.size());
        EXPECT_TRUE(copied == anchor.out);
        EXPECT_TRUE(copied == readAll(c.source)) << "the full text, as it was";
    }
}

TEST(CopyTextFile, FailsOnMissingFilesAndUnknownCodecs) {
    halvo::test::TempDir dir;
    const QString source = QString::fromStdString(dir.file("in.txt"));
    writeAll(source.toStdString(), "x\n");
    EXPECT_FALSE(copyTextFile(QString::fromStdString(dir.file("none.txt")), QString::fromStdString(dir.file("o")),
                              QStringLiteral("GBK")));
    EXPECT_FALSE(copyTextFile(source, QString::fromStdString(dir.file("no/such/dir/o")), QStringLiteral("GBK")));
    EXPECT_FALSE(copyTextFile(source, QString::fromStdString(dir.file("o")), QStringLiteral("NO-SUCH-CODEC")));
    // Control case: the same source and codec succeed once the destination is writable, so the
    // refusals above come from the one argument each changes.
    EXPECT_TRUE(copyTextFile(source, QString::fromStdString(dir.file("empty-to")), QStringLiteral("GBK")));
}

}  // namespace
