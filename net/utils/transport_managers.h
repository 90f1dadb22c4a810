#pragma once

// Start-up and shutdown of the transport managers of the network layer
// (TCP, UDP, QUIC, UDT), for the program's service registry.
namespace knet::utils {

// Creates the manager singletons in the order TCP, UDP, QUIC, UDT, so that
// they exist before any connection is made (and are destroyed after every
// later singleton). At exit the first of them to go ends every runner
// thread, each within its stop deadline, before any manager is torn down;
// the runner pool, built before them, goes last. Thread-safe: each manager
// is made once.
void createTransportManagers();

// The last step of shutdown: for the TCP, UDP, QUIC and UDT managers, in
// this order, takes every connection context's events off its loop without
// waiting for callbacks that are running (Manager::stopContexts).
void stopTransportManagers();

}  // namespace knet::utils
