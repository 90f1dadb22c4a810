#pragma once

#include <array>
#include <cstddef>
#include <string_view>
#include <vector>

namespace kbusiness::device::json {

// Field descriptors: one row per record member, kept beside the record's
// struct as `static constexpr auto fields = std::make_tuple(...)`, in the
// order the protocol lists the members.
//
//   struct RawMotorCapability {
//       std::string xCoordMin;
//       static constexpr auto fields = std::make_tuple(
//           field("x_coord_min", &RawMotorCapability::xCoordMin));
//   };
//
// The conversion follows from the member's C++ type (`Auto`); a row that
// needs a special rule names a converter: field<FlagText>("led", &T::led).

// Converter chosen by the member's type (see record_io.h).
struct Auto {};

// A member read from and written to one JSON member of the record's object.
template <class Owner, class Member, class Conv>
struct Field {
    std::string_view name;
    Member Owner::*member;
};

// A member read from a path of nested objects, for section readers
// ({"function": {"module_spec": ...}} read into one member).
template <class Owner, class Member, class Conv, size_t N>
struct PathField {
    std::array<std::string_view, N> path;
    Member Owner::*member;
};

// A numbered table: the JSON member `name` holds an array of one-member
// objects, each carrying its row under `rowKey` (the fixed name that the
// member-name rewrite gives every numbered row, such as "chn_info__").
// Elements without that member still give a default row; rows keep the
// array's order.
template <class Owner, class Row, class Conv>
struct RowsField {
    std::string_view name;
    std::string_view rowKey;
    std::vector<Row> Owner::*member;
};

template <class Conv = Auto, class Owner, class Member>
constexpr Field<Owner, Member, Conv> field(std::string_view name, Member Owner::*member) {
    return {name, member};
}

template <class Conv = Auto, size_t N, class Owner, class Member>
constexpr PathField<Owner, Member, Conv, N> fieldAt(const std::string_view (&path)[N], Member Owner::*member) {
    static_assert(N > 0, "a path names at least one member");
    PathField<Owner, Member, Conv, N> f{{}, member};
    for (size_t i = 0; i < N; ++i) f.path[i] = path[i];
    return f;
}

template <class Conv = Auto, class Owner, class Row>
constexpr RowsField<Owner, Row, Conv> rows(std::string_view name, std::string_view rowKey,
                                           std::vector<Row> Owner::*member) {
    return {name, rowKey, member};
}

}  // namespace kbusiness::device::json
