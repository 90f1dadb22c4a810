#include "app/play/play_abstract_widget.h"

#include <gtest/gtest.h>

#include <QLabel>

#include <climits>

#include "tests/app/main_window/app_config_fixture.h"
#include "tests/app/play/play_test_page.h"
#include "tests/support/gui/gui_session.h"

// The base without a controller, offscreen: the play-time limit, the name
// rows of the result popup and the toasts of failed recordings.

namespace {

using halvo::test::play::TestPlayPage;

TEST(PlayLimit, TheLimitInMinutesStartsTheWindowTimerInMilliseconds) {
    struct Case {
        const char* name;
        int minutes;
        bool active;
        int intervalMs;
    };
    const Case cases[] = {
        {"five minutes", 5, true, 300000},
        {"one minute", 1, true, 60000},
        {"no limit", 0, false, 0},
        {"not known yet", -1, false, 0},
        {"below zero", -30, false, 0},
        // Past 35,791 minutes an int of milliseconds would turn negative.
        {"the last that fits", 35791, true, 35791 * 60000},
        {"one past", 35792, true, INT_MAX},
        {"the largest", INT_MAX, true, INT_MAX},
    };
    TestPlayPage page(4);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        page.playLimitTimer(2)->stop();
        page.limitMinutes = c.minutes;
        page.slotStartVideoAllowTimer(2);
        EXPECT_EQ(page.playLimitTimer(2)->isActive(), c.active);
        if (c.active) { EXPECT_EQ(page.playLimitTimer(2)->interval(), c.intervalMs); }
        EXPECT_FALSE(page.playLimitTimer(1)->isActive());
    }
    // A limit of none stops a running timer.
    page.limitMinutes = 5;
    page.slotStartVideoAllowTimer(3);
    page.limitMinutes = 0;
    page.slotStartVideoAllowTimer(3);
    EXPECT_FALSE(page.playLimitTimer(3)->isActive());
    // Windows past the count have no timer.
    page.slotStartVideoAllowTimer(4);
    page.slotStartVideoAllowTimer(-1);
    EXPECT_EQ(page.playLimitTimer(4), nullptr);
}

TEST(PlayLimit, TheStopIsShownOnlyWhenThePageReportsIt) {
    TestPlayPage page(4);
    page.limitMinutes = 5;
    page.slotStartVideoAllowTimer(1);
    // Expire it at once.
    page.playLimitTimer(1)->start(1);
    ASSERT_TRUE(halvo::test::gui::waitUntil([&] { return page.isPlayLimitReached(1); }));
    EXPECT_FALSE(page.playLimitTimer(1)->isActive());
    EXPECT_NE(page.grid->cellState(1), 4);

    const QString text = playText(PlayStringConstant::HALVOAPP_PREVIEW_LIMIT_TIME_OVER);
    page.showPlayLimitReached(1, text);
    EXPECT_EQ(page.grid->cellState(1), 4);
    EXPECT_FALSE(page.isPlayLimitReached(1));
    // Reported once: a second report leaves the cell alone.
    page.grid->setCellStatus(1, 0, true, QString());
    page.showPlayLimitReached(1, text);
    EXPECT_EQ(page.grid->cellState(1), 0);
}

TEST(PlayLimit, TheLimitTextCarriesTheMinutes) {
    installPlayCatalogue();
    EXPECT_EQ(TestPlayPage::limitText(playText(PlayStringConstant::HALVOAPP_PREVIEW_LIMIT_TIME_OVER), 5),
              QString::fromUtf8("您本次预览时长已达到5分钟的限制，您可以联系管理员取消限制"));
    EXPECT_EQ(TestPlayPage::limitText(playText(PlayStringConstant::HALVOAPP_PLAYBACK_LIMIT_TIME_OVER), 120),
              QString::fromUtf8("您本次观看时长已达到120分钟的限制，您可以联系管理员取消限制"));
}

