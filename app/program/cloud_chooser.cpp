#include "app/program/cloud_chooser.h"

#include "app/devicetree/halvo_select_enterprise_project_dialog.h"

int runCloudChooser(QWidget* parent, bool* projectChanged, QPointer<QDialog>* open) {
    HalvoSelectEnterpriseProjectDialog chooser(parent);
    if (open) *open = &chooser;
    const int result = chooser.exec();
    if (projectChanged) *projectChanged = chooser.projectChanged();
    return result;
}
