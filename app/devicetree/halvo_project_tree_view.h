#pragma once

#include <QTreeView>

// The tree view of the project trees: rows carry their own indentation (the
// delegate indents by level), so the view indents nothing.
class HalvoProjectTreeView : public QTreeView {
    Q_OBJECT
public:
    explicit HalvoProjectTreeView(QWidget* parent = nullptr);
};
