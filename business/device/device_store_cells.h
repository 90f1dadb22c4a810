#pragma once

#include <memory>
#include <string>
#include <vector>

#include "business/device/json/dump.h"
#include "business/device/json/read_status.h"
#include "business/device/json/record_io.h"

namespace kbusiness::device {

// Cell texts of the device store: a record's camelCase form as compact JSON
// (members in byte order of their names), or empty text for a record the
// device does not hold.

// The text of a record or of a list of records; empty for an empty pointer.
template <class T>
std::string cellText(const std::shared_ptr<T>& record) {
    if (!record) return {};
    json::Json out;
    json::writeValue<json::Auto>(out, *record);
    return json::dumpCompact(out);
}

template <class T>
std::string cellText(const T& record) {
    json::Json out;
    json::writeValue<json::Auto>(out, record);
    return json::dumpCompact(out);
}

// Reads a cell into `record` (which holds the starting values). Only what a
// writer produces is taken: an object, or an array for a list. Text that is
// not JSON, a value of another shape, or a member of a refused kind leaves
// `record` as it was and gives false, so that a damaged cell counts as an
// absent one. Never throws.
template <class T>
bool readCell(const std::string& text, T& record) {
    json::Json value = json::Json::parse(text, nullptr, false);
    if (value.is_discarded()) return false;
    constexpr bool isList = json::detail::IsVector<T>::value;
    if (isList ? !value.is_array() : !value.is_object()) return false;
    T fresh = record;
    if (!json::isOk(json::readValue<json::Auto>(value, fresh))) return false;
    record = std::move(fresh);
    return true;
}

// What reading a capability cell met, for its one log line: keys whose
// values did not convert (counted as missing) and whether the text was not
// the JSON shape of its record at all.
struct CellReadNote {
    json::DroppedNote dropped;
    bool unreadable = false;
};

// Reads a capability cell into `record`, which holds the record's starting
// values. A key whose value does not convert to its member counts as
// missing (the member keeps its starting value). A record cell whose text is
// not JSON, or not an object, reads nothing: the record keeps its starting
// values and is still the cell's record, so the result is true. A list cell
// (the speed scales) that is not a JSON array counts as an empty cell: false
// and `record` unchanged. Never throws.
template <class T>
bool readCapabilityCell(const std::string& text, T& record, CellReadNote* note = nullptr) {
    CellReadNote local;
    CellReadNote& n = note ? *note : local;
    n = CellReadNote();
    json::Json value = json::Json::parse(text, nullptr, false);
    constexpr bool isList = json::detail::IsVector<T>::value;
    if (value.is_discarded() || (isList ? !value.is_array() : !value.is_object())) {
        n.unreadable = true;
        return !isList;
    }
    T fresh = record;
    if (!json::isOk(json::readLenient(value, fresh, &n.dropped))) {
        n.unreadable = true;
        return !isList;
    }
    record = std::move(fresh);
    return true;
}

}  // namespace kbusiness::device
