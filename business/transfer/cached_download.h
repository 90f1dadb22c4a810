#pragma once

#include <memory>
#include <string>

#include "business/transfer/temp_file_functions.h"
#include "util/file/file_cache.h"

namespace kbusiness::transfer {

// Before a download of a file the cache keeps under `key`: true when the
// cache holds it and the file is there (`path` names it; nothing is to be
// submitted, `finishOut` is untouched). Otherwise false: with a cache,
// `path` becomes the key's file in the cache (a recorded key whose file has
// gone is removed first), and `finishOut` gets a wrapper that files a
// download that succeeded at exactly that path into the cache before it
// calls a copy of `finishIn` with the same values. `finishIn` and
// `finishOut` may be one object.
bool prepareCachedDownload(const std::shared_ptr<kutil::FileCache>& cache, const std::string& key,
                           const FinishCallback& finishIn, std::string& path, FinishCallback& finishOut);

}  // namespace kbusiness::transfer
