#pragma once

// The devices' network libraries, libcoap (the devices' configuration
// service) and miniupnpc (port mappings on the gateway), loaded when the
// program first speaks CoAP or UPnP instead of by the loader before main.
//
// device_network_libraries.cpp defines, in the program itself, each of their calls
// the program makes, forwarding through a LibraryTable (library_table.h).
//
// Threads: any; the load happens once. A library that cannot be loaded, or
// lacks a call, ends the process on the first call with the reason logged.
#include <string>

class DeviceNetworkLibraries {
public:
    // Loads the libraries and looks up every call (once; later calls report
    // the first outcome). 0 when all are there, -1 with `why` otherwise.
    static int load(std::string* why);
};
