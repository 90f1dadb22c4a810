// The status codes the windows show, and the copy of the delegate's device
// facts into the session parameters.

#include "business/media/biz_media_error_codes.h"
#include "business/media/biz_media_player.h"

namespace kbusiness::media {

namespace {

// One row of the table that finishReasonFromError scans from the top. The first row with a
// matching code wins, so a second row for the same code would never be reached. The same goes for
// a row whose code is already a case in that method's switch.
struct ReasonRow {
    int32_t code;
    int32_t reason;
};

// Error codes to play-error keys, by key; every code not listed gives 2
// (14 when the device is offline).
constexpr ReasonRow kFinishReasons[] = {
    {0, 12},
    {-600806, 1}, {-600723, 1}, {-600707, 1},
    {-600808, 5},
    {-600807, 6},
    {-600711, 8}, {-80732, 8}, {-71101, 8}, {-71102, 8}, {-71103, 8}, {-52407, 8}, {-52405, 8},
    {-600712, 9},
    {-600713, 10}, {-52409, 10},
    {-600716, 11}, {-82423, 11}, {-52211, 11},
    {-600810, 13}, {-71114, 13}, {-71105, 13}, {-64101, 13},
    {-600715, 14}, {-80327, 14}, {-68855, 14}, {-52413, 14}, {-20573, 14}, {-20571, 14},
    {-20506, 15}, {-20507, 15},
    {-600719, 19},
    {-600720, 20}, {-40404, 20},
    {-600714, 21},
    {-600717, 22},
    {-82400, 23}, {-81638, 23}, {-52205, 23}, {-52203, 23}, {-52202, 23}, {-52005, 23}, {-52004, 23},
    {-52001, 23}, {-40209, 23}, {-20103, 23}, {-20104, 23}, {-20105, 23}, {-20106, 23}, {-20107, 23},
    {-20100, 23}, {-10101, 23}, {-10100, 23},
    {-10200, 24}, {-10201, 24},
    {-600809, 25}, {-81636, 25}, {-20000, 25},
    {-20001, 26},
    {-20509, 28},
    {-82402, 29}, {-80731, 29}, {-20651, 29},
    {-80301, 30}, {-20501, 30},
    {-600718, 31}, {-84903, 31}, {-52416, 31}, {-52210, 31}, {-27001, 31},
    {-52207, 32}, {-52206, 32}, {-52204, 32}, {-52201, 32}, {-52007, 32}, {-52006, 32}, {-52003, 32},
    {-52002, 32},
    {-52208, 33}, {-52008, 33},
    {-52420, 34},
    {-600725, 35}, {-40401, 35},
    {-600901, 36}, {-600902, 37}, {-600903, 38}, {-600904, 39}, {-600905, 40}, {-600906, 41},
    {-71104, 42},
    {-600907, 43}, {-600908, 44}, {-600909, 45}, {-600910, 46}, {-600911, 47}, {-600912, 48},
    {-600913, 49},
    {-600721, 50}, {-600722, 50},
    {-27006, 51},
    {-40111, 52},
    {-52421, 53},
    {-52422, 54},
    {-600726, 55},
    {-600727, 56}, {-81128, 56},
    {-600728, 57},
    {-600735, 58},
    {-600724, 59},
    {-81123, 60},
    {-71110, 61},
    {-600743, 62},
    {-80702, 63}, {-80703, 63}, {-80704, 63},
    {-81504, 65},
    {-80420, 66},
    {-80707, 67},
    {-82401, 68},
    {-80705, 69},
    {-82427, 70},
    {-80391, 73},
    {-80379, 74},
    {-80730, 75},
    {-600744, 76},
    {-69601, 77},
    {-69603, 78},
    {-80406, 79},
};

}  // namespace

// Works in three steps: a few codes whose result depends on deviceOffline, then the table, then a
// default. A code found in the table keeps its reason even when the device is offline. For
// example, -600716 gives 11 either way, while an unlisted -5 gives 2 online and 14 offline. Code 0
// has its own row and gives 12.
int32_t BizMediaPlayer::finishReasonFromError(int32_t errorCode, bool deviceOffline) {
    // Codes whose reason gives way to "offline" when the device is offline.
    switch (errorCode) {
        // Online, these two codes give 0, a reason that no table row produces. They must be
        // handled here, since falling through to the default would turn that 0 into 2.
        case -600803:
        case -600702: return deviceOffline ? 14 : 0;
        // Reason 27 comes only from this case, and gives way to 14 when the device is offline.
        case -20002:
        case -20003: return deviceOffline ? 14 : 27;
        default: break;
    }
    // A linear scan, so the rows need no sorting by code and can stay grouped by reason.
    for (const ReasonRow& row : kFinishReasons) {
        if (row.code == errorCode) return row.reason;
    }
    return deviceOffline ? 14 : 2;
}

// Named codes are matched before the sign is looked at, so each keeps its own status. Any other
// negative code becomes -1, and zero or any other positive code becomes 0.
int32_t BizMediaPlayer::recordStatusFromError(int32_t errorCode) {
    switch (errorCode) {
        case kBizRecordTooShort: return 1;
        // Disk full is 2 here but 1 in snapshotStatusFromError, so the two sets of status numbers
        // can't be swapped.
        case kBizDiskFull: return 2;
        case kBizRecordError3: return 3;
        case kBizRecordError4: return 4;
        default: return errorCode < 0 ? -1 : 0;
    }
}

int32_t BizMediaPlayer::snapshotStatusFromError(int32_t errorCode) {
    if (errorCode == kBizDiskFull) return 1;
    return errorCode < 0 ? -1 : 0;
}

// The flags, texts and numbers are read by position, partly through named indexes and partly
// through bare ones. Reordering an array in DeviceMediaInfo would therefore still compile but put
// values into the wrong fields. Both detectArgs and devParam may be null, and each is filled only
// if present.
void BizMediaPlayer::fillSessionFromPlayInfo(const DeviceMediaInfo& info, kmedia::transport::SessionParam& session) {
    using Info = DeviceMediaInfo;
    const std::string& deviceId = info.texts[Info::kTextDeviceId];
    session.deviceKind = info.deviceKind;
    const auto& f = info.flags;
    // Five consecutive entries starting at kFirstSessionFlag. They are copied before the devParam
    // check, so the session gets them even without device parameters.
    session.eventTypesAsList = f[Info::kFirstSessionFlag];
    session.flag2 = f[Info::kFirstSessionFlag + 1];
    session.flag3 = f[Info::kFirstSessionFlag + 2];
    session.flag4 = f[Info::kFirstSessionFlag + 3];
    session.flag5 = f[Info::kFirstSessionFlag + 4];
    if (session.detectArgs) session.detectArgs->devId = deviceId;
    // Everything below writes into devParam, so this return must stay after the session and
    // detectArgs assignments.
    if (!session.devParam) return;
    knet::npm::NPMDevParam& dev = *session.devParam;
    knet::npm::NPMDeviceRecord& record = dev.deviceRecord;
    // The flags that are not the session's, in their order.
    dev.alternateAccess = f[0];
    record.flag = f[1];
    dev.exclusive = f[2];
    dev.prebuild = f[3];
    dev.option8 = f[9];
    record.supportPunchCooperation = info.extraFlags[1];
    record.hasRequestTimes = info.extraFlags[2];
    record.supportUndifferentiatedRole = info.extraFlags[3];
    dev.option4 = info.extraFlags[4];
    record.devicePort = info.numbers[0];
    record.devId = deviceId;
    record.parentId = info.texts[Info::kTextParentId];
    record.extraText = info.texts[2];
    // Not the same as devId above: devId takes the text at kTextDeviceId, deviceId the one at
    // kTextLogDeviceId.
    record.deviceId = info.texts[Info::kTextLogDeviceId];
    record.requestTargetId = info.texts[4];
    dev.deviceIp = info.texts[5];
    dev.streamVersion = info.texts[Info::kTextStreamVersion];
    dev.sslVersion = info.texts[7];
    record.stunVersion = info.texts[Info::kTextStunVersion];
    record.relayVersion = info.texts[Info::kTextRelayVersion];
    record.relayServerVersion = info.texts[10];
    dev.talkVersion = info.texts[Info::kTextTalkVersion];
    dev.userName = info.userName;
    dev.password = info.password;
    record.hwType = info.texts[Info::kTextDeviceModel];
    record.hwVersion = info.texts[Info::kTextFirmwareVersion];
    // Written for battery doorbells only; for other devices deviceType keeps whatever it held
    // before the call.
    if (info.batteryDoorbell) record.deviceType = "VIDEO.BATTERYDOORBELLRE";
    // Needs both conditions: kind 1 with 4 channels gives 1, while kind 1 with 0 channels, or
    // another kind with 4, gives 0.
    dev.cameraWithChannels = (info.deviceKind == 1 && info.channelCount > 0) ? 1 : 0;
}

void BizMediaPlayer::fillSessionPermission(const AudioPermissionInfo& permission,
                                           kmedia::transport::SessionParam& session) {
    // The two targets are checked independently, with no early return, so detectArgs is filled
    // even when devParam is null.
    if (session.devParam) {
        session.devParam->share = permission.has ? 1 : 0;
        // The pair is copied only when a permission exists. Otherwise the old values stay in
        // place, and share is what tells whether they apply.
        if (permission.has) {
            session.devParam->shareFirst = permission.first;
            session.devParam->shareSecond = permission.second;
        }
    }
    if (session.detectArgs) {
        session.detectArgs->share = permission.has;
        if (permission.has) {
            session.detectArgs->shareFirst = permission.first;
            session.detectArgs->shareSecond = permission.second;
        }
    }
}

}  // namespace kbusiness::media
