#include "business/halvo/kind_names.h"

namespace kbusiness::HalvoBusiness::deviceList {

namespace {

template <size_t N>
int32_t maskOf(const device::json::NameCode (&table)[N], const std::vector<std::string>& names) {
    int32_t bits = 0;
    for (const std::string& name : names) bits |= device::json::codeOf(table, name).value_or(0);
    return bits;
}

}  // namespace

int32_t mediaKindMask(const std::vector<std::string>& names) { return maskOf(kMediaKinds, names); }

int32_t connectionKindMask(const std::vector<std::string>& names) {
    const int32_t bits = maskOf(kConnectionKinds, names);
    return bits != 0 ? bits : 6;
}

}  // namespace kbusiness::HalvoBusiness::deviceList
