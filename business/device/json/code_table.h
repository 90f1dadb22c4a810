#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace kbusiness::device::json {

// One row of a code table: a name the device (or a stored form) uses and the
// program's number for it. Tables are constexpr arrays of these, kept in the
// order the protocol lists them, since lookups take the first match.
struct NameCode {
    std::string_view name;
    int32_t code;
};

// Byte-wise lower-casing of ASCII letters, as the C library's tolower does
// in the "C" locale.
constexpr char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

constexpr bool equalsNoCaseAscii(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
    return true;
}

// The code of the first row whose name equals `name` (byte for byte).
template <size_t N>
constexpr std::optional<int32_t> codeOf(const NameCode (&table)[N], std::string_view name) {
    for (const NameCode& row : table)
        if (row.name == name) return row.code;
    return std::nullopt;
}

// The same, names compared without regard to ASCII case.
template <size_t N>
constexpr std::optional<int32_t> codeOfNoCase(const NameCode (&table)[N], std::string_view name) {
    for (const NameCode& row : table)
        if (equalsNoCaseAscii(row.name, name)) return row.code;
    return std::nullopt;
}

// The name of the first row carrying `code`, empty when none does.
template <size_t N>
constexpr std::string_view nameOf(const NameCode (&table)[N], int32_t code) {
    for (const NameCode& row : table)
        if (row.code == code) return row.name;
    return std::string_view();
}

}  // namespace kbusiness::device::json
