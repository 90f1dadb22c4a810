#include "media/player/mux.h"

namespace kmedia::player {

void Mux::reportProgress() {
    const int64_t t = currentTimeMs();
    if (t < 0) return;
    if (firstTimeMs_ == -1) firstTimeMs_ = t;
    // A mark of -1 (the start, or after a seek) lets any time of 999 ms or
    // more report at once, even when the media time went backwards.
    if (t - lastProgressMs_ < kProgressStepMs) return;
    lastProgressMs_ = t;
    if (listener_) listener_->onMuxProgress(t - firstTimeMs_, firstTimeMs_);
}

int32_t Mux::endRule() {
    if (!inputEnded_) return -1;
    finished(isEmpty() ? kErrorNothing : 0);
    return 0;
}

}  // namespace kmedia::player
