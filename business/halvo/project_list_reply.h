#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "business/device/json/converters.h"
#include "business/device/json/field.h"
#include "business/halvo/platform_reply_fields.h"
#include "business/halvo/project.h"
#include "business/halvo/region.h"

namespace kbusiness::HalvoBusiness {

// The platform's project and region list replies, read member by member:
// texts take JSON strings only, numbers any number or a flag; a value of
// another kind, a "result" that is not an array or an element that is not
// an object refuses the reply. A missing or null member keeps 0 or empty.

// A platform flag sent as a number: set exactly when the value is 1.
struct FlagOne {
    template <class J>
    static device::json::ReadStatus read(J& value, bool& member) {
        uint64_t bits = 0;
        if (!device::json::isOk(device::json::readIntegerBits(value, true, bits))) {
            return device::json::ReadStatus::refused;
        }
        member = bits == 1;
        return device::json::ReadStatus::ok;
    }
    static void write(device::json::Json& out, const bool& member) { out = member ? 1 : 0; }
};

// The leading decimal digits of a text; 0 when there are none or when they
// do not fit in 64 bits.
uint64_t leadingDigitsU64(std::string_view text);
// The value of a text that is a whole decimal number (an optional "-" and
// digits, within the 64-bit range); -1 for anything else, the empty text
// included, so that an unreadable time counts as "not given".
int64_t decimalTimeOrUnset(std::string_view text);

// A time the platform sends as decimal text.
template <class M, M (*Parse)(std::string_view)>
struct TimeText {
    template <class J>
    static device::json::ReadStatus read(J& value, M& member) {
        if (!value.is_string()) return device::json::ReadStatus::refused;
        member = Parse(value.template get_ref<const std::string&>());
        return device::json::ReadStatus::ok;
    }
    static void write(device::json::Json& out, const M& member) { out = std::to_string(member); }
};
using CreateTimeText = TimeText<uint64_t, leadingDigitsU64>;
using UpdateTimeText = TimeText<int64_t, decimalTimeOrUnset>;

namespace project {

struct ProjectReplyItem {
    int32_t order = 0;
    int32_t projectLvl = 0;
    bool hasChildren = false;
    bool isEditable = false;
    std::string parentId;
    uint64_t createTime = 0;
    std::string projectId;
    std::string projectName;
    int64_t updateTime = -1;

    static constexpr auto fields = device::json::fieldList(
        device::json::field("order", &ProjectReplyItem::order),
        device::json::field("projectLvl", &ProjectReplyItem::projectLvl),
        device::json::field<FlagOne>("hasChildren", &ProjectReplyItem::hasChildren),
        device::json::field<FlagOne>("isEditable", &ProjectReplyItem::isEditable),
        device::json::field<device::json::StringOnly>("parentId", &ProjectReplyItem::parentId),
        device::json::field<CreateTimeText>("createTime", &ProjectReplyItem::createTime),
        device::json::field<device::json::StringOnly>("projectId", &ProjectReplyItem::projectId),
        device::json::field<device::json::StringOnly>("projectName", &ProjectReplyItem::projectName),
        device::json::field<UpdateTimeText>("updateTime", &ProjectReplyItem::updateTime));
};

// "/korrin/resource/v1/getRootProjects" and ".../getProjectChildren".
struct ProjectListReply {
    std::vector<ProjectReplyItem> result;

    static constexpr auto fields = device::json::fieldList(
        device::json::field<device::json::ListOf<ObjectOnly>>("result", &ProjectListReply::result));
};

// The items in reply order, each of the enterprise the request was made for.
std::vector<Project> toProjects(const std::vector<ProjectReplyItem>& items, const std::string& enterpriseId);

}  // namespace project

namespace deviceList {

struct RegionReplyItem {
    bool hasChildren = false;
    uint32_t order = 0;
    uint32_t regionLevel = 0;
    int32_t sysType = 0;  // not carried
    std::string regionId;
    std::string regionName;
    std::string parentId;  // not carried: the parent is the region asked for
    int64_t updateTime = -1;

    static constexpr auto fields = device::json::fieldList(
        device::json::field<FlagOne>("hasChildren", &RegionReplyItem::hasChildren),
        device::json::field("order", &RegionReplyItem::order),
        device::json::field("regionLevel", &RegionReplyItem::regionLevel),
        device::json::field("sysType", &RegionReplyItem::sysType),
        device::json::field<device::json::StringOnly>("regionId", &RegionReplyItem::regionId),
        device::json::field<device::json::StringOnly>("regionName", &RegionReplyItem::regionName),
        device::json::field<device::json::StringOnly>("parentId", &RegionReplyItem::parentId),
        device::json::field<UpdateTimeText>("updateTime", &RegionReplyItem::updateTime));
};

// "/korrin/resource/v1/getRootRegions" and ".../getRegionChildren".
struct RegionListReply {
    std::vector<RegionReplyItem> result;

    static constexpr auto fields = device::json::fieldList(
        device::json::field<device::json::ListOf<ObjectOnly>>("result", &RegionListReply::result));
};

// The items in reply order; `parentRegionId` is the region the request asked
// for (empty for the root request).
std::vector<Region> toRegions(const std::vector<RegionReplyItem>& items, const std::string& parentRegionId,
                              const std::string& projectId);

}  // namespace deviceList

}  // namespace kbusiness::HalvoBusiness
