// Window requests of a business player: requests for an id no instance
// plays are refused before any render is asked; those of a played item
// reach the render, whose answers come back as the program's value; the
// display information of a device sets the render's display and scale
// modes at the start.

#include <gtest/gtest.h>

#include <memory>

#include "business/media/biz_media_player.h"
#include "tests/business/media/biz_player_support.h"
#include "tests/support/log_capture.h"

namespace {

using halvo::test::LogCapture;
using halvo::test::biz::finish;
using halvo::test::biz::item;
using halvo::test::biz::RecordingDelegate;
using halvo::test::biz::TestBizPlayer;
using kbusiness::media::BizMediaPlayer;
using kbusiness::media::DeviceDisplayInfo;
using kbusiness::media::DeviceMediaID;

// Items 91 and 92 share device "cam" and channel 0 and differ only in the render handle. The
// lookup must therefore compare the handle too, or a request for one window would act on another.
TEST(PlayerWindowRequests, AnIdWithoutInstanceReachesNoRender) {
    auto player = std::make_shared<TestBizPlayer>(true);
    player->SetFlags(BizMediaPlayer::kPreview);
    const DeviceMediaID played = item("cam", 0, 91);
    ASSERT_EQ(player->Start({played}, nullptr), 0);
    const DeviceMediaID unknown = item("cam", 0, 92);  // same device, another window
    kmedia::render::DisplayParam param;
    // 77 is a marker: if the refused read wrote anything into the record, the check after the call
    // would see another number.
    param.displayMode = 77;
    // Capture opens after Start, because a start can log mode lines of its own and those would
    // spoil the searches below.
    LogCapture log;
    EXPECT_EQ(player->OnWindowPaint(unknown), -1);
    EXPECT_EQ(player->OnWindowSize(unknown), -1);
    EXPECT_EQ(player->CancelZoom(unknown), -1);
    EXPECT_EQ(player->MouseEvent(unknown, kmedia::render::MouseEventInfo{}), -1);
    EXPECT_EQ(player->SetCruise(unknown, true), -1);
    EXPECT_EQ(player->SetRenderValue(unknown, 5), -1);
    EXPECT_EQ(player->SetScaleMode(unknown, 1, 0), -1);
    EXPECT_EQ(player->GetDisplayParam(unknown, param), -1);
    EXPECT_EQ(param.displayMode, 77) << "the caller's record is left alone";
    EXPECT_EQ(player->SetDisplayParam(unknown, param), -1);
    const std::string lines = log.take();
    EXPECT_EQ(lines.find("set scale mode"), std::string::npos) << lines;
    EXPECT_EQ(lines.find("set display mode"), std::string::npos) << lines;
    // The refused CancelZoom and SetRenderValue left no answer behind: the value is still the -1
    // that an unknown item reads.
    EXPECT_EQ(player->GetPlayerAllStatus(unknown, false).programValue, -1);
    finish(player);
}

TEST(PlayerWindowRequests, RequestsOfAPlayedItemReachItsRender) {
    auto player = std::make_shared<TestBizPlayer>(true);
    player->SetFlags(BizMediaPlayer::kDevicePlayback);
    const DeviceMediaID played = item("nvr", 2, 93);
    ASSERT_EQ(player->Start({played}, nullptr), 0);
    // Paint and size requests answer 1 once they reach the render, while the other requests here
    // answer 0. A refusal is -1 for both groups, so a caller can't test for zero alone.
    EXPECT_EQ(player->OnWindowPaint(played), 1);
    EXPECT_EQ(player->OnWindowSize(played), 1);
    EXPECT_EQ(player->SetCruise(played, true), 0);
    // The render's answer becomes the program's value: 0 for a cancelled
    // zoom, -1 where this render manager has no such operation.
    EXPECT_EQ(player->CancelZoom(played), 0);
    // Reading 0 here first matters for the next pair: it shows that the later -1 replaced a stored
    // answer and is not just the default.
    EXPECT_EQ(player->GetPlayerAllStatus(played, false).programValue, 0);
    // The return value 0 says only that the request was passed on. The render's own answer, here
    // -1, has to be read from the snapshot.
    EXPECT_EQ(player->SetRenderValue(played, 5), 0);
    EXPECT_EQ(player->GetPlayerAllStatus(played, false).programValue, -1);
    LogCapture log;
    EXPECT_EQ(player->SetScaleMode(played, 1, 1.5), 0);
    kmedia::render::DisplayParam param;
    param.displayMode = 4;
    EXPECT_EQ(player->SetDisplayParam(played, param), 0);
    kmedia::render::DisplayParam read;
    EXPECT_EQ(player->GetDisplayParam(played, read), 0);
    const std::string lines = log.take();
    EXPECT_NE(lines.find("set scale mode:1"), std::string::npos) << lines;
    // The display mode line carries the instance's data id before the mode, so the expected text
    // is built from FindDataId and ends in the 4 set above.
    EXPECT_NE(lines.find("set display mode:" + std::to_string(player->FindDataId(played)) + ":4"), std::string::npos)
        << lines;
    finish(player);
}

TEST(PlayerWindowRequests, DisplayInformationSetsDisplayAndScaleModes) {
    struct Row {
        const char* name;
        uint32_t playType;
        bool hasInfo;
        int32_t delegateMode;
        bool hasLensCorrection;
        const char* lensText;
        bool fishEye;
        int32_t displayMode;
        int32_t scaleMode;
    };
    // With information present, both playback types give display mode 8 whatever the delegate says
    // (3 or 2), and preview passes the delegate's 3 through. Scale mode is 1 only when lens
    // correction is present and its text is not "off", so "on" and "auto" both count. Without
    // information both modes are 0.
    const Row rows[] = {
        {"device playback of a fisheye camera", BizMediaPlayer::kDevicePlayback, true, 3, true, "on", true, 8, 1},
        {"cloud playback of a fisheye camera", BizMediaPlayer::kCloudPlayback, true, 2, true, "auto", false, 8, 1},
        {"preview keeps the delegate's mode", BizMediaPlayer::kPreview, true, 3, true, "on", true, 3, 1},
        {"lens correction off", BizMediaPlayer::kPreview, true, 3, true, "off", false, 3, 0},
        {"no lens correction", BizMediaPlayer::kPreview, true, 3, false, "on", false, 3, 0},
        {"no information", BizMediaPlayer::kDevicePlayback, false, 3, false, "", true, 0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        RecordingDelegate delegate;
        delegate.display.fishEyeSupported = row.hasInfo;
        delegate.display.fishEyeDisplayMode = row.delegateMode;
        delegate.display.corridorMode = row.hasLensCorrection;
        delegate.display.imageSwitch = row.lensText;
        // The last row fills this record but has no information, which shows that the record alone
        // sets no fisheye mode.
        if (row.fishEye) delegate.display.fishEye = std::make_shared<kmedia::render::FishEyeDisplayInfo>();
        auto player = std::make_shared<TestBizPlayer>(true);
        player->SetFlags(row.playType);
        player->SetDelegate(&delegate);
        // Here the capture must open before Start, since the start itself applies the modes.
        LogCapture log;
        const DeviceMediaID first = item("fish", 1, 94), second = item("fish", 3, 95);
        ASSERT_EQ(player->Start({first, second}, nullptr), 0);
        const std::string lines = log.take();
        const std::string dataID = std::to_string(player->FindDataId(first));
        EXPECT_EQ(delegate.displayChannels, (std::vector<int32_t>{1, 3}));
        size_t modes = 0, scales = 0, fishEyes = 0;
        // The closing newline makes the number match whole; without it mode 1 would also be found
        // in a line ending in 10.
        const std::string mode = "set display mode:" + dataID + ":" + std::to_string(row.displayMode) + "\n";
        const std::string fishEye = "set display mode:" + dataID + ":1\n";
        const std::string scale = "set scale mode:" + std::to_string(row.scaleMode) + "\n";
        for (size_t at = 0; (at = lines.find(mode, at)) != std::string::npos; ++at) ++modes;
        for (size_t at = 0; (at = lines.find(scale, at)) != std::string::npos; ++at) ++scales;
        for (size_t at = 0; (at = lines.find(fishEye, at)) != std::string::npos; ++at) ++fishEyes;
        // One line for each of the two items, both under the first item's data id, because one
        // Start puts them into one instance.
        EXPECT_EQ(modes, 2u) << lines;
        EXPECT_EQ(scales, 2u) << lines;
        // Mode 1 is set in addition to the row's own mode, so the first row logs two lines with 8
        // and two with 1. The guard skips rows whose own mode is 1, where both searches would
        // count the same lines.
        if (row.displayMode != 1) { EXPECT_EQ(fishEyes, row.hasInfo && row.fishEye ? 2u : 0u) << lines; }
        // The delegate is a local of this loop pass, so the player lets go of its address before
        // the pass ends.
        player->SetDelegate(nullptr);
        finish(player);
    }
}

}  // namespace
