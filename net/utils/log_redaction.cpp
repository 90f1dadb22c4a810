#include "net/utils/log_redaction.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace knet::utils {

namespace {

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalsNoCase(const char* a, size_t n, const char* b) {
    if (std::strlen(b) != n) return false;
    for (size_t i = 0; i < n; ++i) {
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

bool endsWithNoCase(const char* a, size_t n, const char* suffix) {
    const size_t m = std::strlen(suffix);
    return n >= m && equalsNoCase(a + n - m, m, suffix);
}

bool isSecretMemberName(const char* name, size_t n) {
    static const char* const kNames[] = {
        "password", "passwd", "old_passwd", "new_passwd",        "pwd",  "ciphertext", "stok",
        "token",    "key",    "veriCode",   "verification_code", "nonce", "share_info",
        "shareInfo", "devPasswd", "command", "decryptKey", "iv", "vice_passwd"};
    for (const char* k : kNames) {
        if (equalsNoCase(name, n, k)) return true;
    }
    return endsWithNoCase(name, n, "password") || endsWithNoCase(name, n, "token");
}

bool isJsonBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The end of the JSON string whose opening quote is at `i`: the index after
// its closing quote, or the text's size when it is cut short.
size_t endOfString(const std::string& text, size_t i) {
    for (++i; i < text.size(); ++i) {
        if (text[i] == '\\') {
            ++i;
        } else if (text[i] == '"') {
            return i + 1;
        }
    }
    return text.size();
}

// The end of the JSON value that starts at `i`: a string, an object or array
// (with everything nested in it), or a scalar up to the next delimiter.
size_t endOfValue(const std::string& text, size_t i) {
    if (i >= text.size()) return i;
    const char c = text[i];
    if (c == '"') return endOfString(text, i);
    if (c == '{' || c == '[') {
        int depth = 0;
        while (i < text.size()) {
            const char d = text[i];
            if (d == '"') {
                i = endOfString(text, i);
                continue;
            }
            if (d == '{' || d == '[') ++depth;
            if (d == '}' || d == ']') {
                if (--depth == 0) return i + 1;
            }
            ++i;
        }
        return i;
    }
    while (i < text.size() && text[i] != ',' && text[i] != '}' && text[i] != ']' &&
           !isJsonBlank(text[i])) {
        ++i;
    }
    return i;
}

}  // namespace

bool isSecretHeader(const std::string& name) {
    // AUTH-KEY is the session key a management server hands out at login;
    // Access-Key and Token are the push server's access key and the push
    // token it hands out. Key-Exchange carries the nonce a camera's media
    // key is derived from. X-Redirect-Cookie is the relay's cookie, sent
    // back to it as Cookie.
    static const char* const kNames[] = {"Cookie",    "Set-Cookie", "Authorization", "X-Authorization",
                                         "X-Token",   "Signature",  "AUTH-KEY",      "Access-Key",
                                         "Token",     "Key-Exchange", "X-Redirect-Cookie"};
    for (const char* k : kNames) {
        if (equalsNoCase(name.data(), name.size(), k)) return true;
    }
    return false;
}

bool isUrlHeader(const std::string& name) {
    for (const char* k : {"Location", "Content-Location", "Referer"}) {
        if (equalsNoCase(name.data(), name.size(), k)) return true;
    }
    return false;
}

std::string redactHeaderValue(const std::string& name, const std::string& value) {
    if (isSecretHeader(name)) return kRedacted;
    return isUrlHeader(name) ? redactUrl(value) : redactValuePairs(value);
}

std::string redactValuePairs(const std::string& text) {
    static const char kSeparators[] = ",;& \t";
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        const size_t end = std::min(text.find_first_of(kSeparators, i), text.size());
        const size_t eq = text.find('=', i);
        if (eq != std::string::npos && eq < end && eq + 1 < end &&
            isSecretMemberName(text.data() + i, eq - i)) {
            out.append(text, i, eq + 1 - i);
            out.append(kRedacted);
        } else {
            out.append(text, i, end - i);
        }
        if (end < text.size()) out += text[end];
        i = end + 1;
    }
    return out;
}

bool isSecretMember(const std::string& name) {
    return isSecretMemberName(name.data(), name.size());
}

std::string redactBody(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        if (text[i] != '"') {
            out += text[i++];
            continue;
        }
        const size_t end = endOfString(text, i);
        out.append(text, i, end - i);
        // A string followed by a colon is a member name.
        size_t j = end;
        while (j < text.size() && isJsonBlank(text[j]))
            ++j;
        const bool isName = j < text.size() && text[j] == ':' && end - i >= 2;
        if (!isName || !isSecretMemberName(text.data() + i + 1, end - i - 2)) {
            i = end;
            continue;
        }
        ++j;
        while (j < text.size() && isJsonBlank(text[j]))
            ++j;
        out.append(text, end, j - end);
        out.append("\"***\"");
        i = endOfValue(text, j);
    }
    return out;
}

