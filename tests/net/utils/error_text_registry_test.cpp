#include "net/utils/error_text_registry.h"

#include <gtest/gtest.h>

#include <climits>
#include <map>
#include <set>

#include "net/utils/builtin_error_texts.h"

namespace {

using knet::gateway::Error;
using knet::utils::errorText;

// Every test starts and ends with the built-in tables registered. Categories
// that a test registers for good (6003, 777) are used by no other test.
class ErrorTextRegistryTest : public testing::Test {
protected:
    void SetUp() override { knet::utils::registerBuiltinErrorTexts(); }
    void TearDown() override { knet::utils::registerBuiltinErrorTexts(); }
};

struct TextCase {
    Error error;
    const char* text;
};

class ErrorTextLookupTest : public ErrorTextRegistryTest,
                            public testing::WithParamInterface<TextCase> {};

TEST_P(ErrorTextLookupTest, GivesTheText) {
    const Error e = GetParam().error;
    EXPECT_EQ(errorText(e), GetParam().text) << "code " << e.code << " category " << e.category;
}

INSTANTIATE_TEST_SUITE_P(
    CloudApi, ErrorTextLookupTest,
    testing::Values(TextCase{Error(-10100), "JSON消息体格式错误"},
                    TextCase{Error(-20001),
                             "权限不够，需要登录才能访问或者操作不属于该账号下的设备"},
                    TextCase{Error(-20501), "device ID 不存在"},
                    TextCase{Error(-20502), "设备登录 ID失败"},
                    TextCase{Error(-20600), " ID不存在，请重新输入"},
                    TextCase{Error(-20603), "该 ID已被使用，请重新输入"},
                    TextCase{Error(-20672), "验证 ID失败"},
                    TextCase{Error(-20675), "您的 ID已在另一地点登录，您被迫退出登录"},
                    TextCase{Error(-20702), "所在地区格式错误"},
                    TextCase{Error(-20703), "所在地区长度超出范围"},
                    TextCase{Error(-29001), "固件文件和md5不匹配"},
                    TextCase{Error(-20100), "云服务错误（错误码：-20100）"}));

INSTANTIATE_TEST_SUITE_P(
    Device, ErrorTextLookupTest,
    testing::Values(
        TextCase{Error(-40101), "系统错误"}, TextCase{Error(-40410), "加密随机数nonce超时或非法"},
        TextCase{Error(-51225), "未绑定云帐号，无法安装应用"},
        TextCase{Error(-52404), "session数量已满，一个HTTP会话同时进行传输的session数量有限制"},
        TextCase{Error(-64404), "计划类型不合法，type为固定值：0为无，1为定时，2为事件"},
        TextCase{Error(-69603), "设备正在唤醒"}, TextCase{Error(-75876), "不支持P2P版本1.0的接口"},
        TextCase{Error(-40102), "设备错误（错误码：-40102）"}));

INSTANTIATE_TEST_SUITE_P(
    BusinessCloud, ErrorTextLookupTest,
    testing::Values(TextCase{Error(-80010), "运营商查询失败"},
                    TextCase{Error(-80130), "密码错误次数超过限定值，需进行验证码校验"},
                    TextCase{Error(-82415), "未知的错误，通用的错误"},
                    TextCase{Error(-89502), "服务器内部错误"},
                    TextCase{Error(-203003, 3), "设备不存在"},
                    TextCase{Error(-80101), "业务云平台错误（错误码：-80101）"}));

INSTANTIATE_TEST_SUITE_P(ShopAndPasswordRecovery, ErrorTextLookupTest,
                         testing::Values(TextCase{Error(-1, 4), "鉴权失败，参数缺失或失效"},
                                         TextCase{Error(-601, 4), "其他错误：此订单已开过发票"},
                                         TextCase{Error(-60301, 4), "充值金额不正确(100~10000)"},
                                         TextCase{Error(-60605, 4), "电子发票状态异常"},
                                         TextCase{Error(-3, 4), "商城服务错误（错误码：-3）"},
                                         TextCase{Error(-1, 5), "找回请求调用过于频繁"},
                                         TextCase{Error(-8, 5), "登入超时（7天）"},
                                         TextCase{Error(-17, 5), "验证码错误"},
                                         TextCase{Error(-19, 5), "输入错误，请重新输入！"}));

INSTANTIATE_TEST_SUITE_P(Account, ErrorTextLookupTest,
                         testing::Values(TextCase{Error(-201201), "未登录，请先登录"},
                                         TextCase{Error(-202009),
                                                  "密码输错次数过多，请2小时之后再登录"}));

INSTANTIATE_TEST_SUITE_P(
    Fallbacks, ErrorTextLookupTest,
    testing::Values(
        TextCase{Error(0), "未知错误：0"}, TextCase{Error(5), "未知错误：5"},
        TextCase{Error(-600000), "网络错误"}, TextCase{Error(-600126), "网络错误"},
        TextCase{Error(-600599), "网络错误"}, TextCase{Error(12345, 6002), "网络错误"},
        TextCase{Error(-600600), "未知错误：-600600"}, TextCase{Error(-42, 6999), "未知错误：-42"},
        TextCase{Error(-10000), "未知错误：-10000"}, TextCase{Error(-203003), "未知错误：-203003"},
        TextCase{Error(-17), "未知错误：-17"}, TextCase{Error(-90000), "未知错误：-90000"},
        TextCase{Error(-199999), "未知错误：-199999"},
        TextCase{Error(-302000), "未知错误：-302000"},
        TextCase{Error(-599999), "未知错误：-599999"},
        TextCase{Error(INT32_MIN), "未知错误：-2147483648"},
        TextCase{Error(-5, INT32_MIN), "未知错误：-5"}));

// No listed code falls to the unknown-error text, and each category holds
// exactly the codes its service documents.
TEST_F(ErrorTextRegistryTest, EveryListedCodeHasItsText) {
    const std::map<int32_t, size_t> expectedCounts = {{1, 102}, {2, 1040}, {3, 172},
                                                      {4, 81},  {5, 19},   {20, 12}};
    size_t count = 0;
    const auto* lists = knet::utils::builtinErrorTexts(&count);
    ASSERT_EQ(count, expectedCounts.size());
    for (size_t i = 0; i < count; ++i) {
        const auto& list = lists[i];
        SCOPED_TRACE("category " + std::to_string(list.category));
        std::set<int32_t> codes;
        for (size_t r = 0; r < list.codeRangeCount; ++r) {
            ASSERT_GE(list.codes[r].first, list.codes[r].last);
            for (int64_t c = list.codes[r].first; c >= list.codes[r].last; --c) {
                EXPECT_TRUE(codes.insert(static_cast<int32_t>(c)).second) << "twice: " << c;
            }
        }
        for (size_t t = 0; t < list.textCount; ++t) {
            ASSERT_NE(list.texts[t].text, nullptr);
            EXPECT_STRNE(list.texts[t].text, "");
            if (list.codes) {
                EXPECT_EQ(codes.count(list.texts[t].code), 1u) << list.texts[t].code;
            }
            codes.insert(list.texts[t].code);
        }
        EXPECT_EQ(codes.size(), expectedCounts.at(list.category));
        EXPECT_EQ(knet::utils::builtinErrorTextTable(list.category).size(), codes.size());
        for (int32_t code : codes) {
            const std::string text = errorText(Error(code, list.category));
            EXPECT_EQ(text.rfind("未知错误：", 0), std::string::npos) << code;
            EXPECT_FALSE(text.empty());
        }
    }
}

TEST_F(ErrorTextRegistryTest, ALaterTableReplacesTheEarlierOne) {
    static const knet::utils::ErrorTextTable second = {{-10100, "second text"}};
    knet::utils::registerErrorTexts(1, &second);
    EXPECT_EQ(errorText(Error(-10100)), "second text");
    EXPECT_EQ(errorText(Error(-10101)), "未知错误：-10101") << "the first table is no longer used";
    knet::utils::registerBuiltinErrorTexts();
    EXPECT_EQ(errorText(Error(-10100)), "JSON消息体格式错误");
}

// Once a transport category has a table, its missing codes are unknown, not
// network errors; a null table counts as a table without codes.
TEST_F(ErrorTextRegistryTest, RegisteredTransportCategoryLosesTheNetworkText) {
    EXPECT_EQ(errorText(Error(-600301)), "网络错误");
    knet::utils::registerErrorTexts(6003, nullptr);
    EXPECT_EQ(errorText(Error(-600301)), "未知错误：-600301");
    static const knet::utils::ErrorTextTable transport = {{-600301, "连接已断开"}};
    knet::utils::registerErrorTexts(6003, &transport);
    EXPECT_EQ(errorText(Error(-600301)), "连接已断开");
    EXPECT_EQ(errorText(Error(-600302)), "未知错误：-600302");
}

TEST_F(ErrorTextRegistryTest, OtherSubsystemsRegisterBuiltFromConstantRows) {
    static constexpr knet::utils::ErrorTextRow rows[] = {
        {-1, "first"}, {-2, "two"}, {-1, "ignored duplicate"}, {-3, nullptr}};
    static const knet::utils::ErrorTextTable table = knet::utils::makeErrorTextTable(rows);
    EXPECT_EQ(table.size(), 2u);
    knet::utils::registerErrorTexts(777, &table);
    EXPECT_EQ(errorText(Error(-1, 777)), "first");
    EXPECT_EQ(errorText(Error(-2, 777)), "two");
    EXPECT_EQ(errorText(Error(-3, 777)), "未知错误：-3");
}

}  // namespace
