#pragma once

#include <QString>

// The count shown by the badges: 0 to 100, where 100 reads "99+".
namespace lum_badge {

constexpr int kMaxCount = 100;

inline int clampCount(int n) { return n < 0 ? 0 : (n > kMaxCount ? kMaxCount : n); }
// Decimal digits of a positive count (100 gives 3).
inline int digits(int count) { return count >= 100 ? 3 : (count >= 10 ? 2 : 1); }
inline QString text(int count) {
    return count >= kMaxCount ? QStringLiteral("99+") : QString::number(count);
}

}  // namespace lum_badge
