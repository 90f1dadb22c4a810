#pragma once

#include <QString>

class QPushButton;
class QWidget;

// The style of a picture button named `name`: the picture `normal`, `hover`
// under the pointer and while pressed, `disabled` when disabled; each a file
// name in the shared resource folder ":/HalvoClient/Resources/Common/".
QString imageButtonStyle(const QString& name, const QString& normal, const QString& hover, const QString& disabled);

// A 16x16 push button named `name` that shows those pictures.
QPushButton* imageButton(const QString& name, const QString& normal, const QString& hover, const QString& disabled,
                         QWidget* parent);

// The pictures of the buttons every tree panel and project dialog has.
enum class PanelButton { Refresh, Search, Clear };

// Gives `button` the pictures of `kind` under its own object name.
void setPanelButtonPictures(QPushButton* button, PanelButton kind);

// A 16x16 push button named `name` with the pictures of `kind`.
QPushButton* panelButton(const QString& name, PanelButton kind, QWidget* parent);
