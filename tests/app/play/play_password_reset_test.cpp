// The reset of a forgotten device password by verification code: the code
// asked of the simulated business platform and the once-a-minute count-down
// every page shares, the live checks of the code and the new password, the
// reset sent to the simulated camera, and the play page's password dialog
// opening the reset from its forgot button.

// The device road first: its headers use "signals" as a plain name.
// clang-format off
#include "tests/business/device/direct_road.h"
#include "business/device/device_module_capabilities.h"
#include "business/halvo/halvo_device_info_manager.h"
#include "business/halvo/request_device_verify_code.h"
#include "business/halvo/spec_dev_conf_vc.h"
#include "ui/deviceSetting/lum_enter_password_dialog.h"
#include "ui/deviceSetting/reset_password_by_veri_code_dialog.h"
#include "tests/app/play/play_test_page.h"
#include "app/account/halvo_account_manager.h"
#include "app/registry/service_registry.h"
#include "tests/business/halvo/platform_sim_fixture.h"
#include "net/gateway/gateway_endpoints.h"
#include "tests/business/halvo/login_sim_fixture.h"
// clang-format on

#include <gtest/gtest.h>

#include <cstdlib>

#include <QApplication>
#include <QDateTime>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#define signals Q_SIGNALS
#define slots Q_SLOTS
#include "ui/deviceSetting/lum_check_password_widget.h"
#include "ui/deviceSetting/lum_reset_password_by_veri_code_widget.h"
#include "ui/widgets/lum_loading_button.h"
#include "ui/widgets/lum_password_line_edit.h"
#include "ui/widgets/lum_sanity_check_edit.h"
#include "ui/widgets/lum_title_style_dialog.h"
#undef signals
#undef slots

#include "tests/app/play/password_form_checks.h"
#include "tests/support/fresh_process.h"
#include "tests/support/gui/gui_session.h"
#include "tests/support/gui/modal_dialog.h"

namespace {

using halvo::test::gui::waitUntil;
using halvo::test::gui::withModal;
using halvo::test::play::pixelsNear;
using halvo::test::play::toastShows;
using halvo::test::play::type;
using halvo::test::platform::once;
using halvo::test::platform::PlatformSim;
using nlohmann::json;
using Page = LumResetPasswordByVeriCodeWidget;

constexpr int kDeadlineMs = 60000;
constexpr const char* kPhone = "138****5678";
constexpr const char* kNewPassword = "N3wPassword-01";
constexpr const char* kCode = "123456";

QString u8(const char* text) { return QString::fromUtf8(text); }

QLineEdit* codeEdit(const Page& page) { return page.verifyEdit()->lineEdit(); }
QLineEdit* newEdit(const Page& page) { return page.findChild<QLineEdit*>("newPasswordEdit"); }
QLineEdit* confirmEdit(const Page& page) { return page.findChild<QLineEdit*>("confirmPasswordEdit"); }

// The error text the code field shows, empty when none.
QString codeError(const Page& page) { return page.verifyEdit()->errorLabel()->text(); }

std::shared_ptr<kbusiness::HalvoBusiness::HalvoDeviceInfo> addDevice(const std::string& id, bool activated) {
    auto device = kbusiness::HalvoBusiness::HalvoDeviceInfoManager::instance().createNewDevice(id, "", -1, 0);
    if (!device) return nullptr;
    if (activated) {
        // A recorder says so itself; a camera only once it reported it.
        device->setDeviceType(1);
        device->setActivated(true);
    }
    auto spec = std::make_shared<kbusiness::device::DeviceModuleSpec>();
    spec->supportVerificationChangePwd = true;
    device->setMainModuleSpec(spec);
    return device;
}

class PasswordReset : public ::testing::Test {
protected:
    void SetUp() override { Page::setLastVerifyCodeTime(0); }
    void TearDown() override {
        Page::setLastVerifyCodeTime(0);
        road.shutdown();
    }

