#include "app/customgroup/edit/custom_group_editor_factory.h"

#include <QPointer>

#include "app/customgroup/edit/halvo_custom_group_edit_widget.h"

HalvoDeviceTreeWidget::GroupEditor makeCustomGroupEditor(QStandardItemModel* deviceTree, int mode,
                                                         const std::string& groupId) {
    auto* editor = new HalvoCustomGroupEditWidget(deviceTree);
    editor->setEditGroup(mode, groupId);
    HalvoDeviceTreeWidget::GroupEditor made;
    made.body = editor;
    // The dialog owns the editor and may be gone when the id is asked for.
    QPointer<HalvoCustomGroupEditWidget> alive(editor);
    made.groupId = [alive] { return alive ? alive->groupId() : std::string(); };
    return made;
}
