#pragma once

#include <cstdint>

// Result codes of transfers (category 6006): the errorCode of a finish, the
// code the user is shown. The underlying cause travels beside it as realError.
namespace kbusiness::transfer::error {

// A step, task or upload body part cannot be started or sent.
constexpr int32_t kCannotStart = -600601;
// Local storage is full.
constexpr int32_t kStorageFull = -600604;
// The answer was 404, or the recording does not exist.
constexpr int32_t kNotFound = -600608;
// Network error: client error, failed set-up or send, an answer outside 2xx.
constexpr int32_t kNetwork = -600609;
// Decryption produced no data, or a part lies outside the body.
constexpr int32_t kNoDecryptedData = -600610;
// The decryption key cannot be obtained.
constexpr int32_t kNoDecryptKey = -600614;
// A target or temporary file cannot be created.
constexpr int32_t kCannotCreateFile = -600619;
// A 2xx answer with neither a positive Content-Length nor a chunked body.
constexpr int32_t kNoBodyLength = -600621;
// No connection context at the start of a stage.
constexpr int32_t kNoContext = -600622;

}  // namespace kbusiness::transfer::error
