#include "media/player/mux.h"

#include "util/time/stamp_arithmetic.h"

namespace kmedia::player {

void Mux::reportProgress() {
    const int64_t t = currentTimeMs();
    if (t < 0) return;
    if (firstTimeMs_ == -1) firstTimeMs_ = t;
    // A mark of -1 (the start, or after a seek) lets any time of 999 ms or
    // more report at once, even when the media time went backwards; a
    // difference past the 64-bit range (a time at its end) is a long one.
    int64_t sinceMark = 0;
    if (!__builtin_sub_overflow(t, lastProgressMs_, &sinceMark) && sinceMark < kProgressStepMs) return;
    lastProgressMs_ = t;
    if (listener_) listener_->onMuxProgress(t - firstTimeMs_, firstTimeMs_);
}

int64_t Mux::msOfPts(int64_t pts, int rate) { return kutil::time::scale(pts, 1000, rate); }

int32_t Mux::endRule() {
    if (!inputEnded_) return -1;
    finished(isEmpty() ? kErrorNothing : 0);
    return 0;
}

}  // namespace kmedia::player
