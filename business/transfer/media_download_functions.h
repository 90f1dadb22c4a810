#pragma once

#include <cstdint>
#include <string>

// What the player-driven downloads share: the transfer error of a player's
// finish reason, and the temporary file an interrupted download left beside
// its target. Stateless; safe on any thread.
namespace kbusiness::transfer {

namespace error {
// The device's storage failed.
constexpr int32_t kDeviceStorage = -600607;
// The device refused the password.
constexpr int32_t kPasswordRefused = -600612;
}  // namespace error

// A player's finish reason as the transfer error shown to the user:
// 0 and above success; storage, password and missing-recording reasons
// their own codes; any other negative reason a network error.
int32_t toTransferError(int32_t reason);

// The temporary file of an interrupted download of `targetPath`, or empty.
// An entry of the target's folder counts when it is a file whose name starts
// with the target's base name (the name without its last extension)
// followed by "." or "_", and ends in ".tmp": "clip.tmp" and
// "clip.mp4_1700000000000.tmp" belong to "clip.mp4", "myclip.mp4_1.tmp"
// does not. A temporary file whose index ("X.tmpinfo.bin" beside "X.tmp")
// stands beside it is preferred; among equals the newest wins (then the
// greatest name). A folder that cannot be listed gives empty.
// With `ownNamesOnly` only the names a download of this very target is
// written under count (its file name, then "_"): "clip_2.mp4_1.tmp" or
// "clip.ts_1.tmp" are another target's, whose files must be neither
// continued nor touched by a download of "clip.mp4".
std::string findUnfinishedDownload(const std::string& targetPath, bool ownNamesOnly = false);

}  // namespace kbusiness::transfer
