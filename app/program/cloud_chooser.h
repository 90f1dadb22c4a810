#pragma once

#include <QDialog>
#include <QPointer>

class QWidget;

// Runs the cloud's enterprise and project chooser modally over `parent`:
// its result (1 when a project was chosen), whether it asked for another
// project, and, while it runs, the dialog in `open` (so that an ended
// session can close it).
int runCloudChooser(QWidget* parent, bool* projectChanged, QPointer<QDialog>* open);
