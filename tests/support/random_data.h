#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace halvo::test {

// `count` byte strings of random content, their lengths spread over
// 0..maxLength (the first ones 0, 1, 2 ... so short cases are always there),
// drawn from `seed`.
std::vector<std::string> randomBuffers(uint32_t seed, size_t count, size_t maxLength);

// One line per buffer with its bytes as lower-case hex (an empty buffer
// gives an empty line): the form to hand many buffers to one oracle call.
std::string hexLines(const std::vector<std::string>& buffers);

// Splits a tool's output into lines, without their line ends.
std::vector<std::string> outputLines(const std::string& text);

}  // namespace halvo::test
