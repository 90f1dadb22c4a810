#pragma once

#include <cerrno>

namespace kmedia::codec {

// Whether a failed write's system error means the disk (or the user's
// quota on it) is full.
inline bool isDiskFullError(int error) { return error == ENOSPC || error == EDQUOT; }

}  // namespace kmedia::codec
