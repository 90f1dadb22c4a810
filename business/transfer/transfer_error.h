#pragma once

#include <cstdint>

// Result codes of transfers (category 6006): the errorCode of a finish, the
// code the user is shown. The underlying cause travels beside it as realError.
namespace kbusiness::transfer::error {

// A step, task or upload body part cannot be started or sent.
constexpr int32_t kCannotStart = -600601;
// Local storage is full.
constexpr int32_t kStorageFull = -600604;
// Network error: client error, failed set-up or send, an answer outside 2xx.
constexpr int32_t kNetwork = -600609;
// A target or temporary file cannot be created.
constexpr int32_t kCannotCreateFile = -600619;
// No connection context at the start of a stage.
constexpr int32_t kNoContext = -600622;

}  // namespace kbusiness::transfer::error
