// The fixture comes first (see its header).
#include "tests/ui/deviceSetting/low_power_fixture.h"
#include "ui/deviceSetting/low_power_waking_up_dialog.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QLabel>
#include <QCoreApplication>
#include <QTranslator>

#include "ui/deviceSetting/low_power_string_constant.h"
#include "tests/support/gui/image_check.h"
#include "ui/widgets/lum_loading_button.h"

namespace {

using halvo::test::gui::waitUntil;
using halvo::test::lowpower::CameraSet;
using halvo::test::lowpower::json;
using halvo::test::lowpower::RequestGate;
using halvo::test::lowpower::SignalLog;
using halvo::test::lowpower::WakeStep;

const QString kFailure = QString::fromUtf8("唤醒失败，请重试");
const QString kOffline = QString::fromUtf8("设备已离线");

QString counting(int seconds) { return QString::fromUtf8("正在唤醒设备（约%1秒）...").arg(seconds); }

// A plain label of the same look and size as `label`, showing `text`.
QImage drawnAs(QLabel* label, const QString& text) {
    QWidget page;
    page.setStyleSheet("QWidget{background-color: #FFFFFF;}");
    auto* reference = new QLabel(&page);
    reference->setTextFormat(Qt::PlainText);
    reference->setStyleSheet(label->styleSheet());
    reference->setAlignment(label->alignment());
    reference->setFont(label->font());
    reference->setText(text);
    reference->setFixedSize(label->size());
    page.resize(label->size());
    page.ensurePolished();
    return reference->grab().toImage();
}

// What a person sees of the label: its picture is that of `text`, and
// clearly not that of another text of the same length.
::testing::AssertionResult labelShows(QLabel* label, const QString& text, const QString& other,
                                      const std::string& name) {
    if (label->text() != text) {
        return ::testing::AssertionFailure() << "text " << label->text().toStdString();
    }
    const QImage actual = label->grab().toImage();
    const double same = halvo::test::gui::meanAbsoluteDifference(actual, drawnAs(label, text));
    const double different = halvo::test::gui::meanAbsoluteDifference(actual, drawnAs(label, other));
    if (same >= 0 && same * 4 < different) return ::testing::AssertionSuccess();
    halvo::test::gui::keepPicture(actual, name);
    return ::testing::AssertionFailure() << name << ": difference " << same << " from its text, " << different
                                         << " from another";
}

class LowPowerDialogX11 : public ::testing::Test {
protected:
    void SetUp() override {
        initLowPowerResources();
        ASSERT_TRUE(catalogue.load(":/translate/lowPower/LowPower_zh.qm"));
        QCoreApplication::installTranslator(&catalogue);
        cameras.install(manager);
    }
    void TearDown() override {
        QCoreApplication::removeTranslator(&catalogue);
        manager.stop();
        provider.shutdown();
    }

    QTranslator catalogue;
    UITaskProvider provider{4};
    LowPowerManager manager{provider};
    CameraSet cameras;
};

TEST_F(LowPowerDialogX11, CountsDownFromTheHeldTimeAndStaysOpenOnFailure) {
    ASSERT_TRUE(cameras.add("cam-1", {{"status", 0}, {"wake_after_s", nullptr}}, 3)) << cameras.error();
    LowPowerWakingUpDialog dialog("cam-1", nullptr, false, Dormant, &manager);
    EXPECT_EQ(dialog.countDown(), 3);
    EXPECT_TRUE(labelShows(dialog.textLabel(), counting(3), counting(8), "lowpower-count-3"));
    dialog.show();
    ASSERT_TRUE(waitUntil([&] { return dialog.countDown() == 2; }));
    EXPECT_TRUE(dialog.spinner()->loading);
    EXPECT_EQ(dialog.textLabel()->text(), counting(2));

    // A result for another device changes nothing.
    Q_EMIT manager.signalLowPowerWakeUp("cam-2", Awake, 0);
    Q_EMIT manager.signalLowPowerWakeUp("cam-2", Dormant, -1);
    QCoreApplication::processEvents();
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_TRUE(dialog.counting());

    ASSERT_TRUE(waitUntil([&] { return !dialog.counting(); }, 30000));
    EXPECT_TRUE(labelShows(dialog.textLabel(), kFailure, kOffline, "lowpower-failure"));
    EXPECT_FALSE(dialog.spinner()->loading);
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), 0);
}

TEST_F(LowPowerDialogX11, AwakeAccepts) {
    ASSERT_TRUE(cameras.add("cam-1", {{"status", 0}, {"wake_after_s", 1}}, 5)) << cameras.error();
    LowPowerWakingUpDialog dialog("cam-1", nullptr, false, Dormant, &manager);
    dialog.show();
    ASSERT_TRUE(waitUntil([&] { return !dialog.isVisible(); }, 30000));
    EXPECT_EQ(dialog.result(), 1);
    EXPECT_EQ(manager.wakeUpStatus("cam-1"), Awake);
}

