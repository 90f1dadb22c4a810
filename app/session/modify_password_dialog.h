#pragma once

#include <memory>

class HalvoAccountManager;
class QWidget;

// "修改密码" over `parent`: the change-password page of the signed-in
// account in a modal titled dialog, whose buttons are the page's own.
// Returns once the dialog ends: whether the password was changed. GUI thread.
bool runModifyPasswordDialog(QWidget* parent, std::shared_ptr<HalvoAccountManager> accounts);
