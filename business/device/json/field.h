#pragma once

#include <array>
#include <cstddef>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace kbusiness::device::json {

// Field descriptors: one row per record member, kept beside the record's
// struct as `static constexpr auto fields = fieldList(...)`, in the order the
// protocol lists the members.
//
//   struct RawMotorCapability {
//       std::string xCoordMin;
//       static constexpr auto fields = json::fieldList(
//           json::field("x_coord_min", &RawMotorCapability::xCoordMin));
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

// The rows of one record. A flat list, not a std::tuple: a record has up to
// a few hundred rows, and the standard tuple's nested bases make every row
// and every std::get cost the compiler in proportion to the row count, so
// that a large record's readers took minutes to compile. Here each row is a
// base of its own, reached in one step.
template <size_t I, class Row>
struct FieldListRow {
    Row row;
};

template <class Indices, class... Rows>
struct FieldListRows;
template <size_t... I, class... Rows>
struct FieldListRows<std::index_sequence<I...>, Rows...> : FieldListRow<I, Rows>... {
    constexpr explicit FieldListRows(const Rows&... rows) : FieldListRow<I, Rows>{rows}... {}
};

template <class... Rows>
struct FieldList : FieldListRows<std::index_sequence_for<Rows...>, Rows...> {
    static constexpr size_t size = sizeof...(Rows);
    constexpr explicit FieldList(const Rows&... rows)
        : FieldListRows<std::index_sequence_for<Rows...>, Rows...>(rows...) {}
};

template <class... Rows>
constexpr FieldList<Rows...> fieldList(const Rows&... rows) {
    return FieldList<Rows...>(rows...);
}

namespace detail {
template <size_t I, class Row>
constexpr const Row& fieldListRow(const FieldListRow<I, Row>& row) {
    return row.row;
}
template <class F, class List, size_t... I>
constexpr decltype(auto) applyFieldsAt(F&& f, const List& list, std::index_sequence<I...>) {
    return std::forward<F>(f)(fieldListRow<I>(list)...);
}
}  // namespace detail

// Row I of a list.
template <size_t I, class... Rows>
constexpr const auto& getField(const FieldList<Rows...>& list) {
    return detail::fieldListRow<I>(list);
}

// f(row 0, row 1, ...), as std::apply does for a tuple.
template <class F, class... Rows>
constexpr decltype(auto) applyFields(F&& f, const FieldList<Rows...>& list) {
    return detail::applyFieldsAt(std::forward<F>(f), list, std::index_sequence_for<Rows...>{});
}

// The number of rows of a list type.
template <class List>
inline constexpr size_t kFieldCount = List::size;

// The descriptor of a record: `T::fields` by default; specialise for a type
// whose struct cannot carry it.
template <class T, class = void>
struct RecordFields {};
template <class T>
struct RecordFields<T, std::void_t<decltype(T::fields)>> {
    static constexpr const auto& fields = T::fields;
};

namespace detail {

template <class T, class = void>
struct IsRecord : std::false_type {};
template <class T>
struct IsRecord<T, std::void_t<decltype(RecordFields<T>::fields)>> : std::true_type {};

// Defined with the reader and writer (record_io.h).
template <class T>
struct LibraryConversion;

}  // namespace detail

}  // namespace kbusiness::device::json

// Every described record also converts with the JSON library's own means
// (`nlohmann::json j = record;`, `j.get<Record>()`, lists of records), by
// the same writer and reader as a direct call.
namespace nlohmann {
template <class T>
struct adl_serializer<T, std::enable_if_t<kbusiness::device::json::detail::IsRecord<T>::value>> {
    template <class BasicJson>
    static void to_json(BasicJson& out, const T& record) {
        kbusiness::device::json::detail::LibraryConversion<T>::write(out, record);
    }
    template <class BasicJson>
    static void from_json(const BasicJson& value, T& record) {
        kbusiness::device::json::detail::LibraryConversion<T>::read(value, record);
    }
};
}  // namespace nlohmann

// The same two hooks as free functions beside the device records, so that
// `to_json(j, record)` and `from_json(j, record)` called by name find them
// (by the record's namespace). Only described records take part.
namespace kbusiness::device {
template <class T, std::enable_if_t<json::detail::IsRecord<T>::value, int> = 0>
void to_json(nlohmann::json& out, const T& record) {
    json::detail::LibraryConversion<T>::write(out, record);
}
template <class T, std::enable_if_t<json::detail::IsRecord<T>::value, int> = 0>
void from_json(const nlohmann::json& value, T& record) {
    json::detail::LibraryConversion<T>::read(value, record);
}
}  // namespace kbusiness::device

#include "business/device/json/record_io.h"
