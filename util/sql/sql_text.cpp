#include "util/sql/sql_text.h"

namespace kutil::sql {

std::string escapeQuotes(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        out += c;
        if (c == '\'') out += '\'';
    }
    return out;
}

}  // namespace kutil::sql
