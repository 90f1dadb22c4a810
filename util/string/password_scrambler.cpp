#include "util/string/password_scrambler.h"

#include <memory>
#include <mutex>

namespace kutil::string {
namespace {

constexpr char kDefaultFixedValue[] = "IOsABb8qUbJbQr0";
constexpr uint8_t kDefaultFiller = 0xA7;
constexpr char kDefaultTable[] =
    "uEsi509G9AYcGrwgYlQh4jRRx4HoZA7d042NQ0Vc3rx4aQzgk43HT5QUdQDEWXGz"
    "NOgTDuUupUsJx3Uo76RtmFwSdnftLSrSvK99JqU02aaPcsjScEcupV1ulj1URpDv"
    "yoQucuJyaJXstioofpmy2e3l0SG6qGmR7TttVxzxrFcdjEOyunl4tPPZsLNLGS3Q"
    "Kddfyl6Dp2j1Vulql1yBm2RM7pSRWim9KJBYcTzQrHHHRK2sss1tGRELeTsPtKg";
static_assert(sizeof kDefaultFixedValue - 1 == 15);
static_assert(sizeof kDefaultTable - 1 == 255);

// Readers take a snapshot under the mutex and work on it unlocked, so a
// concurrent setter never changes the constants in the middle of a call.
struct Store {
    std::mutex mutex;
    // Guarded by mutex.
    std::shared_ptr<const PasswordScramblerSettings> current =
        std::make_shared<const PasswordScramblerSettings>(defaultPasswordScramblerSettings());
};

Store& store() {
    static Store s;
    return s;
}

std::shared_ptr<const PasswordScramblerSettings> snapshot() {
    Store& s = store();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.current;
}

unsigned combine(ScrambleCombine how, uint8_t passwordByte, uint8_t fixedByte) {
    return how == ScrambleCombine::Sum ? unsigned(passwordByte) + fixedByte
                                       : unsigned(passwordByte ^ fixedByte);
}

}  // namespace

PasswordScramblerSettings defaultPasswordScramblerSettings() {
    PasswordScramblerSettings s;
    s.fixedValue = kDefaultFixedValue;
    s.filler = kDefaultFiller;
    s.combine = ScrambleCombine::Xor;
    s.table = kDefaultTable;
    return s;
}

PasswordScramblerSettings passwordScramblerSettings() { return *snapshot(); }

bool setPasswordScramblerSettings(const PasswordScramblerSettings& settings) {
    if (settings.table.empty()) return false;
    if (settings.combine != ScrambleCombine::Xor && settings.combine != ScrambleCombine::Sum)
        return false;
    auto next = std::make_shared<const PasswordScramblerSettings>(settings);
    Store& s = store();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.current = std::move(next);
    return true;
}

void scramblePassword(const std::string& password, std::string* out) {
    if (!out) return;
    const auto settings = snapshot();
    const std::string& fixed = settings->fixedValue;
    const std::string& table = settings->table;
    const size_t length = password.size() > fixed.size() ? password.size() : fixed.size();
    std::string result(length, '\0');
    for (size_t i = 0; i < length; ++i) {
        const uint8_t p = i < password.size() ? uint8_t(password[i]) : settings->filler;
        const uint8_t f = i < fixed.size() ? uint8_t(fixed[i]) : settings->filler;
        result[i] = table[combine(settings->combine, p, f) % table.size()];
    }
    *out = std::move(result);
}

}  // namespace kutil::string
