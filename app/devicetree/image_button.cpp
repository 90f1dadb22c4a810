#include "app/devicetree/image_button.h"

#include <QPushButton>

#include "app/devicetree/device_tree_resources.h"

QString imageButtonStyle(const QString& name, const QString& normal, const QString& hover, const QString& disabled) {
    // The pictures live in this library's resource.
    initDeviceTreeResources();
    return QStringLiteral("QPushButton#%1{border-image: url(%2%3);}"
                          "QPushButton#%1:hover, QPushButton#%1:pressed{border-image: url(%2%4);}"
                          "QPushButton#%1:disabled{border-image: url(%2%5);}")
        .arg(name, QStringLiteral(":/HalvoClient/Resources/Common/"), normal, hover, disabled);
}

QPushButton* imageButton(const QString& name, const QString& normal, const QString& hover, const QString& disabled,
                         QWidget* parent) {
    auto* button = new QPushButton(parent);
    button->setObjectName(name);
    button->setFixedSize(16, 16);
    button->setStyleSheet(imageButtonStyle(name, normal, hover, disabled));
    return button;
}