std::string redactUrl(const std::string& url) {
    std::string out = url;
    // User-info: between "//" and the last '@' before the first '/'. The
    // URL readers end the authority there, not at '?' or '#', so a password
    // holding either is still user-info to them.
    const size_t scheme = out.find("://");
    size_t authorityStart = scheme == std::string::npos ? std::string::npos : scheme + 3;
    if (authorityStart != std::string::npos) {
        const size_t authorityEnd = out.find('/', authorityStart);
        const size_t at =
            out.rfind('@', authorityEnd == std::string::npos ? std::string::npos : authorityEnd);
        if (at != std::string::npos && at >= authorityStart &&
            (authorityEnd == std::string::npos || at < authorityEnd)) {
            out.replace(authorityStart, at - authorityStart, kRedacted);
        }
    }
    // "name=value" pieces of the path and query.
    const size_t pathStart =
        authorityStart == std::string::npos ? 0 : out.find_first_of("/?#", authorityStart);
    if (pathStart == std::string::npos) return out;
    // A '/' ends a piece of the path only: in the query it belongs to the
    // value, as in a Base64 token ("?token=ab/cd==").
    bool inQuery = false;
    size_t i = pathStart;
    while (i < out.size()) {
        const size_t pieceStart = i;
        // Every piece begins at its separator, the first at the path start.
        if (out[pieceStart] == '?' || out[pieceStart] == '#') inQuery = true;
        const char* const ends = inQuery ? "?&;#" : "/?&;#";
        const size_t pieceEnd = std::min(out.find_first_of(ends, pieceStart + 1), out.size());
        size_t nameStart = pieceStart;
        if (nameStart < pieceEnd && std::strchr("/?&;#", out[nameStart])) ++nameStart;
        const size_t eq = out.find('=', nameStart);
        if (eq != std::string::npos && eq < pieceEnd &&
            isSecretMemberName(out.data() + nameStart, eq - nameStart) && eq + 1 < pieceEnd) {
            out.replace(eq + 1, pieceEnd - eq - 1, kRedacted);
            i = eq + 1 + std::strlen(kRedacted);
        } else {
            i = pieceEnd;
        }
    }
    return out;
}

std::string redactUserInfo(const std::string& text) {
    // A JSON text may escape its slashes ("rtsp:\/\/u:p@h\/live").
    static const char* const kSchemeEnds[] = {"://", ":\\/\\/"};
    // Where each mark next occurs at or after the place reached: a mark is
    // looked for again only once that place has passed it, so a text of
    // many URLs with one kind of mark is not searched to its end for the
    // other kind once per URL.
    size_t nextMark[std::size(kSchemeEnds)];
    for (size_t k = 0; k < std::size(kSchemeEnds); ++k) nextMark[k] = text.find(kSchemeEnds[k]);
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        size_t scheme = std::string::npos;
        size_t start = 0;
        for (size_t k = 0; k < std::size(kSchemeEnds); ++k) {
            if (nextMark[k] != std::string::npos && nextMark[k] < i) nextMark[k] = text.find(kSchemeEnds[k], i);
            const size_t found = nextMark[k];
            if (found < scheme) {
                scheme = found;
                start = found + std::strlen(kSchemeEnds[k]);
            }
        }
        if (scheme == std::string::npos) break;
        out.append(text, i, start - i);
        // The authority ends at the first '/' only (an escaped one ends it
        // too), as the players split a URL they are handed: whatever stands
        // before its last '@' is what they take for the user-info, quotes,
        // blanks and '?' included. The '@' is looked for within the
        // authority only, not back through the whole text before it.
        const size_t end = std::min(text.find('/', start), text.size());
        const void* atPtr = end > start ? memrchr(text.data() + start, '@', end - start) : nullptr;
        const size_t at = atPtr ? static_cast<size_t>(static_cast<const char*>(atPtr) - text.data())
                                : std::string::npos;
        if (at != std::string::npos && at >= start && at < end) {
            out.append(kRedacted);
            i = at;
        } else {
            i = start;
        }
    }
    if (i < text.size()) out.append(text, i, std::string::npos);
    return out;
}

}  // namespace knet::utils
