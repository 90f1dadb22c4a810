#include "app/devicetree/image_button.h"

#include <QPushButton>

#include "app/devicetree/device_tree_resources.h"

namespace {

QPushButton* styledButton(const QString& name, const QString& style, QWidget* parent) {
    auto* button = new QPushButton(parent);
    button->setObjectName(name);
    button->setFixedSize(16, 16);
    button->setStyleSheet(style);
    return button;
}

QString panelButtonStyle(const QString& name, PanelButton kind) {
    switch (kind) {
    case PanelButton::Refresh:
        return imageButtonStyle(name, QStringLiteral("refresh_nor.png"), QStringLiteral("refresh_hover.png"),
                                QStringLiteral("refresh_dis.png"));
    case PanelButton::Search:
        return imageButtonStyle(name, QStringLiteral("search_nor.png"), QStringLiteral("search_hover.png"),
                                QStringLiteral("search_dis.png"));
    case PanelButton::Clear:
        break;
    }
    return imageButtonStyle(name, QStringLiteral("clear.png"), QStringLiteral("clear.png"),
                            QStringLiteral("clear.png"));
}

}  // namespace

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
    return styledButton(name, imageButtonStyle(name, normal, hover, disabled), parent);
}

void setPanelButtonPictures(QPushButton* button, PanelButton kind) {
    button->setStyleSheet(panelButtonStyle(button->objectName(), kind));
}

QPushButton* panelButton(const QString& name, PanelButton kind, QWidget* parent) {
    return styledButton(name, panelButtonStyle(name, kind), parent);
}
