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

// The failure text of a refused password: the lock and the time left when
// lockSeconds is above 0, else the attempts left once there are 3 or fewer.
QString getPasswordErrorText(int remainingAttempts, int lockSeconds);

// Whether the device could not be reached: the network layer's connect
// failures, a device that does not answer (-601202) and -600708.
bool isDeviceUnreachableError(int code);

// Whether the device refused the password: a refused or locked sign-in, a
// first sign-in and a ciphertext it cannot read.
bool isPasswordAuthError(int code);
