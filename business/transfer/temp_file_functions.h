#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "net/utils/error.h"

// Temporary download files and the moves that put finished files in place.
// Paths are the file system's bytes and split on '/'.
namespace kbusiness::transfer {

// Milliseconds since 1970 (CLOCK_REALTIME when empty).
using WallClockMs = std::function<int64_t()>;

// The finish callback of a download: (transfer id, errorCode, realError, path).
using FinishCallback = std::function<void(uint32_t id, knet::gateway::Error errorCode,
                                          knet::gateway::Error realError, const std::string& path)>;

// Most names tried when two temporary files fall into one millisecond, or a
// target's free name is taken between the look and the move.
constexpr int kMaxNameAttempts = 1000;

// path + "_" + the clock's milliseconds in decimal + ".tmp".
std::string makeTempFilePath(const std::string& path, const WallClockMs& clock = {});
// Creates every missing folder before the last '/'; failures are ignored.
void ensureParentDirectories(const std::string& path);
// The folders, then the temporary file itself, created empty and exclusively
// (O_CREAT|O_EXCL), so no two downloads ever share one: a name already taken
// gets "(1)", "(2)", ... before ".tmp". Empty when no file could be created.
std::string makeTempFilePathWithDirs(const std::string& path, const WallClockMs& clock = {});
// Removes a leading "file://".
void stripFileScheme(std::string& path);
// stripFileScheme, then deletes the file; a missing file is no error.
void removeFileUri(std::string& path);
// Deletes `path` while it is still the empty regular file that
// makeTempFilePathWithDirs made: a file anything has written into stays.
void removeUnusedTempFile(const std::string& path);
// stripFileScheme, then moves the file to the first free form of target
// (target, then name(1).ext, ...) without ever replacing a file. On success
// path becomes that name and the result is 0; otherwise path stays and the
// result is the negative errno.
int moveToUniqueTarget(std::string& path, const std::string& target);
// Cuts the text at its last "."; unchanged without one.
void cutAtLastDot(std::string& text);
// Replaces `finish` by one that first moves a download that succeeded under
// another name onto `target` when a file stands there, in one rename() that
// replaces it. A failed move keeps both files and reports -600619 with the
// negative errno and the path the download was written to. When requesters
// that joined one download each wrapped its finish, the first moves the
// file and the later ones report that success, as long as the target is
// still the file that was moved.
void wrapFinishWithRename(FinishCallback& finish, const std::string& target);

}  // namespace kbusiness::transfer
