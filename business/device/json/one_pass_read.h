#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <iterator>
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
// Texts, numbers, nested records, lists of any of them, paths and numbered
// rows are read straight from the text; the other members (fixed arrays,
// maps, named converters, several fields on one member) are built as the
// reply parser builds them and read by the record's own readers.
//
// Returns, as loadNormalisedReply then commitReply would: the top-level
// "error_code" when it is not 0 (record unchanged), kReplyNotJson when that
// value is not a number, or 0 with the record read.
template <class Record>
std::optional<int> readReplyInOnePass(std::string_view body, const MemberRenamer& renamer, Record& record);

// Says that the record handed in was just made and holds its default state,
// as every reply reader's own record does: a reading that does not keep it
// makes it anew instead of putting back a copy taken before, which for a
// record of a whole reply's sections costs more than much of the read.
struct FreshRecord {};

template <class Record>
std::optional<int> readReplyInOnePass(std::string_view body, const MemberRenamer& renamer, Record& record,
                                      FreshRecord);

// A record read in place, put back as it was unless the reading keeps it
// (an early return, a refusal, an exception): a copy made before the read,
// where reading into a copy would also move the copy back after every read
// that succeeds.
template <class Record>
class RecordBackup {
public:
    explicit RecordBackup(Record& record) : record_(record), before_(record) {}
    RecordBackup(const RecordBackup&) = delete;
    RecordBackup& operator=(const RecordBackup&) = delete;
    ~RecordBackup() {
        if (!kept_) record_ = std::move(before_);
    }
    void keep() { kept_ = true; }

private:
    Record& record_;
    Record before_;
    bool kept_ = false;
};

// A freshly made record put back in its default state unless the reading
// keeps it.
template <class Record>
class FreshRecordReset {
public:
    explicit FreshRecordReset(Record& record) : record_(record) {}
    FreshRecordReset(const FreshRecordReset&) = delete;
    FreshRecordReset& operator=(const FreshRecordReset&) = delete;
    ~FreshRecordReset() {
        if (!kept_) record_ = Record();
    }
    void keep() { kept_ = true; }

private:
    Record& record_;
    bool kept_ = false;
};

namespace detail {

struct OnePass {
    explicit OnePass(std::string_view body, const MemberRenamer& rules)
        : scan(body), renamer(rules.empty() ? nullptr : &rules) {}

