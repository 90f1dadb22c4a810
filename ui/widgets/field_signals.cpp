#include "ui/widgets/field_signals.h"

#include <QLineEdit>

void disconnectFieldsFrom(QWidget* page) {
    for (QLineEdit* edit : page->findChildren<QLineEdit*>()) edit->disconnect(page);
}
