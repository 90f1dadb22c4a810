#pragma once

#include <cstdlib>
#include <ctime>
#include <string>

namespace halvo::test {

// Sets the process's time zone to `tz` (a zoneinfo name) for the guard's
// life, then restores it. Take it before the test starts any thread: the C
// library reads TZ without a lock.
class ZoneGuard {
public:
    explicit ZoneGuard(const char* tz) {
        const char* old = std::getenv("TZ");
        hadOld_ = old != nullptr;
        if (old) old_ = old;
        setenv("TZ", tz, 1);
        tzset();
    }
    ~ZoneGuard() {
        if (hadOld_) {
            setenv("TZ", old_.c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }
    ZoneGuard(const ZoneGuard&) = delete;
    ZoneGuard& operator=(const ZoneGuard&) = delete;

private:
    bool hadOld_ = false;
    std::string old_;
};

}  // namespace halvo::test
