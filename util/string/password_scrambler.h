#pragma once

#include <cstdint>
#include <string>

namespace kutil::string {

// The scrambled form of a device account password, which device requests
// send in place of the password itself. Output position i is a character
// of `table`, picked by combining password byte i with byte i of
// `fixedValue`; past the end of the shorter of the two, `filler` stands in.
// The output is as long as the longer of the two.
//
// The constants are settings: devices expect the values they were built
// with, so the application loads the right ones; the defaults are only a
// working set of the same shape.

enum class ScrambleCombine : uint8_t {
    Xor,  // index = password byte XOR fixed byte
    Sum,  // index = password byte + fixed byte
};

struct PasswordScramblerSettings {
    std::string fixedValue;  // 15 characters by default
    uint8_t filler = 0;
    ScrambleCombine combine = ScrambleCombine::Xor;
    std::string table;  // 255 characters by default; the index is taken modulo its length
};

PasswordScramblerSettings defaultPasswordScramblerSettings();

// The process-wide settings; safe from any thread.
PasswordScramblerSettings passwordScramblerSettings();
// False, and nothing changes, for an empty table or an unknown combine step.
bool setPasswordScramblerSettings(const PasswordScramblerSettings& settings);

// Replaces *out with the scrambled form of `password`; nothing for null `out`.
void scramblePassword(const std::string& password, std::string* out);

}  // namespace kutil::string
