#pragma once

// Start-up and shutdown of the transport managers of the network layer
// (TCP, UDP, QUIC, UDT), for the program's service registry.
namespace knet::utils {

// Creates the manager singletons in the order TCP, UDP, QUIC, so that they
// exist before any connection is made (and are destroyed after every later
// singleton). At exit the first of them to go ends every runner thread,
// each within its stop deadline, before any manager is torn down; the
// runner pool, built before them, goes last. Thread-safe: each manager is
// made once.
//
// The UDT manager is not made here: its library measures the processor's
// clock with a 100 ms sleep while it is loaded, which would hold up the
// caller. createUDTManagerAhead makes it on a thread of its own; the first
// UDT client makes it (waiting for that thread, if started) otherwise.
void createTransportManagers();

// Starts making the UDT manager on a thread of its own ("UDTStart") and
// returns at once; a second call does nothing. A caller of
// UDTManager::instance() meanwhile waits until it is made. The dynamic
// loader stays locked while the library loads, so any library another
// thread loads in that time waits too: call it once the caller has loaded
// what it needs for a while (the program does once its first window is up).
// Thread-safe.
void createUDTManagerAhead();

// The last step of shutdown: waits for the UDT manager's making, if
// started, then, for the TCP, UDP, QUIC and UDT managers, in this order,
// takes every connection context's events off its loop without waiting for
// callbacks that are running (Manager::stopContexts).
void stopTransportManagers();

}  // namespace knet::utils
