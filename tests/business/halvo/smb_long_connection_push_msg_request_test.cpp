#include <gtest/gtest.h>

#include <random>
#include <string>

#include <nlohmann/json.hpp>

#include "business/halvo/push_banner_message.h"
#include "business/halvo/smb_long_connection_push_msg_request.h"
#include "tests/support/fixed_seed.h"

namespace {

using namespace kbusiness::HalvoBusiness::message;

std::string frameWith(const std::string& data, const std::string& id = "3") {
    return "{\"id\":" + id + ",\"params\":{\"data\":" + data + "}}";
}

const char* const kDeviceMessage =
    R"({"msgId":"m-1","msgType":"halvoDeviceMsg","time":"1734652800123",)"
    R"("banner":{"title":"Motion","content":"Gate 2"},)"
    R"("inner":{"logId":9007199254740993,"msgType":4,"msgSubType":2,"devId":"D1","devType":"IPC",)"
    R"("devName":"Gate","projectId":"P7","enterpriseId":"E3"}})";

TEST(PushFrameReaderTest, DeviceMessageReadsWhole) {
    const PushFrame f = readPushFrame(frameWith(kDeviceMessage, "42"));
    ASSERT_EQ(f.status, PushFrameStatus::Ok);
    const auto& d = f.record.data;
    EXPECT_EQ(f.record.id, 42);
    EXPECT_EQ(d.msgId, "m-1");
    EXPECT_EQ(d.msgType, "halvoDeviceMsg");
    EXPECT_EQ(d.inner.logId, 9007199254740993LL);
    EXPECT_EQ(d.inner.enterpriseId, "E3");
    const PushBannerMessage b = PushBannerMessage::from(f.record);
    EXPECT_EQ(b.time, 1734652800123LL);
    EXPECT_EQ(b.logId, 9007199254740993LL);
    EXPECT_EQ(b.msgType, 4);
    EXPECT_EQ(b.msgSubType, 2);
    EXPECT_EQ(b.title, "Motion");
    EXPECT_EQ(b.content, "Gate 2");
    EXPECT_EQ(b.devId, "D1");
    EXPECT_EQ(b.projectId, "P7");
    EXPECT_EQ(b.devName, "Gate");
    EXPECT_EQ(b.devType, "IPC");
}

// The lenient kinds of each member, and what lies outside them.
TEST(PushFrameReaderTest, MemberKinds) {
    struct Case {
        const char* name;
        std::string frame;
        PushFrameStatus status;
        int32_t id;
        std::string time;
        int64_t bannerTime;
        int64_t logId;
        int32_t msgType;
        std::string devId;
    };
    const Case cases[] = {
        {"time an integer", frameWith(R"({"time":1700000000})"), PushFrameStatus::Ok, 3, "1700000000", 1700000000, 0,
         0, ""},
        {"time a fraction", frameWith(R"({"time":1.5})"), PushFrameStatus::Ok, 3, "1.500000", 1, 0, 0, ""},
        {"time a text without digits", frameWith(R"({"time":"abc"})"), PushFrameStatus::Ok, 3, "abc", 0, 0, 0, ""},
        {"time with blanks and sign", frameWith(R"({"time":"  -12x"})"), PushFrameStatus::Ok, 3, "  -12x", -12, 0,
         0, ""},
        {"logId a fraction", frameWith(R"({"inner":{"logId":5.9}})"), PushFrameStatus::Ok, 3, "", 0, 5, 0, ""},
        {"msgType true", frameWith(R"({"inner":{"msgType":true}})"), PushFrameStatus::Ok, 3, "", 0, 0, 1, ""},
        {"devId a boolean", frameWith(R"({"inner":{"devId":false}})"), PushFrameStatus::Ok, 3, "", 0, 0, 0, "0"},
        {"null keeps the default", frameWith(R"({"inner":{"logId":null,"devId":null}})"), PushFrameStatus::Ok, 3, "",
         0, 0, 0, ""},
        {"id a fraction", frameWith("{}", "7.8"), PushFrameStatus::Ok, 7, "", 0, 0, 0, ""},
        {"no id", R"({"params":{"data":{}}})", PushFrameStatus::Ok, -1, "", 0, 0, 0, ""},
        {"not an object", "[1,2]", PushFrameStatus::Ok, -1, "", 0, 0, 0, ""},
        {"time an object", frameWith(R"({"time":{}})", "8"), PushFrameStatus::Unreadable, 8, "", 0, 0, 0, ""},
        {"logId true", frameWith(R"({"inner":{"logId":true}})", "9"), PushFrameStatus::Unreadable, 9, "", 0, 0, 0,
         ""},
        {"msgType a text", frameWith(R"({"inner":{"msgType":"4"}})", "10"), PushFrameStatus::Unreadable, 10, "", 0,
         0, 0, ""},
        {"id a text", frameWith("{}", "\"5\""), PushFrameStatus::Unreadable, -1, "", 0, 0, 0, ""},
        {"not JSON", "{\"id\":1,", PushFrameStatus::NotJson, -1, "", 0, 0, 0, ""},
        {"nested past the bound", std::string(100, '[') + std::string(100, ']'), PushFrameStatus::NotJson, -1, "", 0,
         0, 0, ""},
        {"text after the value", "{\"id\":1} x", PushFrameStatus::NotJson, -1, "", 0, 0, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PushFrame f = readPushFrame(c.frame);
        EXPECT_EQ(f.status, c.status);
        EXPECT_EQ(f.record.id, c.id);
        EXPECT_EQ(f.record.data.time, c.time);
        EXPECT_EQ(PushBannerMessage::from(f.record).time, c.bannerTime);
        EXPECT_EQ(f.record.data.inner.logId, c.logId);
        EXPECT_EQ(f.record.data.inner.msgType, c.msgType);
        EXPECT_EQ(f.record.data.inner.devId, c.devId);
        if (c.status == PushFrameStatus::Unreadable && c.id != -1) { EXPECT_FALSE(f.refusedMember.empty()); }
    }
}

// A value of a random JSON kind.
nlohmann::json randomValue(std::mt19937& rng) {
    switch (rng() % 7) {
        case 0:
            return nullptr;
        case 1:
            return rng() % 2 == 0;
        case 2:
            return static_cast<int64_t>(rng()) - (1LL << 31);
        case 3:
            return static_cast<double>(rng()) / 7.0;
        case 4:
            return std::string(rng() % 5, 'z');
        case 5:
            return nlohmann::json::array({1, "a"});
        default:
            return nlohmann::json::object({{"k", 1}});
    }
}

// A frame with one member, at any depth, replaced by a random kind.
std::string retyped(const std::string& base, std::mt19937& rng) {
    static const char* const kPaths[] = {"/id",
                                         "/params",
                                         "/params/data",
                                         "/params/data/msgType",
                                         "/params/data/time",
                                         "/params/data/banner",
                                         "/params/data/banner/title",
                                         "/params/data/inner",
                                         "/params/data/inner/logId",
                                         "/params/data/inner/msgType",
                                         "/params/data/inner/msgSubType",
                                         "/params/data/inner/devName"};
    nlohmann::json frame = nlohmann::json::parse(base);
    frame[nlohmann::json::json_pointer(kPaths[rng() % (sizeof kPaths / sizeof kPaths[0])])] = randomValue(rng);
    return frame.dump();
}

// Random mutations of a real frame, of its bytes and of its members'
// kinds: the reader answers every one without throwing, and an unreadable
// frame carries nothing but its id.
TEST(PushFrameReaderTest, RandomMutationsNeverEscape) {
    const uint32_t seed = halvo::test::testSeed();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::printf("push frame mutation seed %u\n", seed);
    std::mt19937 rng(seed);
    const std::string base = frameWith(kDeviceMessage, "77");
    const char alphabet[] = "{}[]\":,0123456789.-+eEtruefalsnl \\x\x80\xff";
    size_t counts[3] = {0, 0, 0};
    for (int round = 0; round < 20000; ++round) {
        std::string text = round % 2 ? retyped(base, rng) : base;
        const int edits = round % 2 ? 0 : 1 + static_cast<int>(rng() % 6);
        for (int e = 0; e < edits && !text.empty(); ++e) {
            const size_t at = rng() % text.size();
            switch (rng() % 3) {
                case 0:
                    text[at] = alphabet[rng() % (sizeof alphabet - 1)];
                    break;
                case 1:
                    text.insert(at, 1, alphabet[rng() % (sizeof alphabet - 1)]);
                    break;
                default:
                    text.erase(at, 1 + rng() % 8);
                    break;
            }
        }
        PushFrame f;
        EXPECT_NO_THROW(f = readPushFrame(text)) << text;
        counts[static_cast<int>(f.status)]++;
        if (f.status == PushFrameStatus::Unreadable) {
            EXPECT_TRUE(f.record.data.msgType.empty()) << text;
        }
    }
    // The run exercised every outcome.
    EXPECT_GT(counts[0], 0u);
    EXPECT_GT(counts[1], 0u);
    EXPECT_GT(counts[2], 0u);
}

}  // namespace
