#pragma once

#include <QList>
#include <QMap>
#include <QString>

class QTreeView;

// Helpers that pages call directly.

// Gives the mapped columns their widths and shares what is left of the
// total among the stretch columns (or, with none, among all unmapped
// columns). Map entries outside the view's columns are ignored.
bool setTreeViewColumnWidths(QTreeView* view, int columnCount, int totalWidth, const QMap<int, int>& widths,
                             const QList<int>& stretchColumns);

// The same over the visible columns only, the mapped widths being minimums
// (exact widths for mapped columns outside a non-empty chosen list).
bool setTreeViewVisibleColumnWidths(QTreeView* view, int columnCount, int totalWidth, const QMap<int, int>& widths,
                                    const QList<int>& chosenColumns);

// The UTF-16 units of the character that ends at `position`: 2 for one
// outside the basic plane (an emoji), else 1; 0 at the start. Text cut by
// characters takes this many, never half of a surrogate pair.
int unitsOfCharacterBefore(const QString& text, int position);

// Copies a text file written in the named encoding into another one in the
// same encoding, a block at a time. False when a file cannot be opened or written, or the codec
// is unknown.
bool copyTextFile(const QString& sourcePath, const QString& destinationPath, const QString& codecName);
