// The password dialog's set modes: the new password typed twice with its
// strength shown, the rows each mode offers, and the change sent to the
// simulated camera (first password, recorder's factory password, media
// encryption switched on, several devices), with what the dialog then shows
// and returns.

// The device road first: its headers use "signals" as a plain name.
// clang-format off
#include "tests/business/device/direct_road.h"
#include "business/device/device_module_capabilities.h"
#include "business/halvo/halvo_device_info_manager.h"
#include "ui/deviceSetting/lum_enter_password_dialog.h"
// clang-format on

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <map>

#include "ui/widgets/lum_password_level_widget.h"
#include "tests/app/play/password_form_checks.h"
#include "tests/support/gui/gui_session.h"

namespace {

using halvo::test::gui::waitUntil;
using halvo::test::play::pixelsNear;
using halvo::test::play::type;
using nlohmann::json;
using Dialog = LumEnterPasswordDialog;

// Upper limit for the wait in operate() on the camera's answer. The waits for a dialog to appear
// use waitUntil's own default.
constexpr int kDeadlineMs = 60000;
// This test's own factory password (15 characters, as the setting's).
constexpr const char* kFactoryPassword = "Fact0ryTest-015";
// operate() types this into both fields and startCamera() lists it under new_passwords in the
// camera's scenario, so both sides must use this one constant. Its 14 characters stay below the 32
// that a device without reported activation takes.
constexpr const char* kNewPassword = "N3wPassword-01";

QString u8(const char* text) { return QString::fromUtf8(text); }

// isVisible() is true only when the ancestors are shown too, so the dialog has to be on screen
// before this is asked. A name that is not found gives false, just like a hidden row.
bool shown(const QWidget* dialog, const char* name) {
    const QWidget* child = dialog->findChild<QWidget*>(QLatin1String(name));
    return child && child->isVisible();
}

// Its password fields (the line edit's own header is not free of Qt's
// keywords).
QLineEdit* passwordOf(const QWidget& dialog) { return dialog.findChild<QLineEdit*>("passwordEdit"); }
QLineEdit* confirmOf(const QWidget& dialog) { return dialog.findChild<QLineEdit*>("confirmEdit"); }

// The id is not created here, so the rows have to follow from the mode alone. The same dialog is
// then used to check the title bar's style and its close button.
TEST(PasswordDialogSetModes, EachModeShowsItsRows) {
    struct Case {
        int mode;
        int height;
        bool userName, confirm, cancel, forgot;
    };
    // The height follows the rows: 260 with either the user name or the confirmation, 300 with
    // both. Only the recorder's mode has no Cancel, and no mode here offers the forgotten-password
    // button.
    const Case cases[] = {
        {Dialog::VerifyPassword, 260, true, false, true, false},
        {Dialog::SetPasswordEnableEncryption, 300, true, true, true, false},
        {Dialog::SetPassword, 300, true, true, true, false},
        {Dialog::SetRecorderInitialPassword, 260, false, true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        Dialog dialog({"NOSUCHDEVICE"}, c.mode);
        dialog.show();
        ASSERT_TRUE(waitUntil([&] { return dialog.isVisible(); }));
        EXPECT_EQ(dialog.size(), QSize(Dialog::kWidth, c.height));
        EXPECT_EQ(shown(&dialog, "userNameWidget"), c.userName);
        EXPECT_EQ(shown(&dialog, "confirmWidget"), c.confirm);
        EXPECT_EQ(dialog.cancelButton()->isVisible(), c.cancel);
        EXPECT_EQ(dialog.forgetPasswordButton()->isVisible(), c.forgot);
        // Nothing has been typed yet, so OK starts disabled in every mode.
        EXPECT_FALSE(dialog.okButton()->isEnabled());
        if (c.mode == Dialog::SetRecorderInitialPassword) {
            EXPECT_EQ(dialog.findChild<QLabel*>("labelTip")->text(), u8("为了录像机安全，请设置管理员密码："));
        }
        // The caller's title style is what the bar shows.
        dialog.setTitleStyleSheet("QWidget#titleWidget{background-color: #123456;}");
        const QImage bar = dialog.findChild<QWidget*>("titleWidget")->grab().toImage();
        // More than half of the bar in the given colour is enough, which leaves room for whatever
        // else is drawn on it.
        EXPECT_GT(pixelsNear(bar, QColor("#123456")), bar.width() * bar.height() / 2);
        // The title-bar close still answers 0 where Cancel is gone.
        dialog.findChild<QPushButton*>("btnExit")->click();
        EXPECT_EQ(dialog.result(), 0);
    }
}

// One dialog goes through all the steps, and later steps use what earlier ones left in the fields:
// the confirmation is compared with the abcdEFGH12 that survived the refused character. Keep the
// order when adding a step.
TEST(PasswordDialogSetModes, TheFieldsAreCheckedAsTheyAreTyped) {
    // An activated recorder: new passwords of up to 64 characters.
    auto device = kbusiness::HalvoBusiness::HalvoDeviceInfoManager::instance().createNewDevice("SETPWACT01", "", -1, 0);
    ASSERT_NE(device, nullptr);
    device->setDeviceType(1);
    device->setActivated(true);
    Dialog dialog({"SETPWACT01"}, Dialog::SetPassword);
    dialog.show();
    ASSERT_TRUE(waitUntil([&] { return dialog.isVisible(); }));
    QLineEdit* password = passwordOf(dialog);
    QLineEdit* confirm = confirmOf(dialog);

    // OK waits for both fields.
    type(password, "abcdefgh");
    // The first field is filled but the confirmation is still empty.
    EXPECT_FALSE(dialog.okButton()->isEnabled());
    // Eight lower-case letters are long enough but of one kind only, and the rule asks for at
    // least two kinds.
    EXPECT_EQ(dialog.message(), u8("密码应包含数字、大写字母、小写字母、英文字符中的至少2种"));
    password->clear();

    // Strength as the rule gives it, shown in the meter's colour.
    struct Strength {
        const char* text;
        int level;
        const char* colour;
    };
    // Length counts as well as variety. Eight letters in two cases are weak; adding digits up to
    // 12 characters gives medium, and a 13th character of the same three kinds gives strong. The
    // last text has four kinds but only 4 characters, so it has no level at all.
    const Strength strengths[] = {
        {"abcdEFGH", LumPasswordLevelWidget::Weak, "#F46055"},
        {"abcdEFGH1234", LumPasswordLevelWidget::Medium, "#FF9C33"},
        {"abcdEFGH12345", LumPasswordLevelWidget::Strong, "#34C759"},
        {"aB1-", LumPasswordLevelWidget::None, nullptr},
    };
    for (const Strength& s : strengths) {
        SCOPED_TRACE(s.text);
        // setText() emits textChanged but not textEdited, and the level is read straight
        // afterwards, so the meter has to follow changes made by code too, without waiting.
        password->setText(QString::fromLatin1(s.text));
        EXPECT_EQ(dialog.passwordLevelWidget()->level(), s.level);
        const QImage picture = dialog.passwordLevelWidget()->grab().toImage();
        // All three colours are looked for each time, so a wrong extra bar fails as well as a
        // missing one. For medium, #FF9C33 must be there and the other two must not. A null colour
        // expects none of them and is tested before it could be compared as a string.
        for (const char* bar : {"#F46055", "#FF9C33", "#34C759"}) {
            // Only the level's own bar colour is painted; none below 8 characters.
            EXPECT_EQ(pixelsNear(picture, QColor(bar)) > 0, s.colour && QString(bar) == s.colour) << bar;
        }
    }
    // Too short for the rule: its text, and no strength.
    EXPECT_FALSE(dialog.message().isEmpty());

    // A character outside printable ASCII is taken back.
    password->setText("abcdEFGH12");
    // The field already holds an acceptable password, so the message can only come from the added
    // character.
    type(password, u8("é"));
    EXPECT_EQ(password->text(), "abcdEFGH12");
    EXPECT_EQ(dialog.message(), u8("密码含有非法字符，请重新输入"));

    // The confirmation must match, letter case included.
    type(confirm, "ABCDefgh12");
    // OK depends on both fields being filled, not on their being equal. The mismatch is shown as a
    // message and stops the change only in submit().
    EXPECT_TRUE(dialog.okButton()->isEnabled());
    EXPECT_EQ(dialog.message(), u8("密码不一致"));
    // submit() must stop at the mismatch before any request goes out: the dialog is not loading
    // afterwards and the message stays.
    dialog.submit();
    EXPECT_FALSE(dialog.isLoading());
    EXPECT_EQ(dialog.message(), u8("密码不一致"));
    confirm->setText("abcdEFGH12");
    EXPECT_TRUE(dialog.message().isEmpty());

    // 64 characters, not a 65th.
    password->setText(QString(63, 'a') + "B");
    // 63 letters and the B make exactly 64, in two kinds so that only the length can be objected
    // to. The typed c would be the 65th and is dropped.
    type(password, "c");
    EXPECT_EQ(password->text().size(), 64);
    EXPECT_EQ(dialog.message(), u8("最多输入64位字符，密码过长"));

    // Closing leaves nothing typed behind.
    dialog.slotBtnCancelClick();
    EXPECT_TRUE(password->text().isEmpty());
    EXPECT_TRUE(confirm->text().isEmpty());
}

// With several devices the tightest limit counts: the activated one would allow 64 characters, the
// other only 32.
TEST(PasswordDialogSetModes, ADeviceNotActivatedTakes32Characters) {
    auto active = kbusiness::HalvoBusiness::HalvoDeviceInfoManager::instance().createNewDevice("SETPWACT02", "", -1, 0);
    ASSERT_NE(active, nullptr);
    active->setDeviceType(1);
    active->setActivated(true);
    // A camera that has not reported its activation.
    ASSERT_NE(kbusiness::HalvoBusiness::HalvoDeviceInfoManager::instance().createNewDevice("SETPWNEW01", "", -1, 0),
              nullptr);
    // The activated device comes first, so a limit taken from the first id alone would be 64 and
    // the c typed below would be accepted.
    Dialog dialog({"SETPWACT02", "SETPWNEW01"}, Dialog::SetPassword);
    const QString full = QString(31, 'a') + "B";
    passwordOf(dialog)->setText(full);
    EXPECT_TRUE(dialog.message().isEmpty());
    type(passwordOf(dialog), "c");
    EXPECT_EQ(passwordOf(dialog)->text(), full);
    EXPECT_EQ(dialog.message(), u8("最多输入32位字符，密码过长"));
}

// Runs the dialog against simulated cameras. startCamera() sets up the camera, addDevice()
// registers a device, factory() turns the dialog's requests into ones for that camera, operate()
// plays the user, and logged() reads back what the camera received. The marks the dialog sets land
// in the two maps.
class PasswordDialogChange : public ::testing::Test {
protected:
    // The factory password is static in the dialog class and would leak into later tests. The road
    // is shut down here because members are destroyed in reverse order, which would take the
    // cameras away before it.
    void TearDown() override {
        Dialog::setRecorderFactoryPassword(factoryBefore);
        road.shutdown();
    }

    // A fresh camera with its admin password and the rules given.
    static bool startCamera(std::unique_ptr<halvo::test::device::LoginCamera>& camera, const std::string& password,
                            const json& rules = json::array()) {
        // Stored before start() so that a caller can still read error() when starting fails. In
        // the loops this also replaces the previous case's camera, so each case reads a log of its
        // own.
        camera = std::make_unique<halvo::test::device::LoginCamera>();
        const json scenario = {{"user_management", {{"new_passwords", {kNewPassword}}}}, {"rules", rules}};
        // An empty password gives "admin=", an account without one; the log then shows the old
        // password as "unset".
        return camera->start({"--account", "admin=" + password}, false, scenario);
    }
    bool startCamera(const std::string& password, const json& rules = json::array()) {
        return startCamera(cameraOne, password, rules);
    }
    std::shared_ptr<kbusiness::HalvoBusiness::HalvoDeviceInfo> addDevice(const std::string& id, bool mediaEncrypt) {
        auto device = kbusiness::HalvoBusiness::HalvoDeviceInfoManager::instance().createNewDevice(id, "", -1, 0);
        if (!device) return nullptr;
        // The marks are reported by MAC, so deriving it from the id lets a test tell which device
        // was marked.
        device->setMac("MAC-" + id);
        auto spec = std::make_shared<kbusiness::device::DeviceModuleSpec>();
        spec->mediaEncrypt = mediaEncrypt;
        device->setMainModuleSpec(spec);
        return device;
    }
    // The lambda keeps the fixture's this pointer, so the dialog must not outlive the test body.
    // An id ending in "B" needs cameraTwo to be started first, since the pointer is used
    // unchecked.
    Dialog::RequestFactory factory() {
        return [this](const auto& device) -> std::shared_ptr<kbusiness::device::DeviceRequest> {
            // Sent as through a server, not as a login of its own. Devices
            // whose id ends in "B" are behind the second camera.
            const std::string& id = device->getDeviceId();
            const auto& behind = (!id.empty() && id.back() == 'B') ? cameraTwo : cameraOne;
            auto param = behind->param("", "admin", id);
            param->directConnection = 0;
            return road.request(param);
        };
    }
    // Types the new password twice, presses OK and waits for the answer.
    void operate(Dialog& dialog) {
        dialog.show();
        // A failed ASSERT leaves only this helper; the calling test carries on with its own
        // checks.
        ASSERT_TRUE(waitUntil([&] { return dialog.isVisible(); }));
        type(passwordOf(dialog), kNewPassword);
        type(confirmOf(dialog), kNewPassword);
        ASSERT_TRUE(dialog.okButton()->isEnabled());
        dialog.okButton()->click();
        ASSERT_TRUE(waitUntil([&] { return !dialog.isLoading(); }, kDeadlineMs));
    }
    // The camera's logged requests whose body does `kind`.
    static std::vector<json> logged(const halvo::test::device::LoginCamera& camera, const char* module,
                                    const char* command, size_t atLeast) {
        std::vector<json> out;
        for (const json& entry : camera.entries(atLeast)) {
            // Exceptions are switched off here: a missing or malformed body becomes a discarded
            // value, fails is_object() and is skipped.
            const json body = json::parse(entry.value("body", std::string()), nullptr, false);
            if (body.is_object() && body.contains(module) && body[module].is_object() &&
                body[module].contains(command))
                out.push_back(entry);
        }
        return out;
    }
    std::vector<json> logged(const char* module, const char* command, size_t atLeast) {
        return logged(*cameraOne, module, command, atLeast);
    }
    // The order matters: the first callback fills correct, the second authenticated. Both write to
    // the fixture, which has to outlive the dialog.
    EncryptPasswordMarks recordingMarks() {
        return {[this](const std::string& mac, bool on) { correct[mac] = on; },
                [this](const std::string& mac, bool on) { authenticated[mac] = on; }};
    }
    // Read while the fixture is being built, before a test body can change it, so TearDown() has
    // the original to put back.
    const std::string factoryBefore = Dialog::recorderFactoryPassword();
    halvo::test::device::DirectRoad road;
    std::unique_ptr<halvo::test::device::LoginCamera> cameraOne, cameraTwo;
    // Touched by the change task; read once the dialog has answered.
    std::map<std::string, bool> correct, authenticated;
};

TEST_F(PasswordDialogChange, AFirstPasswordIsSetAndMarkedCorrect) {
    ASSERT_TRUE(startCamera("")) << cameraOne->error();
    ASSERT_NE(addDevice("SETPW00001", false), nullptr);
    Dialog dialog({"SETPW00001"}, Dialog::SetPassword, nullptr, factory());
    dialog.setMarks(recordingMarks());
    operate(dialog);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), 1);
    const auto changes = logged("user_management", "change_user_info", 1);
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0]["user_management"].value("old", ""), "unset") << changes[0].dump();
    EXPECT_EQ(changes[0]["user_management"].value("matched", false), true) << changes[0].dump();
    // Comparing the whole map also shows that no other device was marked.
    EXPECT_EQ(correct, (std::map<std::string, bool>{{"MAC-SETPW00001", true}}));
    // No media encryption: no authentication mark.
    EXPECT_TRUE(authenticated.empty());
    EXPECT_TRUE(passwordOf(dialog)->text().isEmpty());
    EXPECT_TRUE(confirmOf(dialog)->text().isEmpty());
}

