#pragma once

#include <QString>

class QStandardItem;
class QStandardItemModel;
class QTreeView;

// The search filter of the device trees: hides the rows whose text under
// `role` does not contain `text` (ignoring case), shows and expands the
// path to every match, and keeps the content of a matching region or
// multi-sensor device reachable (folded) when nothing inside it matched.
// Returns the number of matching items; an empty text shows every row and
// returns 0. GUI thread only.
int filterTreeView(QStandardItemModel* model, QTreeView* view, const QString& text, int role);

// Hides or shows the row of `item` under its parent (under the root when
// it has none). Nothing when item or view is null.
void setItemRowHidden(QTreeView* view, QStandardItem* item, bool hidden);
