#pragma once

#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

#include "business/halvo/monitor_info.h"
#include "business/halvo/shared_monitor.h"

namespace kbusiness::HalvoBusiness::deviceList {

// One region's monitor points of a device list page, held by every holder
// of the page without a copy of its own: the loaders' reports hand it on
// (across threads too) and each store of monitor points keeps its records
// as shared monitors (record()) rather than copies. Never changed in place:
// a new list replaces the whole.
class SharedMonitorList {
public:
    using List = std::vector<MonitorInfo>;
    using const_iterator = List::const_iterator;

    SharedMonitorList() = default;
    // Implicit, so that a list of monitors reads as its shared form.
    SharedMonitorList(List list) : list_(list.empty() ? nullptr : std::make_shared<const List>(std::move(list))) {}

    const List& list() const { return list_ ? *list_ : emptyList(); }
    operator const List&() const { return list(); }

    bool empty() const { return !list_ || list_->empty(); }
    size_t size() const { return list_ ? list_->size() : 0; }
    const_iterator begin() const { return list().begin(); }
    const_iterator end() const { return list().end(); }
    const MonitorInfo& operator[](size_t i) const { return (*list_)[i]; }
    const MonitorInfo& at(size_t i) const { return list().at(i); }
    const MonitorInfo& front() const { return list().front(); }
    const MonitorInfo& back() const { return list().back(); }

    // Element i as a shared monitor that keeps the whole list alive.
    SharedMonitor record(size_t i) const {
        return SharedMonitor(std::shared_ptr<const MonitorInfo>(list_, &(*list_)[i]));
    }

    // Whether both hold the very same list (not merely equal ones).
    bool sharesWith(const SharedMonitorList& other) const { return list_ == other.list_; }

private:
    static const List& emptyList() {
        static const List none;
        return none;
    }

    std::shared_ptr<const List> list_;  // null for an empty list
};

}  // namespace kbusiness::HalvoBusiness::deviceList