    // A camera whose admin password is "Old-Passw0rd", that takes
    // kNewPassword as a new one.
    bool startCamera(const json& rules = json::array()) {
        camera = std::make_unique<halvo::test::device::LoginCamera>();
        const json scenario = {{"user_management", {{"new_passwords", {kNewPassword}}}}, {"rules", rules}};
        // The reset asks for the encryption offer, which carries the key.
        const std::string key = halvo::test::device::makeRsaKey(camera->dir(), "camera.pem", 1024);
        return !key.empty() && camera->start({"--account", "admin=Old-Passw0rd", "--rsa-key", key}, false, scenario);
    }
    LumEnterPasswordDialog::RequestFactory factory() {
        return [this](const auto& device) -> std::shared_ptr<kbusiness::device::DeviceRequest> {
            auto param = camera->param("", "admin", device->getDeviceId());
            param->directConnection = 0;
            return road.request(param);
        };
    }
    // The camera's password changes so far.
    std::vector<json> changes(size_t atLeast) {
        std::vector<json> out;
        for (const json& entry : camera->entries(atLeast)) {
            const json body = json::parse(entry.value("body", std::string()), nullptr, false);
            if (body.is_object() && body.contains("user_management") &&
                body["user_management"].contains("change_user_info"))
                out.push_back(entry);
        }
        return out;
    }

    halvo::test::device::DirectRoad road;
    std::unique_ptr<halvo::test::device::LoginCamera> camera;
};

TEST_F(PasswordReset, TheCodeRequestStartsTheCountDownOfEveryPage) {
    struct Row {
        const char* name;
        json rule;
        bool counting;
        QString toast;
    };
    const Row rows[] = {
        {"sent to the bound phone", json::object(), true,
         u8("已向%1发送验证码，请填写验证码，并确认新密码").arg(kPhone)},
        {"sent, no number named", {{"reply", {{"error_code", 0}, {"result", json::object()}}}}, true, QString()},
        {"refused by the cloud", {{"error_code", -80301}}, false, LumEnterPasswordDialog::setPasswordFailureText(-80301)},
    };
    json rules = json::array();
    for (const Row& row : rows) rules.push_back(once(kbusiness::HalvoBusiness::kSpecDevConfVCPath, row.rule));
    PlatformSim sim;
    ASSERT_TRUE(sim.start(rules, {{"device_accounts", {{"RESETVC001", kPhone}}}})) << sim.error();
    ASSERT_NE(addDevice("RESETVC001", true), nullptr);

    size_t asked = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Page::setLastVerifyCodeTime(0);
        Page page("RESETVC001", nullptr, {}, sim.gateway());
        page.show();
        ASSERT_TRUE(waitUntil([&] { return page.isVisible(); }));
        LumLoadingButton* button = page.verifyButton();
        EXPECT_EQ(button->text(), u8("获取验证码"));
        ASSERT_TRUE(button->isEnabled());
        button->click();
        // The spinner replaces the face until the cloud answers.
        EXPECT_FALSE(button->isEnabled());
        ASSERT_TRUE(waitUntil([&] { return button->isEnabled() || button->text() != u8("获取验证码"); }, kDeadlineMs));
        ++asked;
        if (row.counting) {
            EXPECT_FALSE(button->isEnabled());
            EXPECT_TRUE(button->text() == u8("重新获取(60s)") || button->text() == u8("重新获取(59s)"))
                << button->text().toStdString();
            EXPECT_NE(Page::lastVerifyCodeTime(), 0);
            // Another page, for this or another device, goes on counting.
            Page other("RESETVC002");
            EXPECT_FALSE(other.verifyButton()->isEnabled());
            EXPECT_TRUE(other.verifyButton()->text().startsWith(u8("重新获取(")));
        } else {
            EXPECT_EQ(button->text(), u8("获取验证码"));
            EXPECT_EQ(Page::lastVerifyCodeTime(), 0);
        }
        if (!row.toast.isEmpty()) {
            EXPECT_TRUE(waitUntil([&] { return toastShows(row.toast); })) << row.toast.toStdString();
        } else {
            EXPECT_FALSE(toastShows(u8("已向发送验证码，请填写验证码，并确认新密码")));
        }
        page.close();
    }
    const auto entries = sim.entriesOf(kbusiness::HalvoBusiness::kSpecDevConfVCPath, asked);
    ASSERT_EQ(entries.size(), asked);
    for (const json& entry : entries) EXPECT_EQ(entry.value("body", ""), R"({"devId":"RESETVC001"})");
}

