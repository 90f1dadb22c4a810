#pragma once

namespace knet::aio {

// The UDT library's start and stop. The UDT manager derives from it ahead of
// its registry, so the library starts before the first UDT socket and stops
// only after the registry's last context (and with it the last UDT socket)
// is gone.
class UDTLibrary {
protected:
    UDTLibrary();
    ~UDTLibrary();
    UDTLibrary(const UDTLibrary&) = delete;
    UDTLibrary& operator=(const UDTLibrary&) = delete;
};

}  // namespace knet::aio
