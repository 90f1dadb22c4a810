#pragma once

#include <cstdint>

namespace knet::statistics {

// Results of the statistics cache and the batch upload; 0 is success.
enum StatisticsError : int32_t {
    kUploadRefused = -1,        // the service answered a non-zero "error_code"; also uploadNow without a service
    kNoWorkerThread = -5,       // the upload worker thread could not be made
    kBadReply = -7,             // the reply is not JSON, has no integer "error_code", or is too long
    kNoHttpClient = -8,         // the HTTPS client could not be made
    kSetServerFailed = -9,      // the HTTPS client could not start connecting
    kSendFailed = -10,          // the request could not be written
    kCacheOpenFailed = -6000,   // lumds.db could not be opened
    kCacheCreateFailed = -6001, // the table could not be created
    kCacheVersionRead = -6003,  // the schema version could not be read
    kCacheVersionWrite = -6004, // the schema version could not be written
    kEventNotEnabled = -6005,   // the record's name is not in the event whitelist
};

}  // namespace knet::statistics
