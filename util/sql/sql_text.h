#pragma once

#include <string>

namespace kutil::sql {

// A copy of `text` with every apostrophe doubled, for a single-quoted SQL
// literal. Statements of this program bind their values instead; this serves
// text that must stand in the SQL itself.
std::string escapeQuotes(const std::string& text);

}  // namespace kutil::sql
