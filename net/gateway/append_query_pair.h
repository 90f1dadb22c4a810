#pragma once

#include <string>

namespace knet::gateway {

// Appends "key=value" to `query`, the value percent-encoded, preceded by "&"
// unless `first` is set. Nothing happens for an empty value. Returns whether
// a pair was written, so a caller passes `first` until one was.
bool appendQueryPair(bool first, const std::string& key, const std::string& value,
                     std::string& query);

// Appends `pairs` ("a=1&b=2") to the query of `path`: after "?" when the
// path has no query yet, else after "&".
void appendToQuery(std::string& path, const std::string& pairs);

}  // namespace knet::gateway