TEST_F(LowPowerDialogX11, AskedFirstAndAlreadyAwakeAccepts) {
    ASSERT_TRUE(cameras.add("cam-1", {{"status", 2}}, 5)) << cameras.error();
    LowPowerWakingUpDialog dialog("cam-1", nullptr, false, NoStatus, &manager);
    dialog.show();
    ASSERT_TRUE(waitUntil([&] { return !dialog.isVisible(); }, 30000));
    EXPECT_EQ(dialog.result(), 1);
    size_t wakeUps = 0;
    for (const json& r : cameras.requests("cam-1")) wakeUps += CameraSet::isWakeUp(r);
    EXPECT_EQ(wakeUps, 0u);
}

TEST_F(LowPowerDialogX11, OfflineShowsItsText) {
    struct Row {
        const char* name;
        json lowPower;
        int initialStatus;
        QString text;
    };
    const Row rows[] = {
        {"status query fails", {{"status", 0}, {"status_error", -40106}}, NoStatus, kOffline},
        // A refused wake-up carries the status 0, whose failure text wins.
        {"wake-up refused", {{"status", 0}, {"wakeup_error", -40210}}, Dormant, kFailure},
    };
    int n = 0;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const std::string id = "cam-" + std::to_string(++n);
        ASSERT_TRUE(cameras.add(id, r.lowPower, 20)) << cameras.error();
        LowPowerWakingUpDialog dialog(id, nullptr, false, r.initialStatus, &manager);
        dialog.show();
        ASSERT_TRUE(waitUntil([&] { return !dialog.counting(); }, 30000));
        EXPECT_TRUE(labelShows(dialog.textLabel(), r.text, r.text == kOffline ? kFailure : kOffline,
                               "lowpower-offline-" + std::to_string(n)));
        EXPECT_TRUE(dialog.isVisible());
        // Brought into sight once it has something to say.
        EXPECT_GE(dialog.x(), 0);
        EXPECT_GE(dialog.y(), 0);
    }
}

TEST_F(LowPowerDialogX11, TakesTheCamerasTimeWhenItArrives) {
    ASSERT_TRUE(cameras.add("cam-1", {{"status", 0},
                                      {"wake_after_s", nullptr},
                                      {"capability", {{"wakeup_supported", "1"}, {"wakeup_time", "45"}}}}))
        << cameras.error();
    LowPowerWakingUpDialog dialog("cam-1", nullptr, false, Dormant, &manager);
    EXPECT_EQ(dialog.countDown(), LowPowerManager::kDefaultTimeoutSeconds);
    ASSERT_TRUE(waitUntil([&] { return dialog.countDown() > 30; }));
    EXPECT_EQ(dialog.textLabel()->text(), counting(dialog.countDown()));
}

// The camera's wake-up time counts for the attempt as well when the camera
// tells it only after the attempt began: a camera that takes 30 of its 45
// seconds is waited for past the 25 the attempt assumes without it.
TEST_F(LowPowerDialogX11, AnAttemptWaitsForTheCamerasTimeThatArrivesLate) {
    ASSERT_TRUE(cameras.add("cam-1", {{"status", 0},
                                      {"wake_after_s", 30},
                                      {"capability", {{"wakeup_supported", "1"}, {"wakeup_time", "45"}}}}))
        << cameras.error();
    RequestGate capabilityReads(
        [](const std::string& text) { return text.find("low_power_capability") != std::string::npos; });
    cameras.install(manager, capabilityReads.wrap());
    SignalLog log(manager);
    LowPowerWakingUpDialog dialog("cam-1", nullptr, false, Dormant, &manager);
    EXPECT_EQ(dialog.countDown(), LowPowerManager::kDefaultTimeoutSeconds);
    ASSERT_TRUE(capabilityReads.waitHeld());

    dialog.show();
    ASSERT_TRUE(waitUntil([&] { return !log.wakes["cam-1"].empty(); }));
    EXPECT_EQ(log.wakes["cam-1"].front(), (WakeStep{Waking, 0}));
    capabilityReads.release();
    ASSERT_TRUE(waitUntil([&] { return dialog.countDown() > 30; }));

    ASSERT_TRUE(waitUntil([&] { return !dialog.isVisible() || !dialog.counting(); }, 90000));
    EXPECT_FALSE(dialog.isVisible()) << dialog.textLabel()->text().toStdString();
    EXPECT_EQ(dialog.result(), 1);
    EXPECT_EQ(log.wakes["cam-1"].back(), (WakeStep{Awake, 0}));
}

}  // namespace
