#pragma once

#include <cerrno>

namespace kmedia::codec {

// Whether a failed write's system error means the disk (or the user's
// quota on it) is full.
inline bool isDiskFullError(int error) { return error == ENOSPC || error == EDQUOT; }
// The same for the thread's last system error.
inline bool isDiskFullError() { return isDiskFullError(errno); }

}  // namespace kmedia::codec
