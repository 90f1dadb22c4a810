#include "net/gateway/append_query_pair.h"

#include "util/string/url_coding.h"

namespace knet::gateway {

bool appendQueryPair(bool first, const std::string& key, const std::string& value,
                     std::string& query) {
    if (value.empty()) return false;
    if (!first) query += '&';
    query += key;
    query += '=';
    query += kutil::string::urlEncode(value);
    return true;
}

void appendToQuery(std::string& path, const std::string& pairs) {
    path += path.find('?') == std::string::npos ? '?' : '&';
    path += pairs;
}

}  // namespace knet::gateway
