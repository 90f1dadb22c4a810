#pragma once

#include <QPointer>
#include <QString>

class QDialog;
class QWidget;

// The modal tips and questions the session shows over the main window.
// GUI thread only; each returns once its dialog is closed. Where given,
// `open` holds the dialog while it runs, so that an ended session can close
// it.

// "提示" with only OK, the text as the body (project reselect prompts).
void showSessionTip(QWidget* parent, const QString& text, QPointer<QDialog>* open = nullptr);
// "提示" with only OK over a 480-px warning body (the client-limit logout).
void showClientLimitTip(QWidget* parent, const QString& text);
// Whether the project list may be refreshed though playback stops; a
// question closed other than by OK is a no.
bool confirmProjectRefresh(QWidget* parent, QPointer<QDialog>* open = nullptr);
