#pragma once

// Registers the main window's images (the title bar's logo and buttons, the
// project button's arrow) with Qt's resource system; safe to call again.
void initMainWindowResources();
