#pragma once

namespace knet::aio {

// The UDT library's load, start and stop (udt_api.h). The UDT manager derives
// from it ahead of its registry, so the library is loaded and started before
// the first UDT socket and stops only after the registry's last context (and
// with it the last UDT socket) is gone.
class UDTLibrary {
public:
    // The library's own codes (UDT::getlasterror_code) that the transport
    // tells apart.
    // A non-blocking send found the send buffer full.
    static constexpr int kNoBufferNow = 6001;
    // A non-blocking receive found nothing waiting.
    static constexpr int kNoDataNow = 6002;
    // The connection was lost.
    static constexpr int kConnectionLost = 2001;
    // The socket is not connected (any more).
    static constexpr int kNotConnected = 2002;
    // The library no longer knows the socket: it has reclaimed a connection
    // that ended a while ago.
    static constexpr int kInvalidSocket = 5004;

protected:
    UDTLibrary();
    ~UDTLibrary();
    UDTLibrary(const UDTLibrary&) = delete;
    UDTLibrary& operator=(const UDTLibrary&) = delete;

private:
    const bool started_;  // whether this start reached the library (set once)
};

}  // namespace knet::aio
