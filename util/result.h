#pragma once

#include <utility>
#include <variant>

namespace kutil {

// Either a value or an error code, never both. Operations that answer "a
// value from the peer" or "why not" return it, and callers test which one
// it holds before reading. Value and error may be of the same type (the
// common Result<int, int>), so they are made through named factories.
template <class T, class E>
class Result {
public:
    static Result ofValue(T value) { return Result(std::in_place_index<0>, std::move(value)); }
    static Result ofError(E error) { return Result(std::in_place_index<1>, std::move(error)); }

    bool hasValue() const { return held_.index() == 0; }
    bool hasError() const { return held_.index() == 1; }
    explicit operator bool() const { return hasValue(); }

    // Reading the side that is not held is a programming fault; these
    // answer a default value then rather than throwing.
    T value() const { return hasValue() ? std::get<0>(held_) : T{}; }
    E error() const { return hasError() ? std::get<1>(held_) : E{}; }
    T valueOr(T fallback) const { return hasValue() ? std::get<0>(held_) : std::move(fallback); }

    bool operator==(const Result& other) const { return held_ == other.held_; }
    bool operator!=(const Result& other) const { return !(*this == other); }

private:
    template <std::size_t I, class V>
    Result(std::in_place_index_t<I> tag, V&& v) : held_(tag, std::forward<V>(v)) {}

    std::variant<T, E> held_;
};

}  // namespace kutil
