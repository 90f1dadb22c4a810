/*
 * Hands raw capability sections, whose values are strings, to the BasicInfoDevComm appliers and
 * checks the typed records they leave on a device. A typical test builds a device, creates
 * channels if it needs them, applies a section and loads the record back from the device cache or
 * from a channel's records. Where the record lands depends on the applier and the channel number,
 * so several tests also check that the other place stayed empty. The string rules differ between
 * fields: some accept only "1", others any non-zero number.
 */
#include <gtest/gtest.h>

#include <iterator>

#include "business/device/basic_info_dev_comm.h"
#include "business/device/raw_ptz_capability.h"
#include "business/device/raw_smart_detection_capability.h"
#include "business/device/single_capability_replies.h"
#include "business/device/smart_detection_capability.h"
#include "business/device/video_capability_reply.h"
#include "tests/business/device/device_fixture.h"

// The PTZ, video and detection appliers.
namespace {

using namespace devicetest;

// Builds a section with the two position ranges and a home position mode, leaving the other fields
// at their defaults for the caller to fill in.
RawPTZCapability ranges(std::vector<std::string> pan, std::vector<std::string> tilt) {
    RawPTZCapability p;
    p.positionPanRange = std::move(pan);
    p.positionTiltRange = std::move(tilt);
    p.homePositionMode = "1";
    return p;
}

// Applies the section to a new camera with channel -1 and reads it back with the same number. As
// the device is new on every call, nothing from an earlier section can show up in the result.
std::shared_ptr<PTZCapability> applied(const RawPTZCapability& section) {
    auto device = makeDevice(kKindCamera);
    BasicInfoDevComm().applyPtzCapability(section, device, -1);
    return device->getPTZCapability(-1);
}

TEST(PtzApplier, PanTiltSyncAndPosition3D) {
    struct Case {
        const char* name;
        RawPTZCapability section;
        const char* syncUnsupported;
        const char* position3DUnsupported;
        bool sync;
        bool position3D;
    };
    // Sync needs more than the absence of "1" in its unsupported field: the third row has "0"
    // there but fails on a pan range of three entries, and the fourth fails because 0.0000001
    // counts as zero. Position3D ignores the ranges and is turned off only by "1", so an empty
    // text, "0" and the word "true" leave it on.
    const Case cases[] = {
        {"both ranges, key absent", ranges({"0", "360"}, {"-10", "90"}), "", "", true, true},
        {"both ranges, sync unsupported", ranges({"0", "360"}, {"-10", "90"}), "1", "0", false, true},
        {"a pan range of three entries", ranges({"0", "360", "720"}, {"-10", "90"}), "0", "1", false, false},
        {"ranges of zeros", ranges({"0", "0.0000001"}, {"-10", "90"}), "0", "true", false, true},
    };
    // Taken by value because the rows are const and the loop body writes the two unsupported texts
    // into the section.
    for (Case c : cases) {
        SCOPED_TRACE(c.name);
        c.section.panTiltRotateSyncUnsupported = c.syncUnsupported;
        c.section.position3DUnsupported = c.position3DUnsupported;
        auto ptz = applied(c.section);
        ASSERT_NE(ptz, nullptr);
        EXPECT_EQ(ptz->supportedPanTiltRotateSync, c.sync);
        EXPECT_EQ(ptz->supportedPosition3D, c.position3D);
    }
}

TEST(PtzApplier, GatedParkPlanAndTour) {
    RawPTZCapability section = ranges({"0", "360"}, {"-10", "90"});
    section.parkSupported = "1";
    section.parkSupportModeList = {"preset", "disable", "spin"};
    section.parkTimeRange = {"10", "3600"};
    section.planSupported = "1";
    section.planNumberOfOnedayMax = "4";
    // Fifteen types go in, three more than the twelve slots of the result. The first twelve are
    // kept in order and 13 to 15 are dropped.
    for (int i = 1; i <= 15; ++i) section.planSupportTypeList.push_back(std::to_string(i));
    section.tourSupported = "1";
    section.tourSpotsNumberMax = "32";
    section.tourStayTimeRange = {"5", "600"};
    section.extendZoomMethod = {"direct", "smooth"};
    auto ptz = applied(section);
    ASSERT_NE(ptz, nullptr);
    std::array<int32_t, 12> park{};
    // The park result works by position, with a 1 in the slot of a supported mode and 0 elsewhere.
    // The plan list below instead holds the type numbers themselves, packed from the front.
    park[4] = park[11] = 1;
    EXPECT_EQ(ptz->piParkSupportList, park);
    EXPECT_EQ(ptz->parkMin, 10);
    EXPECT_EQ(ptz->parkMax, 3600);
    EXPECT_EQ(ptz->piPlanSupportList, (std::array<int32_t, 12>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
    EXPECT_EQ(ptz->planSupportMaxNumber, 4);
    EXPECT_EQ(ptz->tourSpotMaxNum, 32);
    EXPECT_EQ(ptz->tourStayTimeMin, 5);
    EXPECT_EQ(ptz->tourStayTimeMax, 600);
    // The two zoom methods combine into one value, 3. Further down, "Smooth" with a capital gives
    // 0, so the words are matched by exact case.
    EXPECT_EQ(ptz->zoomSupportMethods, 3);
    EXPECT_FLOAT_EQ(ptz->pfPositionTiltRange[0], -10.0f);
    EXPECT_EQ(ptz->homePositionMode, 1);

    // The ranges, lists and maximums from above stay in the section, and only the three gates
    // change. The zeros expected below therefore show that a closed gate keeps its values from
    // being read, whether it holds "0", nothing or a word.
    section.parkSupported = "0";
    section.planSupported = "";
    section.tourSupported = "true";  // the word: not set
    section.extendZoomMethod = {"Smooth"};
    ptz = applied(section);
    EXPECT_EQ(ptz->piParkSupportList, (std::array<int32_t, 12>{}));
    EXPECT_EQ(ptz->parkMin, 0);
    EXPECT_EQ(ptz->parkMax, 0);
    EXPECT_EQ(ptz->piPlanSupportList, (std::array<int32_t, 12>{}));
    EXPECT_EQ(ptz->planSupportMaxNumber, 0);
    EXPECT_FALSE(ptz->supportPathTour);
    EXPECT_EQ(ptz->tourSpotMaxNum, 0);
    EXPECT_EQ(ptz->zoomSupportMethods, 0);
}

// There is no result to look at, so the test passes when both calls return normally. It covers -1
// and a real channel number, as either could reach for the device.
TEST(PtzApplier, WithoutADeviceNothingHappens) {
    RawPTZCapability section = ranges({"0", "360"}, {"-10", "90"});
    section.planSupported = "1";
    BasicInfoDevComm().applyPtzCapability(section, nullptr, -1);
    BasicInfoDevComm().applyPtzCapability(section, nullptr, 2);
}

TEST(PtzApplier, RecorderChannelOnly) {
    auto device = makeDevice(kKindRecorder);
    // Channels are zero-based, so a count of 3 is the smallest that makes channel 2 exist.
    device->ensureChannelCount(3);
    BasicInfoDevComm().applyPtzCapability(ranges({"0", "360"}, {"0", "90"}), device, 2);
    // With a real channel number the record goes to that channel, and the device-level slot must
    // stay empty.
    EXPECT_NE(channel(*device, 2)->records().ptzCapability.load(), nullptr);
    EXPECT_EQ(device->getCapabilityCache().ptzCapability.load(), nullptr);
}

TEST(VideoApplier, DeviceLevelWhateverTheChannel) {
    auto device = makeDevice(kKindRecorder);
    device->ensureChannelCount(2);
    VideoCapabilityReply reply;
    // Unlike the detection flags, which need exactly "1", this text counts as set for any non-zero
    // number, so "2" gives true.
    reply.videoCapability.thirdStream = "2";
    reply.videoCapability.realTimePreviewUnsupported = "0";
    BasicInfoDevComm().applyVideoCapability(reply, device, 1);
    auto video = device->getCapabilityCache().newVideoCapability.load();
    ASSERT_NE(video, nullptr);
    EXPECT_TRUE(video->thirdStream) << "non-zero test";
    EXPECT_FALSE(video->realTimePreviewUnsupported);
    // Channel 1 exists and was passed in, yet its own record stays empty: this applier stores at
    // device level.
    EXPECT_EQ(channel(*device, 1)->records().newVideoCapability.load(), nullptr);
}

TEST(SmartDetectionApplier, RecorderKeepsOnlyTheFourEveryDeviceReports) {
    RawSmartDetectionCapability section;
    // Goes through pointers to the fields so that each text is set to "1" in place. With every
    // input on, a flag that ends up false on the recorder was held back by the device kind, not by
    // its text.
    for (std::string* text :
         {&section.intrusionDetection, &section.peopleDetection, &section.linecrossingDetection,
          &section.regionentranceDetection, &section.regionexitingDetection, &section.loiteringDetection,
          &section.gatheringDetection, &section.fastmovingDetection, &section.parkingDetection,
          &section.unattendedbaggageDetection, &section.objectremoveDetection, &section.abandonandtakenDetection,
          &section.faceDetection, &section.vehicleDetection, &section.scenechangeDetection,
          &section.defocusDetection, &section.audioexceptionDetection, &section.cryDetection,
          &section.peopleDetectionCapability, &section.carDetectionCapability, &section.pirDetection,
          &section.disassembleDetection, &section.ebikeDetection, &section.fallingobjectDetection,
          &section.lingerDetection})
        *text = "1";
    // Every flag in declaration order; a recorder keeps positions 0, 2, 19
    // and 23 only.
    using Flag = bool SmartDetectionCapability::*;
    // The order matters, because the loop below tells the flags apart by index alone. Inserting or
    // moving an entry shifts the four positions a recorder keeps.
    const Flag flags[] = {
        &SmartDetectionCapability::supportId,                   &SmartDetectionCapability::supportPeopleDet,
        &SmartDetectionCapability::supportLineCrossingDet,      &SmartDetectionCapability::supportRegionEntranceDet,
        &SmartDetectionCapability::supportRegionExitingDet,     &SmartDetectionCapability::supportLoiteringDet,
        &SmartDetectionCapability::supportGatheringDet,         &SmartDetectionCapability::supportFastMovingDet,
        &SmartDetectionCapability::supportParkingDet,           &SmartDetectionCapability::supportUnattendedBaggageDet,
        &SmartDetectionCapability::supportObjectRemoveDet,      &SmartDetectionCapability::supportAbandonandTakenDet,
        &SmartDetectionCapability::supportFaceDet,              &SmartDetectionCapability::supportVehicleDet,
        &SmartDetectionCapability::supportSceneChangeDet,       &SmartDetectionCapability::supportDefocusDet,
        &SmartDetectionCapability::supportAudioExceptionDet,    &SmartDetectionCapability::supportCryDet,
        &SmartDetectionCapability::supportPeopleDetCapability,  &SmartDetectionCapability::supportCarDetCapability,
        &SmartDetectionCapability::supportPirDet,               &SmartDetectionCapability::supportDisassembleDet,
        &SmartDetectionCapability::supportEbikeDet,             &SmartDetectionCapability::supportFallingObjectDet,
        &SmartDetectionCapability::supportLingerDet,
    };
    // Catches an entry added or dropped, but not two entries that changed places.
    static_assert(std::size(flags) == 25);
    for (int kind : {kKindCamera, kKindRecorder}) {
        SCOPED_TRACE(kind);
        auto device = makeDevice(kind);
        BasicInfoDevComm().applySmartDetectionCapability(section, device, -1);
        auto d = device->getCapabilityCache().smartDetectionCapability.load();
        ASSERT_NE(d, nullptr);
        const bool camera = kind == kKindCamera;
        for (size_t at = 0; at < std::size(flags); ++at) {
            const bool everyDevice = at == 0 || at == 2 || at == 19 || at == 23;
            // The index binds tighter than the member-pointer operator, so flags[at] is picked
            // first and then read from the record. A camera must have all 25 set, a recorder just
            // the four.
            EXPECT_EQ((*d).*flags[at], camera || everyDevice) << "position " << at;
        }
    }
    // Only "1" switches a detection flag on, so "2" reads as false here even on a camera, where
    // the same flag was true a moment ago.
    section.peopleDetection = "2";
    auto device = makeDevice(kKindCamera);
    BasicInfoDevComm().applySmartDetectionCapability(section, device, -1);
    EXPECT_FALSE(device->getCapabilityCache().smartDetectionCapability.load()->supportPeopleDet) << "one-test";
}

TEST(PeopleDetectionApplier, MissingChannelKeepsWhatWasStored) {
    auto device = makeDevice(kKindCamera);
    setMainSpec(*device, [](DeviceModuleSpec& s) { s.supportMultiSensor = true; });
    device->ensureChannelCount(2);
    // The applier takes the whole reply, as the request read it.
    PeopleDetectionCapabilityReply reply;
    // The number is read from the front of the text and the rest is ignored, which gives 8.
    reply.section.regionNum = "8 regions";
    reply.section.sensitivitySupported = "1";
    const BasicInfoDevComm comm;
    comm.applyPeopleDetectionCapability(reply, device, 1);
    auto held = channel(*device, 1)->records().peopleDetectionCapability.load();
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(held->regionNum, 8);
    EXPECT_TRUE(held->sensitivitySupported);
    // Only channels 0 and 1 exist, so this call has nowhere to store. The pointer comparison shows
    // that channel 1 still holds the very same record, and the last check shows that the reply did
    // not fall back to the device level.
    comm.applyPeopleDetectionCapability(reply, device, 5);
    EXPECT_EQ(channel(*device, 1)->records().peopleDetectionCapability.load(), held);
    EXPECT_EQ(device->getCapabilityCache().peopleDetectionCapability.load(), nullptr);
}

}  // namespace