// The user asks for a code and closes the dialog before the cloud answers:
// the code went out all the same, so the minute counts from the answer, and
// a page opened meanwhile hears it as the one that asked would have.
TEST_F(PasswordReset, TheAnswerToAClosedPageStillCountsForEveryPage) {
    struct Row {
        const char* name;
        json rule;
        bool reopened;  // a new page is open when the answer comes
        bool counting;
        QString toast;  // on the new page
    };
    const Row rows[] = {
        {"sent, no page open", json::object(), false, true, QString()},
        {"sent, a page opened again", json::object(), true, true,
         u8("已向%1发送验证码，请填写验证码，并确认新密码").arg(kPhone)},
        {"refused, a page opened again", {{"error_code", -80301}}, true, false,
         LumEnterPasswordDialog::setPasswordFailureText(-80301)},
    };
    json rules = json::array();
    for (const Row& row : rows) {
        json rule = row.rule;
        // Time enough to close the page before the answer.
        rule["delay_ms"] = 500;
        rules.push_back(once(kbusiness::HalvoBusiness::kSpecDevConfVCPath, rule));
    }
    PlatformSim sim;
    ASSERT_TRUE(sim.start(rules, {{"device_accounts", {{"RESETVC010", kPhone}}}})) << sim.error();
    ASSERT_NE(addDevice("RESETVC010", true), nullptr);

    size_t asked = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Page::setLastVerifyCodeTime(0);
        auto page = std::make_unique<Page>("RESETVC010", nullptr, LumEnterPasswordDialog::RequestFactory{},
                                           sim.gateway());
        page->show();
        ASSERT_TRUE(waitUntil([&] { return page->isVisible(); }));
        ASSERT_TRUE(page->verifyButton()->isEnabled());
        page->verifyButton()->click();
        ++asked;
        // Gone before the answer can reach the GUI thread.
        page.reset();
        if (row.reopened) {
            page = std::make_unique<Page>("RESETVC010", nullptr, LumEnterPasswordDialog::RequestFactory{},
                                          sim.gateway());
            page->show();
            EXPECT_TRUE(page->verifyButton()->isEnabled());
            EXPECT_TRUE(waitUntil([&] { return toastShows(row.toast); }, kDeadlineMs)) << row.toast.toStdString();
        } else {
            ASSERT_EQ(sim.entriesOf(kbusiness::HalvoBusiness::kSpecDevConfVCPath, asked).size(), asked);
            EXPECT_TRUE(waitUntil([&] { return Page::lastVerifyCodeTime() != 0; }, kDeadlineMs));
            page = std::make_unique<Page>("RESETVC010");
        }
        EXPECT_EQ(Page::lastVerifyCodeTime() != 0, row.counting);
        EXPECT_EQ(page->verifyButton()->isEnabled(), !row.counting);
        const QString text = page->verifyButton()->text();
        EXPECT_TRUE(row.counting ? text.startsWith(u8("重新获取(")) : text == u8("获取验证码")) << text.toStdString();
    }
}

// A refusal that comes while another answer's count-down runs leaves the
// button counting down.
TEST_F(PasswordReset, ARefusalLeavesARunningCountDownAlone) {
    Page page("RESETVC011");
    page.show();
    page.slotGetVerifyCode(0, std::string());
    page.slotGetVerifyCode(-80301, std::string());
    EXPECT_NE(Page::lastVerifyCodeTime(), 0);
    EXPECT_FALSE(page.verifyButton()->isEnabled());
    EXPECT_TRUE(page.verifyButton()->text().startsWith(u8("重新获取("))) << page.verifyButton()->text().toStdString();
    EXPECT_TRUE(waitUntil([] { return toastShows(LumEnterPasswordDialog::setPasswordFailureText(-80301)); }));
}

