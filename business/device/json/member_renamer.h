#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kbusiness::device::json {

// Rewrites member names of a device reply so that one record with fixed
// member names reads every channel and every table row:
//  - a section rule turns every occurrence of a channel's section name
//    ("chn3_main") inside a member name into the plain name ("main");
//  - a table rule turns every occurrence of the table's name followed by
//    decimal digits ("chn_info_12") into the name followed by "_"
//    ("chn_info__").
// Occurrences are found left to right without overlap, as a literal search
// would find them; rules run in the order they were added, each on the
// result of the one before. Only member names are rewritten, never string
// values. Plain text scans; no regular expressions.
class MemberRenamer {
public:
    // `from` empty adds nothing.
    void addSection(std::string from, std::string to);
    void addTable(std::string prefix);

    bool empty() const { return rules_.empty(); }

    // Applies every rule to `name` in place.
    void apply(std::string& name) const;

    // The name with every rule applied: `name` itself when no rule finds
    // anything in it (most names), else the rewritten name held in `scratch`.
    std::string_view rename(std::string_view name, std::string& scratch) const;

private:
    struct Rule {
        std::string from;
        std::string to;  // unused for table rules
        bool numbered;
    };
    static void applySection(const Rule& rule, std::string& name);
    static void applyTable(const Rule& rule, std::string& name);

    std::vector<Rule> rules_;
};

}  // namespace kbusiness::device::json
