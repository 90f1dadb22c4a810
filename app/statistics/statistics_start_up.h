#pragma once

// The start-up's statistics step: the deployment's key pair from the
// settings store, then HalvoDataStatistics::setUp on the process's
// instance. Once, on the GUI thread, after the main window is built and
// before the first login.
void startApplicationStatistics();
