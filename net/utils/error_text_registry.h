#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>

#include "net/utils/error.h"

namespace knet::utils {

// Code to user text (UTF-8) of one category.
using ErrorTextTable = std::unordered_map<int32_t, std::string>;

// One row of a constant code list.
struct ErrorTextRow {
    int32_t code;
    const char* text;
};

// Builds a table from a constant list; where a code stands twice the first
// text wins. Null texts are skipped.
ErrorTextTable makeErrorTextTable(const ErrorTextRow* rows, size_t count);

template <size_t N>
ErrorTextTable makeErrorTextTable(const ErrorTextRow (&rows)[N]) {
    return makeErrorTextTable(rows, N);
}

// Makes `table` the table of `category`, replacing an earlier one. The
// registry does not own the table: it must be complete before the call, stay
// unchanged afterwards and live until process exit. A null table makes every
// code of the category fall to the unknown-error text.
//
// Threads: registration and lookups may come from any thread; one mutex
// guards the category map, and tables are read without it.
void registerErrorTexts(int category, const ErrorTextTable* table);

// Registers the built-in tables of categories 1, 2, 3, 4, 5 and 20.
void registerBuiltinErrorTexts();

// The display text of `error`; never fails and is never empty. A code missing
// from its category's table gives "未知错误：" and the code; categories
// 6000 .. 6005 without a table give "网络错误".
std::string errorText(const knet::gateway::Error& error);

}  // namespace knet::utils
