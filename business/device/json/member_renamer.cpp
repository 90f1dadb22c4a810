#include "business/device/json/member_renamer.h"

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

// True when `part` occurs in `name`. Member names are short: a plain walk
// beats the library's search, which calls out for every byte that starts a
// candidate.
bool occursIn(std::string_view name, std::string_view part) {
    if (part.empty()) return true;
    if (part.size() > name.size()) return false;
    const char first = part[0];
    const size_t last = name.size() - part.size();
    for (size_t i = 0; i <= last; ++i) {
        if (name[i] != first) continue;
        size_t j = 1;
        while (j < part.size() && name[i + j] == part[j]) ++j;
        if (j == part.size()) return true;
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

void MemberRenamer::applySection(const Rule& rule, std::string& name) {
    size_t pos = 0;
    while ((pos = name.find(rule.from, pos)) != std::string::npos) {
        name.replace(pos, rule.from.size(), rule.to);
        pos += rule.to.size();
    }
}

void MemberRenamer::applyTable(const Rule& rule, std::string& name) {
    auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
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
        name.replace(digits, end - digits, 1, '_');
        pos = digits + 1;
    }
}

}  // namespace kbusiness::device::json
