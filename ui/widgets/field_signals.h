#pragma once

class QWidget;

// For a page's destructor: hiding the window in the base destructor moves
// the focus out of a line edit, whose "editing finished" must not reach the
// page's slots once its own members are gone. Cuts every connection from
// the page's line edits to the page.
void disconnectFieldsFrom(QWidget* page);
