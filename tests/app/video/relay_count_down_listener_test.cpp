/*
 * Drives a relay count-down from a player's first relay report to the pause, through an Owner
 * widget that records what the listener asks of it. A report goes in through onRelayPlayStatus,
 * which makes the helper; 589 helper ticks bring up the bar, and 11 bar ticks or a button on it
 * send an event back to onRelayCellEvent. Whether counting happens, and which VIP event the bar
 * sends, depends on the delegate held by the DeviceSettingCustomSignal singleton, which the
 * fixture installs before a test and removes after it.
 */
#include "app/video/relay_count_down_listener.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include <memory>
#include <vector>

#include "app/video/relay_count_down_helper.h"
#include "app/video/video_cell_relay_count_down_widget.h"
#include "tests/app/video/video_cell_test_support.h"
#include "ui/deviceSetting/device_setting_custom_signal.h"
#include "ui/deviceSetting/halvo_device_setting_delegate.h"
#include "ui/widgets/lum_warning_info_dialog.h"

// The relay count-down of a window that owns players, with a settings
// provider whose delegate asks for counting. The one-second timers are
// driven by calling their slots.

namespace {

class CountingDisplayDelegate : public VideoDisplayDelegate {
public:
    bool isRelayCountDownEnabled() override { return enabled; }
    int relayVipType() override { return vipType; }
    bool enabled = true;
    // 0 makes the VIP button send no event; 1, 2 and 3 each select a different one.
    int vipType = 0;
};

class CountingProvider : public DeviceSettingDelegate {
public:
    // The pointer is to a member, so it is good for as long as the provider lives. The fixture
    // keeps its own reference and changes display.vipType through it.
    VideoDisplayDelegate* getVideoDisplayDelegate() override { return &display; }
    CountingDisplayDelegate display;
};

// Stands in for a real player: the listener takes the player's type as it comes and needs
// UpdateLifeTime() from it. The counter shows how often a renewal reached the player.
struct FakePlayer {
    bool UpdateLifeTime() {
        ++renewals;
        return true;
    }
    int renewals = 0;
};

// An owner as the dialogs are: a widget with the listener as its last base.
class Owner : public QWidget, public RelayCountDownListener {
public:
    Owner() { resize(800, 600); }
    void onRelayCellEvent(int event) override {
        // Recorded before any reaction, so the event is in the list even when the handler goes on
        // to close the bar that sent it.
        seen.push_back(event);
        // Calls back into renewRelayPlay() below, so one click on the bar passes through both
        // overrides.
        if (event == CellEventRelayBarContinue) continueRelayPlay();
        if (event == closeBarOn) closeRelayCountDownWidget();
    }
    void renewRelayPlay() override {
        ++renewCalls;
        // The order matters: extendIfExpiring() refills the count as it answers, so the count is
        // extended even when there is no player. The player is renewed only if less than 300
        // seconds were left.
        if (countDownHelper && countDownHelper->extendIfExpiring() && player) player->UpdateLifeTime();
    }
    // Null until a counted report arrives, and null again once the last key has left.
    RelayCountDownHelper* helper() const { return countDownHelper.data(); }
    // Null until the first time-out, and again after closeRelayCountDownWidget() or a continue.
    VideoCellRelayCountDownWidget* bar() const { return countDownWidget.data(); }

    std::vector<int> seen;
    // The event on which the owner takes the bar away (-1: none).
    int closeBarOn = -1;
    // Counts calls, including those that find nothing to extend; the player's own counter tells
    // whether a renewal followed.
    int renewCalls = 0;
    std::shared_ptr<FakePlayer> player;
};

class RelayCountDown : public ::testing::Test {
protected:
    void SetUp() override {
        halvo::test::video::installVideoCellCatalogue();
        provider = std::make_shared<CountingProvider>();
        // The singleton outlives the test, so the delegate must be in place before the first
        // report and is taken out again in TearDown. The owner is destroyed after TearDown, when
        // no delegate is installed.
        DeviceSettingCustomSignal::instance()->setDelegate(provider);
        owner.player = std::make_shared<FakePlayer>();
        // The bar starts counting when it is shown, which needs a shown owner.
        owner.show();
    }
    void TearDown() override { DeviceSettingCustomSignal::instance()->setDelegate(nullptr); }