TEST_F(PasswordReset, ACountDownGoesOnInAPageOpenedLater) {
    // Seconds since the last code, and what a page opened then shows.
    struct Row {
        int64_t elapsed;
        const char* text;
        bool enabled;
    };
    const Row rows[] = {
        {20, "重新获取(40s)", false},
        {59, "重新获取(1s)", false},
        {60, "重新获取(0s)", false},
        {61, "获取验证码", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.elapsed);
        // A page built across a second's turn is built again.
        for (;;) {
            const int64_t now = QDateTime::currentSecsSinceEpoch();
            Page::setLastVerifyCodeTime(now - row.elapsed);
            Page page("RESETVC003");
            if (QDateTime::currentSecsSinceEpoch() != now) continue;
            EXPECT_EQ(page.verifyButton()->text(), u8(row.text));
            EXPECT_EQ(page.verifyButton()->isEnabled(), row.enabled);
            break;
        }
    }
    // The last count-down step: the button comes back one step after 0.
    Page::setLastVerifyCodeTime(QDateTime::currentSecsSinceEpoch() - 60);
    Page page("RESETVC003");
    page.show();
    QStringList seen;
    ASSERT_TRUE(waitUntil(
        [&] {
            const QString text = page.verifyButton()->text();
            if (seen.isEmpty() || seen.back() != text) seen << text;
            // Never usable while it counts.
            if (text.startsWith(u8("重新获取("))) {
                EXPECT_FALSE(page.verifyButton()->isEnabled());
            }
            return page.verifyButton()->isEnabled();
        },
        kDeadlineMs));
    EXPECT_EQ(seen.back(), u8("获取验证码"));
}

TEST_F(PasswordReset, TheFieldsAreCheckedAsTheyAreTyped) {
    ASSERT_NE(addDevice("RESETCHK01", true), nullptr);
    Page page("RESETCHK01");
    page.show();
    ASSERT_TRUE(waitUntil([&] { return page.isVisible(); }));
    EXPECT_FALSE(page.nextStepButton()->isEnabled());

    // The code: a seventh digit and a letter are taken back, with the text
    // of a wrong code; a short code shows nothing while typing.
    type(codeEdit(page), "1234567");
    EXPECT_EQ(codeEdit(page)->text(), "123456");
    EXPECT_EQ(codeError(page), u8("请输入正确的验证码"));
    codeEdit(page)->clear();
    type(codeEdit(page), "12345a");
    EXPECT_EQ(codeEdit(page)->text(), "12345");
    EXPECT_EQ(codeError(page), u8("请输入正确的验证码"));
    codeEdit(page)->backspace();
    EXPECT_EQ(codeError(page), QString());
    codeEdit(page)->clear();

    // The new password and its confirmation.
    type(newEdit(page), "abc");
    EXPECT_FALSE(page.nextStepButton()->isEnabled());
    EXPECT_FALSE(page.messageLabel()->text().isEmpty());
    newEdit(page)->clear();
    type(newEdit(page), kNewPassword);
    EXPECT_TRUE(page.messageLabel()->text().isEmpty());
    type(confirmEdit(page), "N3wPassword-0");
    EXPECT_EQ(page.messageLabel()->text(), u8("密码不一致"));
    EXPECT_FALSE(page.nextStepButton()->isEnabled());
    type(confirmEdit(page), "1");
    EXPECT_TRUE(page.messageLabel()->text().isEmpty());
    // A valid pair enables OK even while the code is missing; OK then asks
    // for the code.
    EXPECT_TRUE(page.nextStepButton()->isEnabled());
    page.nextStepButton()->click();
    EXPECT_EQ(codeError(page), u8("请输入验证码"));
    EXPECT_FALSE(page.isLoading());

    // An emptied confirmation is refused at OK, and its frame turns red.
    confirmEdit(page)->clear();
    EXPECT_FALSE(page.newPasswordWidget()->isValid());
    EXPECT_GT(pixelsNear(confirmEdit(page)->grab().toImage(), QColor("#FF3B30")), confirmEdit(page)->width());
    EXPECT_EQ(pixelsNear(newEdit(page)->grab().toImage(), QColor("#FF3B30")), 0);
    // Hidden, the pair holds nothing back.
    page.newPasswordWidget()->hide();
    EXPECT_TRUE(page.newPasswordWidget()->isValid());
}

