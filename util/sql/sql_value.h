#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>

namespace kutil::sql {

// One value bound to a statement parameter. Text and blob values point at the
// caller's bytes without copying them: the bytes must stay valid until the
// statement has run (a temporary string inside the call's argument list is
// fine; a vector of values kept after its strings are gone is not).
struct SqlValue {
    enum class Type { Null, Integer, Real, Text, Blob };

    Type type = Type::Null;
    int64_t integer = 0;
    double real = 0;
    const char* bytes = nullptr;  // Text or Blob
    size_t size = 0;

    SqlValue() = default;
    SqlValue(std::nullptr_t) {}

    // Every integer type. An unsigned 64-bit value above INT64_MAX is stored
    // by its bit pattern (SQLite integers are signed 64-bit); reading it back
    // as unsigned gives the same number.
    template <typename T,
              std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>, int> = 0>
    SqlValue(T value) : type(Type::Integer), integer(static_cast<int64_t>(value)) {}

    SqlValue(double value) : type(Type::Real), real(value) {}
    SqlValue(const std::string& text) : type(Type::Text), bytes(text.data()), size(text.size()) {}
    // A null pointer binds SQL NULL.
    SqlValue(const char* text)
        : type(text ? Type::Text : Type::Null),
          bytes(text),
          size(text ? std::char_traits<char>::length(text) : 0) {}

    static SqlValue blob(const void* data, size_t length) {
        SqlValue v;
        v.type = Type::Blob;
        v.bytes = static_cast<const char*>(data);
        v.size = length;
        return v;
    }
};

}  // namespace kutil::sql