TEST_F(PasswordDialogChange, ARecorderLeavesItsFactoryPassword) {
    // This mode has no field for the current password, so the dialog takes it from this setting.
    // The first case's camera holds the same one and accepts; the second holds another and logs it
    // as "wrong".
    Dialog::setRecorderFactoryPassword(kFactoryPassword);
    struct Case {
        const char* name;
        const char* cameraPassword;
        json rules;
        int result;
        bool open;
        QString message;
    };
    const Case cases[] = {
        {"on the factory password", kFactoryPassword, json::array(), 1, false, {}},
        {"already changed", "Some0ther-pass", json::array(), 0, true,
         Dialog::setPasswordFailureText(-40401)},
        // Out of reach: the dialog waits quietly for another try.
        {"unreachable", kFactoryPassword,
         json::array({{{"match", {{"section", "change_user_info"}}}, {"error_code", Dialog::kDeviceUnreachable}}}), 0,
         true, {}},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(startCamera(c.cameraPassword, c.rules)) << cameraOne->error();
        const std::string id = "SETPWNVR0" + std::to_string(++n);
        ASSERT_NE(addDevice(id, false), nullptr);
        Dialog dialog({id}, Dialog::SetRecorderInitialPassword, nullptr, factory());
        operate(dialog);
        EXPECT_EQ(dialog.isVisible(), c.open);
        EXPECT_EQ(dialog.result(), c.result);
        EXPECT_EQ(dialog.message(), c.message);
        const auto changes = logged("user_management", "change_user_info", 1);
        // Exactly one request, in the unreachable case too: the rule's error does not make the
        // dialog try again by itself.
        ASSERT_EQ(changes.size(), 1u);
        if (c.rules.empty()) {
            // The factory password went as the current one.
            EXPECT_EQ(changes[0]["user_management"].value("old", ""), c.result == 1 ? "matched" : "wrong") << changes[0].dump();
        }
        if (c.open) dialog.slotBtnCancelClick();
    }
}

