#pragma once

#include <QString>

// The user text of an error code: the client's own text; for the network's
// connect failures the error catalogue's texts; else the network layer's
// text of the code. With genericFailure, a code no table knows gives the
// catalogue's "操作失败" (and 0 "操作成功") instead of the unknown-error text
// with the bare code; every page wants that, so it is the default.
//
// Threads: no state of its own; any thread once the texts are registered.
QString getErrorMessageText(int code, bool genericFailure = true);
