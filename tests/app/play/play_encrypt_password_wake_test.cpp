// The password dialog and a battery camera: a camera that answers the
// password check with "asleep" or "waking" is woken (or waited for) through
// the waking count-down, and the same password goes to it again once it is
// awake; a wake-up given up leaves the dialog open and quiet. Also the
// forgot-password button, which only a device able to reset its password
// offers.

// The fixture comes first (see its header).
// clang-format off
#include "tests/ui/deviceSetting/low_power_fixture.h"
#include "business/halvo/halvo_device_info_manager.h"
#include "ui/deviceSetting/lum_enter_password_dialog.h"
// clang-format on

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

#include <algorithm>

#include "business/device/device_module_capabilities.h"
#include "net/utils/error_text_registry.h"
#include "tests/app/play/password_form_checks.h"
#include "tests/support/gui/modal_dialog.h"

namespace {

using halvo::test::gui::waitUntil;
using halvo::test::play::toastShows;
using halvo::test::lowpower::json;

// The simulated camera's admin password.
constexpr const char* kCameraPassword = "admin";
constexpr int kDeadlineMs = 60000;

class PasswordWake : public ::testing::Test {
protected:
    void TearDown() override {
        manager.stop();
        provider.shutdown();
        road.shutdown();
    }

    // A battery camera that refuses the first password check with `refusal`.
    bool startCamera(const std::string& id, const json& lowPower, int refusal) {
        const json scenario = {
            {"low_power", lowPower},
            {"auth", {{"md5_encrypt_type", 1}}},
            {"rules", json::array({{{"match", {{"section", "check_user_info"}}}, {"times", 1},
                                    {"error_code", refusal}}})}};
        if (!camera->start({}, false, scenario)) return false;
        device = kbusiness::HalvoBusiness::HalvoDeviceInfoManager::instance().createNewDevice(id, "", -1, 0);
        if (!device) return false;
        auto capability = std::make_shared<kbusiness::device::LowPowerCapability>();
        capability->supportWakeup = true;
        capability->wakeupTime = 10;
        device->setLowPowerCapability(capability);
        param = camera->param("", "admin", id);
        manager.setDelegates([this](const std::string&, int) -> std::shared_ptr<kbusiness::device::DeviceInfo> { return device; },
                             [this](std::shared_ptr<kbusiness::device::DeviceInfo>)
                                 -> std::shared_ptr<kbusiness::device::DeviceRequest> { return road.request(param); },
                             [](const std::string&) { return 0; });
        return true;
    }
    LumEnterPasswordDialog::RequestFactory factory() {
        return [this](const auto&) -> std::shared_ptr<kbusiness::device::DeviceRequest> {
            // Sent as check_user_info, as through a server, not as a login.
            auto check = camera->param("", "admin", device->getDeviceId());
            check->directConnection = 0;
            return road.request(check);
        };
    }
    // The camera's requests of one kind, once the log holds `atLeast` lines.
    long count(bool (*kind)(const json&), size_t atLeast = 0) {
        long n = 0;
        for (const json& entry : camera->entries(atLeast)) {
            const json body = json::parse(entry.value("body", std::string()), nullptr, false);
            n += kind(body);
        }
        return n;
    }
    static bool isCheck(const json& r) {
        return r.value("method", "") == "do" && r.contains("user_management") &&
               r["user_management"].contains("check_user_info");
    }
    static bool isWakeUp(const json& r) { return halvo::test::lowpower::CameraSet::isWakeUp(r); }

