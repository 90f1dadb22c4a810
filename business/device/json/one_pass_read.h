#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "business/device/json/converters.h"
#include "business/device/json/member_renamer.h"
#include "business/device/json/record_io.h"
#include "business/device/json/reply_document.h"
#include "business/device/json/reply_scanner.h"
#include "net/utils/gateway_error_codes.h"

namespace kbusiness::device::json {

// Reading a reply straight from its text into its record, without building
// its document first: member names rewritten as they are met, texts copied
// once from the reply into the record, members no field reads passed over
// (still checked). A reply of a hundred rows is read in one pass instead of
// being parsed into a tree of maps and then walked.
//
// The result is the one of parsing the reply (ReplyDocument) and reading the
// document (readConsuming), or nothing: whenever this reading could differ
// from that one, it stops and gives std::nullopt, and the caller reads the
// reply the whole way. It stops on
//  - any text that is not JSON, and the few that the scanner leaves to the
//    library's parser (reply_scanner.h);
//  - a member that a field reads appearing twice in one object (the whole
//    parse keeps the last value, this reading met the first);
//  - any value that a field refuses (the whole reading names the member it
//    refused first in its own order, and logs it);
//  - a record two of whose fields fill the same member (the whole reading
//    fills them in the order of their names);
//  - a top level that is not an object, and a lenient read in progress.
// Members that need more than a text or a nested record (lists, maps, paths,
// named converters, several fields on one member) are built as the reply
// parser builds them and read by the record's own readers.
//
// Returns, as loadNormalisedReply then commitReply would: the top-level
// "error_code" when it is not 0 (record unchanged), kReplyNotJson when that
// value is not a number, or 0 with the record read.
template <class Record>
std::optional<int> readReplyInOnePass(std::string_view body, const MemberRenamer& renamer, Record& record);

namespace detail {

struct OnePass {
    explicit OnePass(std::string_view body, const MemberRenamer& rules)
        : scan(body), renamer(rules.empty() ? nullptr : &rules) {}

    ReplyScanner scan;
    const MemberRenamer* renamer;  // null when it has no rules
    std::string key;               // a member name that had escapes
    std::string renamed;           // a member name rewritten
    std::string text;              // a text value that had escapes
    Json errorCode;                // the last top-level "error_code", as sent