TEST_F(PasswordDialogChange, MediaEncryptionIsSwitchedOnAfterThePassword) {
    struct Case {
        const char* name;
        json rules;
        int result;
    };
    // The rule matches only a set of media_encrypt, so the password change before it still
    // succeeds. Result 2 stands for that half success, and the dialog closes as it does for 1.
    const Case cases[] = {
        {"switched on", json::array(), 1},
        {"the switch refused", json::array({{{"match", {{"method", "set"}, {"section", "media_encrypt"}}},
                                             {"error_code", -40210}}}),
         2},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(startCamera("", c.rules)) << cameraOne->error();
        const std::string id = "SETPWENC0" + std::to_string(++n);
        ASSERT_NE(addDevice(id, true), nullptr);
        // The maps belong to the fixture, not to the case. Without clearing, the first case's
        // marks would still be there when the second expects none.
        correct.clear();
        authenticated.clear();
        Dialog dialog({id}, Dialog::SetPasswordEnableEncryption, nullptr, factory());
        dialog.setMarks(recordingMarks());
        operate(dialog);
        EXPECT_FALSE(dialog.isVisible());
        EXPECT_EQ(dialog.result(), c.result);
        // Two entries are asked for because the password change and the switch are separate
        // requests.
        const auto switches = logged("cet", "media_encrypt", 2);
        ASSERT_EQ(switches.size(), 1u);
        EXPECT_EQ(json::parse(switches[0].value("body", ""))["cet"]["media_encrypt"]["enabled"], "on");
        // The password took in both cases; only a full success marks it.
        const auto changes = logged("user_management", "change_user_info", 1);
        ASSERT_EQ(changes.size(), 1u);
        EXPECT_EQ(changes[0]["user_management"].value("matched", false), true) << changes[0].dump();
        const std::map<std::string, bool> marked = c.result == 1 ? std::map<std::string, bool>{{"MAC-" + id, true}}
                                                                  : std::map<std::string, bool>{};
        EXPECT_EQ(correct, marked);
        EXPECT_EQ(authenticated, marked);
    }
}

