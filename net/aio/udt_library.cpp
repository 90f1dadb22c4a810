#include "net/aio/udt_library.h"

#include <udt/udt.h>

namespace knet::aio {

UDTLibrary::UDTLibrary() { UDT::startup(); }

UDTLibrary::~UDTLibrary() { UDT::cleanup(); }

}  // namespace knet::aio
