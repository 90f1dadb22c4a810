#pragma once

#include <clocale>
#include <string>

namespace halvo::test {

// A decimal-comma locale for the process while it lives, as a user's
// environment gives it to a Qt program; ok() is false when the machine has
// none (the setup script generates de_DE.UTF-8). Take it before the test
// starts any thread that reads the locale.
class GermanLocale {
public:
    GermanLocale() {
        const char* old = std::setlocale(LC_ALL, nullptr);
        saved_ = old ? old : "C";
        ok_ = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
    }
    ~GermanLocale() { std::setlocale(LC_ALL, saved_.c_str()); }
    GermanLocale(const GermanLocale&) = delete;
    GermanLocale& operator=(const GermanLocale&) = delete;
    bool ok() const { return ok_; }

private:
    std::string saved_;
    bool ok_ = false;
};

}  // namespace halvo::test
