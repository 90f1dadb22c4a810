#include "business/device/json/member_renamer.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>

namespace kbusiness::device::json {

void MemberRenamer::addSection(std::string from, std::string to) {
    if (from.empty()) return;
    rules_.push_back(Rule{std::move(from), std::move(to), false});
}

void MemberRenamer::addTable(std::string prefix) {
    rules_.push_back(Rule{std::move(prefix), std::string(), true});
}

void MemberRenamer::apply(std::string& name) const {
    for (const Rule& rule : rules_) {
        if (rule.numbered)
            applyTable(rule, name);
        else
            applySection(rule, name);
    }
}

namespace {

uint64_t load8(const char* p) {
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// True when `part` occurs in `name`. A candidate must match the part's
// first and last bytes before the whole is compared: most names share a
// first letter with a rule's name somewhere, few share both ends at the
// right distance. Eight candidates are tested at once where the name is long
// enough (every member name of a reply passes here, once per rule); the
// library's search calls out for every byte that could start a match.
bool occursIn(std::string_view name, std::string_view part) {
    if (part.empty()) return true;
    if (part.size() > name.size()) return false;
    const char* const text = name.data();
    const unsigned char first = static_cast<unsigned char>(part[0]);
    const size_t span = part.size() - 1;
    const unsigned char final = static_cast<unsigned char>(part[span]);
    const size_t last = name.size() - part.size();  // the last candidate
    size_t i = 0;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    constexpr uint64_t kOnes = 0x0101010101010101ull;
    constexpr uint64_t kHighs = 0x8080808080808080ull;
    const uint64_t firsts = kOnes * first;
    const uint64_t finals = kOnes * final;
    if (last < 7 && name.size() >= 8) {
        // Fewer than eight candidates (most member names): the name's last
        // eight bytes, shifted so that byte i is the one at i + span, and
        // only the candidates' bits kept.
        const uint64_t ends = load8(text + name.size() - 8) >> (8 * (span + 8 - name.size()));
        const uint64_t differ = (load8(text) ^ firsts) | (ends ^ finals);
        uint64_t hits = (differ - kOnes) & ~differ & kHighs & ((uint64_t(1) << (8 * (last + 1))) - 1);
        while (hits != 0) {
            const size_t k = size_t(__builtin_ctzll(hits)) / 8;
            if (std::memcmp(text + k, part.data(), part.size()) == 0) return true;
            hits &= hits - 1;
        }
        return false;
    }
    if (last >= 7) {
        for (;;) {
            // The last block overlaps the one before rather than read past
            // the name.
            const size_t at = std::min(i, last - 7);
            const uint64_t differ = (load8(text + at) ^ firsts) | (load8(text + at + span) ^ finals);
            // A high bit for each zero byte of `differ` (and, above one, maybe
            // a few more: every candidate is compared whole).
            uint64_t hits = (differ - kOnes) & ~differ & kHighs;
            while (hits != 0) {
                const size_t k = at + size_t(__builtin_ctzll(hits)) / 8;
                if (std::memcmp(text + k, part.data(), part.size()) == 0) return true;
                hits &= hits - 1;
            }
            if (at == last - 7) return false;
            i += 8;
        }
    }
#endif
    for (; i <= last; ++i) {
        if (static_cast<unsigned char>(text[i]) != first || static_cast<unsigned char>(text[i + span]) != final)
            continue;
        if (std::memcmp(text + i, part.data(), part.size()) == 0) return true;
    }
    return false;
}

}  // namespace

std::string_view MemberRenamer::rename(std::string_view name, std::string& scratch) const {
    // A rule rewrites only where its name occurs, so when no rule's name
    // occurs in `name` none of them changes it, whatever their order.
    for (const Rule& rule : rules_) {
        if (occursIn(name, rule.from)) {
            scratch.assign(name);
            apply(scratch);
            return scratch;
        }
    }
    return name;
}

// Both rules build the rewritten name in one pass over the old one rather
// than replacing in place: a name of many occurrences would otherwise move
// its tail once per occurrence, time growing with the square of its length.
void MemberRenamer::applySection(const Rule& rule, std::string& name) {
    size_t pos = name.find(rule.from);
    if (pos == std::string::npos) return;
    std::string out;
    out.reserve(name.size());
    size_t done = 0;  // the bytes of `name` before it are in `out`
    for (; pos != std::string::npos; pos = name.find(rule.from, done)) {
        out.append(name, done, pos - done).append(rule.to);
        done = pos + rule.from.size();
    }
    out.append(name, done, std::string::npos);
    name = std::move(out);
}

void MemberRenamer::applyTable(const Rule& rule, std::string& name) {
    auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    std::string out;
    bool rewritten = false;
    size_t done = 0;  // the bytes of `name` before it are in `out`
    size_t pos = 0;
    while (pos <= name.size() && (pos = name.find(rule.from, pos)) != std::string::npos) {
        const size_t digits = pos + rule.from.size();
        size_t end = digits;
        while (end < name.size() && isDigit(name[end])) ++end;
        if (end == digits) {
            // The name is not followed by a number here; look further on.
            ++pos;
            continue;
        }
        if (!rewritten) out.reserve(name.size());
        rewritten = true;
        out.append(name, done, digits - done).push_back('_');
        done = end;
        pos = end;
    }
    if (!rewritten) return;
    out.append(name, done, std::string::npos);
    name = std::move(out);
}

}  // namespace kbusiness::device::json