    // Needs a helper, so a counted report has to come first. The helper is fetched anew for each
    // tick.
    void tick(int n) {
        for (int i = 0; i < n; ++i) owner.helper()->slotTimeOut();
    }
    QLabel* barNumber() { return owner.bar()->findChild<QLabel*>(QStringLiteral("labelNum")); }
    QPushButton* barButton(const char* name) { return owner.bar()->findChild<QPushButton*>(QLatin1String(name)); }
    // Needs the bar, so the count must have timed out first. It works on a hidden bar too, which
    // the close-button test relies on.
    void barTicks(int n) {
        for (int i = 0; i < n; ++i) owner.bar()->slotTimeOut();
    }

    std::shared_ptr<CountingProvider> provider;
    Owner owner;
};

// The count starts at 588 and times out on the tick after it reaches 0: 588 ticks leave no bar and
// the 589th shows it. The bar has a similar extra step, as its first tick leaves 10 standing: tick
// 2 gives 9, tick 10 gives 1, and tick 11 sends the pause and hides the bar.
TEST_F(RelayCountDown, TimesOutOnThe589thTickThenTheBarPausesOnIts11th) {
    owner.initRelayCountDown(0, &owner, 320, QPoint(24, 56));
    owner.onRelayPlayStatus(0, true, false, owner.player);
    ASSERT_NE(owner.helper(), nullptr);
    EXPECT_TRUE(owner.helper()->isCounting());
    EXPECT_EQ(owner.helper()->remainingSeconds(), 588);
    EXPECT_EQ(owner.player->renewals, 1) << "a player joining a stopped count is renewed";
    owner.onRelayPlayStatus(0, true, false, owner.player);
    EXPECT_EQ(owner.player->renewals, 1) << "not while counting";
    tick(588);
    EXPECT_EQ(owner.bar(), nullptr);
    tick(1);
    ASSERT_NE(owner.bar(), nullptr);
    EXPECT_FALSE(owner.helper()->isCounting());
    EXPECT_FALSE(owner.bar()->isHidden());
    EXPECT_EQ(owner.bar()->width(), 320);
    EXPECT_EQ(owner.bar()->pos(), QPoint(24, 56));
    EXPECT_EQ(barNumber()->text(), QStringLiteral("10"));
    barTicks(1);
    EXPECT_EQ(barNumber()->text(), QStringLiteral("10")) << "10 stays for two ticks";
    barTicks(9);
    EXPECT_EQ(barNumber()->text(), QStringLiteral("1"));
    EXPECT_TRUE(owner.seen.empty());
    barTicks(1);
    EXPECT_EQ(owner.seen, std::vector<int>{CellEventRelayPause});
    EXPECT_TRUE(owner.bar()->isHidden());
}

TEST_F(RelayCountDown, ClosingTheBarDoesNotPreventThePause) {
    owner.initRelayCountDown(2, &owner, 300, QPoint(0, 0));
    owner.onRelayPlayStatus(0, true, false, owner.player);
    tick(589);
    // The button hides the bar but does not delete it or end its count, so the eleven ticks below
    // still run to the pause.
    barButton("btnClose")->click();
    EXPECT_TRUE(owner.bar()->isHidden());
    barTicks(11);
    EXPECT_EQ(owner.seen, std::vector<int>{CellEventRelayPause});
}

TEST_F(RelayCountDown, AnOwnerMayCloseTheBarFromTheBarsOwnSignals) {
    // The pause comes from the bar's last tick and the VIP offer from its
    // button: both are still running when the owner's handler returns.
    struct Row {
        const char* name;
        int event;
        int vipType;
    };
    // The event and the VIP type go together: the pause comes from ticking alone, while the button
    // sends CellEventVipTrial for type 1. closeBarOn makes the owner close the bar inside that
    // same event.
    for (const Row& row : {Row{"pause", CellEventRelayPause, 0}, Row{"vip", CellEventVipTrial, 1}}) {
        SCOPED_TRACE(row.name);
        Owner window;
        window.show();
        window.player = std::make_shared<FakePlayer>();
        window.closeBarOn = row.event;
        provider->display.vipType = row.vipType;
        window.initRelayCountDown(0, &window, 320, QPoint(0, 0));
        window.onRelayPlayStatus(0, true, false, window.player);
        for (int i = 0; i < 589; ++i) window.helper()->slotTimeOut();
        // A QPointer turns null when the bar is deleted, so the checks below can tell a bar that
        // is merely hidden from one that is gone.
        QPointer<VideoCellRelayCountDownWidget> bar = window.bar();
        ASSERT_FALSE(bar.isNull());
        if (row.event == CellEventRelayPause)
            for (int i = 0; i < 11 && bar; ++i) bar->slotTimeOut();
        else
            bar->findChild<QPushButton*>(QStringLiteral("btnJumpVIP"))->click();
        EXPECT_EQ(window.seen, std::vector<int>{row.event});
        EXPECT_EQ(window.bar(), nullptr);
        ASSERT_FALSE(bar.isNull()) << "not while its own handler runs";
        EXPECT_TRUE(bar->isHidden()) << "gone from sight at once";
        // Twelve ticks are one more than a full bar count needs, so a bar that still counted would
        // have sent a second event by now.
        for (int i = 0; i < 12; ++i) bar->slotTimeOut();
        EXPECT_EQ(window.seen, std::vector<int>{row.event}) << "a closed bar asks for nothing more";
        // The test body runs no event loop, so the deferred deletion has to be delivered by hand.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(bar.isNull());
    }
}

TEST_F(RelayCountDown, ContinueRenewsRemovesTheBarAndRestartsTheCount) {
    owner.initRelayCountDown(0, &owner, 300, QPoint(0, 0));
    owner.onRelayPlayStatus(0, true, false, owner.player);
    tick(589);
    QPointer<VideoCellRelayCountDownWidget> bar = owner.bar();
    barButton("btnContinuePlay")->click();
    EXPECT_EQ(owner.seen, std::vector<int>{CellEventRelayBarContinue});
    EXPECT_EQ(owner.renewCalls, 1);
    // The first renewal came with the report that started the count. The second comes from
    // renewRelayPlay(), because an expired count is below the 300-second limit.
    EXPECT_EQ(owner.player->renewals, 2) << "the expired count renews the relay players";
    EXPECT_EQ(owner.bar(), nullptr);
    EXPECT_TRUE(owner.helper()->isCounting());
    EXPECT_EQ(owner.helper()->remainingSeconds(), 588);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(bar.isNull()) << "the bar went with deferred deletion";
}

// After a time-out a new relay report starts the count again and renews its
// player; the next time-out shows the same bar, counting from 10 again. The
// owner's end takes the count and the bar with it.
TEST_F(RelayCountDown, AReportAfterTheTimeOutCountsAgainAndTheBarIsKept) {
    owner.initRelayCountDown(0, &owner, 300, QPoint(0, 0));
    owner.onRelayPlayStatus(0, true, false, owner.player);
    tick(589);
    QPointer<VideoCellRelayCountDownWidget> bar = owner.bar();
    ASSERT_FALSE(bar.isNull());
    barTicks(11);
    ASSERT_EQ(owner.seen, std::vector<int>{CellEventRelayPause});
    const int renewals = owner.player->renewals;
    owner.onRelayPlayStatus(0, true, false, owner.player);
    EXPECT_TRUE(owner.helper()->isCounting());
    EXPECT_EQ(owner.helper()->remainingSeconds(), 588);
    EXPECT_EQ(owner.player->renewals, renewals + 1);
    tick(589);
    EXPECT_EQ(owner.bar(), bar.data()) << "the bar is made once";
    EXPECT_FALSE(bar->isHidden());
    EXPECT_EQ(barNumber()->text(), QStringLiteral("10"));
    barTicks(10);
    EXPECT_EQ(owner.seen.size(), 1u) << "its count started again";
    barTicks(1);
    EXPECT_EQ(owner.seen.size(), 2u);

    QPointer<RelayCountDownHelper> helper;
    {
        auto other = std::make_unique<Owner>();
        other->show();
        // This owner has no player: its report carries a null pointer, and the count starts all
        // the same. When the owner goes, its listener base is destroyed before its QWidget base,
        // so the bar's parent still exists while the listener is torn down.
        other->initRelayCountDown(0, other.get(), 300, QPoint(0, 0));
        other->onRelayPlayStatus(0, true, false, other->player);
        helper = other->helper();
        for (int i = 0; i < 589; ++i) other->helper()->slotTimeOut();
        bar = other->bar();
        ASSERT_FALSE(helper.isNull());
        ASSERT_FALSE(bar.isNull());
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(helper.isNull());
    EXPECT_TRUE(bar.isNull());
}

TEST_F(RelayCountDown, ExtendsOnlyBelow300SecondsLeft) {
    owner.onRelayPlayStatus(0, true, false, owner.player);
    // 588 - 288 = 300, which is not yet below the limit, so nothing is extended. One more tick
    // leaves 299, and the count goes back to 588.
    tick(288);
    EXPECT_EQ(owner.helper()->remainingSeconds(), 300);
    EXPECT_FALSE(owner.helper()->extendIfExpiring());
    EXPECT_EQ(owner.helper()->remainingSeconds(), 300);
    tick(1);
    EXPECT_TRUE(owner.helper()->extendIfExpiring());
    EXPECT_EQ(owner.helper()->remainingSeconds(), 588);
    owner.helper()->stop();
    tick(289);
    EXPECT_TRUE(owner.helper()->extendIfExpiring());
    EXPECT_FALSE(owner.helper()->isCounting()) << "extending never starts a stopped count";
    owner.helper()->resumeIfStopped();
    EXPECT_TRUE(owner.helper()->isCounting());
}

TEST_F(RelayCountDown, KeysJoinOnceAndTheLastToLeaveEndsTheCount) {
    owner.onRelayPlayStatus(0, true, false, owner.player);
    tick(10);
    owner.onRelayPlayStatus(1, true, false, owner.player);
    // The same key reported twice, the second time with a null player, stays a single entry in the
    // set. The count reads 588 - 10 = 578, as the ten ticks before key 1 joined still stand.
    owner.onRelayPlayStatus(1, true, false, std::shared_ptr<FakePlayer>());
    EXPECT_EQ(owner.helper()->relayKeys(), (QSet<int>{0, 1}));
    EXPECT_EQ(owner.helper()->remainingSeconds(), 578) << "a key joining a running count changes nothing";
    owner.onRelayPlayStatus(0, false, false, owner.player);
    ASSERT_NE(owner.helper(), nullptr);
    EXPECT_TRUE(owner.helper()->isCounting());
    QPointer<RelayCountDownHelper> helper = owner.helper();
    owner.onRelayPlayStatus(1, false, false, owner.player);
    // No deferred deletions are delivered before this check: unlike the bar, the helper is deleted
    // at once.
    EXPECT_TRUE(helper.isNull()) << "the last key deletes the helper";
    owner.onRelayPlayStatus(2, true, true, owner.player);
    EXPECT_EQ(owner.helper(), nullptr) << "exempt reports are not counted";
    owner.onRelayPlayStatus(3, true, false, owner.player);
    // Leaving through stopRelayCountDown() has the same effect as a report that the key is off
    // relay.
    owner.stopRelayCountDown(3);
    EXPECT_EQ(owner.helper(), nullptr);
}

TEST_F(RelayCountDown, WithoutAParentNoBarAndNoReaction) {
    // initRelayCountDown() was not called, so the listener has no parent to put a bar in. The
    // count still runs to its end without one.
    owner.onRelayPlayStatus(0, true, false, owner.player);
    tick(589);
    EXPECT_EQ(owner.bar(), nullptr);
    EXPECT_TRUE(owner.seen.empty());
}

TEST_F(RelayCountDown, BarVipOffersAndStyles) {
    struct Row {
        int style;
        int vipType;
        bool vipButton;
        QSize close;
        std::vector<int> events;
    };
    // Styles 0 and 2 show the VIP button, 1 and 3 hide it; styles 0 and 1 have the 24-pixel close
    // button, 2 and 3 the 16-pixel one. The event follows the VIP type alone: 1 gives 16, 2 gives
    // 17, 3 gives 18 and 0 gives none.
    const Row rows[] = {
        {0, 1, true, {24, 24}, {16}}, {0, 2, true, {24, 24}, {17}}, {2, 3, true, {16, 16}, {18}},
        {1, 2, false, {24, 24}, {17}}, {3, 0, false, {16, 16}, {}},  {2, 0, true, {16, 16}, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "style " << row.style << " vip " << row.vipType);
        Owner window;
        window.show();
        window.player = std::make_shared<FakePlayer>();
        provider->display.vipType = row.vipType;
        window.initRelayCountDown(row.style, &window, 500, QPoint(0, 0));
        window.onRelayPlayStatus(0, true, false, window.player);
        for (int i = 0; i < 589; ++i) window.helper()->slotTimeOut();
        ASSERT_NE(window.bar(), nullptr);
        auto* vip = window.bar()->findChild<QPushButton*>(QStringLiteral("btnJumpVIP"));
        EXPECT_EQ(!vip->isHidden(), row.vipButton) << "the style's choice wins";
        EXPECT_EQ(window.bar()->findChild<QPushButton*>(QStringLiteral("btnClose"))->size(), row.close);
        if (row.vipType == 2) { EXPECT_EQ(vip->text(), QStringLiteral("开通VIP预览")); }
        // The slot is called directly, so a row whose button is hidden still shows which event its
        // VIP type selects: style 1 with type 2 gives 17.
        window.bar()->slotClickBtnJumpVIP();
        EXPECT_EQ(window.seen, row.events);
    }
}

TEST_F(RelayCountDown, TheDesktopDelegateNeverCounts) {
    DeviceSettingCustomSignal::instance()->setDelegate(std::make_shared<HalvoDeviceSettingDelegate>());
    VideoDisplayDelegate* desktop = DeviceSettingCustomSignal::instance()->getVideoDisplayDelegate();
    ASSERT_NE(desktop, nullptr);
    EXPECT_EQ(desktop, DeviceSettingCustomSignal::instance()->getVideoDisplayDelegate()) << "made once";
    EXPECT_FALSE(desktop->isRelayCountDownEnabled());
    EXPECT_EQ(desktop->relayVipType(), 0);
    // The parent is given here, so the missing bar further down is due to the delegate and not to
    // the lack of a place for it.
    owner.initRelayCountDown(0, &owner, 300, QPoint(0, 0));
    for (bool onRelay : {true, false, true}) owner.onRelayPlayStatus(0, onRelay, false, owner.player);
    EXPECT_EQ(owner.helper(), nullptr);
    owner.showRelayCountDownWidget();
    EXPECT_EQ(owner.bar(), nullptr);
    DeviceSettingCustomSignal::instance()->setDelegate(nullptr);
    owner.onRelayPlayStatus(0, true, false, owner.player);
    EXPECT_EQ(owner.helper(), nullptr) << "no provider: no count";
    EXPECT_EQ(owner.player->renewals, 0);
}

TEST_F(RelayCountDown, TipDialogExplainsThePause) {
    QString title, message;
    // Must be queued before the dialog opens: the callback runs from the event loop that
    // showRelayTipDialog() keeps going, and its reject() lets that call return. The captured
    // strings are read only after that.
    QTimer::singleShot(0, [&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* dialog = qobject_cast<LumWarningInfoDialog*>(w);
            if (!dialog || !dialog->isVisible()) continue;
            title = dialog->titleLabel()->text();
            // The texts of the body's labels are joined, so the check does not depend on which
            // label holds the sentence.
            for (QLabel* label : dialog->body()->findChildren<QLabel*>()) message += label->text();
            dialog->reject();
        }
    });
    owner.showRelayTipDialog(&owner);
    EXPECT_EQ(title, QStringLiteral("提示"));
    EXPECT_TRUE(message.contains(QStringLiteral("预览画面会自动暂停播放"))) << message.toStdString();
}

}  // namespace
