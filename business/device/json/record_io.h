#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <string_view>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "business/device/json/field.h"
#include "business/device/json/read_status.h"
#include "business/device/json/text_rules.h"
#include "util/log/log.h"

namespace kbusiness::device::json {

// The generic reader and writer of records described by field descriptors
// (field.h). Conversions by member type (`Auto`):
//
//   bool                  JSON true/false only
//   integers of 32 bits   any number (a fraction cut toward zero, an integer
//   or fewer              keeping its low bits), true 1 and false 0
//   64-bit integers       any number; true/false refused
//   float                 any number, true 1 and false 0
//   double                any number; true/false refused
//   std::string           the text rule (text_rules.h)
//   std::vector<T>        an array, replaced whole; a null or refused element
//                         refuses the list, except that an element of a
//                         record list that is not an object gives a default row
//   std::array<T, N>      an array; its first N elements replace those held
//   std::map<std::string, V>  an object, replaced whole
//   std::map<integer, V>  an array of [key, value] pairs, replaced whole; a
//                         repeated key keeps its first pair
//   a described record    the record's own reader; a value that is not an
//                         object reads nothing
//
// Presence: a member is read only when the value is an object holding it
// with a value other than null; otherwise the field keeps its value.
// Nothing here throws: the first refused value ends the read with `refused`
// (members read before it, in the order of their names, keep their new
// values, so callers that must not store half a record read into a copy).

namespace detail {

template <class T>
struct IsVector : std::false_type {};
template <class E, class A>
struct IsVector<std::vector<E, A>> : std::true_type {};

template <class T>
struct IsArray : std::false_type {};
template <class E, size_t N>
struct IsArray<std::array<E, N>> : std::true_type {};

template <class T>
struct IsMap : std::false_type {};
template <class K, class V, class C, class A>
struct IsMap<std::map<K, V, C, A>> : std::true_type {};

// The object type seen through J (const Json or Json).
template <class J>
using ObjectOf = std::conditional_t<std::is_const_v<J>, const Json::object_t, Json::object_t>;

}  // namespace detail

template <class T>
constexpr bool isRecord = detail::IsRecord<T>::value;

// Where a read refused a record: the innermost record whose member was
// refused, and the path of member names down to it from the record read
// ("chm.chn_info.rate"). Never the refused value.
struct RefusedMember {
    std::string_view record;
    std::string path;
};

// The name of a record type as its struct is named, without namespaces.
template <class T>
std::string_view recordName() {
    // "... [with T = ns::Name; ...]" (GCC) or "... [T = ns::Name]" (Clang).
    const std::string_view f = __PRETTY_FUNCTION__;
    const size_t start = f.find("T = ");
    if (start == std::string_view::npos) return "record";
    const size_t end = f.find_first_of(";]", start + 4);
    std::string_view name = f.substr(start + 4, end == std::string_view::npos ? std::string_view::npos : end - start - 4);
    const size_t scope = name.substr(0, name.find('<')).rfind("::");
    if (scope != std::string_view::npos) name.remove_prefix(scope + 2);
    return name;
}

template <class Conv, class J, class M>
ReadStatus readValue(J& value, M& member);
template <class Conv, class M>
void writeValue(Json& out, const M& member);
template <class T, class J>
ReadStatus readRecord(J& value, T& record);
template <class T>
void writeRecord(Json& out, const T& record);

namespace detail {

// The note of the read in progress on this thread (null: nobody asked).
inline thread_local RefusedMember* refusalNote = nullptr;

// Called as a refusal goes up through the records: the innermost names the
// record and its member, each one around it puts its member in front.
inline void noteRefusal(std::string_view record, std::string member) {
    RefusedMember* note = refusalNote;
    if (!note) return;
    if (note->record.empty()) {
        note->record = record;
        note->path = std::move(member);
    } else {
        note->path = std::move(member) + "." + note->path;
    }
}

// The members a lenient read passed over, counted as missing: how many, and
// the name of the first (never its value).
struct DroppedNote {
    size_t count = 0;
    std::string first;
};

// The lenient read in progress on this thread (null: refusals end the read).
inline thread_local DroppedNote* droppedNote = nullptr;

// True when the refused member `name` is to be passed over.
inline bool passOverRefusal(std::string_view name) {
    DroppedNote* note = droppedNote;
    if (!note) return false;
    if (note->count++ == 0) note->first = std::string(name);
    return true;
}

// Points the notes of this thread at `note` while it lives.
class RefusalScope {
public:
    explicit RefusalScope(RefusedMember* note) : saved_(refusalNote) {
        if (note) *note = RefusedMember();
        refusalNote = note;
    }
    ~RefusalScope() { refusalNote = saved_; }
    RefusalScope(const RefusalScope&) = delete;
    RefusalScope& operator=(const RefusalScope&) = delete;

private:
    RefusedMember* saved_;
};

template <class J, class M>
ReadStatus readListElement(J& item, M& element) {
    if constexpr (isRecord<M>) {
        return readRecord(item, element);
    } else {
        if (item.is_null()) return ReadStatus::refused;
        return readValue<Auto>(item, element);
    }
}

template <class J, class E, class A>
ReadStatus readVector(J& value, std::vector<E, A>& member) {
    if (!value.is_array()) return ReadStatus::refused;
    std::vector<E, A> fresh;
    fresh.reserve(value.size());
    for (auto& item : value) {
        fresh.emplace_back();
        if (!isOk(readListElement(item, fresh.back()))) return ReadStatus::refused;
    }
    member = std::move(fresh);
    return ReadStatus::ok;
}

template <class J, class E, size_t N>
ReadStatus readFixedArray(J& value, std::array<E, N>& member) {
    if (!value.is_array()) return ReadStatus::refused;
    std::array<E, N> fresh = member;
    size_t i = 0;
    for (auto& item : value) {
        if (i == N) break;
        if (!isOk(readListElement(item, fresh[i]))) return ReadStatus::refused;
        ++i;
    }
    member = std::move(fresh);
    return ReadStatus::ok;
}

template <class J, class K, class V, class C, class A>
ReadStatus readMap(J& value, std::map<K, V, C, A>& member) {
    std::map<K, V, C, A> fresh;
    if constexpr (std::is_same_v<K, std::string>) {
        if (!value.is_object()) return ReadStatus::refused;
        for (auto& [key, item] : value.template get_ref<ObjectOf<J>&>()) {
            V v{};
            if (!isOk(readListElement(item, v))) return ReadStatus::refused;
            fresh.emplace(key, std::move(v));
        }
    } else {
        static_assert(std::is_integral_v<K>, "maps are keyed by text or by integers");
        if (!value.is_array()) return ReadStatus::refused;
        for (auto& pair : value) {
            if (!pair.is_array() || pair.size() < 2) return ReadStatus::refused;
            K k{};
            V v{};
            if (pair[0].is_null() || !isOk(readValue<Auto>(pair[0], k))) return ReadStatus::refused;
            if (!isOk(readListElement(pair[1], v))) return ReadStatus::refused;
            fresh.emplace(k, std::move(v));
        }
    }
    member = std::move(fresh);
    return ReadStatus::ok;
}

// Looks `name` up in an object; null when absent or null.
template <class J>
J* findMember(J& object, std::string_view name) {
    if (!object.is_object()) return nullptr;
    auto& members = object.template get_ref<ObjectOf<J>&>();
    auto it = members.find(name);
    if (it == members.end() || it->second.is_null()) return nullptr;
    return &it->second;
}

// The name of the member of the record's object where a field starts.
template <class T, class M, class C>
constexpr std::string_view headName(const Field<T, M, C>& f) {
    return f.name;
}
template <class T, class M, class C, size_t N>
constexpr std::string_view headName(const PathField<T, M, C, N>& f) {
    return f.path[0];
}
template <class T, class R, class C>
constexpr std::string_view headName(const RowsField<T, R, C>& f) {
    return f.name;
}

// Reads a field from the value of its head member (present, not null).
template <class J, class T, class M, class C>
ReadStatus readFromHead(J& head, const Field<T, M, C>& f, T& record) {
    return readValue<C>(head, record.*f.member);
}

template <class J, class T, class M, class C, size_t N>
ReadStatus readFromHead(J& head, const PathField<T, M, C, N>& f, T& record) {
    J* value = &head;
    for (size_t i = 1; i < N; ++i) {
        value = findMember(*value, f.path[i]);
        if (!value) return ReadStatus::ok;
    }
    return readValue<C>(*value, record.*f.member);
}

template <class J, class T, class R, class C>
ReadStatus readFromHead(J& table, const RowsField<T, R, C>& f, T& record) {
    if (!table.is_array()) return ReadStatus::refused;
    std::vector<R> fresh;
    fresh.reserve(table.size());
    for (auto& element : table) {
        fresh.emplace_back();
        J* row = findMember(element, f.rowKey);
        if (row && !isOk(readValue<C>(*row, fresh.back()))) return ReadStatus::refused;
    }
    record.*f.member = std::move(fresh);
    return ReadStatus::ok;
}

// The fields of a record sorted by their head names, built at compile time,
// so that a record is read in one ordered walk beside the object's members
// (which the JSON library keeps sorted by name). `shared[k]`: a later row
// reads the same member as row k.
template <size_t N>
struct FieldOrder {
    std::array<std::string_view, N> names{};
    std::array<size_t, N> index{};
    std::array<bool, N> shared{};
};

template <class T>
constexpr auto makeFieldOrder() {
    constexpr size_t n = kFieldCount<std::decay_t<decltype(RecordFields<T>::fields)>>;
    FieldOrder<n> order;
    size_t i = 0;
    applyFields([&](const auto&... f) { ((order.names[i] = headName(f), order.index[i] = i, ++i), ...); },
               RecordFields<T>::fields);
    for (size_t a = 1; a < n; ++a) {  // insertion sort, stable for equal names
        for (size_t b = a; b > 0 && order.names[b] < order.names[b - 1]; --b) {
            std::string_view name = order.names[b];
            order.names[b] = order.names[b - 1];
            order.names[b - 1] = name;
            size_t index = order.index[b];
            order.index[b] = order.index[b - 1];
            order.index[b - 1] = index;
        }
    }
    for (size_t k = 0; k + 1 < n; ++k) order.shared[k] = order.names[k] == order.names[k + 1];
    return order;
}

template <class T>
inline constexpr auto kFieldOrder = makeFieldOrder<T>();

// The member names a field reads, for the refusal note.
template <class T, class M, class C>
std::string memberPath(const Field<T, M, C>& f) {
    return std::string(f.name);
}
template <class T, class M, class C, size_t N>
std::string memberPath(const PathField<T, M, C, N>& f) {
    std::string path(f.path[0]);
    for (size_t i = 1; i < N; ++i) path.append(".").append(f.path[i]);
    return path;
}
template <class T, class R, class C>
std::string memberPath(const RowsField<T, R, C>& f) {
    return std::string(f.name);
}

// Reads the field of row I from its head member; `Keep`: as the member
// stands, also when the document is being consumed.
template <class T, class J, size_t I, bool Keep>
ReadStatus readHeadAt(J& head, T& record) {
    const auto& f = getField<I>(RecordFields<T>::fields);
    ReadStatus s;
    if constexpr (Keep) {
        s = readFromHead(std::as_const(head), f, record);
    } else {
        s = readFromHead(head, f, record);
    }
    if (!isOk(s)) noteRefusal(recordName<T>(), memberPath(f));
    return s;
}

// The readers of the rows in the order of their head names. A member that
// feeds several rows is read as it stands by all of them but the last, so
// that a consuming read takes its texts only once every row has seen them.
template <class T, class J, size_t... K>
constexpr auto makeOrderedReaders(std::index_sequence<K...>) {
    constexpr auto& order = kFieldOrder<T>;
    return std::array<ReadStatus (*)(J&, T&), sizeof...(K)>{
        &readHeadAt<T, J, order.index[K], order.shared[K]>...};
}

// The one way a record is read: one walk over the members in the order of
// their names beside the rows in the same order.
template <class T, class J>
ReadStatus readRecordInOrder(J& value, T& record) {
    constexpr auto& order = kFieldOrder<T>;
    constexpr size_t n = order.names.size();
    static constexpr auto readers = makeOrderedReaders<T, J>(std::make_index_sequence<n>{});
    auto& members = value.template get_ref<ObjectOf<J>&>();
    auto it = members.begin();
    size_t k = 0;
    while (it != members.end() && k < n) {
        const int c = std::string_view(it->first).compare(order.names[k]);
        if (c < 0) {
            ++it;
        } else if (c > 0) {
            ++k;
        } else {
            for (; k < n && order.names[k] == it->first; ++k) {
                if (it->second.is_null()) continue;
                if (!isOk(readers[k](it->second, record)) && !passOverRefusal(order.names[k]))
                    return ReadStatus::refused;
            }
            ++it;
        }
    }
    return ReadStatus::ok;
}

template <class T, class M, class C>
void writeField(Json& object, const Field<T, M, C>& f, const T& record) {
    writeValue<C>(object[f.name], record.*f.member);
}

template <class T, class M, class C, size_t N>
void writeField(Json& object, const PathField<T, M, C, N>& f, const T& record) {
    Json* value = &object;
    for (std::string_view step : f.path) {
        if (!value->is_object()) *value = Json::object();
        value = &(*value)[step];
    }
    writeValue<C>(*value, record.*f.member);
}

template <class T, class R, class C>
void writeField(Json& object, const RowsField<T, R, C>& f, const T& record) {
    Json table = Json::array();
    for (const R& row : record.*f.member) {
        Json element = Json::object();
        writeValue<C>(element[f.rowKey], row);
        table.push_back(std::move(element));
    }
    object[f.name] = std::move(table);
}

}  // namespace detail

template <class Conv, class J, class M>
ReadStatus readValue(J& value, M& member) {
    if constexpr (!std::is_same_v<Conv, Auto>) {
        return Conv::read(value, member);
    } else if constexpr (std::is_same_v<M, bool>) {
        if (!value.is_boolean()) return ReadStatus::refused;
        member = value.template get<bool>();
        return ReadStatus::ok;
    } else if constexpr (std::is_integral_v<M>) {
        uint64_t bits = 0;
        if (!isOk(readIntegerBits(value, sizeof(M) <= 4, bits))) return ReadStatus::refused;
        member = static_cast<M>(bits);
        return ReadStatus::ok;
    } else if constexpr (std::is_floating_point_v<M>) {
        double real = 0;
        if (!isOk(readReal(value, std::is_same_v<M, float>, real))) return ReadStatus::refused;
        if constexpr (std::is_same_v<M, float>) {
            constexpr double kMax = std::numeric_limits<float>::max();
            if (std::fabs(real) > kMax) real = std::copysign(std::numeric_limits<double>::infinity(), real);
        }
        member = static_cast<M>(real);
        return ReadStatus::ok;
    } else if constexpr (std::is_same_v<M, std::string>) {
        return readJsonText(value, member);
    } else if constexpr (detail::IsVector<M>::value) {
        return detail::readVector(value, member);
    } else if constexpr (detail::IsArray<M>::value) {
        return detail::readFixedArray(value, member);
    } else if constexpr (detail::IsMap<M>::value) {
        return detail::readMap(value, member);
    } else {
        static_assert(isRecord<M>, "no conversion for this member type: give it a converter or a descriptor");
        return readRecord(value, member);
    }
}

template <class Conv, class M>
void writeValue(Json& out, const M& member) {
    if constexpr (!std::is_same_v<Conv, Auto>) {
        Conv::write(out, member);
    } else if constexpr (std::is_arithmetic_v<M> || std::is_same_v<M, std::string>) {
        out = member;
    } else if constexpr (detail::IsVector<M>::value || detail::IsArray<M>::value) {
        out = Json::array();
        for (const auto& element : member) {
            Json item;
            writeValue<Auto>(item, element);
            out.push_back(std::move(item));
        }
    } else if constexpr (detail::IsMap<M>::value) {
        if constexpr (std::is_same_v<typename M::key_type, std::string>) {
            out = Json::object();
            for (const auto& [key, v] : member) writeValue<Auto>(out[key], v);
        } else {
            out = Json::array();
            for (const auto& [key, v] : member) {
                Json item;
                writeValue<Auto>(item, v);
                out.push_back(Json::array({Json(key), std::move(item)}));
            }
        }
    } else {
        static_assert(isRecord<M>, "no conversion for this member type: give it a converter or a descriptor");
        writeRecord(out, member);
    }
}

template <class T, class J>
ReadStatus readRecord(J& value, T& record) {
    static_assert(isRecord<T>, "the record needs a field descriptor");
    if (!value.is_object()) return ReadStatus::ok;
    return detail::readRecordInOrder(value, record);
}

template <class T>
void writeRecord(Json& out, const T& record) {
    static_assert(isRecord<T>, "the record needs a field descriptor");
    if (!out.is_object()) out = Json::object();
    applyFields([&](const auto&... f) { (detail::writeField(out, f, record), ...); }, RecordFields<T>::fields);
}

// Public entry points.

// Reads a record from a value; the value is left as it was. On a refusal,
// `why` (when given) says which member was refused.
template <class T>
ReadStatus read(const Json& value, T& record, RefusedMember* why = nullptr) {
    detail::RefusalScope scope(why);
    return readRecord(value, record);
}

using DroppedNote = detail::DroppedNote;

// Reads a value leniently: a member whose value its kind refuses is passed
// over as if it were missing (it keeps its value), in nested records too,
// and counted in `dropped`. A list member with a refused element is passed
// over whole. Gives `refused` only when `value` itself cannot be read as M
// (a list from a value that is not an array).
template <class M>
ReadStatus readLenient(const Json& value, M& member, DroppedNote* dropped) {
    DroppedNote local;
    DroppedNote* saved = detail::droppedNote;
    detail::droppedNote = dropped ? dropped : &local;
    const ReadStatus status = readValue<Auto>(value, member);
    detail::droppedNote = saved;
    return status;
}

// Reads a record from a document that the caller no longer needs: texts are
// moved out of it instead of copied (a member that feeds several rows gives
// the last of them its texts, the others copies), with the same result as
// read().
template <class T>
ReadStatus readConsuming(Json& document, T& record, RefusedMember* why = nullptr) {
    detail::RefusalScope scope(why);
    return readRecord(document, record);
}

// The log line of a reply refused as unreadable (`code`, -600004) because a
// member of `Record` was refused: it names the record and the member, never
// the value (which may be a secret).
template <class Record>
void logRefusedRecord(const char* tag, int code, const RefusedMember& why) {
    const std::string_view top = recordName<Record>();
    const std::string_view inner = why.record.empty() ? top : why.record;
    kutil::Log::print(kutil::Log::Warning, tag, "reply refused (%d): %.*s, member \"%s\" of %.*s\n", code,
                      static_cast<int>(top.size()), top.data(), why.path.c_str(), static_cast<int>(inner.size()),
                      inner.data());
}

// Writes every described member into `out` (made an object first).
template <class T>
void write(Json& out, const T& record) {
    writeRecord(out, record);
}

template <class T>
Json toJson(const T& record) {
    Json out = Json::object();
    writeRecord(out, record);
    return out;
}

namespace detail {

// The JSON library's own conversions of a described record (field.h): the
// writer above, and the lenient reader, so that a member of another kind
// keeps its value and nothing throws.
template <class T>
struct LibraryConversion {
    static void write(Json& out, const T& record) {
        out = Json();
        writeValue<Auto>(out, record);
    }
    static void read(const Json& value, T& record) { (void)readLenient(value, record, nullptr); }
};

}  // namespace detail

// Member-by-member comparison of the described members.
template <class T>
bool equalValues(const T& a, const T& b);

namespace detail {

template <class T, class M, class C>
bool fieldEqual(const Field<T, M, C>& f, const T& a, const T& b) {
    return equalValues(a.*f.member, b.*f.member);
}
template <class T, class M, class C, size_t N>
bool fieldEqual(const PathField<T, M, C, N>& f, const T& a, const T& b) {
    return equalValues(a.*f.member, b.*f.member);
}
template <class T, class R, class C>
bool fieldEqual(const RowsField<T, R, C>& f, const T& a, const T& b) {
    return equalValues(a.*f.member, b.*f.member);
}

}  // namespace detail

template <class T>
bool equalValues(const T& a, const T& b) {
    if constexpr (isRecord<T>) {
        return applyFields([&](const auto&... f) { return (detail::fieldEqual(f, a, b) && ...); },
                          RecordFields<T>::fields);
    } else if constexpr (detail::IsVector<T>::value || detail::IsArray<T>::value) {
        if (a.size() != b.size()) return false;
        for (size_t i = 0; i < a.size(); ++i)
            if (!equalValues(a[i], b[i])) return false;
        return true;
    } else if constexpr (detail::IsMap<T>::value) {
        if (a.size() != b.size()) return false;
        for (auto ia = a.begin(), ib = b.begin(); ia != a.end(); ++ia, ++ib)
            if (!(ia->first == ib->first) || !equalValues(ia->second, ib->second)) return false;
        return true;
    } else {
        return a == b;
    }
}

}  // namespace kbusiness::device::json
