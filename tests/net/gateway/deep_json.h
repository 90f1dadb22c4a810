#pragma once

// Hostile JSON for the tests of every parser of outside JSON: documents
// nested far past the parsers' bound, which the JSON library reads but
// cannot write out again without overflowing the stack.

#include <cstddef>
#include <string>

namespace halvo::test::gateway {

// `depth` arrays (or objects with one member "a") one inside the other
// around `core`.
inline std::string nestedJson(size_t depth, bool objects = false, const std::string& core = "1") {
    std::string text;
    text.reserve(depth * (objects ? 6 : 2) + core.size());
    for (size_t i = 0; i < depth; ++i) text += objects ? "{\"a\":" : "[";
    text += core;
    for (size_t i = 0; i < depth; ++i) text += objects ? "}" : "]";
    return text;
}

// Levels of the hostile replies: 200 KB of brackets.
constexpr size_t kHostileDepth = 100000;

// `head` + a value nested kHostileDepth deep + `tail`, say
// hostileReply(R"({"error_code":0,"content":)", "}").
inline std::string hostileReply(const std::string& head, const std::string& tail) {
    return head + nestedJson(kHostileDepth) + tail;
}

}  // namespace halvo::test::gateway
