#include "net/aio/udt_library.h"

#include "net/aio/udt_api.h"

namespace knet::aio {

// Loaded here, before the manager's registry and runners exist, the
// library's statics outlive them at exit as they would had it been linked:
// the runner threads end (and free their last-error records) while the key
// of those records is still there.
UDTLibrary::UDTLibrary() : started_(udt::start()) {}

UDTLibrary::~UDTLibrary() {
    if (started_) udt::stop();
}

}  // namespace knet::aio
