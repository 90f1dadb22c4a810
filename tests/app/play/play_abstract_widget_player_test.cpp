// The players the play base makes for the preview's windows.

// The media players first: their headers use "signals" as a plain name.
// clang-format off
#include "business/media/halvo_private_cloud_player.h"
#include "business/media/net_device_player.h"
#include "business/media/nvr_talk_player.h"
// clang-format on

#include <gtest/gtest.h>

#include "app/play/play_abstract_widget.h"

namespace {

using kbusiness::media::BizMediaPlayer;

enum Kind { kTalk, kCloudDevice, kServer };

Kind kindOf(const std::shared_ptr<BizMediaPlayer>& player) {
    if (std::dynamic_pointer_cast<kbusiness::media::NVRTalkPlayer>(player)) return kTalk;
    if (std::dynamic_pointer_cast<kbusiness::media::NetDevicePlayer>(player)) return kCloudDevice;
    EXPECT_TRUE(std::dynamic_pointer_cast<kbusiness::media::HalvoPrivateCloudPlayer>(player));
    return kServer;
}

TEST(PlayPlayers, TalkAndLoginKindChooseThePlayer) {
    struct Case {
        const char* name;
        bool talk, cloudLogin, audio;
        Kind kind;
    };
    const Case cases[] = {
        {"talk, public cloud", true, true, true, kTalk},
        {"talk, server", true, false, false, kTalk},
        {"video, public cloud", false, true, true, kCloudDevice},
        {"video, public cloud, no sound right", false, true, false, kCloudDevice},
        {"video, server", false, false, true, kServer},
        {"video, server, no sound right", false, false, false, kServer},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto player = PlayAbstractWidget::createPlayer(c.talk, [](const kbusiness::media::DevMediaFileInfo&) {},
                                                       c.cloudLogin, c.audio);
        ASSERT_NE(player, nullptr);
        EXPECT_EQ(kindOf(player), c.kind);
        EXPECT_EQ(player->AudioPermission(), c.audio);
        // The talk player carries the login kind too.
        EXPECT_EQ(player->LoginKind(), c.cloudLogin ? 1 : 2);
        EXPECT_EQ(int32_t(player->loginKind), c.cloudLogin ? 1 : 2) << "the field the pages read";
    }
}

TEST(PlayPlayers, WithoutALoginTheServersPlayerIsMade) {
    EXPECT_EQ(kindOf(PlayAbstractWidget::createPlayer(false, {})), kServer);
    EXPECT_EQ(kindOf(PlayAbstractWidget::createPlayer(true, {})), kTalk);
    EXPECT_EQ(PlayAbstractWidget::createPlayer(false, {})->LoginKind(), 2);
}

}  // namespace
