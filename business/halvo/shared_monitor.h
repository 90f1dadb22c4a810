#pragma once

#include <memory>
#include <utility>

#include "business/device/json/record_io.h"
#include "business/halvo/monitor_info.h"

namespace kbusiness::HalvoBusiness::deviceList {

// One monitor point held by every holder of it without a copy of its own:
// a page of a device list reaches the loaders' reports and each store of
// monitor points as the very records the page was read into. A large tree's
// stores each copied (and later freed) every one of its thousands of
// records, which made them the bulk of a load's memory and time.
// A record is never changed once shared: edit() gives its holder a record
// of its own to change, so readers on other threads may keep a record they
// were handed while its holder changes or replaces it.
class SharedMonitor {
public:
    SharedMonitor() = default;
    // Implicit, so that a monitor reads as its shared form (a record of
    // its own).
    SharedMonitor(MonitorInfo monitor) : record_(std::make_shared<const MonitorInfo>(std::move(monitor))) {}
    // A record another holder made (or one inside a shared list).
    explicit SharedMonitor(std::shared_ptr<const MonitorInfo> record) : record_(std::move(record)) {}

    const MonitorInfo& get() const { return record_ ? *record_ : emptyMonitor(); }
    operator const MonitorInfo&() const { return get(); }
    const MonitorInfo* operator->() const { return &get(); }

    // A copy of the monitor, now held instead of the one before, to change
    // through the reference: the record is this holder's alone until the
    // holder is next copied (a copy shares it), assigned or edited.
    MonitorInfo& edit() {
        auto own = std::make_shared<MonitorInfo>(get());
        MonitorInfo& changed = *own;
        record_ = std::move(own);
        return changed;
    }

    // Whether both hold the very same record (not merely equal ones).
    bool sharesWith(const SharedMonitor& other) const { return record_ == other.record_; }

private:
    static const MonitorInfo& emptyMonitor() {
        static const MonitorInfo none;
        return none;
    }

    std::shared_ptr<const MonitorInfo> record_;  // null for the empty monitor
};

// Equal when they hold equal monitors, shared or not.
inline bool operator==(const SharedMonitor& a, const SharedMonitor& b) {
    return a.sharesWith(b) || device::json::equalValues(a.get(), b.get());
}
inline bool operator!=(const SharedMonitor& a, const SharedMonitor& b) { return !(a == b); }

}  // namespace kbusiness::HalvoBusiness::deviceList
