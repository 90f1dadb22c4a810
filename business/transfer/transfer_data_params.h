#pragma once

#include <cstdint>

namespace kbusiness::transfer {

// Progress of one transfer. totalSize is -1 or 0 when no size is known.
struct TransferDataParams {
    int64_t doneSize = 0;
    int64_t totalSize = -1;
    int64_t extra = -1;
};

}  // namespace kbusiness::transfer
