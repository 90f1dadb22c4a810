// The play error table against its checked-in copy, byte for byte, and the
// sub-code and unknown-code rules.

#include "business/media/play_error_info.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "tests/support/test_paths.h"

namespace {

using kbusiness::media::GetPlayErrorInfo;
using kbusiness::media::PlayErrorInfo;

struct Row {
    int32_t code;
    bool retry;
    std::string text;
};

// "\n" is a line break and "\"" a double quote in the file's texts.
std::string unescape(const std::string& in) {
    std::string out;
    for (size_t i = 0; i < in.size(); ++i) {
        // The bound on i + 1 keeps a lone backslash at the end as an ordinary character; a
        // backslash before anything but n or a quote is likewise copied unchanged.
        if (in[i] == '\\' && i + 1 < in.size() && (in[i + 1] == 'n' || in[i + 1] == '"')) {
            out += in[i + 1] == 'n' ? '\n' : '"';
            ++i;
        } else {
            out += in[i];
        }
    }
    return out;
}

std::vector<Row> checkedInTable() {
    std::ifstream in(halvo::test::sourceDir() + "/tests/business/media/play_error_table.tsv");
    std::vector<Row> rows;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        const size_t a = line.find('\t'), b = line.find('\t', a + 1);
        // The text is all that follows the second tab, so it may hold further tabs. Fields 2, 1
        // and X give code 2 with retry on; a flag other than 1 reads as off.
        rows.push_back({std::stoi(line.substr(0, a)), line.substr(a + 1, b - a - 1) == "1", unescape(line.substr(b + 1))});
    }
    return rows;
}

TEST(PlayErrorInfoTest, EveryRowMatchesTheTable) {
    const std::vector<Row> rows = checkedInTable();
    // A file that cannot be opened yields no rows, and without this stop the loop would pass
    // having compared nothing.
    ASSERT_EQ(rows.size(), 70u);
    std::set<int32_t> codes;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.code);
        codes.insert(row.code);
        // This sub-code adds no number in brackets, so the text can equal the table's bare one; a
        // 0 would turn code 2 into 连接失败(0).
        const PlayErrorInfo info = GetPlayErrorInfo(row.code, -600801);
        EXPECT_EQ(info.text, row.text);
        EXPECT_EQ(info.retry, row.retry);
        EXPECT_FALSE(info.reserved);
    }
    for (int32_t missing : {3, 4, 7, 12, 17, 18, 34, 53, 58, 76}) EXPECT_EQ(codes.count(missing), 0u) << missing;
    EXPECT_NE(GetPlayErrorInfo(19, 0).text.find("<a style='color:#52A3CC;' href = \"受限"), std::string::npos);
}

TEST(PlayErrorInfoTest, SubCodesAndUnknownCodes) {
    struct Case {
        int32_t code;
        int32_t subCode;
        bool retry;
        const char* text;
    };
    // Codes 2 and 23 append the sub-code unless it is -600801; the other codes here ignore it, so
    // 14 with 9 keeps its plain text.
    const Case cases[] = {
        {2, -600813, true, "连接失败(-600813)"},
        {2, -600801, true, "连接失败"},
        {2, 0, true, "连接失败(0)"},
        {23, 7, true, "参数错误(7)"},
        {23, -600801, true, "参数错误"},
        {3, -600813, true, "未知错误3"},
        {-5, 0, true, "未知错误-5"},
        {1, 9, false, "密码错误\n请在设备列表重新输入密码"},
        {35, 9, false, "密码错误\n请在设备列表重新输入密码"},
        {14, 9, true, "设备不在线"},
    };
    for (const Case& c : cases) {
        const PlayErrorInfo info = GetPlayErrorInfo(c.code, c.subCode);
        EXPECT_EQ(info.text, c.text) << c.code << "/" << c.subCode;
        EXPECT_EQ(info.retry, c.retry) << c.code << "/" << c.subCode;
    }
}

}  // namespace
