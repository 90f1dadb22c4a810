#include "app/guide/guide_resources.h"

#include <mutex>

#include <QtGlobal>

// Outside any namespace, as the resource initialiser requires.
static void initResources() { Q_INIT_RESOURCE(Guide); }

void initGuideResources() {
    static std::once_flag once;
    std::call_once(once, initResources);
}
