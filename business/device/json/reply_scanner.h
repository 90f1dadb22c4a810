#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "business/device/json/member_renamer.h"
#include "business/device/json/read_status.h"
#include "net/gateway/bounded_json.h"

namespace kbusiness::device::json {

// A forward scanner over the text of one JSON document, for readers that
// take a reply's members as they come instead of building its document
// first. It accepts only what the JSON library's parser accepts, and gives
// the same values; where the two could differ in the slightest (integers of
// more than 18 digits, numbers that overflow or underflow a double, a byte
// order mark) it gives up, so that a caller can hand the text to the
// library instead. Every method returns false for text it does not take.
class ReplyScanner {
public:
    // The same bound on nested arrays and objects as every parser of
    // outside JSON.
    static constexpr size_t kMaxDepth = knet::gateway::kMaxJsonDepth;

    explicit ReplyScanner(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

    // The next character after white space; 0 at the end of the text.
    char peek() {
        skipSpace();
        return p_ < end_ ? *p_ : '\0';
    }
    // True when only white space is left.
    bool atEnd() {
        skipSpace();
        return p_ == end_;
    }
    const char* position() const { return p_; }

    // Consumes the '{' or '[' that peek() found; false past the depth bound.
    bool open() {
        if (++depth_ > kMaxDepth) return false;
        ++p_;
        return true;
    }
    // Right after open(): true when the container is empty (then consumed).
    bool closesAt(char close) {
        if (peek() != close) return false;
        ++p_;
        --depth_;
        return true;
    }
    // After a member or an element: 1 when a ',' announces another (consumed),
    // 0 when `close` ends the container (consumed), -1 for anything else.
    int next(char close) {
        const char c = peek();
        if (c == ',') {
            ++p_;
            return 1;
        }
        if (c == close) {
            ++p_;
            --depth_;
            return 0;
        }
        return -1;
    }

    // A member name and the ':' after it. `name` views the text, or
    // `scratch` when the name had escapes.
    bool readKey(std::string_view& name, std::string& scratch) {
        if (peek() != '"' || !readString(name, scratch)) return false;
        if (peek() != ':') return false;
        ++p_;
        return true;
    }

    // The string that peek() found ('"'), decoded, viewed as for readKey.
    bool readString(std::string_view& out, std::string& scratch);

    // Checks and passes over one value of any kind.
    bool skipValue();

    // One string, number, true, false or null, as the library's parser
    // would store it; false for an array or an object.
    bool readScalar(Json& out);

    // Any value, as the library's parser would store it, member names
    // rewritten by `renamer` (may be null).
    bool readValue(Json& out, const MemberRenamer* renamer);

    // The literal "null", which peek() found the 'n' of.
    bool skipNull() { return literal("null"); }

private:
    void skipSpace() {
        while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
    }
    bool literal(std::string_view word);
    bool readNumber(Json& out);
    bool readSlowString(const char* start, const char* stop, std::string_view& out, std::string& scratch);

    const char* p_;
    const char* end_;
    size_t depth_ = 0;
    std::string skipped_;  // the texts of strings passed over that had escapes
};

}  // namespace kbusiness::device::json
