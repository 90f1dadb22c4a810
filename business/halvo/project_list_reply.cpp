/*
 * Converts parsed project and region replies into the program's own records and reads the times
 * they carry as text. The two time parsers run while the reply is being read; the two list
 * conversions run on the finished items and add the ids that come from the request.
 */
#include "business/halvo/project_list_reply.h"

#include <charconv>
#include <limits>

namespace kbusiness::HalvoBusiness {

// Stops at the first character that is not a digit: "12ab" gives 12, "-5" gives 0.
uint64_t leadingDigitsU64(std::string_view text) {
    size_t digits = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
    uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + digits, value);
    (void)end;
    // An empty digit run and an overflow both set ec, so either returns 0.
    return ec == std::errc() ? value : 0;
}

int64_t decimalTimeOrUnset(std::string_view text) {
    if (text.empty()) return -1;
    int64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The end check refuses trailing characters: "12a" parses as 12 but stops early and gives -1.
    // A text of "-1" cannot be told from an unset time.
    if (ec != std::errc() || end != text.data() + text.size()) return -1;
    return value;
}

namespace project {

std::vector<Project> toProjects(const std::vector<ProjectReplyItem>& items, const std::string& enterpriseId) {
    std::vector<Project> out;
    out.reserve(items.size());
    for (const ProjectReplyItem& item : items) {
        Project p;
        p.hasChildren = item.hasChildren;
        p.isEditable = item.isEditable;
        p.order = item.order;
        p.level = item.projectLvl;
        p.createTime = item.createTime;
        p.updateTime = item.updateTime;
        p.projectId = item.projectId;
        p.name = item.projectName;
        p.parentId = item.parentId;
        // Reply items have no enterprise member, so each project takes the caller's value.
        p.enterpriseId = enterpriseId;
        out.push_back(std::move(p));
    }
    return out;
}

}  // namespace project

namespace deviceList {

std::vector<Region> toRegions(const std::vector<RegionReplyItem>& items, const std::string& parentRegionId,
                              const std::string& projectId) {
    std::vector<Region> out;
    out.reserve(items.size());
    for (const RegionReplyItem& item : items) {
        Region r;
        r.hasChildren = item.hasChildren;
        r.order = item.order;
        r.level = item.regionLevel;
        r.updateTime = item.updateTime;
        r.regionId = item.regionId;
        r.name = item.regionName;
        // The parent comes from the argument, not from item.parentId, so all regions of one call
        // share it.
        r.parentRegionId = parentRegionId;
        r.projectId = projectId;
        out.push_back(std::move(r));
    }
    return out;
}

}  // namespace deviceList

}  // namespace kbusiness::HalvoBusiness