    ReplyScanner scan;
    const MemberRenamer* renamer;  // null when it has no rules
    std::string key;               // a member name that had escapes
    std::string renamed;           // a member name rewritten
    std::string text;              // a text value that had escapes
    std::vector<std::string> texts;  // the elements of the list of texts being read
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
    return applyFields([&f](const auto&... g) { return (size_t(0) + ... + size_t(sameMember(f, g))); },
                      RecordFields<T>::fields);
}

// True when two fields of T fill the same member (each field fills its own).
template <class T>
constexpr bool fillsAMemberTwice() {
    return applyFields([](const auto&... f) { return (size_t(0) + ... + fieldsFilling<T>(f)) != sizeof...(f); },
                      RecordFields<T>::fields);
}

inline uint64_t loadBytes8(const char* p) {
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
inline uint32_t loadBytes4(const char* p) {
    uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Whether two member names are the same: the lengths first (most names
// differ there), then the bytes in words, the last word overlapping the one
// before rather than reading past either name. Inline, where the library's
// comparison calls out to memcmp for every field name tried.
[[gnu::always_inline]] inline bool sameName(std::string_view a, std::string_view b) {
    const size_t n = a.size();
    if (n != b.size()) return false;
    const char* x = a.data();
    const char* y = b.data();
    if (n >= 8) {
        for (size_t i = 0; i + 8 < n; i += 8)
            if (loadBytes8(x + i) != loadBytes8(y + i)) return false;
        return loadBytes8(x + n - 8) == loadBytes8(y + n - 8);
    }
    if (n >= 4) return loadBytes4(x) == loadBytes4(y) && loadBytes4(x + n - 4) == loadBytes4(y + n - 4);
    for (size_t i = 0; i < n; ++i)
        if (x[i] != y[i]) return false;
    return true;
}

// A hash of a member name from its length and three of its bytes: cheap to
// take for every member a reply carries, and spread enough over the few
// dozen names of one record.
constexpr uint32_t memberNameHash(std::string_view name) {
    if (name.empty()) return 0;
    const uint32_t first = static_cast<unsigned char>(name[0]);
    const uint32_t middle = static_cast<unsigned char>(name[name.size() / 2]);
    const uint32_t last = static_cast<unsigned char>(name[name.size() - 1]);
    return (uint32_t(name.size()) * 0x9E3779B1u) ^ (first * 0x85EBCA77u) ^ (middle * 0xC2B2AE3Du) ^
           (last * 0x27D4EB2Fu);
}

// The sorted positions of a record's field names (the first of each run) in
// an open-addressed table at least twice their number, built at compile
// time: a name is found, or found missing, in a probe or two instead of a
// binary search of string comparisons.
template <size_t N>
struct NameTable {
    static constexpr size_t kBits = [] {
        size_t bits = 1;
        while ((size_t(1) << bits) < 2 * N) ++bits;
        return bits;
    }();
    static constexpr size_t kSize = size_t(1) << kBits;
    std::array<uint16_t, kSize> cells{};  // a sorted position + 1; 0 when empty

    static constexpr size_t slotOf(std::string_view name) {
        return size_t((memberNameHash(name) * 0x9E3779B1u) >> (32 - kBits)) & (kSize - 1);
    }
};

template <class T>
constexpr auto makeNameTable() {
    constexpr auto& order = kFieldOrder<T>;
    constexpr size_t n = order.names.size();
    static_assert(n < 0xFFFF, "a record of this many fields needs wider cells");
    NameTable<n> table;
    for (size_t k = 0; k < n; ++k) {
        if (k > 0 && order.names[k - 1] == order.names[k]) continue;
        size_t i = NameTable<n>::slotOf(order.names[k]);
        while (table.cells[i] != 0) i = (i + 1) & (NameTable<n>::kSize - 1);
        table.cells[i] = uint16_t(k + 1);
    }
    return table;
}

template <class T>
inline constexpr auto kNameTable = makeNameTable<T>();

// The position of `name` among a record's sorted field names (the first of
// its run when several fields read it), or N. The two guesses are tried
// first: the fields a reply carries mostly come in the order of their names
// (tables of rows) or in the order the record declares them (the protocol's
// order, as in capability sections).
template <class T, size_t N>
size_t findField(const std::array<std::string_view, N>& names, std::string_view name, size_t sortedGuess,
                 size_t declaredGuess) {
    constexpr auto& shared = kFieldOrder<T>.shared;
    for (const size_t guess : {sortedGuess, declaredGuess})
        if (guess < N && (guess == 0 || !shared[guess - 1]) && sameName(names[guess], name)) return guess;
    constexpr auto& table = kNameTable<T>;
    using Table = std::decay_t<decltype(table)>;
    for (size_t i = Table::slotOf(name); table.cells[i] != 0; i = (i + 1) & (Table::kSize - 1)) {
        const size_t k = size_t(table.cells[i]) - 1;
        if (sameName(names[k], name)) return k;
    }
    return N;
}

// For the fields of a record in the order of their names: `first`, the run
// of the field declared first; `next[k]`, for the run starting at k, the run
// of the field declared after the last one of its own (N after the last).
template <size_t N>
struct DeclaredOrder {
    size_t first = N;
    std::array<size_t, N> next{};
};

template <class T>
constexpr auto makeDeclaredOrder() {
    constexpr auto& order = kFieldOrder<T>;
    constexpr size_t n = order.names.size();
    std::array<size_t, n> run{};  // the run start of each declared field
    for (size_t k = 0; k < n; ++k) {
        size_t start = k;
        while (start > 0 && order.shared[start - 1]) --start;
        run[order.index[k]] = start;
    }
    DeclaredOrder<n> declared;
    if (n > 0) declared.first = run[0];
    for (size_t k = 0; k < n; ++k) {
        size_t last = order.index[k];
        for (size_t j = k; j + 1 < n && order.shared[j]; ++j)
            if (order.index[j + 1] > last) last = order.index[j + 1];
        declared.next[k] = last + 1 < n ? run[last + 1] : n;
    }
    return declared;
}

template <class T>
inline constexpr auto kDeclaredOrder = makeDeclaredOrder<T>();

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

template <class M>
bool readAutoInOnePass(OnePass& p, M& member);

// Reads the value at the scanner (not null) into `member` as readValue<C>
// reads it from the built value.
template <class M, class C>
bool readConvertedInOnePass(OnePass& p, M& member) {
    if constexpr (std::is_same_v<C, Auto>) {
        return readAutoInOnePass(p, member);
    } else {
        if constexpr (std::is_same_v<M, std::string> &&
                      (std::is_same_v<C, TextCopy> || std::is_same_v<C, StringOnly>)) {
            if (p.scan.peek() == '"') {
                std::string_view text;
                if (!p.scan.readString(text, p.text)) return false;
                member.assign(text.data(), text.size());
                return true;
            }
        }
        Json value;
        if (!p.scan.readValue(value, p.renamer)) return false;
        return isOk(readValue<C>(value, member));
    }
}

// A list replaced whole, as readVector reads it: anything but an array, and
// a null element of a list that is not of records, is refused; an element of
// a record list that is not an object gives a default row.
template <class E, class A>
bool readListInOnePass(OnePass& p, std::vector<E, A>& member) {
    if (p.scan.peek() != '[' || !p.scan.open()) return false;
    if constexpr (std::is_same_v<std::vector<E, A>, std::vector<std::string>>) {
        // Texts are gathered in a list kept for the whole reading, then moved
        // into the member at once: one allocation of the right size instead
        // of one at every doubling.
        std::vector<std::string>& texts = p.texts;
        size_t count = 0;
        if (!p.scan.closesAt(']')) {
            for (;;) {
                if (p.scan.peek() == 'n') return false;  // refused
                if (count == texts.size()) texts.emplace_back();
                if (!readAutoInOnePass(p, texts[count++])) return false;
                const int more = p.scan.next(']');
                if (more < 0) return false;
                if (more == 0) break;
            }
        }
        member.assign(std::make_move_iterator(texts.begin()), std::make_move_iterator(texts.begin() + count));
        return true;
    } else {
        std::vector<E, A> fresh;
        if (!p.scan.closesAt(']')) {
            for (;;) {
                E& element = fresh.emplace_back();
                if constexpr (isRecord<E>) {
                    if (p.scan.peek() == '{') {
                        if (!readObjectInOnePass<E, false>(p, element)) return false;
                    } else if (!p.scan.skipValue()) {
                        return false;
                    }
                } else {
                    if (p.scan.peek() == 'n') return false;  // refused
                    if (!readAutoInOnePass(p, element)) return false;
                }
                const int more = p.scan.next(']');
                if (more < 0) return false;
                if (more == 0) break;
            }
        }
        member = std::move(fresh);
        return true;
    }
}

// The conversions of readValue<Auto> for the value at the scanner (not
// null); fixed arrays and maps are built and read by their own readers.
template <class M>
bool readAutoInOnePass(OnePass& p, M& member) {
    const char c = p.scan.peek();
    if constexpr (isRecord<M>) {
        if (c == '{') return readObjectInOnePass<M, false>(p, member);
        return p.scan.skipValue();  // a record reads nothing from another kind
    } else if constexpr (IsVector<M>::value) {
        return readListInOnePass(p, member);
    } else if constexpr (std::is_same_v<M, std::string> || std::is_arithmetic_v<M>) {
        if constexpr (std::is_same_v<M, std::string>) {
            if (c == '"') {
                std::string_view text;
                if (!p.scan.readString(text, p.text)) return false;
                member.assign(text.data(), text.size());
                return true;
            }
        }
        // No text or number is read from an array or an object.
        if (c == '[' || c == '{') return false;
        Json value;
        if (!p.scan.readScalar(value)) return false;
        return isOk(readValue<Auto>(value, member));
    } else {
        Json value;
        if (!p.scan.readValue(value, p.renamer)) return false;
        return isOk(readValue<Auto>(value, member));
    }
}

// The rest of a path from its step I on, the scanner at the value of step
// I - 1 (not null): a step missing, null or inside a value that is not an
// object reads nothing, as findMember finds nothing there.
template <class M, class C, size_t N, size_t I = 1>
bool readPathInOnePass(OnePass& p, const std::array<std::string_view, N>& path, M& member) {
    if constexpr (I == N) {
        return readConvertedInOnePass<M, C>(p, member);
    } else {
        if (p.scan.peek() != '{') return p.scan.skipValue();
        if (!p.scan.open()) return false;
        if (p.scan.closesAt('}')) return true;
        bool seen = false;
        for (;;) {
            std::string_view key;
            if (!p.scan.readKey(key, p.key)) return false;
            if (sameName(p.rename(key), path[I])) {
                if (seen) return false;  // the whole parse keeps the last
                seen = true;
                if (p.scan.peek() == 'n') {
                    if (!p.scan.skipNull()) return false;
                } else if (!readPathInOnePass<M, C, N, I + 1>(p, path, member)) {
                    return false;
                }
            } else if (!p.scan.skipValue()) {
                return false;
            }
            const int more = p.scan.next('}');
            if (more < 0) return false;
            if (more == 0) return true;
        }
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
                        if (sameName(p.rename(key), f.rowKey)) {
                            if (seen) return false;
                            seen = true;
                            if (p.scan.peek() == 'n') {
                                if (!p.scan.skipNull()) return false;
                            } else if (!readConvertedInOnePass<R, C>(p, row)) {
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

// Reads a field from the value of its head member (not null), as
// readFromHead does.
template <class T, class M, class C>
bool readFromHeadInOnePass(OnePass& p, const Field<T, M, C>& f, T& record) {
    return readConvertedInOnePass<M, C>(p, record.*f.member);
}
template <class T, class M, class C, size_t N>
bool readFromHeadInOnePass(OnePass& p, const PathField<T, M, C, N>& f, T& record) {
    return readPathInOnePass<M, C, N>(p, f.path, record.*f.member);
}
template <class T, class R, class C>
bool readFromHeadInOnePass(OnePass& p, const RowsField<T, R, C>& f, T& record) {
    if (p.scan.peek() == '[') return readRowsInOnePass(p, f, record);
    return false;  // refused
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
        if (p.scan.peek() == 'n') return p.scan.skipNull();  // a null member is as good as a missing one
        return readFromHeadInOnePass(p, getField<I>(RecordFields<T>::fields), record);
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
        constexpr auto& declared = kDeclaredOrder<T>;
        size_t guess = 0;
        size_t declaredGuess = declared.first;
        for (;;) {
            std::string_view key;
            if (!p.scan.readKey(key, p.key)) return false;
            bool errorCode = false;
            if constexpr (Top) errorCode = sameName(key, "error_code");
            const size_t k = findField<T>(order.names, p.rename(key), guess, declaredGuess);
            if (k < n) {
                if (seen[k]) return false;
                seen[k] = true;
                declaredGuess = declared.next[k];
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

namespace detail {

// `Restore` puts the record back as it was unless the reading keeps it.
template <template <class> class Restore, class Record>
std::optional<int> readReplyRestoring(std::string_view body, const MemberRenamer& renamer, Record& record) {
    if (droppedNote) return std::nullopt;
    OnePass p(body, renamer);
    if (p.scan.peek() != '{') return std::nullopt;
    Restore<Record> restore(record);
    if (!readObjectInOnePass<Record, true>(p, record) || !p.scan.atEnd()) return std::nullopt;
    int32_t code = 0;
    if (!isOk(replyErrorCode(p.errorCode, code))) return knet::gateway::error::kReplyNotJson;
    if (code != 0) return code;
    restore.keep();
    return 0;
}

}  // namespace detail

template <class Record>
std::optional<int> readReplyInOnePass(std::string_view body, const MemberRenamer& renamer, Record& record) {
    return detail::readReplyRestoring<RecordBackup>(body, renamer, record);
}

template <class Record>
std::optional<int> readReplyInOnePass(std::string_view body, const MemberRenamer& renamer, Record& record,
                                      FreshRecord) {
    return detail::readReplyRestoring<FreshRecordReset>(body, renamer, record);
}

}  // namespace kbusiness::device::json
