#pragma once

#include <memory>

class HalvoVersionManager;

// The service registry's version manager, for the main window's
// constructor; the registry's header cannot live beside Qt's keywords.
std::shared_ptr<HalvoVersionManager> registryVersionManager();
