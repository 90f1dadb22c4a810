/*
 * Pins down the lookups a device session relies on: status and device codes to media errors,
 * version texts to handler types and features, and content and session types to numbers. These
 * take plain values and are checked against tables, including inputs with no mapping of their own.
 * The last test differs: it applies two sets of play options in turn to one argument object, so
 * its second half starts from what the first left unchanged.
 */
#include "media/transport/device_session_utils.h"

#include <gtest/gtest.h>

namespace kmedia::transport {
namespace {

TEST(DeviceSessionUtilsTest, HttpStatusMap) {
    // The second number counts only for status 503, where 1 to 7 give -600710 minus that number,
    // so 503/3 is -600713; 0, 8 and -1 fall back to -600807. A status without its own entry gives
    // -600742.
    const std::vector<std::tuple<int32_t, int32_t, int32_t>> cases = {
        {401, 0, -600806}, {404, 3, -600804}, {429, 0, -600808}, {432, 0, -600726}, {433, 9, -600727},
        {500, 0, -600809}, {503, 1, -600711}, {503, 2, -600712}, {503, 3, -600713}, {503, 4, -600714},
        {503, 5, -600715}, {503, 6, -600716}, {503, 7, -600717}, {503, 0, -600807}, {503, 8, -600807},
        {503, -1, -600807}, {200, 0, -600742}, {502, 1, -600742}, {0, 0, -600742}};
    for (const auto& [status, sub, code] : cases) {
        EXPECT_EQ(mapHttpStatusToMediaError(status, sub), code) << status << "/" << sub;
    }
}

TEST(DeviceSessionUtilsTest, DeviceCodeMap) {
    // A code without a mapping comes back as it is, 0 included. Such codes also lie between mapped
    // ones, as -52412 does, so the mapping cannot be treated as one range.
    const std::vector<std::pair<int32_t, int32_t>> cases = {
        {-52407, -600711}, {-52408, -600712}, {-52409, -600713}, {-52414, -600714}, {-52413, -600715},
        {-52417, -600716}, {-52410, -600716}, {-52418, -600717}, {-52411, -600808}, {-52405, -600808},
        {-52406, -600809}, {-52416, -52416},  {-52415, -52415},  {-52412, -52412},  {-52404, -52404},
        {-52419, -52419},  {0, 0},            {-40401, -40401}};
    for (const auto& [device, media] : cases) EXPECT_EQ(mapDeviceErrorCode(device), media) << device;
}

TEST(DeviceSessionUtilsTest, VersionTests) {
    struct Case {
        const char* version;
        int32_t handler;
        bool playback2;
        bool atLeastOne;
    };
    // The expected results fit character order, not numeric order: "10.0" falls between "1.1" and
    // "2.0" because '0' sorts after '.', and "1" comes before "1.0" because it is a prefix of it.
    const std::vector<Case> cases = {
        {"", 1, false, false},     {"0.9", 1, false, false},  {"1", 1, false, false},
        {"1.0", 3, false, true},   {"1.0.5", 3, false, true}, {"1.1", 3, true, true},
        {"1.10", 3, true, true},   {"1.9", 3, true, true},    {"10.0", 3, true, true},
        {"2.0", 4, false, true},   {"2.0.1", 4, false, true}, {"2.1", 4, false, true},
        {"9", 4, false, true},     {"a", 4, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        EXPECT_EQ(dataHandlerTypeForVersion(c.version), c.handler);
        EXPECT_EQ(isPlayback2Version(c.version), c.playback2);
        EXPECT_EQ(versionAtLeastOne(c.version), c.atLeastOne);
    }
}

TEST(DeviceSessionUtilsTest, ContentTypesAndSessionCategories) {
    // Matching is exact: a change of case or an added parameter gives 0, the same as an empty
    // type.
    const std::vector<std::pair<std::string, int32_t>> types = {
        {"video/mp2t", 1}, {"audio/mp2t", 2}, {"audio/alaw", 3},       {"image/jpeg", 4},
        {"image/avc", 5},  {"image/hevc", 6}, {"text/http-header", 7}, {"video/rtp", 8},
        {"image/png", 9},  {"Video/MP2T", 0}, {"video/mp2t; a=b", 0},  {"", 0}};
    for (const auto& [type, code] : types) EXPECT_EQ(contentTypeCode(type), code) << type;
    const std::vector<std::pair<int32_t, int32_t>> categories = {{0, 0}, {1, 0}, {2, 1}, {3, 2}, {4, 3},
                                                                 {5, 0}, {6, 3}, {7, 3}, {8, 3}, {9, 0}};
    for (const auto& [type, category] : categories) EXPECT_EQ(sessionCategory(type), category) << type;
}

TEST(DeviceSessionUtilsTest, PlayControlChangesOnlyWhatIsGiven) {
    knet::npm::NetworkStartDetectArgs args;
    args.startTime = 1000;
    args.endTime = 2000;
    args.scale = "1/1";
    args.eventTypes = {5};
    args.typeExclude = true;

    // Values that mean "not given": start 0, end -1 and a speed denominator of 0, which keeps the
    // scale at "1/1" even though the numerator is 4.
    kmedia::player::PlayOptions keep;
    keep.startTime = 0;
    keep.endTime = -1;
    keep.speedNum = 4;
    keep.speedDen = 0;
    keep.excludeEvents = false;  // no filter flag: ignored
    applyPlayControl(keep, &args);
    EXPECT_EQ(args.startTime, 1000);
    EXPECT_EQ(args.endTime, 2000);
    EXPECT_EQ(args.scale, "1/1");
    EXPECT_EQ(args.eventTypes, std::vector<int32_t>{5});
    EXPECT_TRUE(args.typeExclude);

    kmedia::player::PlayOptions change;
    change.startTime = 3000;
    change.endTime = 4000;
    change.speedNum = 1;
    change.speedDen = 2;
    // With the flag set, even a false excludeEvents overwrites the stored true, and the new list
    // replaces {5} instead of being added to it.
    change.hasEventFilter = true;
    change.excludeEvents = false;
    change.eventTypes = {1, 2};
    applyPlayControl(change, &args);
    EXPECT_EQ(args.startTime, 3000);
    EXPECT_EQ(args.endTime, 4000);
    EXPECT_EQ(args.scale, "1/2");
    EXPECT_EQ(args.eventTypes, (std::vector<int32_t>{1, 2}));
    EXPECT_FALSE(args.typeExclude);

    applyPlayControl(change, nullptr);  // a session without arguments: nothing to do
}

}  // namespace
}  // namespace kmedia::transport
