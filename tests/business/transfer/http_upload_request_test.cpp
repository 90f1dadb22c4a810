// The identity of an upload job: two requests with one key are one upload.

#include "business/transfer/http_upload_request.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using kbusiness::transfer::HttpUploadRequest;

// The parts are joined with nothing between them: port 80, host "h", path "/p" and file "/f" give
// "80h/p/f". A query stays in, a space is not escaped and a minus sign is kept. The port is
// written even when it is 0, so empty members still give "0".
TEST(HttpUploadRequestKey, IsThePortInDecimalThenHostPathAndFile) {
    struct Case {
        const char* what;
        int32_t port;
        const char* host;
        const char* path;
        const char* file;
        const char* key;
    } cases[] = {
        {"the defaults", 80, "h", "/p", "/f", "80h/p/f"},
        {"an address and a query", 8443, "127.0.0.1", "/store?x=1", "/tmp/a b.bin",
         "8443127.0.0.1/store?x=1/tmp/a b.bin"},
        {"empty members", 0, "", "", "", "0"},
        {"a negative port", -1, "h", "/p", "/f", "-1h/p/f"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HttpUploadRequest r;
        r.port = c.port;
        r.host = c.host;
        r.path = c.path;
        r.filePath = c.file;
        EXPECT_EQ(r.key(), c.key);
    }
}

}  // namespace