    std::string_view rename(std::string_view name) { return renamer ? renamer->rename(name, renamed) : name; }
};

template <class A, class B>
constexpr bool sameMember(const A& a, const B& b) {
    if constexpr (std::is_same_v<decltype(a.member), decltype(b.member)>) {
        return a.member == b.member;
    } else {
        return false;
    }
}

template <class T, class F>
constexpr size_t fieldsFilling(const F& f) {
    return std::apply([&f](const auto&... g) { return (size_t(0) + ... + size_t(sameMember(f, g))); },
                      RecordFields<T>::fields);
}

// True when two fields of T fill the same member (each field fills its own).
template <class T>
constexpr bool fillsAMemberTwice() {
    return std::apply([](const auto&... f) { return (size_t(0) + ... + fieldsFilling<T>(f)) != sizeof...(f); },
                      RecordFields<T>::fields);
}

// How a field's value is taken from the text.
enum class OnePassKind { built, text, record, rows };

template <class F>
struct OnePassKindOf {
    static constexpr OnePassKind value = OnePassKind::built;
};
template <class T, class M, class C>
struct OnePassKindOf<Field<T, M, C>> {
    static constexpr bool plainText =
        std::is_same_v<M, std::string> &&
        (std::is_same_v<C, Auto> || std::is_same_v<C, TextCopy> || std::is_same_v<C, StringOnly>);
    static constexpr OnePassKind value = plainText                                     ? OnePassKind::text
                                         : std::is_same_v<C, Auto> && isRecord<M> ? OnePassKind::record
                                                                                  : OnePassKind::built;
};
template <class T, class R, class C>
struct OnePassKindOf<RowsField<T, R, C>> {
    static constexpr OnePassKind value = OnePassKind::rows;
};

// The position of `name` among a record's sorted field names (the first of
// its run when several fields read it), or N. `guess` is tried first: the
// fields a reply carries mostly come in the same order as the names.
template <size_t N>
size_t findField(const std::array<std::string_view, N>& names, std::string_view name, size_t guess) {
    if (guess < N && names[guess] == name && (guess == 0 || names[guess - 1] != name)) return guess;
    size_t lo = 0;
    size_t hi = N;
    while (lo < hi) {
        const size_t mid = lo + (hi - lo) / 2;
        if (names[mid] < name)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo < N && names[lo] == name ? lo : N;
}

template <class T, bool Top>
bool readObjectInOnePass(OnePass& p, T& record);

// Reads a built value with the record's own readers of the fields of the run
// starting at sorted position K, as the whole reading does.
template <class T, size_t K>
bool readRunFromValue(Json& value, T& record) {
    constexpr auto& order = kFieldOrder<T>;
    constexpr size_t n = order.names.size();
    static constexpr auto readers = makeOrderedReaders<T, Json>(std::make_index_sequence<n>{});
    if (value.is_null()) return true;
    for (size_t k = K; k < n && order.names[k] == order.names[K]; ++k)
        if (!isOk(readers[k](value, record))) return false;
    return true;
}

template <class R, class C>
bool readRowInOnePass(OnePass& p, R& row) {
    if constexpr (std::is_same_v<C, Auto> && isRecord<R>) {
        // A row that is not an object reads nothing.
        if (p.scan.peek() == '{') return readObjectInOnePass<R, false>(p, row);
        return p.scan.skipValue();
    } else {
        Json value;
        if (!p.scan.readValue(value, p.renamer)) return false;
        return isOk(readValue<C>(value, row));
    }
}

template <class T, class R, class C>
bool readRowsInOnePass(OnePass& p, const RowsField<T, R, C>& f, T& record) {
    if (!p.scan.open()) return false;
    std::vector<R> fresh;
    if (!p.scan.closesAt(']')) {
        for (;;) {
            R& row = fresh.emplace_back();
            // An element that is not an object, or lacks the row member (or
            // holds null there), gives a default row.
            if (p.scan.peek() == '{') {
                if (!p.scan.open()) return false;
                if (!p.scan.closesAt('}')) {
                    bool seen = false;
                    for (;;) {
                        std::string_view key;
                        if (!p.scan.readKey(key, p.key)) return false;
                        if (p.rename(key) == f.rowKey) {
                            if (seen) return false;
                            seen = true;
                            if (p.scan.peek() == 'n') {
                                if (!p.scan.skipNull()) return false;
                            } else if (!readRowInOnePass<R, C>(p, row)) {
                                return false;
                            }
                        } else if (!p.scan.skipValue()) {
                            return false;
                        }
                        const int more = p.scan.next('}');
                        if (more < 0) return false;
                        if (more == 0) break;
                    }
                }
            } else if (!p.scan.skipValue()) {
                return false;
            }
            const int more = p.scan.next(']');
            if (more < 0) return false;
            if (more == 0) break;
        }
    }
    record.*f.member = std::move(fresh);
    return true;
}

// Reads the value of the member that the fields of the run starting at
// sorted position K read.
template <class T, size_t K>
bool readFieldInOnePass(OnePass& p, T& record) {
    constexpr auto& order = kFieldOrder<T>;
    if constexpr (order.shared[K]) {
        Json value;
        if (!p.scan.readValue(value, p.renamer)) return false;
        return readRunFromValue<T, K>(value, record);
    } else {
        constexpr size_t I = order.index[K];
        const auto& f = std::get<I>(RecordFields<T>::fields);
        constexpr OnePassKind kind = OnePassKindOf<std::decay_t<decltype(f)>>::value;
        const char c = p.scan.peek();
        if (c == 'n') return p.scan.skipNull();  // a null member is as good as a missing one
        if constexpr (kind == OnePassKind::text) {
            if (c == '"') {
                std::string_view text;
                if (!p.scan.readString(text, p.text)) return false;
                (record.*f.member).assign(text.data(), text.size());
                return true;
            }
        } else if constexpr (kind == OnePassKind::record) {
            if (c == '{') return readObjectInOnePass<std::decay_t<decltype(record.*f.member)>, false>(p, record.*f.member);
            return p.scan.skipValue();  // a record reads nothing from another kind
        } else if constexpr (kind == OnePassKind::rows) {
            if (c == '[') return readRowsInOnePass(p, f, record);
            return false;  // refused
        }
        Json value;
        if (!p.scan.readValue(value, p.renamer)) return false;
        return isOk(readHeadAt<T, Json, I, false>(value, record));
    }
}

template <class T, size_t... K>
constexpr auto makeOnePassReaders(std::index_sequence<K...>) {
    return std::array<bool (*)(OnePass&, T&), sizeof...(K)>{&readFieldInOnePass<T, K>...};
}

template <class T, size_t... K>
constexpr auto makeRunReaders(std::index_sequence<K...>) {
    return std::array<bool (*)(Json&, T&), sizeof...(K)>{&readRunFromValue<T, K>...};
}

// An object read into `record`; the scanner is at its '{'. `Top`: the
// reply's own object, whose "error_code" is noted as sent.
template <class T, bool Top>
bool readObjectInOnePass(OnePass& p, T& record) {
    if constexpr (fillsAMemberTwice<T>()) {
        return false;
    } else {
        constexpr auto& order = kFieldOrder<T>;
        constexpr size_t n = order.names.size();
        static constexpr auto readers = makeOnePassReaders<T>(std::make_index_sequence<n>{});
        if (!p.scan.open()) return false;
        if (p.scan.closesAt('}')) return true;
        std::array<bool, n> seen{};
        size_t guess = 0;
        for (;;) {
            std::string_view key;
            if (!p.scan.readKey(key, p.key)) return false;
            bool errorCode = false;
            if constexpr (Top) errorCode = key == "error_code";
            const size_t k = findField(order.names, p.rename(key), guess);
            if (k < n) {
                if (seen[k]) return false;
                seen[k] = true;
                guess = k;
                while (guess < n && order.shared[guess]) ++guess;
                ++guess;
            }
            if (errorCode) {
                Json value;
                if (!p.scan.readValue(value, p.renamer)) return false;
                p.errorCode = value;
                if (k < n) {
                    static constexpr auto runs = makeRunReaders<T>(std::make_index_sequence<n>{});
                    if (!runs[k](value, record)) return false;
                }
            } else if (k < n) {
                if (!readers[k](p, record)) return false;
            } else if (!p.scan.skipValue()) {
                return false;
            }
            const int more = p.scan.next('}');
            if (more < 0) return false;
            if (more == 0) return true;
        }
    }
}

}  // namespace detail

template <class Record>
std::optional<int> readReplyInOnePass(std::string_view body, const MemberRenamer& renamer, Record& record) {
    if (detail::droppedNote) return std::nullopt;
    detail::OnePass p(body, renamer);
    if (p.scan.peek() != '{') return std::nullopt;
    Record fresh = record;
    if (!detail::readObjectInOnePass<Record, true>(p, fresh) || !p.scan.atEnd()) return std::nullopt;
    int32_t code = 0;
    if (!isOk(replyErrorCode(p.errorCode, code))) return knet::gateway::error::kReplyNotJson;
    if (code != 0) return code;
    record = std::move(fresh);
    return 0;
}

}  // namespace kbusiness::device::json
