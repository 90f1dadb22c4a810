#include "app/main_window/main_window_resources.h"

#include <mutex>

#include <QtGlobal>

// Outside any namespace, as the resource initialiser requires.
static void initResources() { Q_INIT_RESOURCE(MainWindow); }

void initMainWindowResources() {
    static std::once_flag once;
    std::call_once(once, initResources);
}
