/*
 * Builds the view with zero indentation, leaving the levels to the delegate.
 */
#include "app/devicetree/halvo_project_tree_view.h"

HalvoProjectTreeView::HalvoProjectTreeView(QWidget* parent) : QTreeView(parent) { setIndentation(0); }
