#pragma once

#include <string>

// What the main window asks of the lower layers, kept in a file of its own:
// their headers use "signals" as a plain name, which Qt's keywords take.

// The service registry's main-window-hidden flag.
void setRegistryMainWindowHidden(bool hidden);
// Records that the client closes and writes the usage statistics out.
void recordClientClose();
// The project the operator works in.
std::string currentProjectId();
