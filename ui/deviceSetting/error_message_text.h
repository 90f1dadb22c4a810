#pragma once

#include <QString>

// The user text of an error code: its registered text; for the network's
// connect failures their fixed texts; else the network layer's text of the
// code. With genericFailure, a code no table knows gives "操作失败" (and 0
// "操作成功") instead of the unknown-error text with the bare code.
//
// Threads: no state of its own; any thread once the texts are registered.
QString getErrorMessageText(int code, bool genericFailure);
