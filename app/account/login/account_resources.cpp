#include "app/account/login/account_resources.h"

#include <QtGlobal>

#include "ui/widgets/widget_resources.h"

static void initAccountLoginResourceOnce() { Q_INIT_RESOURCE(AccountLogin); }

void initAccountLoginResources() {
    static const bool done = (initWidgetLibraryResources(), initAccountLoginResourceOnce(), true);
    (void)done;
}
