/*
 * Fills the type, size and time of a FileEntry from one statx call, leaving the name to the
 * caller.
 */
#include "util/file/file_stat.h"

#include <fcntl.h>
#include <sys/stat.h>

namespace kutil::file {

bool statEntry(int dirFd, const std::string& name, FileEntry* out) {
    struct statx stx {};
    if (::statx(dirFd, name.c_str(), AT_STATX_SYNC_AS_STAT, STATX_BASIC_STATS | STATX_BTIME,
                &stx) != 0) {
        return false;
    }
    out->type = S_ISDIR(stx.stx_mode) ? FileEntry::kDirectory : 0;
    out->size = stx.stx_size;
    // A successful statx may still lack the creation time; stx_mask tells whether it was filled
    // in.
    out->time = (stx.stx_mask & STATX_BTIME) ? stx.stx_btime.tv_sec : stx.stx_mtime.tv_sec;
    return true;
}

}  // namespace kutil::file
