#pragma once

#include <cstddef>
#include <cstdint>

#include "net/utils/error_text_registry.h"

namespace knet::utils {

// A run of codes from `first` down to `last` (first >= last), or one code.
struct ErrorCodeRange {
    int32_t first;
    int32_t last;
    constexpr ErrorCodeRange(int32_t only) : first(only), last(only) {}
    constexpr ErrorCodeRange(int32_t from, int32_t downTo) : first(from), last(downTo) {}
};

// One built-in category: every code it knows, the texts that the service
// documents, and the generic text for the codes it documents without one.
struct BuiltinErrorTexts {
    int32_t category;
    const char* genericText;      // null when every code has its own text
    const ErrorCodeRange* codes;  // null when the texts name every code
    size_t codeRangeCount;
    const ErrorTextRow* texts;
    size_t textCount;
};

// The six built-in categories in registration order: 1, 2, 3, 4, 5, 20.
const BuiltinErrorTexts* builtinErrorTexts(size_t* count);

// The table of a built-in category (an empty table for any other number).
// Built on first use, then never changed; lives until process exit.
const ErrorTextTable& builtinErrorTextTable(int32_t category);

// The text of a code that its service documents without one: the generic
// text followed by "（错误码：", the code and "）".
std::string genericErrorText(const char* genericText, int32_t code);

}  // namespace knet::utils