TEST(ResultPopup, NameRowsBreakAfterTheTwentyFourthCharacter) {
    struct Case {
        int length;
        QString expected;
    };
    auto name = [](int n) {
        QString s;
        for (int i = 0; i < n; ++i) s += QChar('a' + i % 26);
        return s;
    };
    const Case cases[] = {
        {10, name(10) + QString(14, ' ') + "\n"},
        {24, name(24) + "\n"},
        {30, name(24) + "\n" + name(30).mid(24)},
        {48, name(24) + "\n" + name(48).mid(24)},
        {49, name(49)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        EXPECT_EQ(PlayAbstractWidget::resultNameText(name(c.length)), c.expected);
    }
}

TEST(ResultPopup, ALongNameIsElidedInOneLine) {
    TestPlayPage page(4);
    const QString file = "/tmp/" + QString(60, 'x') + ".jpg";
    page.showResultPopup(QPoint(400, 400), file, QString());
    auto labels = page.resultPopup()->findChildren<QLabel*>();
    ASSERT_EQ(labels.size(), 2);
    const QString shown = labels.at(0)->text();
    EXPECT_FALSE(shown.contains('\n'));
    EXPECT_TRUE(shown.endsWith(QChar(0x2026))) << shown.toStdString();
    EXPECT_TRUE(page.resultPopup()->isVisible());
    // The popup sits above and left of the anchor.
    EXPECT_EQ(page.resultPopup()->pos(), QPoint(400 - 204, 400 - 204));
    page.slotRecordResultTimeOver();
    EXPECT_FALSE(page.resultPopup()->isVisible());
}

TEST(ResultPopup, FailedRecordingsShowTheirToasts) {
    struct Case {
        int result;
        const char* text;
    };
    const Case cases[] = {
        {1, "录像时间太短"},
        {2, "电脑存储空间不足，无法录像"},
        {3, "电脑存储空间不足，自动保存录像"},
        {4, "此视频格式不支持录像"},
        {5, "录像失败"},
        {-7, "录像失败"},
    };
    TestPlayPage page(4);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.result);
        page.toasts.clear();
        kbusiness::media::DevMediaFileInfo info;
        info.type = 1;
        info.errorCode = c.result;
        info.files.push_back({0, 1, "/tmp/x.mp4"});
        page.handleMediaFileStatus(info, QPoint(10, 10));
        EXPECT_EQ(page.toasts, QStringList{QString::fromUtf8(c.text)});
        EXPECT_FALSE(page.resultPopup()->isVisible());
    }
    // A snapshot of no window of the page shows nothing.
    kbusiness::media::DevMediaFileInfo snapshot;
    snapshot.type = 2;
    snapshot.files.push_back({0, 99, "/tmp/x.jpg"});
    page.toasts.clear();
    page.handleMediaFileStatus(snapshot, QPoint(10, 10));
    EXPECT_TRUE(page.toasts.isEmpty());
    EXPECT_FALSE(page.resultPopup()->isVisible());
}

TEST(StatusBridge, HandlesNoWindowHoldsEmitNothing) {
    TestPlayPage page(4);
    int emitted = 0;
    QObject::connect(&page, &PlayAbstractWidget::signalWindowStatus, &page, [&](unsigned, bool) { ++emitted; },
                     Qt::DirectConnection);
    // Without a controller, and with one whose windows never played.
    page.onWindowStatus(1234, false);
    page.setWindowController(std::make_unique<kbusiness::media::WindowController>(
        [](const std::string&, int32_t, bool) { return std::shared_ptr<kbusiness::media::BizMediaPlayer>(); }));
    for (uint64_t handle : {uint64_t(0), uint64_t(1), uint64_t(0x7fffffff), ~uint64_t(0)}) page.onWindowStatus(handle, true);
    EXPECT_EQ(emitted, 0);
    EXPECT_EQ(page.windowController()->GetWindowType(), kbusiness::media::WindowController::kPreviewWindows);
}

// The stored setting is 0 for hardware decoding, and the engine's decode
// mode is 0 where decoders may use hardware: a page's controller hands its
// players the setting as the user chose it, not its opposite.
TEST(DecodeSetting, ThePagesControllerTakesTheUsersHardwareChoice) {
    halvo::test::AppConfigFolder config;
    struct Row {
        const char* name;
        int stored;      // "decodeMode": 0 hardware, 1 software
        int engineMode;  // 0 lets decoders use hardware
    };
    const Row rows[] = {{"hardware decoding on", 0, 0}, {"hardware decoding off", 1, 1}};
    auto noPlayer = [](const std::string&, int32_t, bool) { return std::shared_ptr<kbusiness::media::BizMediaPlayer>(); };
    for (const Row& row : rows) {
        // The controller is handed over owned or as a plain pointer made with new.
        for (bool plainPointer : {false, true}) {
            SCOPED_TRACE(std::string(row.name) + (plainPointer ? ", plain pointer" : ", owned"));
            ASSERT_EQ(config.config().setDecodeMode(row.stored), 0);
            TestPlayPage page(4);
            if (plainPointer) {
                auto* controller = new kbusiness::media::WindowController(noPlayer);
                page.setWindowController(controller);
                EXPECT_EQ(page.windowController(), controller);
            } else {
                page.setWindowController(std::make_unique<kbusiness::media::WindowController>(noPlayer));
            }
            ASSERT_NE(page.windowController(), nullptr);
            EXPECT_EQ(page.windowController()->GetDecodeMode(), row.engineMode);
        }
    }
}

}  // namespace