TEST_F(PasswordReset, ADeviceNotActivatedTakes32Characters) {
    ASSERT_NE(addDevice("RESETNA001", false), nullptr);
    ASSERT_NE(addDevice("RESETAC001", true), nullptr);
    const QString long33 = QString("Aa1-").repeated(8) + "x";
    struct Row {
        const char* id;
        int kept;
    };
    for (const Row& row : {Row{"RESETNA001", 32}, Row{"RESETAC001", 33}}) {
        SCOPED_TRACE(row.id);
        Page page(row.id);
        page.show();
        type(newEdit(page), long33);
        EXPECT_EQ(newEdit(page)->text().size(), row.kept);
        EXPECT_EQ(page.messageLabel()->text().isEmpty(), row.kept == 33) << page.messageLabel()->text().toStdString();
    }
}

TEST_F(PasswordReset, TheDeviceTakesTheNewPasswordOnTheCode) {
    struct Row {
        const char* name;
        json rules;
        int result;
        QString toast;
    };
    const Row rows[] = {
        {"taken", json::array(), 1, u8("密码重置成功")},
        {"refused",
         json::array({{{"match", {{"section", "change_user_info"}}}, {"times", 1}, {"error_code", -40210}}}), -1,
         LumEnterPasswordDialog::setPasswordFailureText(-40210)},
    };
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(startCamera(row.rules)) << camera->error();
        const std::string id = "RESETDEV0" + std::to_string(++n);
        ASSERT_NE(addDevice(id, false), nullptr);
        int result = -1;
        bool stayedOpen = false;
        const bool shown = withModal<LumTitleStyleDialog>(
            [&] { result = showResetPasswordByVeriCodeDialog(nullptr, id, factory()); },
            [&](LumTitleStyleDialog* dialog) {
                auto* page = dialog->findChild<Page*>();
                ASSERT_NE(page, nullptr);
                EXPECT_EQ(dialog->findChild<QLabel*>("labelTitle")->text(), u8("忘记密码"));
                type(codeEdit(*page), kCode);
                type(newEdit(*page), kNewPassword);
                type(confirmEdit(*page), kNewPassword);
                ASSERT_TRUE(page->nextStepButton()->isEnabled());
                page->nextStepButton()->click();
                EXPECT_TRUE(page->isLoading());
                ASSERT_TRUE(waitUntil([&] { return !dialog->isVisible() || !page->isLoading(); }, kDeadlineMs));
                if (dialog->isVisible()) {
                    stayedOpen = true;
                    EXPECT_TRUE(waitUntil([&] { return toastShows(row.toast); })) << row.toast.toStdString();
                    dialog->findChild<QPushButton*>("btnExit")->click();
                }
            });
        ASSERT_TRUE(shown);
        EXPECT_EQ(stayedOpen, row.result != 1);
        EXPECT_EQ(result, row.result == 1 ? 1 : 2);
        if (row.result == 1) {
            EXPECT_TRUE(waitUntil([&] { return toastShows(row.toast); }));
        }
        // One change, without the old password, on the strength of the code.
        const auto sent = changes(1);
        ASSERT_EQ(sent.size(), 1u);
        const json body = json::parse(sent[0].value("body", std::string()));
        EXPECT_EQ(body["user_management"]["change_user_info"].value("verification", ""), "1") << sent[0].dump();
        if (row.result == 1) {
            const json& verdict = sent[0]["user_management"];
            EXPECT_EQ(verdict.value("old", ""), "reset") << sent[0].dump();
            EXPECT_EQ(verdict.value("matched", false), true) << sent[0].dump();
        }
    }
}

// The play page's password dialog: after a public-cloud login its forgot
// button opens the reset for the device, and the password dialog stays as it
// was when the reset ends; after a management-server login the code has no
// way to the phone, so the operator is told to ask the administrator.
struct ForgotPage : halvo::test::play::TestPlayPage {
    using PlayAbstractWidget::showEncryptPasswordDialog;
};

// Set in the fresh process that runs the public-cloud row.
constexpr const char* kCloudLoginRun = "HALVO_PLAY_RESET_CLOUD_LOGIN";

