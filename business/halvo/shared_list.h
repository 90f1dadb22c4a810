#pragma once

#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

#include "business/device/json/record_io.h"

namespace kbusiness::HalvoBusiness::deviceList {

// A list of records held by every holder of it without a copy of its own:
// what a reply or a page was read into reaches the loaders' reports (across
// threads too) and each store of monitor points as one shared list. A large
// tree's thousands of devices each copied (and later freed) their lists in
// every store. Never changed in place: a new list replaces the whole, so
// readers on other threads may keep a list they were handed while its
// holder replaces it.
template <class T>
class SharedList {
public:
    using List = std::vector<T>;
    using const_iterator = typename List::const_iterator;

    SharedList() = default;
    // Implicit, so that a list reads as its shared form.
    SharedList(List list) : list_(list.empty() ? nullptr : std::make_shared<const List>(std::move(list))) {}

    const List& list() const { return list_ ? *list_ : emptyList(); }
    operator const List&() const { return list(); }

    bool empty() const { return !list_ || list_->empty(); }
    size_t size() const { return list_ ? list_->size() : 0; }
    const_iterator begin() const { return list().begin(); }
    const_iterator end() const { return list().end(); }
    const T& operator[](size_t i) const { return (*list_)[i]; }
    const T& at(size_t i) const { return list().at(i); }
    const T& front() const { return list().front(); }
    const T& back() const { return list().back(); }

    // Element i, keeping the whole list alive for as long as it is held.
    std::shared_ptr<const T> element(size_t i) const { return std::shared_ptr<const T>(list_, &(*list_)[i]); }

    // Whether both hold the very same list (not merely equal ones).
    bool sharesWith(const SharedList& other) const { return list_ == other.list_; }

private:
    static const List& emptyList() {
        static const List none;
        return none;
    }

    std::shared_ptr<const List> list_;  // null for an empty list
};

// Equal when they hold equal records, shared or not.
template <class T>
bool operator==(const SharedList<T>& a, const SharedList<T>& b) {
    return a.sharesWith(b) || device::json::equalValues(a.list(), b.list());
}
template <class T>
bool operator!=(const SharedList<T>& a, const SharedList<T>& b) {
    return !(a == b);
}

}  // namespace kbusiness::HalvoBusiness::deviceList

namespace kbusiness::device::json {

// A shared holder (a shared list, a shared monitor) as the plain value it
// holds: the same JSON (so the cache's stored text is that of the value),
// read into a value of its own that replaces the whole; a refused value
// leaves the member as it was. The holder is made from a Plain and reads as
// a const Plain&.
template <class Plain>
struct SharedForm {
    template <class J, class Shared>
    static ReadStatus read(J& value, Shared& member) {
        Plain plain;
        if (!isOk(readValue<Auto>(value, plain))) return ReadStatus::refused;
        member = Shared(std::move(plain));
        return ReadStatus::ok;
    }
    template <class Shared>
    static void write(Json& out, const Shared& member) {
        writeValue<Auto>(out, static_cast<const Plain&>(member));
    }
};

}  // namespace kbusiness::device::json