    UITaskProvider provider{4};
    LowPowerManager manager{provider};
    halvo::test::device::DirectRoad road;
    std::unique_ptr<halvo::test::device::LoginCamera> camera;
    std::shared_ptr<kbusiness::HalvoBusiness::HalvoDeviceInfo> device;
    std::shared_ptr<kbusiness::device::DeviceCommParam> param;
};

TEST_F(PasswordWake, ASleepingCameraIsWokenAndAskedAgain) {
    struct Case {
        const char* name;
        const char* id;
        json lowPower;
        int refusal;
        bool giveUp;  // the operator closes the count-down
        // What follows.
        int result;
        long checks, wakeUps;
    };
    const Case cases[] = {
        {"asleep: woken now", "PWWAKE0001", {{"status", 0}, {"wake_after_s", 1}}, LowPowerManager::kAsleep, false, 1,
         2, 1},
        {"waking: only waited for", "PWWAKE0002", {{"status", 1}, {"wake_after_s", 1}}, LowPowerManager::kWaking,
         false, 1, 2, 0},
        {"asleep, the count-down closed", "PWWAKE0003", {{"status", 0}, {"wake_after_s", nullptr}},
         LowPowerManager::kAsleep, true, 0, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        camera = std::make_unique<halvo::test::device::LoginCamera>();
        ASSERT_TRUE(startCamera(c.id, c.lowPower, c.refusal)) << camera->error();
        LumEnterPasswordDialog dialog({c.id}, LumEnterPasswordDialog::VerifyPassword, nullptr, factory());
        dialog.setWakeUpManager(&manager);

        // The count-down, seen (and for the give-up case closed) from a
        // timer, as it runs modal inside the password dialog.
        bool wakingSeen = false;
        QPointer<QDialog> waking;
        QTimer watch;
        watch.setInterval(5);
        QObject::connect(&watch, &QTimer::timeout, [&] {
            auto* shown = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            if (!shown || !shown->inherits("LowPowerWakingUpDialog")) return;
            wakingSeen = true;
            waking = shown;
            if (c.giveUp) {
                // Only once the wake-up went out, so the log is known.
                if (count(isWakeUp) >= 1) shown->done(0);
            }
        });
        watch.start();

        int result = -1;
        QString message = "unset";
        EXPECT_TRUE(halvo::test::gui::withModal<LumEnterPasswordDialog>(
            [&] { result = dialog.exec(); },
            [&](LumEnterPasswordDialog* d) {
                d->findChild<QLineEdit*>("passwordEdit")->setText(kCameraPassword);
                d->okButton()->click();
                EXPECT_TRUE(waitUntil(
                    [&] { return !d->isVisible() || (wakingSeen && !waking && !d->isLoading()); }, kDeadlineMs));
                message = d->message();
                if (d->isVisible()) d->findChild<QPushButton*>("btnCancel")->click();
            }));
        watch.stop();
        EXPECT_TRUE(wakingSeen);
        EXPECT_EQ(result, c.result);
        // No OK was pressed after the wake-up, and a give-up shows nothing.
        EXPECT_TRUE(message.isEmpty()) << message.toStdString();
        EXPECT_EQ(count(isCheck), c.checks);
        EXPECT_EQ(count(isWakeUp), c.wakeUps);
    }
}

// The window that holds the password dialog may go while the count-down
// runs modal inside it (the device removed, the page closed): the
// count-down closes with it and nothing is asked of the camera again.
TEST_F(PasswordWake, TheOwnerGoneDuringTheCountDownEndsIt) {
    camera = std::make_unique<halvo::test::device::LoginCamera>();
    ASSERT_TRUE(startCamera("PWWAKE0004", {{"status", 0}, {"wake_after_s", nullptr}}, LowPowerManager::kAsleep))
        << camera->error();
    auto* owner = new QWidget;
    QPointer<LumEnterPasswordDialog> dialog =
        new LumEnterPasswordDialog({"PWWAKE0004"}, LumEnterPasswordDialog::VerifyPassword, owner, factory());
    dialog->setWakeUpManager(&manager);

    QPointer<QDialog> waking;
    QTimer watch;
    watch.setInterval(5);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        auto* shown = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!owner || !shown || !shown->inherits("LowPowerWakingUpDialog")) return;
        // Only once the wake-up went out, so the log is known.
        if (count(isWakeUp) < 1) return;
        waking = shown;
        delete owner;
        owner = nullptr;
    });
    watch.start();

    dialog->show();
    dialog->findChild<QLineEdit*>("passwordEdit")->setText(kCameraPassword);
    dialog->okButton()->click();
    EXPECT_TRUE(waitUntil([&] { return !owner && !dialog && !waking; }, kDeadlineMs));
    watch.stop();
    delete owner;
    EXPECT_EQ(count(isCheck), 1);
    EXPECT_EQ(count(isWakeUp), 1);
}

