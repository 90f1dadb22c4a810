// The status codes of the windows: error codes to play-error keys, record
// and snapshot statuses, and the device facts copied into a session.

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "business/media/biz_media_player.h"

namespace {

using kbusiness::media::BizMediaPlayer;

// Play-error key to the error codes that give it, whatever the device's state.
const std::map<int32_t, std::vector<int32_t>> kReasons = {
    {12, {0}},
    {1, {-600806, -600723, -600707}},
    {5, {-600808}},
    {6, {-600807}},
    {8, {-600711, -80732, -71101, -71102, -71103, -52407, -52405}},
    {9, {-600712}},
    {10, {-600713, -52409}},
    {11, {-600716, -82423, -52211}},
    {13, {-600810, -71114, -71105, -64101}},
    {14, {-600715, -80327, -68855, -52413, -20573, -20571}},
    {15, {-20506, -20507}},
    {19, {-600719}},
    {20, {-600720, -40404}},
    {21, {-600714}},
    {22, {-600717}},
    {23, {-82400, -81638, -52205, -52203, -52202, -52005, -52004, -52001, -40209, -20103, -20104, -20105, -20106,
          -20107, -20100, -10101, -10100}},
    {24, {-10200, -10201}},
    {25, {-600809, -81636, -20000}},
    {26, {-20001}},
    {28, {-20509}},
    {29, {-82402, -80731, -20651}},
    {30, {-80301, -20501}},
    {31, {-600718, -84903, -52416, -52210, -27001}},
    {32, {-52207, -52206, -52204, -52201, -52007, -52006, -52003, -52002}},
    {33, {-52208, -52008}},
    {34, {-52420}},
    {35, {-600725, -40401}},
    {36, {-600901}}, {37, {-600902}}, {38, {-600903}}, {39, {-600904}}, {40, {-600905}}, {41, {-600906}},
    {42, {-71104}},
    {43, {-600907}}, {44, {-600908}}, {45, {-600909}}, {46, {-600910}}, {47, {-600911}}, {48, {-600912}},
    {49, {-600913}},
    {50, {-600721, -600722}},
    {51, {-27006}},
    {52, {-40111}},
    {53, {-52421}},
    {54, {-52422}},
    {55, {-600726}},
    {56, {-600727, -81128}},
    {57, {-600728}},
    {58, {-600735}},
    {59, {-600724}},
    {60, {-81123}},
    {61, {-71110}},
    {62, {-600743}},
    {63, {-80702, -80703, -80704}},
    {65, {-81504}},
    {66, {-80420}},
    {67, {-80707}},
    {68, {-82401}},
    {69, {-80705}},
    {70, {-82427}},
    {73, {-80391}},
    {74, {-80379}},
    {75, {-80730}},
    {76, {-600744}},
    {77, {-69601}},
    {78, {-69603}},
    {79, {-80406}},
};

// Runs each code of the table through both device states and expects the same key, so for these
// codes the offline flag must make no difference. For example -600808 gives 5 either way.
TEST(BizMediaPlayerCodesTest, EveryListedCodeGivesItsKeyOnlineAndOffline) {
    size_t count = 0;
    for (const auto& [reason, codes] : kReasons) {
        for (int32_t code : codes) {
            EXPECT_EQ(BizMediaPlayer::finishReasonFromError(code, false), reason) << code;
            EXPECT_EQ(BizMediaPlayer::finishReasonFromError(code, true), reason) << code << " offline";
            ++count;
        }
    }
    // Guards the table itself. A key written twice in the map's initializer would keep just one of
    // its lists without any error, and the total would fall short. Adding or removing a code means
    // changing this number too.
    EXPECT_EQ(count, 128u) << "the four codes that depend on the device state are below";
}

// Offline turns every code here into key 14. Online, the first four have keys of their own, 0 or
// 27, and the other eight fall to the general key 2.
TEST(BizMediaPlayerCodesTest, OfflineTakesThePlaceOfSomeKeys) {
    struct Row {
        int32_t code;
        int32_t online;
        int32_t offline;
    };
    // Several codes sit right beside listed ones, to catch a range drawn too wide: -600900 and
    // -600914 enclose the run -600901 to -600913, and -20102 lies in the gap between -20100 and
    // -20103. The positive 1 is an error as well, unlike 0, which gives key 12.
    const Row rows[] = {
        {-600803, 0, 14}, {-600702, 0, 14}, {-20002, 27, 14}, {-20003, 27, 14},
        {-1, 2, 14},      {-600801, 2, 14}, {-600818, 2, 14}, {1, 2, 14},
        {-20102, 2, 14},  {-80701, 2, 14},  {-600900, 2, 14}, {-600914, 2, 14},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(BizMediaPlayer::finishReasonFromError(r.code, false), r.online) << r.code;
        EXPECT_EQ(BizMediaPlayer::finishReasonFromError(r.code, true), r.offline) << r.code;
    }
}

// The same code is read in two ways. The codes -600864 to -600867 give record statuses 1 to 4,
// while for a snapshot only -600865 has a status of its own, 1, and the other negative codes here
// give -1. So -600866 is 3 for a record but -1 for a snapshot. The positive 5 counts as success
// like 0.
TEST(BizMediaPlayerCodesTest, RecordAndSnapshotStatus) {
    struct Row {
        int32_t code;
        int32_t record;
        int32_t snapshot;
    };
    const Row rows[] = {
        {0, 0, 0},       {5, 0, 0},       {-600864, 1, -1}, {-600865, 2, 1}, {-600866, 3, -1},
        {-600867, 4, -1}, {-600801, -1, -1}, {-1, -1, -1},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(BizMediaPlayer::recordStatusFromError(r.code), r.record) << r.code;
        EXPECT_EQ(BizMediaPlayer::snapshotStatusFromError(r.code), r.snapshot) << r.code;
    }
}

// The flag needs both kind 1 and a channel count above zero: 1/4 sets it, while 1/0, 1/-1 and 2/4
// do not.
TEST(BizMediaPlayerCodesTest, CameraWithChannelsFlag) {
    struct Row {
        int32_t kind;
        int32_t channels;
        uint8_t flag;
    };
    for (const Row& r : {Row{1, 4, 1}, Row{1, 1, 1}, Row{1, 0, 0}, Row{2, 4, 0}, Row{0, 4, 0}, Row{1, -1, 0}}) {
        kbusiness::media::DeviceMediaInfo info;
        info.deviceKind = r.kind;
        info.channelCount = r.channels;
        info.texts[0] = "dev";
        // The second text must arrive as the parent id of the device record, so the order of the
        // texts array is part of what is checked.
        info.texts[1] = "parent";
        // Only the kind 0 row is a battery doorbell, so the device type text below is expected for
        // that row and must stay empty for the others.
        info.batteryDoorbell = r.kind == 0;
        kmedia::transport::SessionParam session;
        // Both parts are made before the fill, and the results are read back through these
        // pointers.
        session.detectArgs = std::make_shared<knet::npm::NetworkStartDetectArgs>();
        session.devParam = std::make_shared<knet::npm::NPMDevParam>();
        BizMediaPlayer::fillSessionFromPlayInfo(info, session);
        EXPECT_EQ(session.devParam->cameraWithChannels, r.flag) << r.kind << "/" << r.channels;
        EXPECT_EQ(session.deviceKind, r.kind);
        EXPECT_EQ(session.devParam->deviceRecord.parentId, "parent");
        EXPECT_EQ(session.devParam->deviceRecord.deviceType, r.kind == 0 ? "VIDEO.BATTERYDOORBELLRE" : "");
    }
}

// The first argument decides alone: when it is false, the second one being true and the texts "a"
// and "b" being present must leave no trace in the session.
TEST(BizMediaPlayerCodesTest, PermissionTextsOnlyWhenValid) {
    for (bool valid : {false, true}) {
        kmedia::transport::SessionParam session;
        session.detectArgs = std::make_shared<knet::npm::NetworkStartDetectArgs>();
        session.devParam = std::make_shared<knet::npm::NPMDevParam>();
        BizMediaPlayer::fillSessionPermission({valid, true, "a", "b"}, session);
        // The permission goes to two places in two forms, a number in devParam and a boolean in
        // detectArgs, and they must agree.
        EXPECT_EQ(session.devParam->share, valid ? 1 : 0);
        EXPECT_EQ(session.detectArgs->share, valid);
        // Each text is checked in a different copy, the first in devParam and the second in
        // detectArgs, so filling just one of the two would fail.
        EXPECT_EQ(session.devParam->shareFirst, valid ? "a" : "");
        EXPECT_EQ(session.detectArgs->shareSecond, valid ? "b" : "");
    }
}

}  // namespace
