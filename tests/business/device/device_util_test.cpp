/*
 * Pins the results of the device helper functions: channel, lens and type mappings, state words,
 * day plans, small conversions, storage estimates and RSA text encryption. The plain conversions
 * are checked with literal inputs and outputs, while the plan parsers are also judged by the log
 * lines they leave, which LogCapture diverts into a file. The RSA tests share one set of keys
 * generated by the openssl command and use that command as the independent other side, so a
 * mistake made alike in encrypting and decrypting can't hide. An empty string is how the RSA
 * helpers report failure. The stored public keys outlive a single call, so the test that sets them
 * also clears them.
 */
#include "business/device/device_util.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "business/device/device_login_key.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"
#include "util/log/log.h"

namespace {

using kbusiness::device::DayPlan;
using kbusiness::device::DeviceLoginKey;
using kbusiness::device::DeviceUtil;
using kbusiness::device::PlanSection;
using halvo::test::runCommand;
using halvo::test::TempDir;

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Moves on by one character after a hit, so overlapping matches count too.
size_t countOf(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// Routes the log into a file for one test and reads it back.
class LogCapture {
public:
    // The member dir_ is constructed before this body runs, so the log file's directory already
    // exists when the log is pointed at it.
    LogCapture() {
        kutil::Log::setOutputs(kutil::Log::OutputFile);
        kutil::Log::setLevel(0);
        kutil::Log::setFile(dir_.file("log.txt"));
    }
    // Runs before dir_ is destroyed, so the log has left the file by then. It sets console output
    // and level 1 outright rather than what was in force before, so captures must not be nested.
    ~LogCapture() {
        kutil::Log::setOutputs(kutil::Log::OutputConsole);
        kutil::Log::setLevel(1);
    }
    std::string text() const { return readFile(dir_.file("log.txt")); }

private:
    TempDir dir_;
};

// Outward, 0 and up shift by one (7 becomes 8) and -1 passes through. Inward, both 0 and 1 give 0,
// so a protocol channel of 0 does not survive a round trip. Display names carry the shifted
// number: index 2 shows as 3.
TEST(DeviceUtil, ChannelNumbers) {
    EXPECT_EQ(DeviceUtil::toProtocolChannel(-1), -1);
    EXPECT_EQ(DeviceUtil::toProtocolChannel(0), 1);
    EXPECT_EQ(DeviceUtil::toProtocolChannel(7), 8);
    EXPECT_EQ(DeviceUtil::fromProtocolChannel(0), 0);
    EXPECT_EQ(DeviceUtil::fromProtocolChannel(1), 0);
    EXPECT_EQ(DeviceUtil::fromProtocolChannel(-3), -3);
    EXPECT_EQ(DeviceUtil::makeChannelName(2, "Gate", true), "通道3-Gate");
    EXPECT_EQ(DeviceUtil::makeChannelName(2, "Gate", false), "通道3");
    EXPECT_EQ(DeviceUtil::makeChannelName(-1, "Gate", false), "通道-1");
}

// Matching is case-sensitive, and unmatched text gets the same 2 as "normal", so a caller can't
// tell the two apart.
TEST(DeviceUtil, LensTypes) {
    EXPECT_EQ(DeviceUtil::channelTypeFromString("fish_eye"), 0);
    EXPECT_EQ(DeviceUtil::channelTypeFromString("ptz"), 1);
    EXPECT_EQ(DeviceUtil::channelTypeFromString("normal"), 2);
    EXPECT_EQ(DeviceUtil::channelTypeFromString("FISH_EYE"), 2);
    EXPECT_EQ(DeviceUtil::channelTypeFromString(""), 2);
}

// Letter case is ignored but the whole text must match: one trailing space gives -1, and the
// battery doorbell names that begin alike keep separate codes.
TEST(DeviceUtil, DeviceTypesAndKinds) {
    struct Case {
        const char* text;
        int code;
        int kind;
    };
    const Case cases[] = {
        {"SURVEILLANCECAMERA", 0, 0},
        {"NetworkVideoRecorder", 1, 1},
        {"NETWORKVIDEODECORDER", 2, 2},
        {"brevick.surveillancecamera", 0, 0},
        {"BREVICK.NETWORKVIDEORECORDER", 1, 1},
        {"KESTRA.SURVEILLANCECAMERA", 0, 0},
        {"KESTRA.NETWORKVIDEORECORDER", 1, 1},
        {"CAMERADISPLAYER", 3, 1},
        {"DOORBELLCAMERA", 4, 0},
        {"VIDEO.ACCESSCONTROLDEVICE", 16, 16},
        {"Video.SolarPower", 5, 5},
        {"TESTER.IPCAMERA", 7, 1},
        {"VIDEO.BATTERYDOORBELLRE", 8, 0},
        {"VIDEO.DOORBELLREPEATER", 9, 0},
        {"PARKINGINTEGRATIONCAMERA", 10, 0},
        {"VIDEO.BATTERYDOORBELL.RE", 12, 0},
        {"VIDEO.BATTERYDOORBELL", 13, 0},
        {"WIRELESSROUTER", 11, -1},
        {"AUDIODEVICE.SPEAKER", 15, 15},
        {"KORRIN.ALLINONEDEVICE", 17, 1},
        {"ipc", 0, 0},
        {"nvr", 1, 1},
        {"SURVEILLANCECAMERA ", -1, -1},
        {"", -1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const int code = DeviceUtil::deviceTypeFromString(c.text);
        EXPECT_EQ(code, c.code);
        // The pair is kind first, then the code handed back unchanged. Several codes fold into one
        // kind, such as 3, 7 and 17 into 1, and code 11 is a recognised type whose kind is still
        // -1.
        EXPECT_EQ(DeviceUtil::deviceKindFromCode(code), std::make_pair(c.kind, code));
    }
    // Codes inside the numbering that no text in the table produces; they have no kind either.
    EXPECT_EQ(DeviceUtil::deviceKindFromCode(6).first, -1);
    EXPECT_EQ(DeviceUtil::deviceKindFromCode(14).first, -1);
    EXPECT_EQ(DeviceUtil::deviceKindFromCode(99), std::make_pair(-1, 99));
}

// Items 0 to 5 each own two neighbouring bits, 2n and 2n+1: the lower one reads as 0, the upper as
// 1, neither as -1. Item 5 therefore reads 0x800, bit 11, as 1. Item 6 follows its own rule, and
// numbers outside 0 to 6 read as -1 even with all twelve bits set.
TEST(DeviceUtil, StateItems) {
    EXPECT_EQ(DeviceUtil::getStateItem(3, 0), 0);  // bit 0 wins over bit 1
    EXPECT_EQ(DeviceUtil::getStateItem(2, 0), 1);
    EXPECT_EQ(DeviceUtil::getStateItem(0, 0), -1);
    EXPECT_EQ(DeviceUtil::getStateItem(0x800, 5), 1);
    EXPECT_EQ(DeviceUtil::getStateItem(0, 6), -1);
    EXPECT_EQ(DeviceUtil::getStateItem(0x40, 6), 0x40);
    EXPECT_EQ(DeviceUtil::getStateItem(0xFFF, 7), -1);
    EXPECT_EQ(DeviceUtil::getStateItem(0xFFF, -1), -1);
    EXPECT_TRUE(DeviceUtil::hasStateItem(0x4, 1));
    EXPECT_FALSE(DeviceUtil::hasStateItem(0x3, 1));
    EXPECT_FALSE(DeviceUtil::hasStateItem(0xFFF, 9));

    struct Set {
        uint32_t word;
        int value;
        int item;
        uint32_t expected;
    };
    // Item 1 owns 0x4 and 0x8. From 0xF, value 1 keeps 0x8 and drops 0x4 (0xB), value 0 does the
    // reverse (0x7), -1 drops both (0x3), and 5 changes nothing. For item 6, -1 empties the whole
    // word.
    const Set sets[] = {
        {0xF, 1, 1, 0xB}, {0xF, 0, 1, 0x7}, {0xF, -1, 1, 0x3}, {0xF, 5, 1, 0xF},
        {0xF, 1, 8, 0xF}, {0xF, -1, 6, 0x0}, {0xF, 1, 6, 0xF}, {0x0, 1, 5, 0x800},
    };
    for (const Set& s : sets) {
        uint32_t word = s.word;
        EXPECT_EQ(DeviceUtil::setStateItem(word, s.value, s.item), s.expected) << s.value << " " << s.item;
        // The word is changed in place as well as returned, so both have to agree.
        EXPECT_EQ(word, s.expected);
    }
}

// The getter takes the mask for 1 first and the mask for 0 second, and the 0 mask wins when both
// are set. A mask counts only when all its bits are present: 0x10 against 0x30 is no match.
TEST(DeviceUtil, StateBits) {
    EXPECT_EQ(DeviceUtil::getStateBits(0x0, 0x2, 0x1), -1);
    EXPECT_EQ(DeviceUtil::getStateBits(0x1, 0x2, 0x1), 0);
    EXPECT_EQ(DeviceUtil::getStateBits(0x3, 0x2, 0x1), 0);
    EXPECT_EQ(DeviceUtil::getStateBits(0x2, 0x2, 0x1), 1);
    EXPECT_EQ(DeviceUtil::getStateBits(0x10, 0x30, 0x1), -1);
    EXPECT_TRUE(DeviceUtil::hasStateBits(0x2, 0x2, 0x1));
    EXPECT_FALSE(DeviceUtil::hasStateBits(0x4, 0x2, 0x1));
    EXPECT_FALSE(DeviceUtil::hasStateBits(0x80000000u, 0x80000000u, 0x1));  // negative as signed
    uint32_t word = 0xFF;
    // The setter takes its masks the other way round, the one for 0 before the one for 1. The word
    // carries over from line to line: 0xFF, 0xFE, 0xFD, 0xFC, and the unknown value 3 leaves it
    // there.
    EXPECT_EQ(DeviceUtil::setStateBits(word, 1, 0x1, 0x2), 0xFEu);
    EXPECT_EQ(DeviceUtil::setStateBits(word, 0, 0x1, 0x2), 0xFDu);
    EXPECT_EQ(DeviceUtil::setStateBits(word, -1, 0x1, 0x2), 0xFCu);
    EXPECT_EQ(DeviceUtil::setStateBits(word, 3, 0x1, 0x2), 0xFCu);
}

// The result is already percent-encoded with lower-case hex: %5b and %5d are the brackets, %22 the
// quote, %3a the colon, %2c the comma. An empty plan still yields one all-zero section, not an
// empty list.
TEST(DeviceUtil, FormatPlan) {
    EXPECT_EQ(DeviceUtil::formatPlan({}), "%5b%220000-0000%3a0%22%5d");
    EXPECT_EQ(DeviceUtil::formatPlan({{7, 5, 23, 59, 1}}), "%5b%220705-2359%3a1%22%5d");
    EXPECT_EQ(DeviceUtil::formatPlan({{8, 0, 12, 0, 1}, {13, 30, 18, 0, 2}}),
              "%5b%220800-1200%3a1%22%2c%221330-1800%3a2%22%5d");
    EXPECT_EQ(DeviceUtil::formatPlanTimes({}), "%5b%220000-0000%22%5d");
    EXPECT_EQ(DeviceUtil::formatPlanTimes({{8, 0, 12, 0, 1}}), "%5b%220800-1200%22%5d");
}

// Sections read before an error are kept. The first character is skipped whatever it is, a space
// after the comma ends the parse, and wholly empty text gives no sections without logging an
// error.
TEST(DeviceUtil, ParsePlan) {
    struct Case {
        std::string text;
        std::vector<std::vector<int>> sections;
        size_t parseErrors;
        size_t overflows;
    };
    std::string twelve = "[";
    std::string ten = "[";
    // Section i runs from i:00 to i:30, so the start hour reveals which section landed where; ten
    // holds only the first ten.
    for (int i = 0; i < 12; ++i) {
        char s[32];
        std::snprintf(s, sizeof s, "%s\"%02d00-%02d30:1\"", i ? "," : "", i, i);
        twelve += s;
        if (i < 10) ten += s;
    }
    twelve += "]";
    ten += "]";
    const Case cases[] = {
        {"[\"0000-2400:1\"]", {{0, 0, 24, 0, 1}}, 0, 0},
        {"[\"0800-1200:1\", \"1330-1800:2\"]", {{8, 0, 12, 0, 1}}, 1, 0},
        {"[]", {}, 1, 0},
        {"", {}, 0, 0},
        {"[", {}, 1, 0},
        {"x\"0800-1200:3\",\"0900-1000\"y", {{8, 0, 12, 0, 3}}, 1, 0},
        {twelve, {}, 0, 1},
        {ten, {}, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // A fresh capture for each case starts an empty log file, so counts don't add up across
        // cases.
        LogCapture log;
        const DayPlan plan = DeviceUtil::parsePlan(c.text);
        const std::string lines = log.text();
        EXPECT_EQ(countOf(lines, "plan parse error"), c.parseErrors);
        EXPECT_EQ(countOf(lines, "plan index overflow, stop"), c.overflows);
        // Exactly ten sections already log the overflow, although all ten are kept. These cases
        // leave their expected list empty and are checked here instead.
        if (c.overflows) {
            EXPECT_EQ(plan.count, 10);
            ASSERT_EQ(plan.sections.size(), 10u);
            EXPECT_EQ(plan.sections[9].startHour, 9);
            continue;
        }
        ASSERT_EQ(plan.sections.size(), c.sections.size());
        EXPECT_EQ(plan.count, int(c.sections.size()));
        for (size_t i = 0; i < c.sections.size(); ++i) {
            const PlanSection& s = plan.sections[i];
            EXPECT_EQ((std::vector<int>{s.startHour, s.startMinute, s.endHour, s.endMinute, s.type}), c.sections[i]);
        }
    }
}

// A type given in the text is passed over without an error, and the section's type stays 0.
TEST(DeviceUtil, ParsePlanTimesHasNoType) {
    LogCapture log;
    const DayPlan plan = DeviceUtil::parsePlanTimes("[\"0800-1200\",\"1300-1400:5\"]");
    ASSERT_EQ(plan.count, 2);
    EXPECT_EQ(plan.sections[1].endHour, 14);
    EXPECT_EQ(plan.sections[1].type, 0);
    EXPECT_EQ(countOf(log.text(), "plan parse error"), 0u);
}

TEST(DeviceUtil, SmallConversions) {
    // Positions count from 1 at the left; 0 and anything past the end are false.
    EXPECT_TRUE(DeviceUtil::hasCapabilityBit("0101", 2));
    EXPECT_TRUE(DeviceUtil::hasCapabilityBit("0101", 4));
    EXPECT_FALSE(DeviceUtil::hasCapabilityBit("0101", 5));
    EXPECT_FALSE(DeviceUtil::hasCapabilityBit("0101", 0));
    EXPECT_FALSE(DeviceUtil::hasCapabilityBit("", 1));
    EXPECT_EQ(DeviceUtil::resolutionArea("16*9"), 144);
    // A single number is squared, a missing second factor gives 0, factors after the second are
    // ignored, and a product too large for an int stops at its maximum.
    EXPECT_EQ(DeviceUtil::resolutionArea("30"), 900);
    EXPECT_EQ(DeviceUtil::resolutionArea("1920*"), 0);
    EXPECT_EQ(DeviceUtil::resolutionArea("2560*1440*3"), 2560 * 1440);
    EXPECT_EQ(DeviceUtil::resolutionArea("99999*99999"), 2147483647);

    struct Disk {
        const char* property;
        const char* group;
        int mode;
        int group_;
    };
    // The outputs start at 9 and 7, so those values show what was left untouched: an unknown
    // property such as "wr" keeps the mode, an empty group keeps the group, but a group that is no
    // number becomes 0.
    const Disk disks[] = {{"rw", "", 0, 7}, {"r", "3", 1, 3}, {"w", "x", 2, 0}, {"wr", "3", 9, 3}, {"", "", 9, 7}};
    for (const Disk& d : disks) {
        int mode = 9;
        int group = 7;
        DeviceUtil::parseDiskProperty(d.property, d.group, mode, group);
        EXPECT_EQ(mode, d.mode) << d.property;
        EXPECT_EQ(group, d.group_) << d.group;
    }
}

TEST(DeviceUtil, StorageDuration) {
    // 3 days: capacity / rate = 3 * 86400 * 2 / (1 + 1 / 0.3).
    const float rate = 4096;
    const float capacity = 3.0f * 86400.0f * 2.0f / (1.0f + 1.0f / 0.3f) * rate;
    EXPECT_EQ(DeviceUtil::formatStorageDuration(capacity, int(rate)), "3.000000天");
    // A quarter of a day falls below one day and is given in hours; the next line's forty-eighth
    // of a day falls below one hour and is given in minutes. A rate of 0 yields "--".
    EXPECT_EQ(DeviceUtil::formatStorageDuration(capacity / 3.0f / 4.0f, int(rate)), "6.000000小时");
    EXPECT_EQ(DeviceUtil::formatStorageDuration(capacity / 3.0f / 24.0f / 2.0f, int(rate)), "30.000000分钟");
    EXPECT_EQ(DeviceUtil::formatStorageDuration(1000.0f, 0), "--");
    EXPECT_EQ(DeviceUtil::formatStorageDuration(0.0f, 0), "--");
}

// RSA against the openssl command line, keys made at test time.
class DeviceUtilRsa : public ::testing::Test {
protected:
    // Runs once for the whole suite because generating keys is slow. The last size is one byte
    // past the largest accepted, for the refusal test.
    static void SetUpTestSuite() {
        dir_ = new TempDir();
        for (int bits : {1024, 2048, DeviceLoginKey::kMaxBits, DeviceLoginKey::kMaxBits + 8}) {
            const std::string priv = dir_->file("k" + std::to_string(bits) + ".pem");
            const std::string pub = dir_->file("k" + std::to_string(bits) + ".pub");
            ASSERT_EQ(runCommand({"openssl", "genpkey", "-algorithm", "RSA", "-pkeyopt",
                                  "rsa_keygen_bits:" + std::to_string(bits), "-out", priv})
                          .exitCode,
                      0);
            ASSERT_EQ(runCommand({"openssl", "pkey", "-in", priv, "-pubout", "-out", pub}).exitCode, 0);
        }
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    static std::string key(int bits, bool priv) {
        return readFile(dir_->file("k" + std::to_string(bits) + (priv ? ".pem" : ".pub")));
    }
    // Exit codes are not looked at here; a failed step shows up as text that differs from what the
    // caller expects.
    static std::string opensslDecrypt(int bits, const std::string& base64) {
        const std::string in = dir_->file("cipher.bin");
        const auto raw = runCommand({"base64", "-d"}, base64);
        // The temporary stream closes at the end of this statement, so the file is complete before
        // openssl opens it.
        std::ofstream(in, std::ios::binary) << raw.out;
        return runCommand({"openssl", "pkeyutl", "-decrypt", "-inkey", dir_->file("k" + std::to_string(bits) + ".pem"),
                           "-pkeyopt", "rsa_padding_mode:pkcs1", "-in", in})
            .out;
    }
    static TempDir* dir_;
};
TempDir* DeviceUtilRsa::dir_ = nullptr;

TEST_F(DeviceUtilRsa, EncryptsForOpenssl) {
    const std::string pem = key(1024, false);
    const std::string cipher = DeviceUtil::rsaEncryptWithKey(pem, "device password");
    // A 1024-bit key gives a 128-byte block, which Base64 turns into 43 groups of 4, or 172
    // characters with no line breaks. The 2048-bit key gives 256 bytes and 344 characters.
    ASSERT_EQ(cipher.size(), 172u);
    EXPECT_EQ(opensslDecrypt(1024, cipher), "device password");

    // The bare Base64 body works the same.
    std::string body;
    std::istringstream lines(pem);
    // Drops the BEGIN and END lines and joins the rest without newlines.
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("-----", 0) != 0) body += line;
    EXPECT_EQ(opensslDecrypt(1024, DeviceUtil::rsaEncryptWithKey(body, "x")), "x");
}

TEST_F(DeviceUtilRsa, OutputIsSizedFromTheKey) {
    const std::string cipher = DeviceUtil::rsaEncryptWithKey(key(2048, false), "secret");
    ASSERT_EQ(cipher.size(), 344u);
    EXPECT_EQ(opensslDecrypt(2048, cipher), "secret");
}

TEST_F(DeviceUtilRsa, RefusesWhatItCannotEncrypt) {
    const std::string pem = key(1024, false);
    // PKCS#1 v1.5 padding takes at least 11 bytes of the 128-byte block, leaving 117 for text.
    // Longer input is refused, not split into blocks, and empty input is refused too.
    EXPECT_EQ(DeviceUtil::rsaEncryptWithKey(pem, std::string(118, 'a')), "");
    EXPECT_NE(DeviceUtil::rsaEncryptWithKey(pem, std::string(117, 'a')), "");
    EXPECT_EQ(DeviceUtil::rsaEncryptWithKey(pem, ""), "");
    EXPECT_EQ(DeviceUtil::rsaEncryptWithKey("not a key", "x"), "");
}

// One block takes what the key itself allows, up to the largest key the
// device login takes; a key the login refuses is refused here too.
TEST_F(DeviceUtilRsa, KeysAreCheckedAsTheLoginChecksThem) {
    const std::string largest = key(DeviceLoginKey::kMaxBits, false);
    const std::string block(DeviceLoginKey::kMaxBits / 8 - DeviceLoginKey::kPkcs1Overhead, 'L');
    EXPECT_EQ(opensslDecrypt(DeviceLoginKey::kMaxBits, DeviceUtil::rsaEncryptWithKey(largest, block)), block);
    EXPECT_EQ(DeviceUtil::rsaEncryptWithKey(largest, block + "L"), "");
    const std::string twoK(2048 / 8 - DeviceLoginKey::kPkcs1Overhead, 'k');
    EXPECT_EQ(opensslDecrypt(2048, DeviceUtil::rsaEncryptWithKey(key(2048, false), twoK)), twoK);

    const std::string ecKey = [] {
        const std::string path = dir_->file("ec.pem");
        runCommand({"openssl", "genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out", path});
        return runCommand({"openssl", "pkey", "-in", path, "-pubout"}).out;
    }();
    // The exit codes inside the lambda are dropped, so this is what notices a failed key
    // generation.
    ASSERT_FALSE(ecKey.empty());
    const std::string pem = key(1024, false);
    struct Case {
        const char* name;
        std::string key;
    };
    // Each entry has a single reason for refusal. The zero byte is added as a counted string,
    // since a plain literal would end there.
    const Case cases[] = {
        {"PastTheLargestSize", key(DeviceLoginKey::kMaxBits + 8, false)},
        {"NotRsa", ecKey},
        {"PrivateKey", key(1024, true)},
        {"TextTooLong", pem + std::string(DeviceLoginKey::kMaxKeyTextLength, '\n')},
        {"ZeroByteInside", pem.substr(0, 30) + std::string(1, '\0') + pem.substr(30)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // readFile returns an empty string for a missing file, and an empty key would be refused
        // for the wrong reason.
        ASSERT_FALSE(c.key.empty());
        EXPECT_EQ(DeviceUtil::rsaEncryptWithKey(c.key, "x"), "");
        EXPECT_FALSE(DeviceLoginKey::make(c.key)) << "the login refuses it as well";
    }
}

TEST_F(DeviceUtilRsa, StoredKeys) {
    DeviceUtil::setStoredPublicKeys("", "");
    EXPECT_EQ(DeviceUtil::rsaEncryptCameraKey("x"), "");
    // Keys of different sizes show which stored key each function picks: the first argument serves
    // the camera function, the second the default one. Swapped keys would make the decryption
    // fail.
    DeviceUtil::setStoredPublicKeys(key(1024, false), key(2048, false));
    EXPECT_EQ(opensslDecrypt(1024, DeviceUtil::rsaEncryptCameraKey("camera")), "camera");
    EXPECT_EQ(opensslDecrypt(2048, DeviceUtil::rsaEncryptDefault("recorder")), "recorder");
    DeviceUtil::setStoredPublicKeys("", "");
}

TEST_F(DeviceUtilRsa, DecryptsWhatOpensslEncrypted) {
    const std::string in = dir_->file("plain.txt");
    std::ofstream(in, std::ios::binary) << "hello";
    const auto cipher = runCommand({"openssl", "pkeyutl", "-encrypt", "-pubin", "-inkey", dir_->file("k1024.pub"),
                                    "-pkeyopt", "rsa_padding_mode:pkcs1", "-in", in});
    ASSERT_EQ(cipher.exitCode, 0);
    // -w0 keeps the Base64 on one line, without the breaks the tool inserts by default.
    const std::string base64 = runCommand({"base64", "-w0"}, cipher.out).out;
    EXPECT_EQ(DeviceUtil::rsaDecryptWithKey(key(1024, true), base64), "hello");
    // Neither input decodes to the 128 bytes this key needs: "AAAA" gives 3, and 200 characters
    // give 150.
    EXPECT_EQ(DeviceUtil::rsaDecryptWithKey(key(1024, true), "AAAA"), "");
    EXPECT_EQ(DeviceUtil::rsaDecryptWithKey(key(1024, true), std::string(200, 'A')), "");
}

}  // namespace
