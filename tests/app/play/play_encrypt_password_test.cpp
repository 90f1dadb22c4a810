// The enter-password cell events of an encrypted camera: the password
// dialog proves the typed password to the simulated camera behind the
// simulated server's pass-through, and the page plays the window again only
// when the camera accepted it.

// The device road first: its headers use "signals" as a plain name.
// clang-format off
#include "tests/net/gateway/business_cloud_peers.h"
#include "tests/net/gateway/config_recorder.h"
#include "business/halvo/smb_device_comm_param.h"
#include "business/halvo/smb_device_request.h"
#include "net/gateway/smb_service_gate_way_context.h"
#include "tests/business/media/window_controller_support.h"
// clang-format on

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>

#include <algorithm>
#include <shared_mutex>

#include "app/halvo_app_config_manager.h"
#include "app/registry/service_registry.h"
#include "business/halvo/halvo_device_info_manager.h"
#include "business/halvo/monitor_points.h"
#include "tests/app/play/play_test_page.h"
#include "tests/support/gui/gui_session.h"
#include "tests/support/gui/modal_dialog.h"
#include "tests/support/keyed_database_file.h"
#include "ui/deviceSetting/lum_enter_password_dialog.h"
#include "util/sql/sqlite_encrypted.h"

namespace {

using halvo::test::gateway::BusinessCloudPeers;
using halvo::test::gateway::GatewayBarrier;
using halvo::test::play::TestPlayPage;
using kbusiness::gateway::SMBServiceGateWayContext;
using kbusiness::HalvoBusiness::SMBDeviceCommParam;
using kbusiness::HalvoBusiness::SMBDeviceRequest;

constexpr const char* kCamera = "SIMCAM0001";
constexpr const char* kMac = "AA:BB:CC:00:11:44";
// The simulated camera's admin password.
constexpr const char* kCameraPassword = "admin";
constexpr int kDeadlineMs = 60000;

QLineEdit* passwordField(const LumEnterPasswordDialog& dialog) { return dialog.findChild<QLineEdit*>("passwordEdit"); }

// Plays the operator at the modal dialog: types each password in turn and
// presses OK; after a refusal notes the message and tries the next one; with
// none left cancels. Returns the refusals' messages.
QStringList operate(LumEnterPasswordDialog* dialog, const std::vector<QString>& passwords) {
    QStringList messages;
    for (const QString& password : passwords) {
        passwordField(*dialog)->setText(password);
        dialog->okButton()->click();
        EXPECT_TRUE(halvo::test::gui::waitUntil([dialog] { return !dialog->isLoading(); }, kDeadlineMs));
        if (!dialog->isVisible()) return messages;
        messages << dialog->message();
    }
    dialog->findChild<QPushButton*>("btnCancel")->click();
    return messages;
}

TEST(PlayEncryptPassword, TheDialogsVerdictDecidesReplayAndMarks) {
    BusinessCloudPeers peers;
    // The MD5 form of the password check needs no device key.
    ASSERT_TRUE(peers.start({{"device_settings", {{"media_encrypt", "on"}}}, {"auth", {{"md5_encrypt_type", 1}}}}))
        << peers.error();
    auto endpoints = kbusiness::gateway::defaultGatewayEndpoints();
    endpoints.businessCloudUrl = "https://127.0.0.1";
    endpoints.port = 1;
    endpoints.platformCertName = halvo::test::gateway::kBusinessCloudPattern;
    auto context = std::make_unique<SMBServiceGateWayContext>(endpoints);
    auto barrier = std::make_unique<GatewayBarrier>(*context->gateway());
    context->setPlatformDomain("127.0.0.1", peers.port());
    context->setCloudToken(halvo::test::gateway::kGoodCookie);
    ASSERT_TRUE(barrier->settle());
    auto gateway = context->gateway();
    PlayAbstractWidget::setDeviceRequestFactory([gateway](const auto&) -> std::shared_ptr<kbusiness::device::DeviceRequest> {
        return std::make_shared<SMBDeviceRequest>(std::make_shared<SMBDeviceCommParam>(kCamera, "", -1, false), gateway);
    });

    halvo::test::KeyedDatabaseFile config("config.db", 8517);
    kutil::sql::SQLiteEncrypted::setKey(config.folder() + "/appconfig.db", config.key());
    auto& marks = HalvoAppConfigManager::instance();
    marks.openDatabases(config.folder());

    auto device = kbusiness::HalvoBusiness::HalvoDeviceInfoManager::instance().createNewDevice(kCamera, "", -1, 0);
    ASSERT_NE(device, nullptr);
    device->setMac(kMac);
    device->setPassword("");

    halvo::test::winctl::CallLog log;
    kbusiness::media::WindowConfigContext windows{"", ""};
    {
        TestPlayPage page(4);
        halvo::test::winctl::useRecordingWindows(page, log, windows, std::string("1:") + kCamera);
        auto starts = [&log] {
            const auto lines = log.take();
            return std::count_if(lines.begin(), lines.end(),
                                 [](const std::string& l) { return l.find(".Start(") != std::string::npos; });
        };
        starts();

        struct Case {
            const char* name;
            VideoCellEvent event;
            std::vector<QString> passwords;
            int passwordCorrectBefore;
            // What the marks and the window show after the dialog.
            int passwordCorrect;
            int authenticated;
            long replays;
            QStringList messages;
        };
        const QString wrong = QString::fromUtf8("密码错误");
        const Case cases[] = {
            // Verify mode keeps the password-correct mark as it was.
            {"a wrong password, then cancel", CellEventPasswordVerify, {"not-it"}, 1, 1, 0, 0, {wrong}},
            {"a wrong password, then the right one", CellEventPasswordVerify, {"not-it", kCameraPassword}, 0, 0, 1, 1,
             {wrong}},
            // After a password change the mark follows the verdict.
            {"changed password, the right one", CellEventPasswordChanged, {kCameraPassword}, 0, 1, 1, 1, {}},
            {"changed password, cancelled", CellEventPasswordChanged, {}, 1, 0, 0, 0, {}},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            ASSERT_EQ(marks.setPasswordCorrect(kMac, c.passwordCorrectBefore), 0);
            ASSERT_EQ(marks.setAuthenticationCompleted(kMac, 0), 0);
            QStringList messages;
            EXPECT_TRUE(halvo::test::gui::withModal<LumEnterPasswordDialog>(
                [&] { page.slotWindowCellEvent(1, c.event); },
                [&](LumEnterPasswordDialog* dialog) { messages = operate(dialog, c.passwords); }));
            EXPECT_EQ(messages, c.messages);
            EXPECT_EQ(marks.isPasswordCorrect(kMac), c.passwordCorrect);
            EXPECT_EQ(marks.isAuthenticationCompleted(kMac), c.authenticated);
            EXPECT_EQ(starts(), c.replays);
        }
        // The accepted password is kept by the device record for the run only.
        EXPECT_EQ(device->getPassword(), kCameraPassword);

        page.windowController()->StopAllWindows();
        page.setWindowController(nullptr);
    }
    PlayAbstractWidget::setDeviceRequestFactory(nullptr);
    marks.closeDatabases();
    barrier.reset();
    context.reset();
}

// The dialog on its own: the field rules before anything is sent.
TEST(PlayEncryptPassword, TheFieldIsCheckedBeforeAnythingIsSent) {
    LumEnterPasswordDialog dialog({"NOSUCHDEVICE"}, LumEnterPasswordDialog::VerifyPassword);
    EXPECT_FALSE(dialog.okButton()->isEnabled());
    dialog.submit();
    EXPECT_EQ(dialog.message(), QString::fromUtf8("请输入密码"));
    EXPECT_FALSE(dialog.isLoading());

    passwordField(dialog)->setText(QString(LumEnterPasswordDialog::kMaxVerifyPasswordLength, 'a'));
    EXPECT_TRUE(dialog.okButton()->isEnabled());
    EXPECT_TRUE(dialog.message().isEmpty());
    // A 65th character is taken back again.
    passwordField(dialog)->end(false);
    passwordField(dialog)->insert("b");
    EXPECT_EQ(passwordField(dialog)->text(), QString(LumEnterPasswordDialog::kMaxVerifyPasswordLength, 'a'));
    EXPECT_EQ(dialog.message(), QString::fromUtf8("最多输入64位字符，密码过长"));
}

TEST(PlayEncryptPassword, RefusalTexts) {
    struct Case {
        int remain, lock;
        const char* text;
    };
    const Case cases[] = {
        {LumEnterPasswordDialog::kNoRemainCount, 0, "密码错误"},
        {4, 0, "密码错误"},
        {3, 0, "密码错误，还剩3次机会"},
        {2, 0, "密码错误，还剩2次机会"},
        {LumEnterPasswordDialog::kNoRemainCount, 125, "密码多次错误，设备已锁定，请2分5秒后重试"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(LumEnterPasswordDialog::passwordErrorText(c.remain, c.lock), QString::fromUtf8(c.text));
    }
    for (int code : {-40401, -40404, -40407, -71519, -71554}) EXPECT_TRUE(LumEnterPasswordDialog::isPasswordErrorCode(code));
    for (int code : {0, -40402, -69603, -601225}) EXPECT_FALSE(LumEnterPasswordDialog::isPasswordErrorCode(code));
}

}  // namespace
