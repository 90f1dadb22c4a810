// The players of the play windows.

// The media players first: their headers use "signals" as a plain name.
// clang-format off
#include "business/media/halvo_private_cloud_player.h"
#include "business/media/net_device_player.h"
#include "business/media/nvr_talk_player.h"
// clang-format on

#include "app/account/check_authority_manager.h"
#include "app/account/halvo_account_manager.h"
#include "app/play/play_abstract_widget.h"
#include "app/registry/halvo_biz_media_delegate.h"
#include "app/registry/service_registry.h"

using kbusiness::media::BizMediaPlayer;
using kbusiness::media::WindowController;

namespace {

// The right that lets a user hear a window's sound.
constexpr const char* kAudioRight = "audioVoice";

}  // namespace

std::shared_ptr<BizMediaPlayer> PlayAbstractWidget::createPlayer(bool talk, BizMediaPlayer::FinishCallback finish,
                                                                 bool cloudLogin, bool audioAllowed) {
    std::shared_ptr<BizMediaPlayer> player;
    if (talk) {
        player = std::make_shared<kbusiness::media::NVRTalkPlayer>();
    } else if (cloudLogin) {
        player = std::make_shared<kbusiness::media::NetDevicePlayer>();
    } else {
        player = std::make_shared<kbusiness::media::HalvoPrivateCloudPlayer>();
    }
    player->SetLoginKind(cloudLogin ? BizMediaPlayer::kLoginCloud : BizMediaPlayer::kLoginServer);
    player->SetDelegate(&HalvoBizMediaDelegate::instance());
    player->SetFinishCallback(std::move(finish));
    player->SetAudioPermission(audioAllowed);
    return player;
}

std::shared_ptr<BizMediaPlayer> PlayAbstractWidget::createPlayer(bool talk, BizMediaPlayer::FinishCallback finish) {
    auto& registry = ServiceRegistry::instance();
    const bool cloudLogin = registry.accountManager()->isCloudLogin();
    const bool audioAllowed = registry.authorityManager()->hasDeviceAuthority(kAudioRight);
    return createPlayer(talk, std::move(finish), cloudLogin, audioAllowed);
}

void PlayAbstractWidget::followAudioRight(const std::shared_ptr<CheckAuthorityManager>& rights) {
    if (!rights) return;
    // Queued: a menu reply changes the rights on the gateway's thread. The
    // table is read when the change arrives, so the last one wins.
    std::weak_ptr<CheckAuthorityManager> weak = rights;
    connect(
        rights.get(), &CheckAuthorityManager::signalRightsChanged, this,
        [this, weak] {
            const auto current = weak.lock();
            if (!current) return;
            applyAudioPermission(current->hasDeviceAuthority(kAudioRight));
            updateFocusedWindowState();
        },
        Qt::QueuedConnection);
}

void PlayAbstractWidget::applyAudioPermission(bool allowed) {
    WindowController* controller = windowController();
    if (!controller) return;
    for (int i = 0; i < windowCount(); ++i) {
        const auto index = static_cast<uint32_t>(i);
        const std::shared_ptr<BizMediaPlayer> player = controller->GetWindowPlayer(index);
        if (!player || player->AudioPermission() == allowed) continue;
        player->SetAudioPermission(allowed);
        if (!controller->IsWindowPlaying(index)) continue;
        controller->StopWindow(index);
        controller->PlayWindow(index, -1);
    }
}
