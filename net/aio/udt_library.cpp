#include "net/aio/udt_library.h"

#include "net/aio/udt_api.h"

namespace knet::aio {

// The library is loaded and started by the first UDT call, so that a
// process that never makes a UDT connection never waits for its start.
UDTLibrary::UDTLibrary() = default;

UDTLibrary::~UDTLibrary() { udt::cleanup(); }

}  // namespace knet::aio
