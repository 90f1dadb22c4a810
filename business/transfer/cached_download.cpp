/*
 * Looks in the file cache before a download and, on a miss, prepares the finish callback that will
 * fill it.
 */
#include "business/transfer/cached_download.h"

#include <sys/stat.h>

namespace kbusiness::transfer {

bool prepareCachedDownload(const std::shared_ptr<kutil::FileCache>& cache, const std::string& key,
                           const FinishCallback& finishIn, std::string& path, FinishCallback& finishOut) {
    if (cache) {
        const bool recorded = cache->getPath(path, key);
        struct stat info {};
        if (recorded && ::stat(path.c_str(), &info) == 0) return true;
        if (recorded) cache->remove(key);
    }
    FinishCallback forward = finishIn;
    // Taken after getPath may have changed `path`, and held by value because the wrapper runs
    // later.
    const std::string expected = path;
    finishOut = [cache, forward, key, expected](uint32_t id, knet::gateway::Error errorCode,
                                                knet::gateway::Error realError, const std::string& resultPath) {
        // Filed before forwarding, so the caller's callback runs after put.
        if (errorCode.code == 0 && cache && resultPath == expected) cache->put(resultPath, key, false);
        if (forward) forward(id, errorCode, realError, resultPath);
    };
    return false;
}

}  // namespace kbusiness::transfer