// A rule matches the kind of request, not the device, so each device gets its own camera to let
// one refuse while the other accepts.
TEST_F(PasswordDialogChange, SeveralDevicesReportWhatDidNotChange) {
    struct Case {
        const char* name;
        int refusals;
        int result;
    };
    const Case cases[] = {
        {"all changed", 0, 1},
        {"one refused", 1, Dialog::kSomeNotChanged},
        {"both refused", 2, Dialog::kNoneChanged},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const json refuse = json::array({{{"match", {{"section", "change_user_info"}}}, {"error_code", -40210}}});
        // Refusals fill up from the first camera: with 1 only the "A" device is refused, with 2
        // both are. That is why the single mark in the middle case must belong to the second
        // device.
        ASSERT_TRUE(startCamera("", c.refusals >= 1 ? refuse : json::array())) << cameraOne->error();
        ASSERT_TRUE(startCamera(cameraTwo, "", c.refusals >= 2 ? refuse : json::array())) << cameraTwo->error();
        const std::string first = "SETPWTWO" + std::to_string(++n) + "A";
        const std::string second = "SETPWTWO" + std::to_string(n) + "B";
        ASSERT_NE(addDevice(first, false), nullptr);
        ASSERT_NE(addDevice(second, false), nullptr);
        correct.clear();
        Dialog dialog({first, second}, Dialog::SetPassword, nullptr, factory());
        dialog.setMarks(recordingMarks());
        operate(dialog);
        // Both devices were asked.
        EXPECT_EQ(logged(*cameraOne, "user_management", "change_user_info", 1).size(), 1u);
        // A refusal by the first device must not keep the second from being asked.
        EXPECT_EQ(logged(*cameraTwo, "user_management", "change_user_info", 1).size(), 1u);
        if (c.result == 1) {
            EXPECT_FALSE(dialog.isVisible());
            EXPECT_EQ(dialog.result(), 1);
        } else {
            EXPECT_TRUE(dialog.isVisible());
            EXPECT_EQ(dialog.message(), Dialog::setPasswordFailureText(c.result));
            // Without this, an empty failure text would match an empty message and the check above
            // would prove nothing.
            EXPECT_FALSE(dialog.message().isEmpty());
            dialog.slotBtnCancelClick();
        }
        // One mark for each device that changed: 2, 1 and 0 over the three cases.
        EXPECT_EQ(correct.size(), static_cast<size_t>(2 - c.refusals));
        if (c.refusals == 1) {
            EXPECT_EQ(correct.count("MAC-" + second), 1u);
        }
    }
}

}  // namespace