// A refusal that is not about the password shows the text of its code,
// and a code without one says that the operation failed.
TEST_F(PasswordWake, ARefusalShowsTheTextOfItsCode) {
    // As the client registers them at start.
    knet::utils::registerBuiltinErrorTexts();
    struct Case {
        const char* id;
        int refusal;
        const char* text;
    };
    const Case cases[] = {
        {"PWTEXT0001", -71101, "当前设备访问数过多"},
        {"PWTEXT0002", -40111, "APP版本过低，请升级"},
        {"PWTEXT0003", -40999, "操作失败"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.refusal);
        camera = std::make_unique<halvo::test::device::LoginCamera>();
        ASSERT_TRUE(startCamera(c.id, {{"status", 2}}, c.refusal)) << camera->error();
        LumEnterPasswordDialog dialog({c.id}, LumEnterPasswordDialog::VerifyPassword, nullptr, factory());
        dialog.show();
        dialog.findChild<QLineEdit*>("passwordEdit")->setText(kCameraPassword);
        dialog.okButton()->click();
        ASSERT_TRUE(waitUntil([&] { return count(isCheck) >= 1 && !dialog.isLoading(); }, kDeadlineMs));
        EXPECT_TRUE(dialog.isVisible());
        EXPECT_EQ(dialog.message().toStdString(), c.text);
        auto* shown = dialog.findChild<QLabel*>("labelMessage");
        ASSERT_NE(shown, nullptr);
        EXPECT_TRUE(shown->isVisible());
        EXPECT_EQ(shown->text().toStdString(), c.text);
        camera.reset();
    }
}

TEST(PasswordForgotten, OnlyAResettableDeviceOffersTheWay) {
    auto& devices = kbusiness::HalvoBusiness::HalvoDeviceInfoManager::instance();
    auto plain = devices.createNewDevice("PWFORGET01", "", -1, 0);
    auto resettable = devices.createNewDevice("PWFORGET02", "", -1, 0);
    ASSERT_TRUE(plain && resettable);
    auto spec = std::make_shared<kbusiness::device::DeviceModuleSpec>();
    spec->supportVerificationChangePwd = true;
    resettable->setMainModuleSpec(spec);

    struct Case {
        const char* name;
        std::vector<std::string> ids;
        int mode;
        bool offered;
    };
    const Case cases[] = {
        {"a device without the reset", {"PWFORGET01"}, LumEnterPasswordDialog::VerifyPassword, false},
        {"a device with the reset", {"PWFORGET02"}, LumEnterPasswordDialog::VerifyPassword, true},
        {"several devices", {"PWFORGET01", "PWFORGET02"}, LumEnterPasswordDialog::VerifyPassword, true},
        // While a new password is chosen, only a change for several devices
        // offers it.
        {"a device with the reset, new password", {"PWFORGET02"}, LumEnterPasswordDialog::SetPassword, false},
        {"a device with the reset, recorder password", {"PWFORGET02"},
         LumEnterPasswordDialog::SetRecorderInitialPassword, false},
        {"several devices, new password", {"PWFORGET01", "PWFORGET02"}, LumEnterPasswordDialog::SetPassword, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LumEnterPasswordDialog dialog(c.ids, c.mode);
        dialog.show();
        EXPECT_EQ(dialog.forgetPasswordButton()->isVisible(), c.offered);
        dialog.hide();
    }

    // The reset flow, when one is installed, takes a resettable device;
    // otherwise the operator is sent to the administrator.
    std::vector<std::string> resets;
    LumEnterPasswordDialog::setPasswordResetFlow(
        [&resets](QWidget*, const std::string& id) { resets.push_back(id); });
    for (const char* id : {"PWFORGET01", "PWFORGET02"}) {
        LumEnterPasswordDialog dialog({id}, LumEnterPasswordDialog::VerifyPassword);
        dialog.show();
        dialog.forgetPasswordButton()->click();
        EXPECT_TRUE(dialog.isVisible());
    }
    LumEnterPasswordDialog::setPasswordResetFlow(nullptr);
    EXPECT_EQ(resets, std::vector<std::string>{"PWFORGET02"});
    EXPECT_TRUE(waitUntil([] { return toastShows(QString::fromUtf8("若忘记密码请联系管理员")); }));
}

}  // namespace