// Signs the registry's account manager in to `sim` as a public cloud. The
// manager goes through the process-wide gateway, which takes its endpoints
// when it is first used: only a process that has not used it yet can point
// it at the simulator.
void signRegistryInToCloud(halvo::test::login::LoginSim& sim) {
    namespace login = halvo::test::login;
    ASSERT_TRUE(sim.prepare()) << sim.error();
    ASSERT_TRUE(sim.useCloudCertificate()) << sim.error();
    ASSERT_TRUE(sim.start({{"mode", "cloud"}})) << sim.error();
    kbusiness::gateway::GatewayEndpoints endpoints = kbusiness::gateway::gatewayEndpoints();
    endpoints.businessCloudUrl = std::string("https://") + login::kHost;
    endpoints.port = sim.port();
    kbusiness::gateway::setGatewayEndpoints(endpoints);

    const std::shared_ptr<HalvoAccountManager> manager = ServiceRegistry::instance().accountManager();
    login::Awaited<int> logins;
    QObject receiver;
    QObject::connect(manager.get(), &HalvoAccountManager::signalLogin, &receiver,
                     [&logins](int code) { logins.set(code); }, Qt::DirectConnection);
    manager->loginCloud(login::kUser, login::kPassword, "", false);
    ASSERT_TRUE(logins.wait(kDeadlineMs));
    ASSERT_EQ(logins.value(), 0);
    ASSERT_TRUE(manager->isCloudLogin());
}

TEST_F(PasswordReset, ThePlayPagesPasswordDialogOpensTheResetAfterACloudLogin) {
    struct Row {
        const char* name;
        bool cloudLogin;
        bool resetOpens;
    };
    // The registry's account manager is in no cloud here; the cloud row runs
    // in a fresh process whose manager signs in to the simulated cloud.
    const Row rows[] = {
        {"management-server login", false, false},
        {"public-cloud login", true, true},
    };
    const bool cloudRun = std::getenv(kCloudLoginRun) != nullptr;
    halvo::test::login::LoginSim cloud;
    if (cloudRun) {
        signRegistryInToCloud(cloud);
        if (HasFatalFailure()) return;
    }
    ASSERT_NE(addDevice("RESETPLAY1", true), nullptr);
    const QString contactAdmin = u8("若忘记密码请联系管理员");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.cloudLogin != cloudRun) {
            if (row.cloudLogin) {
                const halvo::test::CommandResult run =
                    halvo::test::rerunCurrentTest({std::string(kCloudLoginRun) + "=1"});
                EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
            }
            continue;
        }
        ASSERT_EQ(ServiceRegistry::instance().accountManager()->isCloudLogin(), row.cloudLogin);
        ForgotPage page;
        bool resetShown = false;
        bool toastShown = false;
        bool stillOpen = false;
        int verdict = -1;
        const bool shown = withModal<LumEnterPasswordDialog>(
            [&] { verdict = page.showEncryptPasswordDialog("RESETPLAY1", false, u8("视频已加密")); },
            [&](LumEnterPasswordDialog* dialog) {
                ASSERT_TRUE(dialog->forgetPasswordButton()->isVisible());
                resetShown = withModal<LumTitleStyleDialog>(
                    [&] { dialog->forgetPasswordButton()->click(); },
                    [&](LumTitleStyleDialog* reset) {
                        EXPECT_EQ(reset->findChild<QLabel*>("labelTitle")->text(), u8("忘记密码"));
                        auto* resetPage = reset->findChild<Page*>();
                        ASSERT_NE(resetPage, nullptr);
                        EXPECT_TRUE(resetPage->isVisible());
                        EXPECT_TRUE(
                            resetPage->findChild<QLabel*>("labelPhoneNum")->text().startsWith(u8("为了设备安全")));
                        EXPECT_FALSE(reset->findChild<QPushButton*>("btnOK")->isVisible());
                        reset->findChild<QPushButton*>("btnExit")->click();
                    });
                if (!row.resetOpens) toastShown = waitUntil([&] { return toastShows(contactAdmin); });
                stillOpen = dialog->isVisible();
                dialog->slotBtnCancelClick();
            });
        LumEnterPasswordDialog::setPasswordResetFlow(nullptr);
        ASSERT_TRUE(shown);
        EXPECT_EQ(resetShown, row.resetOpens);
        EXPECT_EQ(toastShown, !row.resetOpens);
        EXPECT_TRUE(stillOpen);
        EXPECT_EQ(verdict, 0);
    }
}

}  // namespace
