#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "business/device/json/converters.h"
#include "business/device/json/record_io.h"

// The conversion rows of the capability appliers: one table per applier,
// each row naming the protocol key, the typed member it fills and the
// converter (json/converters.h) that turns the raw record's text into it.
// The appliers walk their tables and hand-write only the rules that are not
// one text to one member (gates, counts, routing, pairing).
namespace kbusiness::device {

template <class Raw, class Typed>
struct ApplierRow {
    std::string_view key;          // the member of the device's section
    std::string_view field;        // the typed record's member
    std::string (*conversion)();   // the converter's name
    void (*apply)(const Raw& raw, Typed& typed);
};

namespace detail {

template <class M>
struct MemberOf;
template <class C, class M>
struct MemberOf<M C::*> {
    using Owner = C;
    using Type = M;
};

template <auto RawMember, auto TypedMember, class Conv>
void applyRow(const typename MemberOf<decltype(RawMember)>::Owner& raw,
              typename MemberOf<decltype(TypedMember)>::Owner& typed) {
    Conv::fromText(raw.*RawMember, typed.*TypedMember);
}

}  // namespace detail

// One row of a table whose scope names `Raw` and `Typed`.
#define HALVO_APPLIER_ROW(key, Conv, rawMember, typedMember)                                        \
    ::kbusiness::device::ApplierRow<Raw, Typed> {                                                    \
        key, #typedMember, &Conv::name,                                                              \
            &::kbusiness::device::detail::applyRow<&Raw::rawMember, &Typed::typedMember, Conv>       \
    }

template <class Raw, class Typed, size_t N>
void applyRows(const ApplierRow<Raw, Typed> (&rows)[N], const Raw& raw, Typed& typed) {
    for (const ApplierRow<Raw, Typed>& row : rows) row.apply(raw, typed);
}

// True when a raw section holds nothing: every text and list empty, every
// number 0, every nested section blank. The raw readers leave a section the
// reply does not carry in exactly this state, and an applier given one
// keeps what the device held rather than storing a record of zeros.
template <class T>
bool isBlankSection(const T& value);

namespace detail {

template <class T, class = void>
struct HasDescriptor : std::false_type {};
template <class T>
struct HasDescriptor<T, std::void_t<decltype(json::RecordFields<T>::fields)>> : std::true_type {};

template <class T>
struct IsList : std::false_type {};
template <class E, class A>
struct IsList<std::vector<E, A>> : std::true_type {};

template <class T>
bool isBlankValue(const T& value) {
    if constexpr (std::is_same_v<T, std::string>) {
        return value.empty();
    } else if constexpr (IsList<T>::value) {
        return value.empty();
    } else if constexpr (std::is_arithmetic_v<T>) {
        return value == T{};
    } else if constexpr (HasDescriptor<T>::value) {
        return isBlankSection(value);
    } else {
        static_assert(HasDescriptor<T>::value, "a section member of an unknown kind");
        return false;
    }
}

}  // namespace detail

template <class T>
bool isBlankSection(const T& value) {
    return json::applyFields([&](const auto&... f) { return (detail::isBlankValue(value.*(f.member)) && ...); },
                      json::RecordFields<T>::fields);
}

}  // namespace kbusiness::device
