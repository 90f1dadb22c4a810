#pragma once

#include <memory>
#include <string>

#include "ui/deviceSetting/lum_enter_password_dialog.h"

class QWidget;
namespace knet::gateway {
class ServiceGateway;
}

// The forgotten-password dialog over `parent` for `deviceId`: titled
// "忘记密码", with a LumResetPasswordByVeriCodeWidget whose own buttons
// drive it. Run modally; returns its result (1 after a reset, 2 when
// closed). `factory` and `cloud` as the page takes them.
int showResetPasswordByVeriCodeDialog(QWidget* parent, const std::string& deviceId,
                                      LumEnterPasswordDialog::RequestFactory factory = {},
                                      std::shared_ptr<knet::gateway::ServiceGateway> cloud = {});
